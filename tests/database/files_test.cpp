// The file registry: registration, listing, status, and deletion with everything that hangs
// on a file, including its stored copy in the uploads folder.
#include <filesystem>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/storage/database.h"
#include "platform/time_stamp.h"
#include "support/records.h"
#include "support/storage.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

using testing::console_output;
using testing::execute_sql;
using testing::query_rows;
using testing::query_value;
using testing::StorageTest;
using testing::TempAppRoot;

class FileRegistry : public StorageTest {};

TEST_F(FileRegistry, RegistersEachUploadUnderANewIdWithTheStatusUploaded) {
    const std::string before = utc_time_stamp();
    const auto first = add_file("reviews.csv", "data/uploads/reviews.csv");
    const auto second = add_file("reviews.csv", "data/uploads/reviews.csv");
    const std::string after = utc_time_stamp();
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->size(), 36u);

    const auto file = get_file_by_id(*first);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(
        to_json(*file).dump(),
        R"({"id":")" + *first +
            R"(","filename":"reviews.csv","filepath":"data/uploads/reviews.csv","status":"uploaded"})");

    // created_at is the UTC time of registration as text, only in the listing.
    const auto files = get_files();
    ASSERT_EQ(files.size(), 2u);
    ASSERT_TRUE(files[0].created_at.has_value());
    EXPECT_GE(*files[0].created_at, before);
    EXPECT_LE(*files[0].created_at, after);
}

TEST_F(FileRegistry, ListsTheNewestFirst) {
    const auto a = *add_file("a.csv", "a");
    const auto b = *add_file("b.csv", "b");
    const auto c = *add_file("c.csv", "c");
    execute_sql(
        "UPDATE files SET created_at = '2024-01-31 17:05:09' WHERE filename = 'a.csv';"
        "UPDATE files SET created_at = '2024-01-31 17:05:10' WHERE filename = 'b.csv';"
        "UPDATE files SET created_at = '2023-12-31 23:59:59' WHERE filename = 'c.csv';");
    const auto files = get_files();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].id, b);
    EXPECT_EQ(files[1].id, a);
    EXPECT_EQ(files[2].id, c);
    EXPECT_EQ(files[0].created_at, "2024-01-31 17:05:10");
    EXPECT_EQ(
        to_json(files[2]).dump(),
        R"({"id":")" + c +
            R"(","filename":"c.csv","filepath":"c","status":"uploaded","created_at":"2023-12-31 23:59:59"})");
}

TEST_F(FileRegistry, StatusChangesOnlyForARegisteredFile) {
    const auto id = *add_file("a.csv", "a");
    update_file_status(id, "analyzing");
    EXPECT_EQ(get_file_by_id(id)->status, "analyzing");
    EXPECT_EQ(console_output([] {
                  update_file_status("no-such-file", "analyzed");
                  EXPECT_EQ(get_file_by_id("no-such-file"), std::nullopt);
              }),
              "");
    EXPECT_EQ(query_rows("SELECT status FROM files"), (std::vector<std::vector<std::string>>{{"analyzing"}}));
}

TEST_F(FileRegistry, DeletingAFileRemovesItsClustersItsRowAndTheWholeCache) {
    const auto kept = *add_file("kept.csv", "");
    const auto gone = *add_file("gone.csv", "");
    IssueClusters kept_clusters = testing::records({Json{{"topic", "Login"}}});
    IssueClusters gone_clusters = testing::records({Json{{"topic", "Billing"}}, Json{{"topic", "Sync"}}});
    save_clusters(kept_clusters, kept);
    save_clusters(gone_clusters, gone);
    save_cached_feedback("hash-of-kept", testing::record(Json{{"topic", "Login"}}));
    save_cached_feedback("hash-of-gone", testing::record(Json{{"topic", "Billing"}}));
    save_metrics(RunMetrics{gone, 10, 5, 50.0, 0, 1.0, "gemini", std::nullopt, {}, ""});

    EXPECT_EQ(console_output([&] { EXPECT_FALSE(delete_file("no-such-file")); }), "");
    EXPECT_EQ(query_value("SELECT count(*) FROM feedback_cache"), "2");

    EXPECT_TRUE(delete_file(gone));
    EXPECT_EQ(get_file_by_id(gone), std::nullopt);
    EXPECT_TRUE(load_clusters(gone).empty());
    EXPECT_EQ(query_value("SELECT count(*) FROM clusters WHERE file_id = ?", {gone}), "0");
    EXPECT_EQ(load_clusters(kept).size(), 1u);
    EXPECT_EQ(get_files().size(), 1u);
    // Cached answers belong to no file, so none survives; the metrics stay.
    EXPECT_EQ(get_cached_feedback("hash-of-kept"), std::nullopt);
    EXPECT_EQ(query_value("SELECT count(*) FROM feedback_cache"), "0");
    EXPECT_EQ(query_value("SELECT count(*) FROM metrics"), "1");
}

TEST(FileRegistryCopies, OnlyARegularFileInsideTheUploadsFolderIsRemoved) {
    static const struct {
        const char* name;
        const char* registered;  // the path given at registration; relative to the app root
        const char* created;     // the file made on disk, relative to the app root; "" for none
        bool removed;
    } kCases[] = {
        {"in the uploads folder", "data/uploads/a.csv", "data/uploads/a.csv", true},
        {"deeper in the uploads folder", "data/uploads/2024/a.csv", "data/uploads/2024/a.csv",
         true},
        {"absolute path in the uploads folder", "@/data/uploads/a.csv", "data/uploads/a.csv", true},
        {"sibling folder with the same leading letters", "data/uploads2/a.csv",
         "data/uploads2/a.csv", false},
        {"folder named uploads elsewhere", "uploads/a.csv", "uploads/a.csv", false},
        {"dot-dot out of the uploads folder", "data/uploads/../a.csv", "data/a.csv", false},
        {"through a link to a folder outside", "data/uploads/outside/a.csv", "outside/a.csv",
         false},
        {"a link in the copy's place", "data/uploads/link.csv", "outside/target.csv", false},
        {"the uploads folder itself", "data/uploads", "data/uploads/a.csv", false},
        {"copy already gone", "data/uploads/gone.csv", "", false},
        {"no path", "", "", false},
    };
    for (const auto& c : kCases) {
        TempAppRoot root;
        init_db();
        fs::create_directories(root.path() / "data" / "uploads");
        fs::create_directory_symlink(root.path() / "outside",
                                     root.path() / "data" / "uploads" / "outside");
        fs::create_symlink(root.path() / "outside" / "target.csv",
                           root.path() / "data" / "uploads" / "link.csv");
        const fs::path created = *c.created ? root.write_file(c.created, "text") : fs::path();
        std::string registered = c.registered;
        if (registered.starts_with("@")) registered = root.path().string() + registered.substr(1);

        const auto id = add_file("a.csv", registered);
        ASSERT_TRUE(id) << c.name;
        const std::string printed =
            console_output([&] { EXPECT_TRUE(delete_file(*id)) << c.name; });
        EXPECT_EQ(printed, "") << c.name;
        if (!created.empty()) {
            EXPECT_EQ(fs::exists(created), !c.removed) << c.name;
        }
        EXPECT_TRUE(fs::is_symlink(root.path() / "data" / "uploads" / "link.csv")) << c.name;
        EXPECT_TRUE(fs::is_directory(root.path() / "data" / "uploads")) << c.name;
    }
}

}  // namespace
}  // namespace vextora
