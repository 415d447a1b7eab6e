#include "core/engines/local/translations.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_set>

#include "core/engines/local/stop_words.h"
#include "platform/dictd_database.h"
#include "platform/stemmer.h"
#include "platform/unicode.h"

namespace vextora::local {
namespace {

// An X-to-English dictionary with fewer headwords than this is completed from the English-to-X
// one: Debian's Italian-English has 3,400 headwords, its English-Italian another 4,500.
constexpr size_t kSmallDictionary = 30'000;

struct Code {
    std::string_view iso;
    std::string_view freedict;
};
constexpr Code kCodes[] = {{"de", "deu"}, {"fr", "fra"}, {"nl", "nld"}, {"es", "spa"},
                           {"it", "ita"}, {"pt", "por"}, {"sv", "swe"}, {"da", "dan"},
                           {"pl", "pol"}, {"tr", "tur"}};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// The text without its bracketed parts: [field labels], <grammar>, (notes) and {cross references}.
std::string without_brackets(std::string_view text) {
    std::string out;
    int depth = 0;
    for (const char c : text) {
        if (c == '[' || c == '<' || c == '(' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '>' || c == ')' || c == '}') {
            depth = std::max(0, depth - 1);
        } else if (depth == 0) {
            out += c;
        }
    }
    return out;
}

// The translations an article gives, as phrases in its order. FreeDict articles open with the
// headword and its pronunciation; each line after it holds translations separated by commas or
// semicolons, optionally numbered ("1. alarm, alarmclock"); lines of examples (in quotes),
// synonyms, notes and cross references are no translations.
std::vector<std::string> translation_phrases(std::string_view article) {
    std::vector<std::string> phrases;
    size_t start = article.find('\n');
    while (start != std::string_view::npos && start < article.size()) {
        const size_t end = std::min(article.find('\n', start + 1), article.size());
        std::string_view line = trimmed(article.substr(start + 1, end - start - 1));
        start = end;
        if (line.empty() || line.front() == '"' || line.starts_with("Synonym") ||
            line.starts_with("Antonym") || line.starts_with("see:") || line.starts_with("Note:") ||
            line.starts_with("Example")) {
            continue;
        }
        size_t digits = 0;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
        if (digits > 0 && digits + 1 < line.size() && line[digits] == '.')
            line = trimmed(line.substr(digits + 1));
        const std::string plain = without_brackets(line);
        size_t from = 0;
        while (from <= plain.size()) {
            const size_t to = std::min(plain.find_first_of(",;", from), plain.size());
            const std::string_view phrase =
                trimmed(std::string_view(plain).substr(from, to - from));
            if (!phrase.empty()) phrases.emplace_back(phrase);
            from = to + 1;
        }
    }
    return phrases;
}

// The lower-case words of a phrase (letters only; "sth." and "sb." and a leading "to" of a verb
// dropped).
std::vector<std::string> words_of(std::string_view phrase) {
    std::vector<std::string> words;
    std::string word;
    const auto flush = [&] {
        if (!word.empty() && word != "sth" && word != "sb" && word != "sth." && word != "sb.")
            words.push_back(word);
        word.clear();
    };
    const std::string lowered = unicode::to_lower(phrase);
    for (size_t i = 0; i < lowered.size();) {
        const size_t at = i;
        const char32_t cp = unicode::next_code_point(lowered, i);
        if (unicode::is_letter(cp)) {
            word.append(lowered, at, i - at);
        } else if (cp == '.' && (word == "sth" || word == "sb")) {
            word.clear();
        } else {
            flush();
        }
    }
    flush();
    if (words.size() > 1 && words.front() == "to") words.erase(words.begin());
    return words;
}

// Tallies of English stems met in the translations of one stem, in the order first met.
class Tally {
  public:
    void add(const std::string& stem, double weight) {
        for (auto& [known, total] : entries_) {
            if (known == stem) {
                total += weight;
                return;
            }
        }
        entries_.emplace_back(stem, weight);
    }

    // The kMostCandidates best.
    std::vector<Candidate> candidates() const {
        std::vector<std::pair<std::string, double>> best(entries_);
        std::stable_sort(best.begin(), best.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        if (best.size() > kMostCandidates) best.resize(kMostCandidates);
        std::vector<Candidate> out;
        for (const auto& [stem, total] : best) out.push_back({stem, total});
        return out;
    }

  private:
    std::vector<std::pair<std::string, double>> entries_;
};

class EnglishStems {
  public:
    // The content stems of an English phrase; phrases of more than three content words are
    // explanations rather than translations and give none.
    std::vector<std::string> of(std::string_view phrase) {
        std::vector<std::string> stems;
        for (const std::string& word : words_of(phrase)) {
            if (is_stop_word("en", word) || unicode::length(word) < 2) continue;
            stems.push_back(stemmer_.stem(word));
        }
        if (stems.size() > 3) stems.clear();
        return stems;
    }

