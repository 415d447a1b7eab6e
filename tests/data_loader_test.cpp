/*
 * Runs load_file from path lookup to the finished Table, and calls read_csv and read_json directly
 * on text held in memory. The LoadFile tests build a temporary tree through TempAppRoot and then
 * check lookup order, choice of reader, refused kinds of file and a file whose size changes during
 * the read. The reader tests pass a content string and a display name, which error messages carry,
 * as in "t.json nests deeper". Results are compared as flatten_rows text, or cell by cell where
 * the position of a column or a null matters.
 */
#include "core/data_loader.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json_text.h"
#include "support/temp_app_root.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

using testing::TempAppRoot;

// Lookup, reading and flattening in one step: the result has one string per row with its cells
// joined by " | ", so a file of one column gives the bare cell text.
std::vector<std::string> texts_of(std::string_view path) { return flatten_rows(load_file(path)); }

TEST(LoadFile, LooksInTheDataDirectoryFirstThenAsGiven) {
    TempAppRoot root;
    // The same name exists in both places with different text, so the row that comes back tells
    // which file was read.
    root.write_file("data/reviews.csv", "text\nfrom the data directory\n");
    root.write_file("reviews.csv", "text\nfrom the working directory\n");
    root.write_file("data/uploads/copy.csv", "text\nuploaded copy\n");
    const fs::path absolute = root.write_file("elsewhere/abs.csv", "text\nabsolute\n");

    EXPECT_EQ(texts_of("reviews.csv"), std::vector<std::string>{"from the data directory"});
    // A path that already names the data directory is found by the second lookup.
    EXPECT_EQ(texts_of("data/uploads/copy.csv"), std::vector<std::string>{"uploaded copy"});
    // This file lies outside data/, so the lookup must not confine an absolute path to that
    // directory.
    EXPECT_EQ(texts_of(absolute.string()), std::vector<std::string>{"absolute"});
    // The message repeats the name as the caller gave it, without either of the paths that were
    // tried.
    try {
        load_file("missing.csv");
        FAIL() << "no failure";
    } catch (const FileNotFoundError& e) {
        EXPECT_STREQ(e.what(), "File not found: missing.csv");
    }
}

