#include "core/engines/local/label_phrases.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>

#include "core/engines/local/stop_words.h"
#include "core/engines/local/text_noise.h"
#include "platform/unicode.h"
#include "platform/word_breaker.h"

namespace vextora::local {
namespace {

constexpr size_t kShortest = 2;
constexpr size_t kLongest = 6;
// A large topic's phrases come from this many of its texts, the heaviest first: enough to find
// what they say, and a topic of 50,000 texts costs no more than one of 400.
constexpr size_t kMostTexts = 400;
// A phrase that holds a cue of the topic's kind names the problem, not only its subject:
// "add-ons disabled" before "add-ons".
constexpr double kCueBonus = 1.6;
// And one that holds the topic's most distinctive word names its subject: "alarm does not ring"
// before "not ring".
constexpr double kTopBonus = 1.4;
// A phrase that the same word follows in this share of its uses is cut short, and counts this
// much: its longer form is among the candidates too.
constexpr double kCutShare = 0.6;
constexpr double kCutShort = 0.5;

// Words a label may begin with although they are stop words: a negation names the problem.
constexpr std::string_view kNegations[] = {"not",   "no",    "never", "cannot", "nicht", "kein",
                                           "keine", "nie",   "pas",   "jamais", "nunca", "niet",
                                           "geen",  "nooit", "non",   "mai",    "não",   "nao"};

// Stop words a label may end with: they complete what the verb says ("charged twice", "logs me
// out", "bring back", "does not turn off").
constexpr std::string_view kClosing[] = {"twice", "again", "anymore", "off", "out",
                                         "up",    "down",  "back",    "away"};

bool is_closing(std::string_view word) {
    return std::find(std::begin(kClosing), std::end(kClosing), word) != std::end(kClosing);
}

// "log in", "sign in": the one place a label may end in "in".
bool is_signing(std::string_view word) {
    return word == "log" || word == "sign" || word == "logged" || word == "signed" ||
           word == "check";
}

bool is_negation(std::string_view word) {
    return std::find(std::begin(kNegations), std::end(kNegations), word) != std::end(kNegations);
}

// Characters between two words that end a phrase: a label never runs over a sentence's end,
// a comma or the " | " between a row's cells.
bool breaks_phrase(std::string_view gap) {
    return gap.find_first_of(".,;:!?|()[]{}\"/\u2026") != std::string_view::npos ||
           gap.find("\u2014") != std::string_view::npos ||
           gap.find(" - ") != std::string_view::npos;
}

struct Word {
    std::string_view text;
    std::int64_t stem = -1;  // the stem id, for a content word of the corpus
    bool stop = false;
    bool cue = false;    // part of a cue of the kind the topic is about
    bool glued = false;  // joined to the word before by a hyphen ("add-ons"): one written word
    size_t begin = 0;    // where the word lies in the text; begin == end when it does not
    size_t end = 0;      // (a negation the engine wrote out: "don’t" -> "do not")
};

struct Tally {
    double weight = 0;  // of the texts holding the phrase
    size_t texts = 0;
    std::map<std::string, double> forms;  // written forms and their weight
    double distinctiveness = 0;
    size_t words = 0;
    size_t stop_words = 0;
    bool cue = false;  // holds a cue of the topic's kind
    bool top = false;  // holds the topic's most distinctive stem
    // The content word that comes next where the phrase is used, by weight: a phrase nearly
    // always followed by one word ("bring back the old" + "search") is cut short.
    std::map<std::string, double> next_words;
};

std::string collapse_spaces(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> label_phrases(const Corpus& corpus, const PhraseSource& source,
                                       size_t count) {
    const std::vector<double>& weights = *source.weights;
    std::vector<size_t> texts(source.texts);
    std::stable_sort(texts.begin(), texts.end(),
                     [&](size_t a, size_t b) { return weights[a] > weights[b]; });
    if (texts.size() > kMostTexts) texts.resize(kMostTexts);

    double topic_weight = 0;
    for (const size_t i : texts) topic_weight += weights[i];
    // Each written content word of these texts, with its stem.
    std::unordered_map<std::string_view, std::uint32_t> stem_of;
    for (const size_t i : texts) {
        for (size_t w = corpus.word_starts[i]; w < corpus.word_starts[i + 1]; ++w)
            stem_of.emplace(corpus.surfaces[corpus.word_surfaces[w]], corpus.word_stems[w]);
    }

    // Phrases by their key: content words by stem, the others as written.
    std::map<std::string, Tally> tallies;
    WordBreaker breaker;
    std::vector<std::string_view> split;
    for (const size_t i : texts) {
        const std::string& text = corpus.readable[i];
        const std::string& language = corpus.languages[corpus.text_languages[i]];
        const std::vector<std::pair<size_t, size_t>> skipped = corpus.boilerplate.spans(text);
        // The text's words as the engine reads them, where each lies, and where a phrase breaks.
        std::vector<std::string_view> words;
        std::vector<Word> entries;
        std::vector<bool> break_before;
        size_t previous_end = 0;
        size_t next_skipped = 0;
        for (const WordBreaker::Word& found : breaker.words(text)) {
            const auto at = static_cast<size_t>(found.text.data() - text.data());
            while (next_skipped < skipped.size() && skipped[next_skipped].second <= at)
                ++next_skipped;
            if (next_skipped < skipped.size() && skipped[next_skipped].first <= at) {
                previous_end = at + found.text.size();
                if (!break_before.empty()) break_before.back() = true;
                continue;
            }
            const std::string_view gap =
                std::string_view(text).substr(previous_end, at - previous_end);
            const bool gap_breaks = breaks_phrase(gap);
            const bool glued =
                !entries.empty() && (gap == "-" || gap == "\u2010" || gap == "\u2011");
            previous_end = at + found.text.size();
            split.clear();
            add_word(found.text, split);
            for (size_t k = 0; k < split.size(); ++k) {
                const std::string_view word = split[k];
                const bool inside = word.data() >= text.data() &&
                                    word.data() + word.size() <= text.data() + text.size();
                const size_t begin = inside ? static_cast<size_t>(word.data() - text.data()) : 0;
                const bool usable = found.kind == WordBreaker::Kind::letters &&
                                    unicode::length(word) >= 2 && !is_mark_or_code(word) &&
                                    !is_profanity(word);
                Word entry{word,
                           -1,
                           is_stop_word(language, word),
                           false,
                           k == 0 && glued,
                           begin,
                           inside ? begin + word.size() : begin};
                if (!entry.stop) {
                    if (const auto stem = stem_of.find(word); stem != stem_of.end())
                        entry.stem = stem->second;
                }
                words.push_back(word);
                entries.push_back(entry);
                break_before.push_back((k == 0 && gap_breaks) || !usable);
                if (!usable) entries.back().text = {};  // never part of a phrase
            }
        }
        const std::vector<std::uint8_t> marks = cue_marks(words);
        std::vector<std::vector<Word>> segments(1);
        for (size_t w = 0; w < entries.size(); ++w) {
            if (break_before[w] && !segments.back().empty()) segments.emplace_back();
            if (entries[w].text.empty()) continue;
            entries[w].cue = (marks[w] & source.favoured_cues) != 0;
            segments.back().push_back(entries[w]);
        }
        std::set<std::string> seen;  // each phrase counts once a text
        for (const std::vector<Word>& segment : segments) {
            for (size_t start = 0; start < segment.size(); ++start) {
                if (segment[start].glued) continue;
                if (segment[start].stop && !is_negation(segment[start].text)) continue;
                size_t written_words = 0;
                std::string key;
                std::string written;  // the words joined, for those the text does not hold as such
                double distinctiveness = 0;
                bool cue = false;
                bool top = false;
                bool named = false;  // holds a distinctive word that is no generic word
                size_t stop_words = 0;
                std::set<std::int64_t> stems;
                for (size_t end = start; end < segment.size() && written_words < kLongest; ++end) {
                    const Word& word = segment[end];
                    if (end > start) {
                        key += ' ';
                        written += ' ';
                    }
                    written += word.text;
                    cue = cue || word.cue;
                    top = top || (word.stem >= 0 &&
                                  static_cast<std::uint32_t>(word.stem) == source.top_stem);
                    if (word.stem >= 0) {
                        key += "#" + std::to_string(word.stem);
                        if (stems.insert(word.stem).second) {
                            const auto found =
                                source.distinctive.find(static_cast<std::uint32_t>(word.stem));
                            if (found != source.distinctive.end() && found->second > 0) {
                                distinctiveness += found->second;
                                named = named || !is_generic_word(word.text);
                            }
                        }
                    } else if (word.stop && !is_negation(word.text)) {
                        key +=
                            '_';  // "alarm does not ring" and "alarm did not ring" are one phrase
                    } else {
                        key += word.text;
                    }
                    if (word.stop) ++stop_words;
                    if (!word.glued) ++written_words;
                    const size_t length = written_words;
                    const bool cut_inside = end + 1 < segment.size() && segment[end + 1].glued;
                    const bool closes =
                        is_closing(word.text) ||
                        (word.text == "in" && end > start && is_signing(segment[end - 1].text));
                    if (length < kShortest || (word.stop && !closes) || !named || cut_inside)
                        continue;
                    if (!seen.insert(key).second) continue;
                    // As written: "add-ons", not "add ons".
                    const Word& first = segment[start];
                    const bool exact = first.end > first.begin && word.end > word.begin;
                    std::string form = exact ? collapse_spaces(std::string_view(text).substr(
                                                   first.begin, word.end - first.begin))
                                             : written;
                    Tally& tally = tallies[key];
                    tally.weight += weights[i];
                    ++tally.texts;
                    tally.forms[std::move(form)] += weights[i];
                    tally.distinctiveness = distinctiveness;
                    tally.words = length;
                    tally.stop_words = stop_words;
                    tally.cue = cue;
                    tally.top = top;
                    if (end + 1 < segment.size() && !segment[end + 1].stop)
                        tally.next_words[std::string(segment[end + 1].text)] += weights[i];
                }
            }
        }
    }

    const size_t least_texts = texts.size() <= 2 ? 1 : 2;
    std::vector<std::pair<double, std::string>> scored;
    for (const auto& [key, tally] : tallies) {
        if (tally.texts < least_texts) continue;
        double score = tally.weight / topic_weight * tally.distinctiveness;
        // Three and four words read as a statement; five and six begin to read as a sentence.
        score *= 1.0 + 0.15 * static_cast<double>(std::min<size_t>(tally.words - kShortest, 2));
        if (tally.words > 4) score *= std::pow(0.85, static_cast<double>(tally.words - 4));
        if (2 * tally.stop_words > tally.words) score *= 0.6;  // mostly small words
        if (tally.cue) score *= kCueBonus;  // says what is wrong (or praised, or wished for)
        if (tally.top) score *= kTopBonus;  // says what it is about
        for (const auto& [word, weight] : tally.next_words) {
            if (weight >= kCutShare * tally.weight) score *= kCutShort;
        }
        const auto form =
            std::max_element(tally.forms.begin(), tally.forms.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        scored.emplace_back(score, form->first);
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (std::getenv("DEBUG_PHRASES")) {
        for (size_t k = 0; k < std::min<size_t>(8, scored.size()); ++k)
            fprintf(stderr, "  %.4f %s\n", scored[k].first, scored[k].second.c_str());
        fprintf(stderr, "--\n");
    }
    std::vector<std::string> phrases;
    for (const auto& [score, form] : scored) {
        if (phrases.size() == count) break;
        phrases.push_back(form);
    }
    return phrases;
}

}  // namespace vextora::local
