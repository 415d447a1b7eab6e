// The CSV writer's field rules, as a spreadsheet program would read the bytes.
#include "platform/csv_writer.h"

#include <gtest/gtest.h>

#include "support/temp_app_root.h"

namespace vextora {
namespace {

// The apostrophe goes in first and the quoting follows, so =HYPERLINK("x","y") ends up with the
// apostrophe inside the outer quotes. The guard is for text alone: the text "-5 stars" gets an
// apostrophe, the integer -3 does not.
TEST(CsvWriter, FieldsAreQuotedOnlyWhereNeededAndNoTextStartsAFormula) {
    static const struct {
        const char* name;
        CsvField field;
        const char* written;
    } kCases[] = {
        {"plain text", std::string("Slow search"), "Slow search"},
        {"empty text", std::string(), ""},
        {"a comma", std::string("a, b"), "\"a, b\""},
        {"quotes", std::string("say \"hi\""), "\"say \"\"hi\"\"\""},
        {"a line feed", std::string("two\nlines"), "\"two\nlines\""},
        {"a carriage return inside", std::string("two\rlines"), "\"two\rlines\""},
        {"an equals sign", std::string("=SUM(A1:A9)"), "'=SUM(A1:A9)"},
        {"a plus sign", std::string("+49 30 1234"), "'+49 30 1234"},
        {"a minus sign", std::string("-5 stars"), "'-5 stars"},
        {"an at sign", std::string("@mention"), "'@mention"},
        {"a tab", std::string("\tindented"), "'\tindented"},
        {"a leading carriage return", std::string("\rcmd"), "\"'\rcmd\""},
        {"a formula with a comma", std::string("=HYPERLINK(\"x\",\"y\")"),
         "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
        {"a sign later in the text", std::string("a=b-c"), "a=b-c"},
        {"an integer", std::int64_t{90}, "90"},
        {"a negative integer stays a number", std::int64_t{-3}, "-3"},
        {"a whole double", 8.0, "8.0"},
        {"a double", 5.666666666666667, "5.666666666666667"},
        {"non-ASCII text", std::string("caf\u00e9 \u65e5\u672c"), "caf\u00e9 \u65e5\u672c"},
    };
    for (const auto& c : kCases) {
        // The tested field is followed by "end" to show that the comma and the record's end stay
        // in place after it. The output opens with a UTF-8 byte order mark, and records end in CR
        // LF even when a field holds a bare LF.
        EXPECT_EQ(csv_text({"A", "B"}, {{c.field, std::string("end")}}),
                  std::string("\xEF\xBB\xBF") + "A,B\r\n" + c.written + ",end\r\n")
            << c.name;
    }
}

TEST(CsvWriter, TheFileIsReplacedWholeAndAMissingFolderIsAFailure) {
    testing::TempAppRoot root;
    const auto path = root.path() / "table.csv";
    write_csv_file(path, {"A"}, {{std::string("old")}, {std::string("rows")}});
    // The second table is shorter, so rows left over from the first would show in the comparison.
    write_csv_file(path, {"A"}, {{std::string("new")}});
    EXPECT_EQ(testing::read_text(path),
              "\xEF\xBB\xBF"
              "A\r\nnew\r\n");
    // The writer does not create the missing folder; it throws.
    EXPECT_THROW(write_csv_file(root.path() / "missing" / "table.csv", {"A"}, {}),
                 std::runtime_error);
}

}  // namespace
}  // namespace vextora
