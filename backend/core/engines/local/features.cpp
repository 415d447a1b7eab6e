#include "core/engines/local/features.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "core/engines/local/language_mix.h"
#include "core/engines/local/stop_words.h"
#include "core/engines/local/text_noise.h"
#include "core/engines/local/translations.h"
#include "core/parallel.h"
#include "platform/stemmer.h"
#include "platform/unicode.h"
#include "platform/word_breaker.h"

namespace vextora::local {
namespace {

// Texts are read in chunks: both threads tokenise a chunk, then one thread gives the chunk's
// words their ids in input order (so ids never depend on the threads) and the chunk's scratch
// is dropped. 4096 texts of about 130 bytes keep the scratch near 2 MB.
constexpr size_t kChunk = 4096;
// A stem memo per thread and language: Snowball takes ~1 us a word, a memo hit ~60 ns, and
// feedback repeats its words. Cleared between chunks beyond this size to bound memory.
constexpr size_t kMemoLimit = 200'000;
constexpr size_t kMaxTerms = 50'000;
// A text is read up to this many bytes: a 50 MB cell says what it is about in its first pages,
// and reading all of it would cost memory in proportion (about 20 bytes a word).
constexpr size_t kMostBytesRead = 64 * 1024;
// Boilerplate is left out of a text only when at least this many words of its own remain.
constexpr size_t kLeastOwnWords = 5;
// A concept counts half as much again as a word: it stands for the several wordings of one
// problem ("crashes", "shuts down", "stürzt ab"). Measured on the labelled feedback: NMI 0.66
// at 1.0, 0.69 at 1.5, 0.68 at 2.0.
constexpr float kThemeWeight = 1.5f;
constexpr double kMostTextShare = 0.5;
constexpr double kCeilingTexts = 40;
// A language counts as part of a mixed run from this share of its texts.
constexpr double kLeastLanguageShare = 0.01;
// The weight of a word's English translations, together, beside the word itself.
constexpr float kPivotWeight = 3.0f;

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using Memo = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

// One thread's tools: ICU's iterator, the stemmers met so far and their memos.
class Reader {
  public:
    explicit Reader(bool stemming) : stemming_(stemming) {}

    // The stem of a content word in the language, or the word itself when there is no
    // stemmer for it. The view lives until clear_memos().
    std::string_view stem(std::string_view language, std::string_view word) {
        Language& entry = language_entry(language);
        if (!entry.stemmer) return word;
        if (const auto found = entry.memo.find(word); found != entry.memo.end())
            return found->second;
        return entry.memo.emplace(std::string(word), entry.stemmer->stem(word)).first->second;
    }

    void clear_memos() {
        for (auto& [name, entry] : languages_) {
            if (entry.memo.size() > kMemoLimit) entry.memo.clear();
        }
    }

    WordBreaker& breaker() { return breaker_; }

  private:
    struct Language {
        std::optional<Stemmer> stemmer;
        Memo memo;
    };

    Language& language_entry(std::string_view language) {
        auto found = languages_.find(language);
        if (found == languages_.end()) {
            Language entry;
            if (stemming_ && Stemmer::has_language(language)) entry.stemmer.emplace(language);
            found = languages_.emplace(std::string(language), std::move(entry)).first;
        }
        return found->second;
    }

