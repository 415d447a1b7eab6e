// English for the words of other languages, from the bilingual dictionaries Debian installs
// (dict-freedict-deu-eng and the like, under /usr/share/dictd), so that "Wecker", "wekker",
// "sveglia" and "alarm" can meet as one feature. A language without a dictionary has no
// translations; a missing or damaged dictionary is no error (the engine then groups each
// language on its own words).
// Pure function of its arguments and the files: safe from several threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vextora::local {

// A stem of the run in one language, with the forms its texts write it in.
struct StemForms {
    std::string stem;
    std::vector<std::string> surfaces;  // lower-case
};

// An English stem a word may translate to, with how strongly the dictionaries say so.
struct Candidate {
    std::string stem;  // English Snowball stem ("alarm", "charg")
    double weight = 0;
};

// The English meanings (at most kMostCandidates) that the dictionaries give the stems of
// `language` (an ISO 639-1 code), by stem. A headword written like one of the stem's forms counts
// fully; one that only shares its Snowball stem ("wetten" for "wetter") counts kStemOnly, since
// stems of unrelated words meet. Within an article, earlier translations (the commoner senses)
// count a little more. The X-to-English dictionary is read first; a small one (fewer than 30,000
// headwords) is completed by turning the English-to-X dictionary round. Stems without a
// translation are absent.
inline constexpr size_t kMostCandidates = 8;
inline constexpr double kStemOnly = 0.3;
std::unordered_map<std::string, std::vector<Candidate>> english_candidates(
    const std::filesystem::path& dictionary_folder, std::string_view language,
    const std::vector<StemForms>& stems);

// One English stem a word is given as a feature, with its share of the word.
struct Pivot {
    std::string stem;
    float weight = 0;  // the shares of a word's pivots add up to 1
};

// The kMostPivots candidates that fit the run best: each candidate's weight times
// 1 + ln(1 + support), where `support` is how many of the run's texts use that English stem or
// may mean it. A dictionary lists "bet" before "weather" for "Wetter"; a file of weather
// requests says "weather".
inline constexpr size_t kMostPivots = 3;
std::vector<Pivot> choose_pivots(const std::vector<Candidate>& candidates,
                                 const std::unordered_map<std::string, double>& support);

// The three-letter code of the language's FreeDict dictionaries ("deu" for "de"), or empty when
// Debian ships none to English.
std::string_view freedict_code(std::string_view language);

}  // namespace vextora::local
