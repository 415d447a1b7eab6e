/*
 * Pins down the program's JSON text: how values are written, on one line or indented, and how text
 * is read back. Reading is mostly checked by writing the parsed value again, so a changed number
 * kind, member order or escape shows up as different text. The last two tests cover what must be
 * refused, from nesting past the limit to broken UTF-8.
 */
#include "platform/json_text.h"

#include <gtest/gtest.h>

namespace vextora {
namespace {

TEST(JsonText, WritesEveryKindOfValueInTheProgramsForm) {
    // Doubles are spelled out from 0.0001 up to 1e15 and take an exponent at 1e-05 and 1e16. The
    // exponent has a sign and at least two digits, so 1.5e-7 becomes 1.5e-07.
    static const struct {
        const char* name;
        Json value;
        // A character beyond 16 bits needs two escapes: U+1F600 less 0x10000 is 0xF600, whose
        // upper bits 0x3D give d83d and whose lower ten bits 0x200 give de00.
        const char* text;
    } kCases[] = {
        {"integer", Json(7), "7"},
        {"negative integer", Json(-30), "-30"},
        {"whole double keeps a fraction", Json(8.0), "8.0"},
        {"fraction", Json(0.85), "0.85"},
        {"shortest round trip", Json(17.0 / 3.0), "5.666666666666667"},
        {"small exponent", Json(1e-05), "1e-05"},
        {"smallest positional", Json(0.0001), "0.0001"},
        {"largest positional", Json(1e15), "1000000000000000.0"},
        {"large exponent", Json(1e16), "1e+16"},
        {"exponent with digits", Json(1.5e-7), "1.5e-07"},
        {"three-digit exponent", Json(2.5e300), "2.5e+300"},
        {"negative zero", Json(-0.0), "-0.0"},
        {"booleans and null", Json::array({true, false, nullptr}), "[true, false, null]"},
        {"two-character escapes", Json("q\" b\\ \b\f\n\r\t"), R"("q\" b\\ \b\f\n\r\t")"},
        {"other controls and DEL", Json(std::string("\x01\x1f\x7f")), R"("\u0001\u001f\u007f")"},
        {"accented letter", Json("caf\xC3\xA9"), R"("caf\u00e9")"},
        {"CJK", Json("\xE6\x97\xA5"), R"("\u65e5")"},
        {"surrogate pair for emoji", Json("\xF0\x9F\x98\x80"), R"("\ud83d\ude00")"},
        {"slash is not escaped", Json("n/a"), R"("n/a")"},
        {"empty list and map", Json::array({Json::array(), Json::object()}), "[[], {}]"},
        {"member order kept", Json{{"topic", "Login"}, {"criticality", 8}, {"confidence", 1.0}},
         R"({"topic": "Login", "criticality": 8, "confidence": 1.0})"},
        {"nesting", Json{{"a", Json::array({1, Json{{"b", Json::array()}}})}}, R"({"a": [1, {"b": []}]})"},
    };
    for (const auto& c : kCases) EXPECT_EQ(to_json_text(c.value), c.text) << c.name;
}

TEST(JsonText, IndentedFormPutsEachMemberOnItsOwnLine) {
    const Json value = Json::array({Json{{"topic", "\xC3\x89t\xC3\xA9"}, {"feedback_indices", Json::array({0, 3})},
                                         {"original_texts", Json::array()}, {"extra", Json::object()}}});
    // Each level adds four blanks, but an empty list or map stays closed on its own line.
    EXPECT_EQ(to_json_text_indented(value),
              "[\n"
              "    {\n"
              "        \"topic\": \"\\u00c9t\\u00e9\",\n"
              "        \"feedback_indices\": [\n"
              "            0,\n"
              "            3\n"
              "        ],\n"
              "        \"original_texts\": [],\n"
              "        \"extra\": {}\n"
              "    }\n"
              "]");
    EXPECT_EQ(to_json_text_indented(Json::array()), "[]");
    EXPECT_EQ(to_json_text_indented(Json::array({1}), 4, "\r\n"), "[\r\n    1\r\n]");
}

TEST(JsonText, ReadingBackKeepsOrderAndNumberKinds) {
    // The keys are out of alphabetical order on purpose: a sorting map would return a, m, z.
    const Json parsed = parse_json_text(R"({"z": 7, "a": 7.0, "m": [1e-05, 2]})");
    EXPECT_EQ(to_json_text(parsed), R"({"z": 7, "a": 7.0, "m": [1e-05, 2]})");
    EXPECT_TRUE(parsed["z"].is_number_integer());
    EXPECT_TRUE(parsed["a"].is_number_float());
    // A repeated key keeps its first place and its last value.
    EXPECT_EQ(to_json_text(parse_json_text(R"({"a": 1, "b": [true, null, -2, 18446744073709551615], "a": {"c": {}}})")),
              R"({"a": {"c": {}}, "b": [true, null, -2, 18446744073709551615]})");
    // A bare string is a whole document too; no outer list or object is required.
    EXPECT_EQ(to_json_text(parse_json_text(R"("just text")")), R"("just text")");
}

TEST(JsonText, RefusesNestingDeeperThanTheLimitWhileParsing) {
    // nested(3) gives [[[]]].
    const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // At the limit parsing still succeeds, and 512 opening plus 512 closing brackets make 1024
    // characters.
    EXPECT_EQ(to_json_text(parse_json_text(nested(kJsonNestingLimit))).size(), 2u * kJsonNestingLimit);
    // Far deeper than the stack would allow a value to be written out with.
    for (const int levels : {kJsonNestingLimit + 1, 30'000}) {
        // The second text hides the same lists inside an object, so the limit must hold below a
        // member as well.
        for (const std::string& text : {nested(levels), R"({"a": )" + nested(levels) + "}"}) {
            try {
                parse_json_text(text);
                ADD_FAILURE() << levels << " levels parsed";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "JSON text nests deeper than 512 levels") << levels;
            }
        }
    }
}

TEST(JsonText, RejectsMalformedInput) {
    EXPECT_THROW(parse_json_text("{\"a\": "), std::runtime_error);
    // Anything after the first complete value is an error, even if it is valid JSON itself.
    EXPECT_THROW(parse_json_text("[1] [2]"), std::runtime_error);
    EXPECT_THROW(parse_json_text(""), std::runtime_error);
    // \xC3 opens a two-byte character that never ends. The value can be built; writing it is what
    // fails.
    EXPECT_THROW(to_json_text(Json(std::string("bad \xC3"))), std::runtime_error);
}

}  // namespace
}  // namespace vextora