    bool stemming_;
    WordBreaker breaker_;
    std::map<std::string, Language, std::less<>> languages_;
};

// One text's words before they get ids: views into the text, the memo or string literals.
struct TextWords {
    std::vector<std::string_view> surfaces;  // content words
    std::vector<std::string_view> stems;
    std::vector<std::uint8_t> follows;  // 1 where the word came right after the previous one
    std::vector<std::uint16_t> concepts;
    TextSignals signals;
};

// An apostrophe inside a word: ' or the typographic U+2019.
size_t find_apostrophe(std::string_view word, size_t& length) {
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '\'') {
            length = 1;
            return i;
        }
        if (word.compare(i, 3, "\u2019") == 0) {
            length = 3;
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace

void add_word(std::string_view word, std::vector<std::string_view>& out) {
    size_t apostrophe_length = 0;
    const size_t at = find_apostrophe(word, apostrophe_length);
    if (at == std::string_view::npos) {
        out.push_back(word);
        return;
    }
    const std::string_view head = word.substr(0, at);
    const std::string_view tail = word.substr(at + apostrophe_length);
    if (tail == "t" && head.ends_with('n')) {
        if (head == "can" || head == "ca")
            out.push_back("can");
        else if (head == "won" || head == "wo")
            out.push_back("will");
        else
            out.push_back(head.substr(0, head.size() - 1));
        out.push_back("not");
        return;
    }
    if (unicode::length(head) <= 2 && !tail.empty()) {
        out.push_back(tail);
        return;
    }
    if (!head.empty()) out.push_back(head);
}

namespace {

bool is_content_word(std::string_view word, WordBreaker::Kind kind) {
    switch (kind) {
        case WordBreaker::Kind::number:
            return false;
        case WordBreaker::Kind::letters: {
            // One letter says nothing ("i", "a", a stray "x"), nor does a mark or a code ("xxxx",
            // "v2", a hash).
            size_t i = 0;
            unicode::next_code_point(word, i);
            return i < word.size() && !is_mark_or_code(word);
        }
        default:
            return true;
    }
}

// The part of a text the engine reads: its first kMostBytesRead bytes, cut at a code point.
std::string_view read_part(std::string_view text) {
    if (text.size() <= kMostBytesRead) return text;
    size_t end = kMostBytesRead;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// `cleaned` is the text with its addresses blanked; words inside boilerplate are skipped
// whole, for the cues as well as the features (a reply's "thank you" is no praise).
void read_text(Reader& reader, std::string_view cleaned, std::string_view language,
               const Boilerplate& boilerplate, const LocalEngineOptions& options, TextWords& out) {
    std::vector<std::string_view> words;  // every word, for the cue lists
    std::vector<WordBreaker::Kind> kinds;
    std::vector<std::pair<size_t, size_t>> skipped = boilerplate.spans(cleaned);
    const std::vector<WordBreaker::Word> all_words = reader.breaker().words(cleaned);
    // A text that is nothing but a shared run (or nearly) is the customer's own words, repeated
    // by many: it keeps them.
    if (!skipped.empty()) {
        size_t outside = 0;
        size_t next = 0;
        for (const WordBreaker::Word& word : all_words) {
            const auto at = static_cast<size_t>(word.text.data() - cleaned.data());
            while (next < skipped.size() && skipped[next].second <= at) ++next;
            if (next == skipped.size() || skipped[next].first > at) ++outside;
        }
        if (outside < kLeastOwnWords) skipped.clear();
    }
    size_t next_skipped = 0;
    for (const WordBreaker::Word& word : all_words) {
        const auto at = static_cast<size_t>(word.text.data() - cleaned.data());
        while (next_skipped < skipped.size() && skipped[next_skipped].second <= at) ++next_skipped;
        if (next_skipped < skipped.size() && skipped[next_skipped].first <= at) continue;
        add_word(word.text, words);
        kinds.resize(words.size(), word.kind);
    }
    size_t previous = words.size();
    for (size_t k = 0; k < words.size(); ++k) {
        const std::string_view word = words[k];
        if (!is_content_word(word, kinds[k]) || is_stop_word(language, word)) continue;
        out.surfaces.push_back(word);
        out.stems.push_back(reader.stem(language, word));
        out.follows.push_back(previous + 1 == k ? 1 : 0);
        previous = k;
    }
    out.signals = read_signals(words);
    if (options.concepts) out.concepts = read_concepts(words);
}

// Ids by first appearance, so that the same texts always give the same ids.
class Interner {
  public:
    explicit Interner(std::vector<std::string>& names) : names_(names) {}
    std::uint32_t id(std::string_view name) {
        if (const auto found = ids_.find(name); found != ids_.end()) return found->second;
        const auto id = static_cast<std::uint32_t>(names_.size());
        names_.emplace_back(name);
        ids_.emplace(std::string(name), id);
        return id;
    }

  private:
    std::vector<std::string>& names_;
    std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> ids_;
};

// The language's index in corpus.languages, added when new; the 64th language and any after
// it share the last index (64 bits of a term's language set).
std::uint8_t language_index(Corpus& corpus, const std::string& language) {
    constexpr size_t kMostLanguages = 64;
    const auto found = std::find(corpus.languages.begin(), corpus.languages.end(), language);
    if (found != corpus.languages.end())
        return static_cast<std::uint8_t>(found - corpus.languages.begin());
    if (corpus.languages.size() == kMostLanguages) return kMostLanguages - 1;
    corpus.languages.push_back(language);
    return static_cast<std::uint8_t>(corpus.languages.size() - 1);
}

// The languages a run mixes: those of at least kLeastLanguageShare of the texts (and three
// texts), "unknown" aside. One language alone needs no translating.
std::vector<std::uint8_t> mixed_languages(const Corpus& corpus) {
    std::vector<size_t> counts(corpus.languages.size(), 0);
    for (const std::uint8_t language : corpus.text_languages) ++counts[language];
    std::vector<std::uint8_t> mixed;
    const double least =
        std::max(3.0, kLeastLanguageShare * static_cast<double>(corpus.text_count()));
    for (size_t l = 0; l < counts.size(); ++l) {
        if (corpus.languages[l] != "unknown" && static_cast<double>(counts[l]) >= least)
            mixed.push_back(static_cast<std::uint8_t>(l));
    }
    if (mixed.size() < 2) mixed.clear();
    return mixed;
}

// Gives every text of a mixed run that is not in English the English stems of its words: the
// dictionaries' candidates for each stem of each language, of which those that the run itself
// uses most win (English texts' words, and the other languages' candidates).
void add_pivots(Corpus& corpus, Interner& stems, const LocalEngineOptions& options) {
    const size_t n = corpus.text_count();
    const size_t language_count = corpus.languages.size();
    std::vector<std::unordered_map<std::uint32_t, std::vector<Candidate>>> candidates(
        language_count);
    if (!mixed_languages(corpus).empty()) {
        for (size_t l = 0; l < language_count; ++l) {
            const std::string& language = corpus.languages[l];
            if (language == "en" || freedict_code(language).empty()) continue;
            std::unordered_map<std::uint32_t, std::set<std::uint32_t>> surfaces_of_stem;
            for (size_t i = 0; i < n; ++i) {
                if (corpus.text_languages[i] != l) continue;
                for (size_t w = corpus.word_starts[i]; w < corpus.word_starts[i + 1]; ++w)
                    surfaces_of_stem[corpus.word_stems[w]].insert(corpus.word_surfaces[w]);
            }
            std::vector<std::uint32_t> ids;
            for (const auto& [stem, surfaces] : surfaces_of_stem) ids.push_back(stem);
            std::sort(ids.begin(), ids.end());
            std::vector<StemForms> forms;
            for (const std::uint32_t id : ids) {
                StemForms entry{corpus.stems[id], {}};
                for (const std::uint32_t surface : surfaces_of_stem[id])
                    entry.surfaces.push_back(corpus.surfaces[surface]);
                forms.push_back(std::move(entry));
            }
            auto found = english_candidates(options.dictionary_folder, language, forms);
            for (const std::uint32_t id : ids) {
                if (const auto entry = found.find(corpus.stems[id]); entry != found.end())
                    candidates[l].emplace(id, std::move(entry->second));
            }
        }
    }
    // How many texts use, or may mean, each English stem.
    std::unordered_map<std::string, double> support;
    const auto english = std::find(corpus.languages.begin(), corpus.languages.end(), "en");
    const size_t english_index = static_cast<size_t>(english - corpus.languages.begin());
    std::vector<std::uint32_t> seen;
    for (size_t i = 0; i < n; ++i) {
        const size_t l = corpus.text_languages[i];
        seen.clear();
        for (size_t w = corpus.word_starts[i]; w < corpus.word_starts[i + 1]; ++w)
            seen.push_back(corpus.word_stems[w]);
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        for (const std::uint32_t stem : seen) {
            if (l == english_index) {
                support[corpus.stems[stem]] += 1.0;
            } else if (const auto entry = candidates[l].find(stem); entry != candidates[l].end()) {
                double total = 0;
                for (const Candidate& candidate : entry->second) total += candidate.weight;
                for (const Candidate& candidate : entry->second)
                    support[candidate.stem] += candidate.weight / total;
            }
        }
    }
    using Table = std::unordered_map<std::uint32_t, std::vector<std::pair<std::uint32_t, float>>>;
    // Per language: one stem may mean different things in two languages ("gift").
    std::vector<Table> tables(language_count);
    for (size_t l = 0; l < language_count; ++l) {
        std::vector<std::uint32_t> ids;
        for (const auto& [id, list] : candidates[l]) ids.push_back(id);
        std::sort(ids.begin(), ids.end());  // stem ids in a fixed order, whatever the map's
        for (const std::uint32_t id : ids) {
            auto& pivots = tables[l][id];
            for (const Pivot& pivot : choose_pivots(candidates[l][id], support))
                pivots.emplace_back(stems.id(pivot.stem), pivot.weight);
        }
    }
    corpus.pivot_starts.assign(1, 0);
    for (size_t i = 0; i < n; ++i) {
        const Table& table = tables[corpus.text_languages[i]];
        if (!table.empty()) {
            for (size_t w = corpus.word_starts[i]; w < corpus.word_starts[i + 1]; ++w) {
                const auto entry = table.find(corpus.word_stems[w]);
                if (entry == table.end()) continue;
                for (const auto& [stem, weight] : entry->second) {
                    corpus.pivot_stems.push_back(stem);
                    corpus.pivot_weights.push_back(weight);
                }
            }
        }
        corpus.pivot_starts.push_back(corpus.pivot_stems.size());
    }
}

}  // namespace

Corpus read_corpus(const std::vector<LocalTextView>& texts, const LocalEngineOptions& options) {
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string_view cleaned = texts[i].cleaned.empty()
                                             ? std::string_view(texts[i].text)
                                             : std::string_view(texts[i].cleaned);
        if (const auto bad = unicode::find_invalid_utf8(cleaned)) {
            throw std::invalid_argument("text " + std::to_string(i + 1) +
                                        " is not valid UTF-8 (byte " + std::to_string(*bad) + ")");
        }
    }
    Corpus corpus;
    corpus.signals.reserve(texts.size());
    corpus.text_languages.reserve(texts.size());
    corpus.word_starts.reserve(texts.size() + 1);
    corpus.concept_starts.reserve(texts.size() + 1);
    Interner stems(corpus.stems);
    Interner surfaces(corpus.surfaces);

    const size_t threads = worker_threads(texts.size(), 256, options.max_threads);
    std::vector<std::unique_ptr<Reader>> readers;
    for (size_t t = 0; t < threads; ++t)
        readers.push_back(std::make_unique<Reader>(options.stemming));
    // What is read of each text: its first kMostBytesRead bytes, lower-cased here when it came
    // with no cleaned form, with its addresses blanked. Word views point into these.
    std::vector<std::string>& readable = corpus.readable;
    readable.resize(texts.size());
    share_indices(texts.size(), 64, threads, [&](size_t, size_t i) {
        const LocalTextView& text = texts[i];
        readable[i] = text.cleaned.empty()
                          ? without_addresses(unicode::to_lower(read_part(text.text)))
                          : without_addresses(read_part(text.cleaned));
    });
    const std::vector<std::string_view> readable_views(readable.begin(), readable.end());
    corpus.boilerplate = Boilerplate(readable_views);
    const Boilerplate& boilerplate = corpus.boilerplate;
    std::vector<std::string> detected;
    detected.reserve(texts.size());
    for (const LocalTextView& text : texts)
        detected.emplace_back(text.language.empty() ? "unknown" : text.language);
    const std::vector<std::string> languages =
        options.translations ? settle_languages(readable_views, detected) : std::move(detected);
    std::vector<TextWords> chunk(std::min(kChunk, texts.size()));

    for (size_t start = 0; start < texts.size(); start += kChunk) {
        const size_t count = std::min(kChunk, texts.size() - start);
        share_indices(count, 64, threads, [&](size_t worker, size_t k) {
            TextWords& words = chunk[k];
            words = TextWords{};
            read_text(*readers[worker], readable[start + k], languages[start + k], boilerplate,
                      options, words);
        });
        for (size_t k = 0; k < count; ++k) {
            const TextWords& words = chunk[k];
            for (size_t w = 0; w < words.surfaces.size(); ++w) {
                corpus.word_stems.push_back(stems.id(words.stems[w]));
                corpus.word_surfaces.push_back(surfaces.id(words.surfaces[w]));
                corpus.word_follows.push_back(words.follows[w]);
            }
            corpus.word_starts.push_back(corpus.word_stems.size());
            corpus.concepts.insert(corpus.concepts.end(), words.concepts.begin(),
                                   words.concepts.end());
            corpus.concept_starts.push_back(corpus.concepts.size());
            corpus.signals.push_back(words.signals);
            corpus.text_languages.push_back(language_index(corpus, languages[start + k]));
        }
        for (auto& reader : readers) reader->clear_memos();
    }
    if (options.translations) {
        add_pivots(corpus, stems, options);
    } else {
        corpus.pivot_starts.assign(texts.size() + 1, 0);
    }
    return corpus;
}

TermMatrix weigh_terms(const Corpus& corpus, const LocalEngineOptions& options) {
    const size_t n = corpus.text_count();
    constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);

    // Every candidate term of every text, as a candidate id: unigrams are their stem id,
    // concepts follow, bigrams get ids by first appearance after both.
    const auto concept_base = static_cast<std::uint32_t>(corpus.stems.size());
    const auto bigram_base = concept_base + static_cast<std::uint32_t>(concept_names().size());
    std::unordered_map<std::uint64_t, std::uint32_t> bigram_ids;
    std::vector<std::uint64_t> bigram_keys;
    std::vector<std::uint32_t> candidates;  // all texts' candidate ids, text by text
    std::vector<float> candidate_weights;   // 1, or a pivot's share
    std::vector<size_t> candidate_starts{0};
    candidate_starts.reserve(n + 1);
    for (size_t i = 0; i < n; ++i) {
        const size_t begin = corpus.word_starts[i];
        const size_t end = corpus.word_starts[i + 1];
        for (size_t w = begin; w < end; ++w) {
            candidates.push_back(corpus.word_stems[w]);
            candidate_weights.push_back(1.0f);
            if (options.bigrams && w + 1 < end && corpus.word_follows[w + 1] != 0 &&
                corpus.word_stems[w] != corpus.word_stems[w + 1]) {
                const std::uint64_t key =
                    (std::uint64_t{corpus.word_stems[w]} << 32) | corpus.word_stems[w + 1];
                auto found = bigram_ids.find(key);
                if (found == bigram_ids.end()) {
                    found = bigram_ids.emplace(key, static_cast<std::uint32_t>(bigram_keys.size()))
                                .first;
                    bigram_keys.push_back(key);
                }
                candidates.push_back(bigram_base + found->second);
                candidate_weights.push_back(1.0f);
            }
        }
        for (size_t c = corpus.concept_starts[i]; c < corpus.concept_starts[i + 1]; ++c) {
            candidates.push_back(concept_base + corpus.concepts[c]);
            candidate_weights.push_back(1.0f);
        }
        for (size_t p = corpus.pivot_starts[i]; p < corpus.pivot_starts[i + 1]; ++p) {
            candidates.push_back(corpus.pivot_stems[p]);
            candidate_weights.push_back(kPivotWeight * corpus.pivot_weights[p]);
        }
        candidate_starts.push_back(candidates.size());
    }

    // Texts holding each candidate.
    const size_t candidate_count = bigram_base + bigram_keys.size();
    std::vector<std::uint32_t> text_count(candidate_count, 0);
    std::vector<std::uint32_t> last_text(candidate_count, kNone);
    std::vector<std::uint64_t> language_set(candidate_count, 0);  // the languages it occurs in
    std::vector<double> language_texts(corpus.languages.size(), 0.0);
    for (size_t i = 0; i < n; ++i) {
        const std::uint64_t language = std::uint64_t{1} << corpus.text_languages[i];
        language_texts[corpus.text_languages[i]] += 1.0;
        for (size_t k = candidate_starts[i]; k < candidate_starts[i + 1]; ++k) {
            const std::uint32_t c = candidates[k];
            if (last_text[c] != i) {
                last_text[c] = static_cast<std::uint32_t>(i);
                ++text_count[c];
                language_set[c] |= language;
            }
        }
    }
    std::vector<std::uint32_t>().swap(last_text);

    // Kept terms: held by two texts or more (any, in a run of under 20 texts) and by at most
    // kMostTextShare of the texts of its languages once there are kCeilingTexts of them (a word
    // in every other text, such as "app" or "size", tells no topic from another), the most held
    // first, ties by candidate id (first appearance), at most kMaxTerms.
    const std::uint32_t least_texts = n >= 20 ? 2 : 1;
    std::vector<std::uint32_t> kept;
    for (std::uint32_t c = 0; c < candidate_count; ++c) {
        if (text_count[c] < least_texts) continue;
        double texts_in_languages = 0.0;
        for (size_t l = 0; l < language_texts.size(); ++l) {
            if ((language_set[c] >> l) & 1u) texts_in_languages += language_texts[l];
        }
        if (texts_in_languages >= kCeilingTexts &&
            static_cast<double>(text_count[c]) > kMostTextShare * texts_in_languages)
            continue;
        kept.push_back(c);
    }
    if (kept.size() > kMaxTerms) {
        std::stable_sort(kept.begin(), kept.end(), [&](std::uint32_t a, std::uint32_t b) {
            return text_count[a] > text_count[b];
        });
        kept.resize(kMaxTerms);
        std::sort(kept.begin(), kept.end());
    }
    TermMatrix matrix;
    std::vector<std::uint32_t> column(candidate_count, kNone);
    std::vector<float> idf;
    idf.reserve(kept.size());
    for (const std::uint32_t c : kept) {
        column[c] = static_cast<std::uint32_t>(matrix.terms.size());
        Term term{};
        if (c < concept_base) {
            term = {Term::Kind::unigram, c, 0, text_count[c]};
        } else if (c < bigram_base) {
            term = {Term::Kind::theme, c - concept_base, 0, text_count[c]};
        } else {
            const std::uint64_t key = bigram_keys[c - bigram_base];
            term = {Term::Kind::bigram, static_cast<std::uint32_t>(key >> 32),
                    static_cast<std::uint32_t>(key & 0xffff'ffffu), text_count[c]};
        }
        matrix.terms.push_back(term);
        double texts_in_languages = 0.0;
        for (size_t l = 0; l < language_texts.size(); ++l) {
            if ((language_set[c] >> l) & 1u) texts_in_languages += language_texts[l];
        }
        idf.push_back(static_cast<float>(
            std::log((1.0 + texts_in_languages) / (1.0 + static_cast<double>(text_count[c]))) +
            1.0));
    }

    // The rows, built in place: each row's columns ascending, weights tf * idf, where tf is
    // 1 + ln count for a count of one or more and the count itself below (a pivot's share),
    // scaled to unit length.
    SparseRows& rows = matrix.rows;
    rows.resize(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(matrix.terms.size()));
    std::vector<std::pair<std::uint32_t, float>> row_columns;  // column, count
    std::vector<std::pair<std::uint32_t, float>> row_weights;
    size_t nonzeros = 0;
    for (const std::uint32_t c : candidates) nonzeros += column[c] != kNone ? 1 : 0;
    rows.reserve(static_cast<Eigen::Index>(nonzeros));
    for (size_t i = 0; i < n; ++i) {
        row_columns.clear();
        for (size_t k = candidate_starts[i]; k < candidate_starts[i + 1]; ++k) {
            if (column[candidates[k]] != kNone)
                row_columns.emplace_back(column[candidates[k]], candidate_weights[k]);
        }
        std::sort(row_columns.begin(), row_columns.end());
        row_weights.clear();
        double squares = 0.0;
        for (size_t k = 0; k < row_columns.size();) {
            size_t run = k;
            float count = 0.0f;
            while (run < row_columns.size() && row_columns[run].first == row_columns[k].first)
                count += row_columns[run++].second;
            const std::uint32_t col = row_columns[k].first;
            float weight = (count >= 1.0f ? 1.0f + std::log(count) : count) * idf[col];
            if (matrix.terms[col].kind == Term::Kind::theme) weight *= kThemeWeight;
            row_weights.emplace_back(col, weight);
            squares += static_cast<double>(weight) * weight;
            k = run;
        }
        const float scale = squares > 0.0 ? static_cast<float>(1.0 / std::sqrt(squares)) : 0.0f;
        rows.startVec(static_cast<Eigen::Index>(i));
        for (const auto& [col, weight] : row_weights) {
            rows.insertBack(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(col)) =
                weight * scale;
        }
    }
    rows.finalize();
    return matrix;
}

}  // namespace vextora::local
