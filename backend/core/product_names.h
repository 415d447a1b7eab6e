// Which exports belong to one product by their names, and the name a new product takes from its
// first file: "browser_feedback_march.csv" and "Browser Feedback (April 2026).csv" are two
// exports of "Browser feedback". Pure functions; safe from several threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vextora {

// The words of a file name that say what it holds, lower-cased and joined by blanks: the
// extension and the words that tell one export from the next are dropped (numbers, months,
// weekdays, versions, "export", "final", "copy", "new", "before", "after", "release", ...).
// "browser_feedback_march_2026 (1).csv" gives "browser feedback".
std::string name_stem(std::string_view filename);

// Whether two files' names are alike enough to be exports of one product: equal stems, or stems
// whose similarity ratio (insertions and deletions over characters) is at least
// kSimilarNameRatio ("app reviews" and "app review"). Two names without any such word are alike.
inline constexpr double kSimilarNameRatio = 80.0;
bool similar_file_names(std::string_view a, std::string_view b);

// The name of a product started by this file: its stem with a capital first letter ("Browser
// feedback"), or the file's name without its extension when the stem is empty.
std::string product_name_from(std::string_view filename);

// A file's header as one key: its column names sorted (the same columns in any order give the
// same key), joined by the unit separator U+001F.
std::string header_key(std::vector<std::string> columns);

}  // namespace vextora
