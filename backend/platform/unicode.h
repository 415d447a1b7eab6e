// Unicode text rules over UTF-8 std::string, backed by ICU: code points, full lower-casing,
// White_Space, word characters, line boundaries and UTF-8 validation.
// Stateless apart from a per-thread ICU case map: safe to call from several threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vextora::unicode {

// Decodes the code point at text[i] and advances i past it. The text must be valid UTF-8;
// a malformed byte is returned as U+FFFD and skipped.
char32_t next_code_point(std::string_view text, size_t& i);

// Appends the UTF-8 encoding of one code point.
void append_utf8(std::string& out, char32_t code_point);

std::u32string to_code_points(std::string_view text);
std::string to_utf8(std::u32string_view code_points);

// Number of code points of a valid UTF-8 text.
size_t length(std::string_view text);

// The first `count` code points of the text.
std::string prefix(std::string_view text, size_t count);

// Byte offset of the first byte that does not start a well-formed UTF-8 sequence
// (overlong forms, surrogates and values above U+10FFFF are malformed), or nullopt.
std::optional<size_t> find_invalid_utf8(std::string_view text);

// Full Unicode lower-case mapping (root locale), with the Greek final-sigma rule;
// the result may be longer than the input.
std::string to_lower(std::string_view text);

// The text with its first code point in title case ("écran noir" -> "Écran noir"); the rest
// unchanged.
std::string capitalise_first(std::string_view text);

// The White_Space property: blanks, tabs, line breaks, no-break spaces and the rest.
bool is_white_space(char32_t code_point);

// A letter (general categories L*), a number (Nd, Nl, No) or the underscore.
bool is_word_char(char32_t code_point);

// A letter of any general category L*.
bool is_letter(char32_t code_point);

// The text without white space at both ends.
std::string_view trim(std::string_view text);

// LF, CR, VT, FF, U+001C..U+001E, NEL, U+2028 or U+2029.
bool is_line_boundary(char32_t code_point);

// Splits at every line boundary: LF, CR LF, CR, VT, FF, U+001C..U+001E, NEL, U+2028, U+2029.
// Line ends are not part of the lines; a boundary at the very end gives no empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace vextora::unicode
