/*
 * Checks UTF-8 helpers on literal strings: lower-casing, character classes, counting, trimming,
 * validation and line splitting. The tests share no state, so they can run in any order. Non-ASCII
 * text is written as byte escapes, which keeps the tested bytes independent of this source's
 * encoding.
 */
#include "platform/unicode.h"

#include <gtest/gtest.h>

namespace vextora::unicode {
namespace {

TEST(Unicode, LowerCasingIsFullAndContextual) {
    static const struct {
        const char* input;
        const char* lower;
    } kCases[] = {
        {"HELLO World", "hello world"},
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ -> οδος (final sigma)
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                  // ΣΑ -> σα (not final)
        {"\xC4\xB0", "i\xCC\x87"},                                                  // İ -> i + combining dot
        {"\xC3\x84RGER", "\xC3\xA4rger"},                                           // ÄRGER
    };
    for (const auto& c : kCases) EXPECT_EQ(to_lower(c.input), c.lower) << c.input;
}

TEST(Unicode, WhiteSpaceWordCharactersAndLengths) {
    EXPECT_TRUE(is_white_space(0x00A0));   // no-break space
    EXPECT_TRUE(is_white_space(0x3000));   // ideographic space
    EXPECT_FALSE(is_white_space(0x200B));  // zero width space is no White_Space
    EXPECT_TRUE(is_word_char(U'_'));
    EXPECT_TRUE(is_word_char(0x00E9));   // é
    EXPECT_TRUE(is_word_char(0x00B2));   // superscript two (No)
    EXPECT_TRUE(is_word_char(0x65E5));   // 日
    EXPECT_FALSE(is_word_char(0x0301));  // combining acute accent
    EXPECT_FALSE(is_word_char(0x1F600)); // emoji
    EXPECT_FALSE(is_word_char(U'\''));

    // Counts code points, not bytes: three letters, é, a space and one emoji make 6, from 10
    // bytes.
    EXPECT_EQ(length("caf\xC3\xA9 \xF0\x9F\x98\x80"), 6u);
    // The limit of 3 is in code points too, so é, t, é come back whole as 5 bytes.
    EXPECT_EQ(prefix("\xC3\xA9t\xC3\xA9 long", 3), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(trim("\xC2\xA0\t ok \xE3\x80\x80\n"), "ok");
    EXPECT_EQ(trim(" \xC2\xA0 "), "");
}

TEST(Unicode, FindsTheFirstInvalidSequence) {
    EXPECT_EQ(find_invalid_utf8("plain ascii text that is long enough"), std::nullopt);
    EXPECT_EQ(find_invalid_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"), std::nullopt);
    EXPECT_EQ(find_invalid_utf8("abcdefghij\xFFxyz"), 10u);
    EXPECT_EQ(find_invalid_utf8("ab\xC0\xAF"), 2u);          // overlong slash
    EXPECT_EQ(find_invalid_utf8("ab\xED\xA0\x80"), 2u);      // surrogate
    // The offset is that of the unfinished sequence's lead byte, 2, not the end of the text at 4.
    EXPECT_EQ(find_invalid_utf8("ab\xE2\x82"), 2u);          // truncated at the end
}

TEST(Unicode, SplitsAtEveryLineBoundary) {
    // The literal is broken before "e" and "f" because both are hex digits and would otherwise be
    // read as part of the escape before them. The CR LF after "a" is one boundary, so no empty
    // line follows it, and the closing newline adds no eighth line.
    const auto lines = split_lines("a\r\nb\rc\nd\x0b" "e\xC2\x85" "f\xE2\x80\xA8g\n");
    const std::vector<std::string_view> expected{"a", "b", "c", "d", "e", "f", "g"};
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(split_lines("").empty());
    EXPECT_EQ(split_lines("\n\n").size(), 2u);
}

}  // namespace
}  // namespace vextora::unicode
