// The feedback cache, single and batch forms, and the run metrics.
#include <gtest/gtest.h>

#include "core/storage/database.h"
#include "platform/crypto.h"
#include "platform/sql.h"
#include "support/records.h"
#include "support/storage.h"

namespace vextora {
namespace {

using testing::console_output;
using testing::execute_sql;
using testing::query_rows;
using testing::query_value;
using testing::StorageTest;

// A cluster in its cache form: the model's ten fields with no indices.
IssueCluster cache_form(const std::string& topic) {
    // Scores are given as integers and confidence as a double, so that a round trip can show
    // whether the kind of number survives.
    return testing::record(Json{{"topic", topic},
                {"issue_type", "Complaint"},
                {"criticality", 8},
                {"urgency", 7},
                {"impact", 6},
                {"users_affected_estimate", 10},
                {"confidence", 1.0},
                {"reasoning", "Crashes at sign-in"},
                {"recommended_action", "Roll back the release"},
                {"feedback_indices", Json::array()}});
}

// Comparing as text also covers the order of members and the form of numbers, and it is the same
// text that the cluster_json column holds.
std::string text_of(const IssueCluster& cluster) { return to_json_text(to_json(cluster)); }

// Gives keys in the form of a content hash. The cache itself takes other strings too: later tests
// use short keys such as "h1".
std::string hash_of(const std::string& text) {
    return crypto::sha256_hex(text);
}

class FeedbackCache : public StorageTest {};

TEST_F(FeedbackCache, AHashNeverSavedIsAQuietMiss) {
    EXPECT_EQ(console_output([] {
                  EXPECT_EQ(get_cached_feedback(hash_of("never seen")), std::nullopt);
                  const auto found = get_cached_feedback_batch({hash_of("a"), hash_of("b")});
                  // The batch answers with one slot per requested hash, so a miss is an empty slot
                  // and not a shorter list.
                  EXPECT_EQ(found, (std::vector<std::optional<IssueCluster>>{std::nullopt,
                                                                              std::nullopt}));
              }),
              "");
}

TEST_F(FeedbackCache, SavingAgainReplacesTheEntryWithTheTimeOfTheNewWrite) {
    const std::string hash = hash_of("the app crashes");
    save_cached_feedback(hash, cache_form("Crash"));
    // The first write is dated back by hand, because two saves within the same second could carry
    // equal times and the replacement would not show.
    execute_sql("UPDATE feedback_cache SET created_at = '2000-01-01 00:00:00'");
    save_cached_feedback(hash, cache_form("Crashes"));

    const auto rows = query_rows("SELECT hash, cluster_json, created_at FROM feedback_cache");
    // Still a single row: the second save took the place of the first.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], hash);
    EXPECT_EQ(rows[0][1], text_of(cache_form("Crashes")));
    EXPECT_NE(rows[0][2], "2000-01-01 00:00:00");
    EXPECT_EQ(get_cached_feedback(hash)->topic, "Crashes");
}

TEST_F(FeedbackCache, ARecordComesBackAsItWasSaved) {
    // Characters of two, three and four bytes in UTF-8. The literal is split after "\xBC" because
    // the "b" that follows is a hex digit and would be taken into the escape.
    IssueCluster record = cache_form(
        "Anmeldung \xC3\xBC"
        "ber \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80");
    // Line break, quotes and tab have to be escaped in JSON; the last character is the line
    // separator U+2028.
    record.reasoning = "Line one\nline \"two\"\t\xE2\x80\xA8";
    record.confidence = 0.85;
    record.criticality = Number(7.0);  // a merged mean stays a double
    // One record goes through the single form and one through the batch form, and each is read
    // back the same way, so both pairs must agree on the text.
    save_cached_feedback(hash_of("x"), record);
    save_cached_feedback_batch({CacheEntry{hash_of("y"), record}});

    for (const std::optional<IssueCluster>& found :
         {get_cached_feedback(hash_of("x")), get_cached_feedback_batch({hash_of("y")})[0]}) {
        ASSERT_TRUE(found.has_value());
        // Same members, same order, integers as integers and doubles as doubles.
        EXPECT_EQ(text_of(*found), text_of(record));
        // 7.0 must not come back as the integer 7, nor the integer urgency as a double; either
        // would change the text of the record.
        EXPECT_FALSE(found->criticality->is_whole());
        EXPECT_TRUE(found->urgency->is_whole());
    }
    EXPECT_EQ(query_value("SELECT cluster_json FROM feedback_cache WHERE hash = ?", {hash_of("x")}), text_of(record));
}

TEST_F(FeedbackCache, ADamagedEntryIsReportedAndReadAsAMissUntilReplaced) {
    const std::string damaged = hash_of("damaged");
    const std::string sound = hash_of("sound");
    save_cached_feedback(sound, cache_form("Sound"));
    // Put in by SQL, since the save functions take a record and would not produce a text that is
    // cut short.
    execute_sql("INSERT INTO feedback_cache (hash, cluster_json) VALUES (?, ?)", {damaged, "{\"topic\": \"Cr"});

    // Not JSON, or JSON that is not a whole answer: either way the text is asked again.
    static const struct {
        const char* text;
        const char* line;
    } kDamage[] = {
        {"{\"topic\": \"Cr", "Error getting cached feedback: "},
        {"{\"x\": 1}", "Error getting cached feedback: the cluster has no 'topic'\n"},
        {"[1, 2]", "Error getting cached feedback: a cluster record must be a JSON object\n"},
    };
    std::string printed;
    for (const auto& c : kDamage) {
        execute_sql("UPDATE feedback_cache SET cluster_json = ? WHERE hash = ?", {c.text, damaged});
        printed = console_output([&] { EXPECT_EQ(get_cached_feedback(damaged), std::nullopt); });
        // For text that is not JSON only the start of the line is fixed and the parser's own words
        // follow. The other two cases give the whole line with its line break.
        EXPECT_TRUE(printed.starts_with(c.line)) << printed;
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    }

    // In a batch only the damaged entry is lost, with one line for it.
    std::vector<std::optional<IssueCluster>> found;
    // The sound hash is asked for twice and the damaged one stands between sound entries, so the
    // answer must follow the request slot by slot.
    printed = console_output([&] {
        found = get_cached_feedback_batch({sound, damaged, hash_of("miss"), sound});
    });
    EXPECT_TRUE(printed.starts_with("Error getting cached feedback: ")) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    // Four slots for three different hashes: a repeated hash is answered at each of its places,
    // here 0 and 3.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0]->topic, "Sound");
    EXPECT_EQ(found[1], std::nullopt);
    EXPECT_EQ(found[2], std::nullopt);
    EXPECT_EQ(found[3]->topic, "Sound");

    // Saving under the same hash overwrites the damaged text, so the entry can be read again
    // without being deleted first.
    save_cached_feedback(damaged, cache_form("Crash"));
    EXPECT_EQ(get_cached_feedback(damaged)->topic, "Crash");
}

TEST_F(FeedbackCache, ABatchIsWrittenWholeInOrderOrNotAtAll) {
    // "h1" comes twice in one batch. Entries are written in order, so the later one wins and the
    // topic is "C".
    save_cached_feedback_batch({CacheEntry{"h1", cache_form("A")},
                                CacheEntry{"h2", cache_form("B")},
                                CacheEntry{"h1", cache_form("C")}});
    EXPECT_EQ(
        query_rows(
            "SELECT hash, json_extract(cluster_json, '$.topic') FROM feedback_cache ORDER BY hash"),
        (std::vector<std::vector<std::string>>{{"h1", "C"}, {"h2", "B"}}));

    // A record that cannot be written, and a row that the database refuses midway.
    IssueCluster unwritable = cache_form("Bad");
    unwritable.reasoning = std::string("\xC3\x28");  // not UTF-8
    // The trigger lets the database refuse one chosen hash. ABORT undoes only the statement at
    // hand, not the rows written before it, so taking those back is left to the transaction around
    // the batch.
    execute_sql(
        "CREATE TRIGGER refuse BEFORE INSERT ON feedback_cache WHEN NEW.hash = 'refused' "
        "BEGIN SELECT RAISE(ABORT, 'refused by the database'); END");
    static const struct {
        const char* name;
        const char* second_hash;
        bool writable;
        const char* line;
    } kCases[] = {
        {"unwritable record", "h4", false,
         "Error saving cached feedback: invalid UTF-8 in JSON text\n"},
        {"refused row", "refused", true, "Error saving cached feedback: refused by the database\n"},
    };
    for (const auto& c : kCases) {
        // The bad entry stands in the middle: a surviving "h3" would show that earlier rows were
        // not taken back, and "h1" with the topic "Last" that writing went on after the failure.
        const std::vector<CacheEntry> batch{
            CacheEntry{"h3", cache_form("First")},
            CacheEntry{c.second_hash, c.writable ? cache_form("X") : unwritable},
            CacheEntry{"h1", cache_form("Last")}};
        // A failed save does not throw; the caller learns of it only through the printed line.
        EXPECT_EQ(console_output([&] { save_cached_feedback_batch(batch); }), c.line) << c.name;
        EXPECT_EQ(query_rows("SELECT hash, json_extract(cluster_json, '$.topic') FROM "
                             "feedback_cache ORDER BY hash"),
                  (std::vector<std::vector<std::string>>{{"h1", "C"}, {"h2", "B"}}))
            << c.name;
    }
}

TEST_F(FeedbackCache, ARunsWriterCommitsEachCallAndGoesOnAfterAFailure) {
    execute_sql(
        "CREATE TRIGGER refuse BEFORE INSERT ON feedback_cache WHEN NEW.hash = 'refused' "
        "BEGIN SELECT RAISE(ABORT, 'refused by the database'); END");
    // One writer serves all the calls below, so a failure in one must leave it usable for the
    // next.
    CacheWriter writer;
    writer.save({CacheEntry{"h1", cache_form("A")}});
    // Committed at once: another connection sees it while the writer is still open.
    EXPECT_EQ(get_cached_feedback("h1")->topic, "A");
    EXPECT_EQ(console_output([&] {
                  // "h2" is sound but shares the call with the refused entry, so it must be gone
                  // afterwards as well: the call is the unit that is kept or dropped.
                  writer.save({CacheEntry{"h2", cache_form("B")}, CacheEntry{"refused", cache_form("X")}});
              }),
              "Error saving cached feedback: refused by the database\n");
    EXPECT_EQ(get_cached_feedback("h2"), std::nullopt);
    // The same writer goes on after the failure, with one new hash and one that replaces the entry
    // from its first call.
    writer.save({CacheEntry{"h3", cache_form("C")}, CacheEntry{"h1", cache_form("D")}});
    EXPECT_EQ(get_cached_feedback("h3")->topic, "C");
    EXPECT_EQ(get_cached_feedback("h1")->topic, "D");
}

TEST_F(FeedbackCache, ALookupSeesOnlyCommittedEntriesAndIsNotHeldUpByAWriter) {
    sql::Connection writer = get_connection();
    {
        // An immediate transaction takes SQLite's write lock at its start, so the lookups below
        // run while another connection holds it.
        sql::Transaction open(writer, sql::Transaction::Mode::immediate);
        writer.run("INSERT INTO feedback_cache (hash, cluster_json) VALUES (?, ?)", "h1",
                   text_of(cache_form("Pending")));
        // The lookup has to answer from the last committed state, which has no such entry, instead
        // of waiting for the lock or showing the pending row.
        EXPECT_EQ(get_cached_feedback("h1"), std::nullopt);
        EXPECT_EQ(get_cached_feedback_batch({"h1"})[0], std::nullopt);
        // The commit is what makes the row visible: the same two lookups below now find it.
        open.commit();
    }
    EXPECT_EQ(get_cached_feedback("h1")->topic, "Pending");
    EXPECT_EQ(get_cached_feedback_batch({"h1"})[0]->topic, "Pending");
}

TEST_F(FeedbackCache, MetricsRowsNeedNoRegisteredFile) {
    // The percentage fits the token counts, (1000 - 250) / 1000 = 75, but it is a value of its own
    // in the record. Both calls use the same file name and must give two rows, not one replaced.
    save_metrics(RunMetrics{"never-registered", 1000, 250, 75.0, 3, 12.5, "gemini", std::nullopt, {}, ""});
    save_metrics(RunMetrics{"never-registered", 40, 0, 100.0, 0, 0.25, "gemini", std::nullopt, {}, ""});
    // typeof checks the storage class: 75.0 and 100.0 have no fraction and must still be kept as
    // real, not as integers. The NOT NULL test comes back as "1", which avoids comparing a time
    // that changes with each run.
    const auto rows = query_rows(
        "SELECT id, file_id, tokens_before, tokens_after, reduction_percent, duplicates_merged, "
        "preprocessing_time, typeof(reduction_percent), typeof(preprocessing_time), created_at IS "
        "NOT NULL "
        "FROM metrics ORDER BY id");
    EXPECT_EQ(
        rows,
        (std::vector<std::vector<std::string>>{
            {"1", "never-registered", "1000", "250", "75.0", "3", "12.5", "real", "real", "1"},
            {"2", "never-registered", "40", "0", "100.0", "0", "0.25", "real", "real", "1"}}));
    // Saving metrics did not register the file on the side either.
    EXPECT_EQ(query_value("SELECT count(*) FROM files"), "0");
}

}  // namespace
}  // namespace vextora