TEST(LoadFile, ChoosesTheReaderByExtensionIgnoringCase) {
    TempAppRoot root;
    // The file lies in the root and not in data/, so the upper case name must survive the second
    // lookup as well as the choice of reader.
    root.write_file("Reviews.CSV", "a\nupper case extension\n");
    EXPECT_EQ(texts_of("Reviews.CSV"), std::vector<std::string>{"upper case extension"});

    // The extension runs from the last dot, so "archive.csv.gz" is judged as ".gz". A name whose
    // single dot stands at its start has no extension: ".csv" is refused, and the message then
    // shows nothing between "format: " and the full stop.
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
        // The file exists and its content would be valid CSV, so the refusal can come only from
        // the name and not from a failed lookup.
        root.write_file(c.name, "a\nb\n");
        try {
            load_file(c.name);
            ADD_FAILURE() << c.name << " loaded";
        } catch (const UnsupportedFormatError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
    // Leading dots do not begin an extension, even two of them, and a dot in a directory name does
    // not count: "dir.v2/file" gives "" and not ".v2/file".
    EXPECT_EQ(file_extension("..csv"), "");
    EXPECT_EQ(file_extension("dir.v2/file"), "");
}

TEST(LoadFile, RefusesAnythingButARegularFileBeforeOpeningIt) {
    TempAppRoot root;
    // The parent path is the data directory itself, so the links, pipe and folder made below land
    // where the first lookup searches.
    const fs::path data = root.write_file("data/feedback.csv", "text\nfrom a link\n").parent_path();
    fs::create_symlink(data / "feedback.csv", data / "link.csv");
    // A link is not refused as such: the kind of its target decides, and here that is a regular
    // file.
    EXPECT_EQ(texts_of("link.csv"), std::vector<std::string>{"from a link"});

    // Opening the pipe would wait for a writer for ever, and /dev/zero never ends.
    ASSERT_EQ(::mkfifo((data / "pipe.csv").c_str(), 0600), 0);
    // The expected message calls this a device, not a link, so the kind must be taken after
    // following the link.
    fs::create_symlink("/dev/zero", data / "zero.csv");
    fs::create_directory(data / "folder.csv");
    // A relative target is resolved from the link's own directory, so this link points at itself
    // and following it never reaches a file.
    fs::create_symlink("loop.json", data / "loop.json");
    fs::create_symlink("loop.csv", "loop.csv");  // beside the working directory, found second
    static const struct {
        const char* name;
        const char* message_end;
    } kCases[] = {
        {"pipe.csv", "data/pipe.csv is a named pipe, not a regular file"},
        {"zero.csv", "data/zero.csv is a device, not a regular file"},
        {"folder.csv", "data/folder.csv is a folder, not a regular file"},
        {"loop.json", "data/loop.json is a loop of symbolic links"},
        {"loop.csv", "loop.csv is a loop of symbolic links"},
    };
    // Handlers are tried in order, so the one for FileNotFoundError stands before the wider one.
    // These names do exist, and reporting them as not found would hide the real reason.
    for (const auto& c : kCases) {
        try {
            load_file(c.name);
            ADD_FAILURE() << c.name << " loaded";
        } catch (const FileNotFoundError& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        } catch (const std::runtime_error& e) {
            // The text before the expected end may hold the path of the temporary root, which is
            // not fixed, so only the end is compared.
            EXPECT_TRUE(std::string_view(e.what()).ends_with(c.message_end)) << e.what();
        }
    }
}

// Another process may rewrite or cut the file while it is being read: the loader gives its
// content whole or says that it changed, and never takes the process down with it.
TEST(LoadFile, AFileThatShrinksWhileBeingReadIsAnErrorNotACrash) {
    TempAppRoot root;
    // Grown to at least 8,000,000 bytes so that a read lasts long enough for a cut to fall into
    // it. Each row begins with its own byte offset: the header takes 8 bytes, so the first row is
    // "8,The app crashes on login".
    std::string content = "id,text\n";
    while (content.size() < 8'000'000) content += std::to_string(content.size()) + ",The app crashes on login\n";
    const fs::path path = root.write_file("data/cut.csv", content);
    // Counted before the cutter starts. The header's line break is not a row, hence the one taken
    // off.
    const size_t rows = std::count(content.begin(), content.end(), '\n') - 1;

    // Written by the test thread and read by the cutter without a lock, so it has to be atomic.
    std::atomic<bool> done{false};
    std::thread cutter([&] {
        // Cut to nothing and grown back (as zero bytes) over and over.
        const int fd = ::open(path.c_str(), O_WRONLY);
        // The bound ends the thread even if done is never set: 100,000 rounds of at least 1 ms
        // each come to 100 seconds or more.
        for (int round = 0; !done && round < 100'000; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Even rounds cut to length 0 and odd rounds restore the length. The bytes that come
            // back are zeros, so from the first cut on the original rows are gone for good.
            if (::ftruncate(fd, round % 2 == 0 ? 0 : static_cast<off_t>(content.size())) != 0) break;
        }
        ::close(fd);
    });
    for (int attempt = 0; attempt < 40; ++attempt) {
        try {
            const Table table = load_file("cut.csv");
            // Either the original content whole, or no rows: a file of zero bytes holds no line
            // break and so has nothing after its first line. A count in between would mean that a
            // partly read file had passed as complete.
            EXPECT_TRUE(table.row_count() == rows || table.row_count() == 0) << table.row_count();
        } catch (const std::runtime_error& e) {
            // "is empty" belongs here because an attempt may begin while the file is cut to length
            // 0; it then sees no change of size, just a file without content.
            EXPECT_THAT(e.what(), ::testing::ContainsRegex(
                                      "cut.csv ((shrank|grew) .* while it was being read|is empty)"));
        }
    }
    // Set before the join, or the join would wait for the cutter's remaining rounds. The join must
    // come before the end of the test, because the lambda holds path, content and done by
    // reference and destroying a joinable thread terminates the process.
    done = true;
    cutter.join();
}

TEST(ReadCsv, FollowsRfc4180AndFlattensRows) {
    // The byte order mark is a literal of its own because the "c" of "comment" is a hex digit and
    // would be read as part of the escape "\xBF". The records below end in CRLF, LF and a lone CR
    // on purpose, and the same characters inside quotes must stay part of the cell.
    const std::string content =
        "\xEF\xBB\xBF" "comment,product,channel\r\n"
        "Checkout fails,,email\r\n"
        "\"Slow, very slow\",\"the \"\"Sync now\"\" button\",app\n"
        "\"line one\nline two\rline three\",x,\n"
        "\n"
        ",,\n"
        "a | b,5\" screen,\"\"\n"
        "only one\r"
        " \t \n"  // only blanks and tabs: a blank line, as spreadsheet programs read it
        "1,2,3,4\n";
    const Table table = read_csv(content, "test.csv");
    EXPECT_EQ(table.columns, (std::vector<std::string>{"comment", "product", "channel"}));
    // Empty cells are left out, so "Checkout fails,,email" gives two parts. A line of commas is
    // still a row, with the text "", while a blank line gives none. A quote inside an unquoted
    // field stays as written, as in 5" screen, and a row longer than the header keeps its fourth
    // cell.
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
    // A header without rows is a valid, empty table; content without even a header is the error
    // "is empty" in the table below.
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
    // The first element sets body, score and ratio; the second adds tags, ok and the two meta
    // paths behind them. The later elements bring no new names, so they add no columns.
    EXPECT_EQ(table.columns, (std::vector<std::string>{"body", "score", "ratio", "tags", "ok",
                                                       "meta.v", "meta.w"}));
    // Null and missing members are skipped, but an empty string is kept: the last row is "" joined
    // with "false", hence its leading separator. An empty CSV field is skipped, as null is here.
    // Numbers keep their written form, 1.50 and 1e16.
    EXPECT_EQ(flatten_rows(table), (std::vector<std::string>{
                                       "Crash on login | 2 | 1.50",
                                       "[\"ui\", \"dark mode\"] | true | 1e16 | \u00e9",
                                       "-4",
                                       " | false",
                                   }));
}

TEST(ReadJson, MapsNestedInAnElementAreColumnsNamedByTheirPath) {
    // As review sites export: the dates and the author nested, a list of labels.
    const Table table = read_json(
        R"([{"id": "64b0f9c2e4b0a1c2d3e4f5a6", "text": "Refund never came",
             "dates": {"publishedDate": "2024-05-02T10:00:00Z", "updatedDate": null},
             "consumer": {"displayName": "Ann", "location": {"city": "Ghent"}}, "labels": [{"k": 1}], "meta": {}},
            {"text": "Fast delivery", "dates": "2024-05-03"}])",
        "t.json");
    // "dates" is a map in one element and text in the other, so the plain name becomes a further
    // column beside its paths. A null member still gets its column, the empty "meta" gets none,
    // and the list "labels" stays a single column.
    EXPECT_EQ(table.columns,
              (std::vector<std::string>{"id", "text", "dates.publishedDate", "dates.updatedDate",
                                        "consumer.displayName", "consumer.location.city", "labels",
                                        "dates"}));
    EXPECT_EQ(table.cell(0, 2), "2024-05-02T10:00:00Z");
    // Null in the file and a member that the row lacks, as in cell (1, 2) below, both read as no
    // value.
    EXPECT_EQ(table.cell(0, 3), std::nullopt);
    EXPECT_EQ(table.cell(0, 5), "Ghent");
    EXPECT_EQ(table.cell(0, 6), R"([{"k": 1}])");
    EXPECT_EQ(table.cell(1, 7), "2024-05-03");
    EXPECT_EQ(table.cell(1, 2), std::nullopt);
}

