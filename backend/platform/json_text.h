// The program's one JSON text form, used for the activity log, stored clusters, the
// feedback cache and the JSON report. Values are nlohmann ordered_json, so members keep
// their insertion order and integers stay apart from doubles.
// Stateless: every function is safe to call from several threads.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vextora {

using Json = nlohmann::ordered_json;

// One line: ", " between items, ": " after keys, every character outside printable ASCII
// escaped as \uXXXX (lower-case hex, surrogate pairs above U+FFFF). Throws
// std::runtime_error when a text is not valid UTF-8.
std::string to_json_text(const Json& value);

// The same form with line breaks and `indent` blanks per level; empty lists and maps stay
// [] and {} on the line of their key. No line end after the last line.
std::string to_json_text_indented(const Json& value, int indent = 4,
                                  std::string_view line_end = "\n");

// Appends `text` as a JSON string in the one-line form: quoted, escaped as there. Throws
// std::runtime_error when it is not valid UTF-8.
void append_json_string(std::string& out, std::string_view text);

// The shortest text that reads back to the same double, always with a fraction or an
// exponent: positional for decimal exponents -4 to 15 (8.0, 0.85, 1e-05, 1e+16).
std::string format_double(double value);

// The deepest nesting of lists and maps that the program reads in any JSON (feedback files,
// model answers, bridge arguments, stored values). Deeper text is refused while it is parsed:
// writing a value out goes one call deeper per level, so 30,000 levels would end the process.
inline constexpr int kJsonNestingLimit = 512;

// Parses JSON text, keeping member order and the integer/double distinction.
// Throws std::runtime_error with the parser's message on malformed text, and when lists and
// maps nest deeper than kJsonNestingLimit.
Json parse_json_text(std::string_view text);

}  // namespace vextora
