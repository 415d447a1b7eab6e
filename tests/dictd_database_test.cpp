/*
 * Writes small index and dict files into a temporary root, opens them as a database and compares
 * the articles that come back with the text put in. An index line gives a headword with the offset
 * and length of its article, so the data file's text and the index's numbers must change together.
 * Loading and reading are separate steps: some damage shows when the database is opened, some when
 * an article is fetched.
 */
#include "platform/dictd_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/file_io.h"
#include "support/temp_app_root.h"

namespace vextora {
namespace {

namespace fs = std::filesystem;

// Gives the first match, or nullptr when there is none, so callers assert before dereferencing.
// The pointer refers into the database's own entries and must not outlive it.
const DictdDatabase::Entry* find(const DictdDatabase& database, std::string_view headword) {
    for (const auto& entry : database.entries()) {
        if (entry.headword == headword) return &entry;
    }
    return nullptr;
}

TEST(DictdDatabase, ReadsAPlainDictionaryAndSkipsItsOwnEntries) {
    const testing::TempAppRoot root;
    // Offsets and lengths in base 64: "A" is 0, "F" 5, "d" 29, "BA" 64.
    root.write_file("test.dict", "wekker /w/\nalarm, alarmclock\ninfo\n");
    // The article is 11 + 18 = 29 bytes, hence "d"; the info entry starts there and takes 5.
    root.write_file("test.index", "00databaseinfo\td\tF\nwekker\tA\td\n");
    DictdDatabase database(root.path() / "test");
    ASSERT_EQ(database.entries().size(), 1u);
    const auto* wekker = find(database, "wekker");
    ASSERT_NE(wekker, nullptr);
    EXPECT_EQ(database.article(*wekker), "wekker /w/\nalarm, alarmclock\n");
}

// Debian's own dictionary, compressed by dictzip: an article is read from its chunk.
TEST(DictdDatabase, ReadsDebiansDictzipFiles) {
    const fs::path base = "/usr/share/dictd/freedict-nld-eng";
    ASSERT_TRUE(dictd_database_exists(base))
        << "dict-freedict-nld-eng is missing: scripts/setup-deps installs it";
    DictdDatabase database(base);
    EXPECT_GT(database.entries().size(), 10'000u);
    const auto* wekker = find(database, "wekker");
    ASSERT_NE(wekker, nullptr);
    EXPECT_NE(database.article(*wekker).find("alarm"), std::string::npos);
    // The last entry lies in the file's last chunk.
    const auto& last = database.entries().back();
    EXPECT_EQ(database.article(last).size(), last.length);
}

TEST(DictdDatabase, RefusesDamagedFiles) {
    const testing::TempAppRoot root;
    root.write_file("broken.index", "wekker\tA\tk\n");
    root.write_file("broken.dict.dz", "not gzip at all");
    EXPECT_THROW(DictdDatabase(root.path() / "broken"), std::runtime_error);
    root.write_file("missing.index", "wekker\tA\tk\n");
    EXPECT_FALSE(dictd_database_exists(root.path() / "missing"));
    EXPECT_THROW(DictdDatabase(root.path() / "missing"), std::runtime_error);
    root.write_file("short.index", "wekker\tA\tBA\n");
    root.write_file("short.dict", "wekker /w/\nalarm\n");
    // The index promises 64 bytes and the file has 17, yet opening succeeds: the length is tested
    // when the article is read.
    DictdDatabase short_one(root.path() / "short");
    EXPECT_EQ(short_one.entries().size(), 1u);
    EXPECT_THROW(short_one.article(short_one.entries().front()), std::runtime_error);
}

}  // namespace
}  // namespace vextora
