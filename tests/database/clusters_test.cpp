// The cluster store: a file's scored clusters saved whole, loaded by kind and status, and
// marked by the dashboard.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/storage/database.h"
#include "platform/crypto.h"
#include "support/records.h"
#include "support/storage.h"

namespace vextora {
namespace {

using testing::console_output;
using testing::execute_sql;
using testing::query_rows;
using testing::query_value;
using testing::StorageTest;

// A cluster in its scored form, as the analysis hands it to the store.
IssueCluster scored(const std::string& topic, const std::string& category = "Quick Wins",
                    const std::string& issue_type = "Complaint", int priority = 60) {
    return testing::record(Json{{"topic", topic},
                {"issue_type", issue_type},
                {"criticality", 7.0},
                {"urgency", 6},
                {"impact", 5},
                {"users_affected_estimate", 100},
                {"confidence", 0.85},
                {"reasoning", "Many users m\xC3\xB6gen es nicht"},
                {"recommended_action", "Fix it"},
                {"feedback_indices", Json::array({0, 3})},
                {"frequency", 2},
                {"original_texts", Json::array({"first", "second"})},
                {"priority_score", priority},
                {"category", category}});
}

std::string text_of(const IssueCluster& cluster) { return to_json_text(to_json(cluster)); }

std::vector<std::string> topics(const IssueClusters& clusters) {
    std::vector<std::string> out;
    for (const auto& cluster : clusters) out.push_back(*cluster.topic);
    return out;
}

class ClusterStore : public StorageTest {};

TEST_F(ClusterStore, LoadGivesTheSavedRecordsInOrderWithStatusAfterTheirNewId) {
    IssueClusters clusters{scored("Login"), scored("Billing"), scored("Sync")};
    const IssueClusters handed_over = clusters;
    save_clusters(clusters, "file-1");

    const IssueClusters loaded = load_clusters("file-1");
    ASSERT_EQ(loaded.size(), 3u);
    for (size_t k = 0; k < loaded.size(); ++k) {
        // Saving appended the id; the stored text is that record exactly.
        Json stored = to_json(handed_over[k]);
        stored["id"] = *clusters[k].id;
        EXPECT_EQ(text_of(clusters[k]), to_json_text(stored));
        EXPECT_EQ(clusters[k].id->size(), 36u);
        EXPECT_EQ(query_value("SELECT full_json FROM clusters WHERE id = ?", {*clusters[k].id}), to_json_text(stored));
        // Loading appends the status after the id.
        stored["status"] = "pending";
        EXPECT_EQ(text_of(loaded[k]), to_json_text(stored)) << k;
        EXPECT_EQ(loaded[k].file_id, "file-1");
    }
    EXPECT_NE(clusters[0].id, clusters[1].id);
    EXPECT_EQ(query_rows("SELECT topic, category, priority_score, status, is_suggestion FROM "
                         "clusters ORDER BY rowid")[0],
              (std::vector<std::string>{"Login", "Quick Wins", "60", "pending", "0"}));
}

TEST_F(ClusterStore, WithoutAFileIdNothingIsStoredOrRead) {
    IssueClusters clusters{scored("Login")};
    const std::string printed = console_output([&] {
        save_clusters(clusters);
        save_clusters(clusters, "");
        EXPECT_TRUE(load_clusters().empty());
        EXPECT_TRUE(load_clusters("").empty());
    });
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(clusters[0].id.has_value());
    EXPECT_EQ(query_value("SELECT count(*) FROM clusters"), "0");
}

TEST_F(ClusterStore, SuggestionsAreReadApartFromIssues) {
    static const struct {
        const char* name;
        Json category;    // null: absent
        Json issue_type;  // null: absent
        bool suggestion;
    } kCases[] = {
        {"suggestion category", "Community Suggestions", "Request", true},
        {"suggestion issue type in any category", "Immediate Action Required", "Suggestion", true},
        {"capitals anywhere in the issue type", "Quick Wins", "Feature SUGGESTION", true},
        {"non-ASCII around the word", "Vorschl\xC3\xA4ge / suggestions", "Request", true},
        {"no mention", "Strategic Improvements", "Complaint", false},
        {"both absent", nullptr, nullptr, false},
    };
    for (const auto& c : kCases) {
        Json record = Json{{"topic", c.name}};
        if (!c.category.is_null()) record["category"] = c.category;
        if (!c.issue_type.is_null()) record["issue_type"] = c.issue_type;
        IssueClusters clusters{testing::record(record), scored("plain issue")};
        save_clusters(clusters, "file-1");
        const IssueClusters issues = load_clusters("file-1");
        const IssueClusters suggestions = load_clusters("file-1", std::nullopt, true);
        const std::vector<std::string> with_case{c.name, "plain issue"};
        EXPECT_EQ(topics(suggestions),
                  c.suggestion ? std::vector<std::string>{c.name} : std::vector<std::string>{})
            << c.name;
        EXPECT_EQ(topics(issues),
                  c.suggestion ? std::vector<std::string>{"plain issue"} : with_case)
            << c.name;
    }
}

TEST_F(ClusterStore, AFailedSaveLeavesTheEarlierSetInPlace) {
    IssueClusters first{scored("Login"), scored("Billing")};
    save_clusters(first, "file-1");
    IssueClusters other{scored("Elsewhere")};
    save_clusters(other, "file-2");

    execute_sql("UPDATE clusters SET id = 'taken' WHERE file_id = 'file-2'");
    IssueClusters replacement{scored("New"), testing::record(Json{{"topic", "Dup"}, {"id", "taken"}}),
                              scored("Never reached")};
    // In the store's own words: SQLite's "UNIQUE constraint failed: clusters.id", PostgreSQL's
    // "duplicate key value violates unique constraint ...".
    EXPECT_THAT(console_output([&] { save_clusters(replacement, "file-1"); }),
                ::testing::MatchesRegex("Error saving clusters: (UNIQUE constraint failed: clusters\\.id|"
                                        "duplicate key value violates unique constraint .*)\n"));
    EXPECT_EQ(topics(load_clusters("file-1")), (std::vector<std::string>{"Login", "Billing"}));
    EXPECT_TRUE(replacement[0].id.has_value());
    EXPECT_FALSE(replacement[2].id.has_value());
    EXPECT_EQ(topics(load_clusters("file-2")), std::vector<std::string>{"Elsewhere"});
}

TEST_F(ClusterStore, SavingAgainReplacesTheSetWithNewIdsAllPending) {
    IssueClusters first{scored("Login"), scored("Billing")};
    save_clusters(first, "file-1");
    ASSERT_TRUE(update_cluster_status(*first[0].id, "resolved"));

    IssueClusters again{scored("Login"), scored("Billing")};
    save_clusters(again, "file-1");
    const IssueClusters loaded = load_clusters("file-1");
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_NE(loaded[0].id, first[0].id);
    EXPECT_EQ(loaded[0].status, "pending");

    IssueClusters none;
    save_clusters(none, "file-1");
    EXPECT_TRUE(load_clusters("file-1").empty());
}

TEST_F(ClusterStore, AStatusUpdateWritesColumnAndStoredRecordTogether) {
    IssueClusters clusters{scored("Login"), scored("Billing"), scored("Sync")};
    save_clusters(clusters, "file-1");
    IssueClusters elsewhere{scored("Login")};
    save_clusters(elsewhere, "file-2");
    const auto untouched = query_rows("SELECT * FROM clusters WHERE file_id = 'file-2'");
    const std::string billing = *clusters[1].id;

    const auto digest_matches_text = [&] {
        return query_value("SELECT json_digest FROM clusters WHERE id = ?", {billing}) ==
               crypto::sha256_hex(query_value("SELECT full_json FROM clusters WHERE id = ?", {billing}));
    };
    EXPECT_TRUE(digest_matches_text());
    EXPECT_TRUE(update_cluster_status(billing, "in progress"));
    EXPECT_EQ(query_value("SELECT status FROM clusters WHERE id = ?", {billing}), "in progress");
    IssueCluster stored = clusters[1];
    stored.status = "in progress";
    EXPECT_EQ(query_value("SELECT full_json FROM clusters WHERE id = ?", {billing}), text_of(stored));
    EXPECT_TRUE(digest_matches_text());

    EXPECT_EQ(topics(load_clusters("file-1", "pending")),
              (std::vector<std::string>{"Login", "Sync"}));
    EXPECT_EQ(topics(load_clusters("file-1", "in progress")), std::vector<std::string>{"Billing"});
    const IssueClusters all = load_clusters("file-1", "");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(text_of(all[1]), text_of(stored));  // status keeps its place after id

    const auto before = query_rows("SELECT * FROM clusters ORDER BY rowid");
    EXPECT_EQ(console_output([] { EXPECT_FALSE(update_cluster_status("no-such-cluster", "done")); }),
              "");
    EXPECT_EQ(query_rows("SELECT * FROM clusters ORDER BY rowid"), before);
    EXPECT_EQ(query_rows("SELECT * FROM clusters WHERE file_id = 'file-2'"), untouched);
}

// The database counts each file's clusters and every change to them, whoever makes it.
TEST_F(ClusterStore, EveryChangeToAFilesClustersIsCountedByTheDatabase) {
    const auto summary = [](const char* file_id) {
        const auto rows = query_rows(
            "SELECT clusters, issues, suggestions, revision FROM cluster_summaries WHERE file_id = ?",
            {file_id});
        return rows.empty() ? std::vector<std::string>{} : rows[0];
    };
    const auto counts = [&](const char* file_id) {
        std::vector<std::string> row = summary(file_id);
        if (!row.empty()) row.pop_back();
        return row;
    };
    IssueClusters clusters{scored("Login"), scored("Billing"),
                           scored("Dark mode", "Community Suggestions", "Feature Suggestion")};
    save_clusters(clusters, "file-1");
    IssueClusters other{scored("Sync")};
    save_clusters(other, "file-2");
    EXPECT_EQ(counts("file-1"), (std::vector<std::string>{"3", "2", "1"}));
    EXPECT_EQ(counts("file-2"), (std::vector<std::string>{"1", "1", "0"}));

    std::string revision = summary("file-1").back();
    const auto counted_up = [&] {
        const std::string now = summary("file-1").back();
        const bool up = std::stoll(now) > std::stoll(revision);
        revision = now;
        return up;
    };
    ASSERT_TRUE(update_cluster_status(*clusters[0].id, "resolved"));
    EXPECT_TRUE(counted_up());
    execute_sql("UPDATE clusters SET file_id = 'file-2' WHERE id = ?", {*clusters[1].id});  // by hand
    EXPECT_TRUE(counted_up());
    EXPECT_EQ(counts("file-1"), (std::vector<std::string>{"2", "1", "1"}));
    EXPECT_EQ(counts("file-2"), (std::vector<std::string>{"2", "2", "0"}));
    IssueClusters none;
    save_clusters(none, "file-1");
    EXPECT_TRUE(counted_up());
    EXPECT_EQ(counts("file-1"), (std::vector<std::string>{"0", "0", "0"}));
}

TEST_F(ClusterStore, ADamagedStoredRecordFailsItsReadersWithoutChangingAnything) {
    IssueClusters clusters{scored("Login"), scored("Billing")};
    save_clusters(clusters, "file-1");
    const std::string billing = *clusters[1].id;
    static const struct {
        const char* name;
        const char* full_json;
    } kCases[] = {
        {"not JSON", "{\"topic\": "},
        {"JSON but not a record", "[1, 2]"},
        {"a member of the wrong kind", "{\"topic\": \"Billing\", \"frequency\": \"two\"}"},
    };
    for (const auto& c : kCases) {
        execute_sql("UPDATE clusters SET full_json = ? WHERE id = ?", {c.full_json, billing});
        std::string printed = console_output([] { EXPECT_TRUE(load_clusters("file-1").empty()); });
        EXPECT_TRUE(printed.starts_with("Error loading clusters: ")) << c.name << ": " << printed;
        printed = console_output([&] { EXPECT_FALSE(update_cluster_status(billing, "done")); });
        EXPECT_TRUE(printed.starts_with("Error updating status: ")) << c.name << ": " << printed;
        EXPECT_EQ(query_value("SELECT status FROM clusters WHERE id = ?", {billing}), "pending")
            << c.name;
    }
}

}  // namespace
}  // namespace vextora