TEST(ReadJson, RepeatedKeysKeepEveryValueInFurtherColumnsOfTheSameName) {
    const Table table = read_json(
        R"([{"text": "first complaint", "rating": 2, "text": "second complaint", "text": "third"},
            {"text": "only one", "channel": "email"},
            {"rating": 5, "text": null, "text": "after a null", "meta": {"k": 1, "k": [2, {"k": 3, "k": 4}]}}])",
        "t.json");
    // A further value's column comes at the end, so that a column means the same in every row.
    EXPECT_EQ(table.columns, (std::vector<std::string>{"text", "rating", "text", "text", "channel",
                                                       "meta.k", "meta.k"}));
    // Cells follow column order, not the order in the element: in the third row rating comes
    // before the later text. Repeated keys inside a list are not split into columns; both stay in
    // the JSON text of the cell.
    EXPECT_EQ(flatten_rows(table), (std::vector<std::string>{
                                       "first complaint | 2 | second complaint | third",
                                       "only one | email",
                                       R"(5 | after a null | 1 | [2, {"k": 3, "k": 4}])",
                                   }));
    EXPECT_EQ(table.cell(1, 4), "email");
    EXPECT_EQ(table.cell(2, 0), std::nullopt);
    // The null counts as the first value of the key, so the second value stays in the second
    // "text" column instead of moving up to column 0.
    EXPECT_EQ(table.cell(2, 2), "after a null");
}

TEST(ReadJson, NumbersKeepTheirDigitsAsWritten) {
    // Several of these would change on the way through a number type: a double rounds the 30
    // digits and the long fraction, and 1.50 would come back as 1.5.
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
        // The number is placed both as a member and inside a list, because a list is turned back
        // into JSON text and must not reformat it either.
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
    // The message below puts the limit at 512, so a member may nest 510 lists, and its cell is 510
    // opening and 510 closing brackets, 1020 characters.
    const Table deepest = read_json(file_with(kJsonNestingLimit - 2), "t.json");
    EXPECT_EQ(deepest.cell(1, 1)->size(), 2u * (kJsonNestingLimit - 2));
    // One level too many checks the exact boundary; 30,000 checks that great depth ends in the
    // same error, where a reader that recursed without counting could run out of stack.
    for (const int levels : {kJsonNestingLimit - 1, 30'000}) {
        try {
            read_json(file_with(levels), "t.json");
            ADD_FAILURE() << levels << " levels read";
        } catch (const FeedbackFileError& e) {
            // Rows count from 1 here, and the sound first element does not hide which one is at
            // fault.
            EXPECT_STREQ(e.what(), "t.json nests deeper than 512 levels in row 2") << levels;
        }
    }
}

TEST(ReadJson, RejectsOtherLayoutsAndMalformedText) {
    // Only a list of maps is a table: refused are a lone map, a list with text or a list among its
    // elements, a bare number, and text that is not JSON.
    for (const char* content : {R"({"a": 1})", R"([{"a": 1}, "text"])", R"([[1]])", "42", "[{\"a\": }]"}) {
        EXPECT_THROW(read_json(content, "t.json"), FeedbackFileError) << content;
    }
    // An empty list has the right layout, so it gives a table without rows, unlike empty CSV
    // content, which is an error.
    EXPECT_TRUE(read_json("[]", "t.json").row_count() == 0);
}

}  // namespace
}  // namespace vextora
