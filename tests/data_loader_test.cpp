#include "core/data_loader.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/json_text.h"
#include "support/temp_app_root.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

using testing::TempAppRoot;

std::vector<std::string> texts_of(std::string_view path) { return flatten_rows(load_file(path)); }

TEST(LoadFile, LooksInTheDataDirectoryFirstThenAsGiven) {
    TempAppRoot root;
    root.write_file("data/reviews.csv", "text\nfrom the data directory\n");
    root.write_file("reviews.csv", "text\nfrom the working directory\n");
    root.write_file("data/uploads/copy.csv", "text\nuploaded copy\n");
    const fs::path absolute = root.write_file("elsewhere/abs.csv", "text\nabsolute\n");

    EXPECT_EQ(texts_of("reviews.csv"), std::vector<std::string>{"from the data directory"});
    // A path that already names the data directory is found by the second lookup.
    EXPECT_EQ(texts_of("data/uploads/copy.csv"), std::vector<std::string>{"uploaded copy"});
    EXPECT_EQ(texts_of(absolute.string()), std::vector<std::string>{"absolute"});
    try {
        load_file("missing.csv");
        FAIL() << "no failure";
    } catch (const FileNotFoundError& e) {
        EXPECT_STREQ(e.what(), "File not found: missing.csv");
    }
}

TEST(LoadFile, ChoosesTheReaderByExtensionIgnoringCase) {
    TempAppRoot root;
    root.write_file("Reviews.CSV", "a\nupper case extension\n");
    EXPECT_EQ(texts_of("Reviews.CSV"), std::vector<std::string>{"upper case extension"});

    static const struct {
        const char* name;
        const char* message;
    } kUnsupported[] = {
        {"notes.txt", "Unsupported file format: .txt. Only .csv and .json are supported."},
        {"notes", "Unsupported file format: . Only .csv and .json are supported."},
        {".csv", "Unsupported file format: . Only .csv and .json are supported."},
        {"archive.csv.gz", "Unsupported file format: .gz. Only .csv and .json are supported."},
    };
    for (const auto& c : kUnsupported) {
        root.write_file(c.name, "a\nb\n");
        try {
            load_file(c.name);
            ADD_FAILURE() << c.name << " loaded";
        } catch (const UnsupportedFormatError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
    EXPECT_EQ(file_extension("..csv"), "");
    EXPECT_EQ(file_extension("dir.v2/file"), "");
}

TEST(ReadCsv, FollowsRfc4180AndFlattensRows) {
    const std::string content =
        "\xEF\xBB\xBF" "comment,product,channel\r\n"
        "Checkout fails,,email\r\n"
        "\"Slow, very slow\",\"the \"\"Sync now\"\" button\",app\n"
        "\"line one\nline two\rline three\",x,\n"
        "\n"
        ",,\n"
        "a | b,5\" screen,\"\"\n"
        "only one\r"
        "1,2,3,4\n";
    const Table table = read_csv(content, "test.csv");
    EXPECT_EQ(table.columns, (std::vector<std::string>{"comment", "product", "channel"}));
    EXPECT_EQ(flatten_rows(table), (std::vector<std::string>{
                                       "Checkout fails | email",
                                       "Slow, very slow | the \"Sync now\" button | app",
                                       "line one\nline two\rline three | x",
                                       "",
                                       "a | b | 5\" screen",
                                       "only one",
                                       "1 | 2 | 3 | 4",
                                   }));
}

TEST(ReadCsv, HeaderOnlyGivesNoRowsAndBrokenFilesNameTheProblem) {
    EXPECT_TRUE(read_csv("feedback,rating\n", "t.csv").row_count() == 0);
    static const struct {
        const char* content;
        const char* message_part;
    } kBroken[] = {
        {"a,b\nfine,row\n\"never closed,x\nmore\n", "quoted field opened on line 3 is never closed"},
        {"a\n\"closed\"then text\n", "unexpected text after a closing quote on line 2"},
        {"a\nok\ncaf\xE9\n", "invalid byte sequence at byte offset 8 (line 3)"},
        {"", "is empty"},
    };
    for (const auto& c : kBroken) {
        try {
            read_csv(c.content, "t.csv");
            ADD_FAILURE() << c.message_part;
        } catch (const FeedbackFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
    }
}

TEST(ReadJson, ColumnsInOrderOfFirstOccurrenceAndStableTextForms) {
    const Table table = read_json(
        R"([{"body": "Crash on login", "score": 2, "ratio": 1.50},
            {"tags": ["ui", "dark mode"], "body": null, "ok": true, "meta": {"v": 1e16, "w": "\u00e9"}},
            {"score": -4},
            {"body": "", "ok": false}])",
        "t.json");
    EXPECT_EQ(table.columns, (std::vector<std::string>{"body", "score", "ratio", "tags", "ok", "meta"}));
    EXPECT_EQ(flatten_rows(table), (std::vector<std::string>{
                                       "Crash on login | 2 | 1.50",
                                       R"(["ui", "dark mode"] | true | {"v": 1e16, "w": "\u00e9"})",
                                       "-4",
                                       " | false",
                                   }));
}

TEST(ReadJson, RepeatedKeysKeepEveryValueInFurtherColumnsOfTheSameName) {
    const Table table = read_json(
        R"([{"text": "first complaint", "rating": 2, "text": "second complaint", "text": "third"},
            {"text": "only one", "channel": "email"},
            {"rating": 5, "text": null, "text": "after a null", "meta": {"k": 1, "k": [2, {"k": 3, "k": 4}]}}])",
        "t.json");
    // A further value's column comes at the end, so that a column means the same in every row.
    EXPECT_EQ(table.columns, (std::vector<std::string>{"text", "rating", "text", "text", "channel", "meta"}));
    EXPECT_EQ(flatten_rows(table), (std::vector<std::string>{
                                       "first complaint | 2 | second complaint | third",
                                       "only one | email",
                                       R"(5 | after a null | {"k": 1, "k": [2, {"k": 3, "k": 4}]})",
                                   }));
    EXPECT_EQ(table.cell(1, 4), "email");
    EXPECT_EQ(table.cell(2, 0), std::nullopt);
    EXPECT_EQ(table.cell(2, 2), "after a null");
}