  private:
    Stemmer stemmer_{"en"};
};

// What the run asks of one language: its stems, and which stem each written form has.
struct Wanted {
    std::unordered_set<std::string> stems;
    std::unordered_map<std::string, std::string> stem_of_surface;
};

// Adds what the X-to-English dictionary says of the wanted stems. Returns its headword count.
size_t read_to_english(const std::filesystem::path& base, std::optional<Stemmer>& stemmer,
                       const Wanted& wanted, EnglishStems& english,
                       std::map<std::string, Tally>& tallies) {
    DictdDatabase database(base);
    // Stemming half a million German headwords would take half a second: only headwords that
    // begin like some wanted stem are stemmed.
    std::unordered_set<std::string> prefixes;
    for (const std::string& stem : wanted.stems) prefixes.insert(unicode::prefix(stem, 3));
    struct Match {
        const DictdDatabase::Entry* entry;
        std::string stem;
        double weight;
    };
    std::vector<Match> matches;
    std::unordered_map<std::string, std::string> memo;
    for (const DictdDatabase::Entry& entry : database.entries()) {
        const std::string_view headword = entry.headword;
        if (headword.find(' ') != std::string_view::npos || headword.empty()) continue;
        if (const auto exact = wanted.stem_of_surface.find(std::string(headword));
            exact != wanted.stem_of_surface.end()) {
            matches.push_back({&entry, exact->second, 1.0});
            continue;
        }
        if (!prefixes.contains(unicode::prefix(headword, 3))) continue;
        auto found = memo.find(std::string(headword));
        if (found == memo.end()) {
            const std::string lowered = unicode::to_lower(headword);
            found = memo.emplace(std::string(headword), stemmer ? stemmer->stem(lowered) : lowered)
                        .first;
        }
        if (wanted.stems.contains(found->second))
            matches.push_back({&entry, found->second, kStemOnly});
    }
    std::sort(matches.begin(), matches.end(),
              [](const Match& a, const Match& b) { return a.entry->offset < b.entry->offset; });
    for (const Match& match : matches) {
        const std::vector<std::string> phrases =
            translation_phrases(database.article(*match.entry));
        // Earlier translations are the commoner meanings: each counts a little less than the one
        // before it.
        for (size_t p = 0; p < phrases.size(); ++p) {
            for (const std::string& english_stem : english.of(phrases[p])) {
                tallies[match.stem].add(english_stem,
                                        match.weight / (1.0 + 0.1 * static_cast<double>(p)));
            }
        }
    }
    return database.entries().size();
}

// Adds the English headwords whose translations into X are single words of a wanted stem.
void read_from_english(const std::filesystem::path& base, std::optional<Stemmer>& stemmer,
                       const Wanted& wanted, EnglishStems& english,
                       std::map<std::string, Tally>& tallies) {
    DictdDatabase database(base);
    std::vector<const DictdDatabase::Entry*> entries;
    for (const DictdDatabase::Entry& entry : database.entries()) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->offset < b->offset; });
    for (const DictdDatabase::Entry* entry : entries) {
        const std::vector<std::string> english_stems = english.of(entry->headword);
        if (english_stems.size() != 1) continue;
        for (const std::string& phrase : translation_phrases(database.article(*entry))) {
            const std::vector<std::string> words = words_of(phrase);
            if (words.size() != 1) continue;
            if (const auto exact = wanted.stem_of_surface.find(words.front());
                exact != wanted.stem_of_surface.end()) {
                tallies[exact->second].add(english_stems.front(), 0.8);
                continue;
            }
            const std::string stem = stemmer ? stemmer->stem(words.front()) : words.front();
            if (wanted.stems.contains(stem))
                tallies[stem].add(english_stems.front(), 0.8 * kStemOnly);
        }
    }
}

}  // namespace

std::string_view freedict_code(std::string_view language) {
    for (const Code& code : kCodes) {
        if (code.iso == language) return code.freedict;
    }
    return {};
}

std::unordered_map<std::string, std::vector<Candidate>> english_candidates(
    const std::filesystem::path& dictionary_folder, std::string_view language,
    const std::vector<StemForms>& stems) {
    std::unordered_map<std::string, std::vector<Candidate>> out;
    const std::string_view code = freedict_code(language);
    if (code.empty() || stems.empty()) return out;
    const std::filesystem::path to_english =
        dictionary_folder / ("freedict-" + std::string(code) + "-eng");
    const std::filesystem::path from_english =
        dictionary_folder / ("freedict-eng-" + std::string(code));
    Wanted wanted;
    for (const StemForms& forms : stems) {
        wanted.stems.insert(forms.stem);
        for (const std::string& surface : forms.surfaces)
            wanted.stem_of_surface.emplace(surface, forms.stem);
    }
    std::optional<Stemmer> stemmer;
    if (Stemmer::has_language(language)) stemmer.emplace(language);
    EnglishStems english;
    std::map<std::string, Tally> tallies;
    try {
        size_t headwords = 0;
        if (dictd_database_exists(to_english))
            headwords = read_to_english(to_english, stemmer, wanted, english, tallies);
        if (headwords < kSmallDictionary && dictd_database_exists(from_english))
            read_from_english(from_english, stemmer, wanted, english, tallies);
    } catch (const std::runtime_error&) {
        // A damaged dictionary costs the cross-language features, not the analysis.
        return out;
    }
    for (const auto& [stem, tally] : tallies) out.emplace(stem, tally.candidates());
    return out;
}

std::vector<Pivot> choose_pivots(const std::vector<Candidate>& candidates,
                                 const std::unordered_map<std::string, double>& support) {
    std::vector<std::pair<double, size_t>> ranked;
    for (size_t c = 0; c < candidates.size(); ++c) {
        const auto found = support.find(candidates[c].stem);
        const double used = found == support.end() ? 0.0 : found->second;
        ranked.emplace_back(candidates[c].weight * (1.0 + std::log1p(used)), c);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (ranked.size() > kMostPivots) ranked.resize(kMostPivots);
    double sum = 0;
    for (const auto& [score, c] : ranked) sum += score;
    std::vector<Pivot> pivots;
    for (const auto& [score, c] : ranked)
        pivots.push_back({candidates[c].stem, static_cast<float>(score / sum)});
    return pivots;
}

}  // namespace vextora::local
