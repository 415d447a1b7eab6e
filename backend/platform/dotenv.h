// The .env settings file format: the reader's parser and the writer's line form.
// Pure functions over text; the file handling lives in config.
//
// Lines the reader understands (anything else is skipped):
//   KEY="value"   double quotes; \" stands for a quote, every other backslash is literal
//   KEY='value'   single quotes; taken literally
//   KEY=value     unquoted; cut at " #" (a comment) and trimmed
//   # comment     blank lines and comment lines are skipped
// A line is read only when it begins with KEY immediately followed by "=", which is also the
// writer's test for a key's line; "export KEY=1" or "KEY = 1" are skipped. When a key stands
// more than once, the first line wins: it is the line the writer replaces. Together the two
// rules make a saved setting the one that is read back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vextora::dotenv {

struct Entry {
    std::string key;
    std::string value;
    size_t line = 0;  // where the file sets it, from 1
};

// The settings of a .env text, first occurrence of each key, in file order. A byte-order mark
// at the start of the text is not part of the first key.
std::vector<Entry> parse(std::string_view content);

// The mark some editors put at the start of a UTF-8 file.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The writer's line: KEY="value" with every double quote of the value written as \".
std::string format_line(std::string_view key, std::string_view value);

// True when the line, without surrounding white space, begins with key immediately
// followed by "=".
bool line_sets_key(std::string_view line, std::string_view key);

}  // namespace vextora::dotenv