TEST(ReadJson, NumbersKeepTheirDigitsAsWritten) {
    static const struct {
        const char* name;
        const char* written;
    } kCases[] = {
        {"30 digits", "123456789012345678901234567890"},
        {"long fraction", "-98765432109876543210.12345678901234567890"},
        {"trailing zero", "1.50"},
        {"exponent", "2.5E-3"},
        {"largest unsigned", "18446744073709551615"},
        {"smallest integer", "-9223372036854775808"},
        {"zero", "0"},
    };
    for (const auto& c : kCases) {
        const std::string number = c.written;
        const Table table = read_json(R"([{"n": )" + number + R"(, "in a list": [)" + number + "]}]", "t.json");
        EXPECT_EQ(table.cell(0, 0), number) << c.name;
        EXPECT_EQ(table.cell(0, 1), "[" + number + "]") << c.name;
    }
}

TEST(ReadJson, RefusesNestingDeeperThanTheLimitNamingTheRow) {
    // The list and the element take two levels; a member may nest the rest.
    const auto file_with = [](int member_levels) {
        return R"([{"a": "fine"}, {"b": )" + std::string(member_levels, '[') + std::string(member_levels, ']') +
               "}]";
    };
    const Table deepest = read_json(file_with(kJsonNestingLimit - 2), "t.json");
    EXPECT_EQ(deepest.cell(1, 1)->size(), 2u * (kJsonNestingLimit - 2));
    for (const int levels : {kJsonNestingLimit - 1, 30'000}) {
        try {
            read_json(file_with(levels), "t.json");
            ADD_FAILURE() << levels << " levels read";
        } catch (const FeedbackFileError& e) {
            EXPECT_STREQ(e.what(), "t.json nests deeper than 512 levels in row 2") << levels;
        }
    }
}

TEST(ReadJson, RejectsOtherLayoutsAndMalformedText) {
    for (const char* content : {R"({"a": 1})", R"([{"a": 1}, "text"])", R"([[1]])", "42", "[{\"a\": }]"}) {
        EXPECT_THROW(read_json(content, "t.json"), FeedbackFileError) << content;
    }
    EXPECT_TRUE(read_json("[]", "t.json").row_count() == 0);
}

}  // namespace
}  // namespace vextora
