/*
 * Follows a setting from a line of text in .env to the value the program uses, and on to the
 * folders that depend on it. The writer tests change the file and compare it whole, the reader
 * tests parse text into key and value pairs, and the rest look at settings snapshots, number
 * parsing and paths. Tests that touch files work in a TempAppRoot, so ENV_FILE() and DATA_DIR()
 * lead into its folder. Order matters there: a file or variable changed by the test counts after a
 * restart or a reload.
 */
#include "core/config.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/dotenv.h"
#include "support/temp_app_root.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

using testing::read_text;
using testing::TempAppRoot;

// The key's line is replaced where it stands, or a new line is appended when no line matches. A
// match may be indented, as "  BATCH_SIZE=10" is, and loses its indent; a last line without a line
// end, such as "Z=2", gets one.
TEST(EnvWriter, RewritesTheSettingsFileLineByLine) {
    static const struct {
        const char* name;
        const char* before;  // nullptr: no file
        const char* key;
        const char* value;
        const char* after;
    } kCases[] = {
        {"creates a missing file", nullptr, "BATCH_SIZE", "40", "BATCH_SIZE=\"40\"\n"},
        {"replaces an indented line and keeps the rest",
         "A=1\n  BATCH_SIZE=10\n# comment\n\nZ=2", "BATCH_SIZE", "40",
         "A=1\nBATCH_SIZE=\"40\"\n# comment\n\nZ=2\n"},
        {"blank before the equals sign is not the key's line", "BATCH_SIZE = 10\n", "BATCH_SIZE", "40",
         "BATCH_SIZE = 10\nBATCH_SIZE=\"40\"\n"},
        {"export prefix is not the key's line", "export BATCH_SIZE=10\n", "BATCH_SIZE", "40",
         "export BATCH_SIZE=10\nBATCH_SIZE=\"40\"\n"},
        {"a longer key with the same start stays", "BATCH_SIZE_MAX=9\n", "BATCH_SIZE", "40",
         "BATCH_SIZE_MAX=9\nBATCH_SIZE=\"40\"\n"},
        {"only the first of two lines is replaced", "BATCH_SIZE=1\nBATCH_SIZE=2\n", "BATCH_SIZE", "3",
         "BATCH_SIZE=\"3\"\nBATCH_SIZE=2\n"},
        {"quotes are escaped", "", "GEMINI_API_KEY", "a\"b\"", "GEMINI_API_KEY=\"a\\\"b\\\"\"\n"},
        {"every line end comes out as LF", "A=1\r\nB=2\rC=3\xE2\x80\xA8" "D=4", "E", "5",
         "A=1\nB=2\nC=3\nD=4\nE=\"5\"\n"},
    };
    for (const auto& c : kCases) {
        TempAppRoot root;
        if (c.before != nullptr) root.write_file(".env", c.before);
        _set_env_value(c.key, c.value);
        EXPECT_EQ(read_text(ENV_FILE()), c.after) << c.name;
    }
}

TEST(EnvWriter, ValuesComeBackUnchangedThroughAReload) {
    TempAppRoot root;
    // A closing quote right after an unescaped backslash would read as an escaped quote, and an
    // unquoted "x # y" would end at the hash.
    for (const std::string value : {"a\"b", "ends with a backslash\\", "back\\\"slash", "'single'", "x # y", ""}) {
        _set_env_value(IGNORED_PHRASES.key, value);
        EXPECT_EQ(config::reload_settings()->text(IGNORED_PHRASES), value) << value;
    }
    // The file can hold keys and passwords, so the writer that created it leaves access to the
    // owner alone, mode 0600.
    EXPECT_EQ(fs::status(ENV_FILE()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(EnvWriter, RefusesLineBreaksThatWouldSplitASetting) {
    TempAppRoot root;
    root.write_file(".env", "A=1\n");
    // Written as it is, this value would end its own line and turn the rest into a setting of its
    // own.
    EXPECT_THROW(_set_env_value("GEMINI_API_KEY", "key\nDEFAULT_ADMIN_PASSWORD=x"), std::invalid_argument);
    // The refusal comes before the file is touched.
    EXPECT_EQ(read_text(ENV_FILE()), "A=1\n");
}

// Unquoted text ends before " #", while quoted text keeps its hash, and doubled single quotes stay
// two. Lines with a blank before the equals sign or an export prefix give no entry. Of the two
// FIRST lines the earlier counts, which is also the one the writer replaces.
TEST(EnvReader, ReadsTheFormsPeopleWriteByHand) {
    const std::vector<dotenv::Entry> entries = dotenv::parse(
        "# settings\n"
        "PLAIN=value # trailing comment\n"
        "SINGLE='it''s # literal'\n"
        "DOUBLE=\"quoted\" # comment\n"
        "EMPTY=\n"
        "SPACED = ignored\n"
        "export EXPORTED=ignored\n"
        "FIRST=one\n"
        "FIRST=two\n");
    std::vector<std::pair<std::string, std::string>> read;
    for (const auto& entry : entries) read.emplace_back(entry.key, entry.value);
    EXPECT_EQ(read, (std::vector<std::pair<std::string, std::string>>{{"PLAIN", "value"},
                                                                      {"SINGLE", "it''s # literal"},
                                                                      {"DOUBLE", "quoted"},
                                                                      {"EMPTY", ""},
                                                                      {"FIRST", "one"}}));
}

TEST(EnvReader, AByteOrderMarkIsNotPartOfTheFirstKey) {
    // The literal is split because B is a hex digit and would otherwise be read as part of the
    // \xBF escape.
    const std::vector<dotenv::Entry> entries = dotenv::parse("\xEF\xBB\xBF" "BATCH_SIZE=20\nMIN_FEEDBACK_LENGTH=4\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].key, "BATCH_SIZE");

    // The writer replaces that first line rather than adding a second one.
    TempAppRoot root;
    root.write_file(".env", "\xEF\xBB\xBF" "BATCH_SIZE=20\n");
    _set_env_value("BATCH_SIZE", "30");
    EXPECT_EQ(testing::read_text(ENV_FILE()), "BATCH_SIZE=\"30\"" + std::string(LINE_END));
}

TEST(Settings, AbsentGivesTheDefaultAndPresentButEmptyGivesEmptyText) {
    TempAppRoot root;
    EXPECT_EQ(config::current_settings()->text(BATCH_SIZE), "50");
    EXPECT_EQ(config::current_settings()->origin(BATCH_SIZE), SettingOrigin::built_in_default);
    // The empty value is not replaced by the default 50, nor refused on loading; it fails when it
    // is read as a number.
    root.write_file(".env", "BATCH_SIZE=\n");
    const auto settings = config::reload_settings();
    EXPECT_EQ(settings->text(BATCH_SIZE), "");
    EXPECT_THROW(settings->whole_number(BATCH_SIZE), std::invalid_argument);
}

TEST(Settings, TheShellWinsAtStartAndTheFileWinsFromTheFirstReload) {
    TempAppRoot root;
    root.write_file(".env", "BATCH_SIZE=\"20\"\nLANGUAGE_WHITELIST=en,fr\n");
    // Both sources must be in place before the restart, with different values, so that the text
    // shows which one won.
    TempAppRoot::set_environment_variable("BATCH_SIZE", "10");
    root.restart();
    const auto at_start = config::current_settings();
    EXPECT_EQ(at_start->text(BATCH_SIZE), "10");
    EXPECT_EQ(at_start->origin(BATCH_SIZE), SettingOrigin::environment);
    EXPECT_EQ(at_start->text(LANGUAGE_WHITELIST), "en,fr");
    EXPECT_EQ(at_start->origin(LANGUAGE_WHITELIST), SettingOrigin::settings_file);
    const auto reloaded = config::reload_settings();
    EXPECT_EQ(reloaded->text(BATCH_SIZE), "20");
    // A snapshot handed out earlier stays as it was.
    EXPECT_EQ(at_start->text(BATCH_SIZE), "10");
}

TEST(Settings, AKeyRemovedFromTheFileKeepsItsLastValue) {
    TempAppRoot root;
    root.save_setting(BATCH_SIZE, "7");
    // Writing the whole file anew drops the BATCH_SIZE line; the reload then keeps 7 instead of
    // going back to the default 50.
    root.write_file(".env", "MIN_FEEDBACK_LENGTH=4\n");
    const auto settings = config::reload_settings();
    EXPECT_EQ(settings->text(BATCH_SIZE), "7");
    EXPECT_EQ(settings->text(MIN_FEEDBACK_LENGTH), "4");
}

// The settings page refuses a similarity of -5 and a rate of 0.001; so does a start or a reload
// that finds them in the settings file or the shell. The refused value is not taken, and the
// sentence names its line.
TEST(Settings, ValuesThePageRefusesAreRefusedFromTheFileAndTheShellByLine) {
    TempAppRoot root;
    const testing::ScopedEnvironmentVariable shell("MAX_PARALLEL_REQUESTS", "0");
    root.write_file(
        ".env",
        "# tuned by "
        "hand\nBATCH_SIZE=40\nDUPLICATE_SIMILARITY_THRESHOLD=-5\nREQUESTS_PER_MINUTE=0.001\n"
        "REDACT_PERSONAL_DATA=no\n");
    root.restart();
    const std::string file = (root.path() / ".env").string();
    auto settings = config::current_settings();
    EXPECT_EQ(settings->text(BATCH_SIZE), "40");
    EXPECT_EQ(settings->text(DUPLICATE_SIMILARITY_THRESHOLD), "90.0");
    EXPECT_EQ(settings->text(REQUESTS_PER_MINUTE), "30");
    EXPECT_EQ(settings->text(MAX_PARALLEL_REQUESTS), "1");
    EXPECT_EQ(settings->text(REDACT_PERSONAL_DATA), "true");
    std::vector<std::string> sentences;
    for (const auto& refused : settings->refused) sentences.push_back(refused.sentence);
    EXPECT_EQ(
        sentences,
        (std::vector<std::string>{
            "Setting refused: DUPLICATE_SIMILARITY_THRESHOLD must be from 0 to 100, not -5 (line 3 "
            "of " +
                file + "); 90.0 is used.",
            "Setting refused: REDACT_PERSONAL_DATA must be true or false, not 'no' (line 5 of " +
                file + "); true is used.",
            "Setting refused: MAX_PARALLEL_REQUESTS must be 1 or more, not 0 (set in the "
            "environment); 1 is "
            "used.",
            "Setting refused: REQUESTS_PER_MINUTE must be a whole number, not '0.001' (line 4 of " +
                file + "); 30 is used.",
        }));

    // A reload refuses the same way and keeps the value in use; a line put right is taken.
    root.write_file(".env", "BATCH_SIZE=0\nDUPLICATE_SIMILARITY_THRESHOLD=85\n");
    // BATCH_SIZE falls back to the 40 in use, not to the default 50. The shell's 0 is still set
    // and the new file has no line for that key, so it is refused again.
    settings = config::reload_settings();
    EXPECT_EQ(settings->text(BATCH_SIZE), "40");
    EXPECT_EQ(settings->text(DUPLICATE_SIMILARITY_THRESHOLD), "85");
    sentences.clear();
    for (const auto& refused : settings->refused) sentences.push_back(refused.sentence);
    EXPECT_EQ(sentences,
              (std::vector<std::string>{
                  "Setting refused: MAX_PARALLEL_REQUESTS must be 1 or more, not 0 (set in the "
                  "environment); 1 is used.",
                  "Setting refused: BATCH_SIZE must be 1 or more, not 0 (line 1 of " + file +
                      "); 40 is used.",
              }));
}

TEST(Settings, NumberFormsAndLists) {
    EXPECT_EQ(parse_whole_number(" 50 ", "K"), 50);
    EXPECT_EQ(parse_whole_number("+7", "K"), 7);
    EXPECT_EQ(parse_whole_number("-3", "K"), -3);
    // A whole number may have blanks around it and one sign, but no point, exponent or inner
    // blank: "50.0" is refused though its value is whole.
    for (const char* bad : {"50.0", "3.5", "three", "", "1e3", "--1", "5 0"}) {
        EXPECT_THROW(parse_whole_number(bad, "K"), std::invalid_argument) << bad;
    }
    EXPECT_DOUBLE_EQ(parse_decimal_number("90", "K"), 90.0);
    EXPECT_DOUBLE_EQ(parse_decimal_number(" 90.0\t", "K"), 90.0);
    EXPECT_DOUBLE_EQ(parse_decimal_number("8.5e1", "K"), 85.0);
    EXPECT_DOUBLE_EQ(parse_decimal_number("-.5", "K"), -0.5);
    // The C library's strtod would accept "nan", "inf" and the leading 1 of "1e"; here the whole
    // text must be a finite number.
    for (const char* bad : {"ninety", "", "1e", ".", "nan", "inf", "9 0"}) {
        EXPECT_THROW(parse_decimal_number(bad, "K"), std::invalid_argument) << bad;
    }
    // Nothing is trimmed or dropped: three commas give four parts, and so an empty text gives one
    // empty part, not an empty list.
    EXPECT_EQ(split_list("ok, good,,"), (std::vector<std::string>{"ok", " good", "", ""}));
    EXPECT_EQ(split_list(""), (std::vector<std::string>{""}));
}

TEST(Paths, FollowTheAppRootAndTheDataDirectorySetting) {
    TempAppRoot root;
    EXPECT_EQ(app_root(), root.path());
    EXPECT_EQ(get_base_path(), root.path().string());
    EXPECT_EQ(ENV_FILE(), root.path() / ".env");
    EXPECT_EQ(DATA_DIR(), root.path() / "data");
    EXPECT_EQ(LOG_FILE(), root.path() / "data" / "activity.log");
    EXPECT_TRUE(fs::is_directory(root.path() / "data"));

    // A relative data folder counts from the app root, whatever the working folder.
    const fs::path working = root.path() / "somewhere" / "else";
    fs::create_directories(working);
    // Resolved against this working folder, the setting would give else/elsewhere/nested, which
    // the checks below rule out.
    fs::current_path(working);
    root.write_file(".env", "DATA_DIR=elsewhere/nested\n");
    root.restart();
    EXPECT_EQ(DATA_DIR(), root.path() / "elsewhere" / "nested");
    EXPECT_TRUE(fs::is_directory(root.path() / "elsewhere" / "nested"));
    EXPECT_FALSE(fs::exists(working / "elsewhere"));
    // The database does not move with DATA_DIR; it stays in data under the app root.
    EXPECT_EQ(DB_FILE(), root.path() / "data" / "data.db");
}

TEST(Paths, ADataDirectoryThatCannotBeCreatedStopsTheStart) {
    TempAppRoot root;
    // A folder cannot be made beneath a regular file, whatever rights the test runs with, so the
    // start has to fail.
    root.write_file("blocker", "a file, not a folder");
    TempAppRoot::set_environment_variable("DATA_DIR", (root.path() / "blocker" / "data").string());
    EXPECT_THROW(root.restart(), std::runtime_error);
}

}  // namespace
}  // namespace vextora
