/*
 * Stores an analysis's clusters as rows holding both searchable columns and the record's full
 * JSON, and reads them back. Saving a finished run first matches the new clusters against earlier
 * ones to take over their statuses, then replaces clusters and row facts in the same transaction.
 * Loading parses the JSON and lays the row's status and id over it. A later status change rewrites
 * column, JSON and digest together, so that the two copies of a record stay in step.
 */
#include <algorithm>

#include "core/storage/database.h"
#include "core/storage/earlier_clusters.h"
#include "core/storage/metrics_row.h"
#include "core/guard.h"
#include "core/issue_matching.h"
#include "platform/crypto.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

using sql::Transaction;

// The status that counts as untouched: a cluster with it, or with none, has nothing to carry over.
constexpr std::string_view kPending = "pending";

// Replaces the file's clusters on an open transaction; writes each record's id. Without `marks`
// every cluster is stored "pending"; with them (one per record) each keeps its record's status
// ("pending" when it has none) and takes its mark.
void replace_clusters(sql::Connection& db, IssueClusters& clusters, std::string_view file_id,
                      const std::vector<StatusMark>* marks = nullptr) {
    // Anything needed from the old rows must be read before this point, as carry_statuses does.
    db.run("DELETE FROM clusters WHERE file_id = ?", file_id);
    auto insert = db.prepare(
        "INSERT INTO clusters (id, file_id, topic, category, priority_score, status, "
        "is_suggestion, full_json, json_digest, status_changed_at, status_as_of) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (size_t i = 0; i < clusters.size(); ++i) {
        IssueCluster& record = clusters[i];
        // An id the record already has is kept. It is set before the record is turned into JSON
        // below and stays in the caller's record.
        if (!record.id) record.id = crypto::random_uuid4();
        insert.bind(1, *record.id).bind(2, file_id);
        insert.bind(3, record.topic.value_or(""));
        insert.bind(4, record.category.value_or(""));
        insert.bind(5, record.priority_score.value_or(0));
        insert.bind(6, marks ? record.status.value_or(std::string(kPending)) : std::string(kPending));
        // Text and digest come from one string, so the digest describes exactly the bytes stored.
        // The status inside this text is the record's own and may differ from the column when
        // there are no marks; load_records lets the column win.
        const std::string text = to_json_text(to_json(record));
        insert.bind(7, is_suggestion(record) ? 1 : 0).bind(8, text).bind(9, crypto::sha256_hex(text));
        // Marks are matched to clusters by position, so the vector must be at least as long as
        // `clusters`. Without marks both columns are NULL: the status was never set.
        insert.bind(10, marks ? (*marks)[i].changed_at : std::nullopt);
        insert.bind(11, marks ? (*marks)[i].as_of : std::nullopt);
        insert.run();
        insert.reset();
    }
}

// Gives each new cluster that continues an earlier one with a status the earlier status and mark.
// Returns the marks, one per new cluster.
std::vector<StatusMark> carry_statuses(sql::Connection& db, std::string_view file_id, IssueClusters& clusters,
                                       CarriedStatuses& carried) {
    // Starts with one empty mark per cluster, so every early return below still hands
    // replace_clusters a vector of the right length.
    std::vector<StatusMark> marks(clusters.size());
    // The file's own clusters come first. The product's previous export is consulted only when the
    // file has none stored, so a file whose own clusters are all pending takes nothing from
    // another file.
    std::vector<MarkedCluster> earlier = read_marked_clusters(db, file_id);
    if (earlier.empty()) {
        const std::optional<FileRecord> previous = previous_analysed_file_on(db, file_id);
        if (!previous) return marks;
        earlier = read_marked_clusters(db, previous->id);
        carried.from_same_file = false;
        carried.from_filename = previous->filename;
    }
    const auto triaged = [](const MarkedCluster& c) { return c.record.status && *c.record.status != kPending; };
    carried.triaged = static_cast<size_t>(std::count_if(earlier.begin(), earlier.end(), triaged));
    // With nothing triaged the matching is skipped, and the new records keep the status they came
    // with.
    if (carried.triaged == 0) return marks;

    // The matcher works on pointers into `clusters` and `earlier`; neither vector may grow or
    // shrink while these are in use.
    std::vector<const IssueCluster*> later_records;
    for (const IssueCluster& record : clusters) later_records.push_back(&record);
    std::vector<const IssueCluster*> earlier_records;
    for (const MarkedCluster& c : earlier) earlier_records.push_back(&c.record);
    // Entry i belongs to new cluster i, and its `earlier` is an index into `earlier_records`,
    // which has the same order as `earlier`.
    const std::vector<IssueMatch> matches = match_issues(later_records, earlier_records);
    for (size_t i = 0; i < clusters.size(); ++i) {
        if (!matches[i].earlier) continue;
        const MarkedCluster& before = earlier[*matches[i].earlier];
        // A match with a pending cluster carries nothing and is not counted, so `carried` counts
        // only statuses someone set.
        if (!triaged(before)) continue;
        clusters[i].status = before.record.status;
        marks[i] = before.mark;
        ++carried.carried;
    }
    return marks;
}

}  // namespace

std::string CarriedStatuses::sentence(std::string_view filename) const {
    const auto plural = [](size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    // The noun follows the total, not the number carried: 1 of 3 gives "1 of 3 issue statuses", 1
    // of 1 gives "1 of 1 issue status".
    std::string text = "Carried over " + std::to_string(carried) + " of " + plural(triaged, "issue status", "issue statuses") +
                       " from the earlier analysis of " + (from_same_file ? std::string(filename) : from_filename);
    // The comparison also keeps the unsigned subtraction from wrapping. With 3 triaged and 1
    // carried, `gone` is 2 and the sentence ends "; 2 issues no longer appear in" and the new
    // file's name.
    if (carried < triaged) {
        const size_t gone = triaged - carried;
        text += "; " + plural(gone, "issue", "issues") + (gone == 1 ? " no longer appears" : " no longer appear") + " in " +
                std::string(filename);
    }
    return text + ".";
}

void save_clusters(IssueClusters& clusters, std::optional<std::string_view> file_id) {
    if (!file_id || file_id->empty()) return;
    guarded("Error saving clusters", [&] {
        auto db = get_connection();
        // The old set and the new one are swapped in one transaction: readers see one or the
        // other whole, and a failure midway leaves the old set.
        Transaction transaction(db, Transaction::Mode::immediate);
        replace_clusters(db, clusters, *file_id);
        transaction.commit();
    });
}

// The caller's records are changed along the way: a failure after the statuses are carried undoes
// the database work, but ids and statuses already written into `clusters` remain.
bool save_analysis_results(std::string_view file_id, IssueClusters& clusters, const RunMetrics& metrics,
                           const std::vector<RowFacts>& facts, Registration registration, CarriedStatuses* carried) {
    auto db = get_connection();
    Transaction transaction(db, Transaction::Mode::immediate);
    // Checked under the write lock, so a deletion either comes before and is seen here, or
    // after and removes these results with the file.
    if (registration == Registration::required &&
        !db.prepare("SELECT 1 FROM files WHERE id = ?").bind(1, file_id).step()) {
        // Nothing has been written yet, so leaving without a commit stores nothing.
        return false;
    }
    CarriedStatuses kept;
    // Must come before replace_clusters, which deletes the rows read here. The write lock held
    // since the start keeps a status change from slipping in between the reading and the
    // replacing.
    const std::vector<StatusMark> marks = carry_statuses(db, file_id, clusters, kept);
    replace_clusters(db, clusters, file_id, &marks);
    db.run("DELETE FROM feedback_rows WHERE file_id = ?", file_id);
    auto insert = db.prepare(
        "INSERT INTO feedback_rows (file_id, row_index, row_id, date, date_seconds, rating, source) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    // The position in `facts` is stored as the row index, so skipped rows leave gaps: with facts
    // for rows 0 and 2 only, the indexes stored are 0 and 2.
    for (size_t row = 0; row < facts.size(); ++row) {
        const RowFacts& fact = facts[row];
        if (fact.empty()) continue;
        insert.bind_all(file_id, static_cast<std::int64_t>(row), fact.row_id, fact.date, fact.date_seconds, fact.rating,
                        fact.source);
        insert.run();
        insert.reset();
    }
    db.run("UPDATE files SET status = 'analyzed', last_failure = NULL WHERE id = ?", file_id);
    insert_metrics(db, metrics);
    transaction.commit();
    // Written only after the commit, so on a false return or an exception the caller's object is
    // untouched.
    if (carried) *carried = kept;
    return true;
}

namespace {

// The file's clusters in the order they were saved: of one kind when `suggestions` is given
// (true: suggestions, false: issues), of both otherwise.
IssueClusters load_records(std::optional<std::string_view> file_id, std::optional<std::string_view> filter_status,
                           std::optional<bool> suggestions) {
    if (!file_id || file_id->empty()) return {};
    return guarded("Error loading clusters", IssueClusters(), [&] {
        struct Row {
            std::string full_json;
            std::optional<std::string> status;
            std::optional<std::string> id;
        };
        // Rows are copied out first, so the connection is given back at the end of the inner block
        // and is not held while the JSON is parsed.
        std::vector<Row> rows;
        {
            auto db = get_connection();
            const bool by_status = filter_status && !filter_status->empty();
            // A parameter left unbound is NULL, which makes its condition true for every row:
            // without ?2 both kinds are read, without ?3 every status.
            auto query = db.prepare(
                "SELECT full_json, status, id FROM clusters "
                "WHERE file_id = ?1 AND (CAST(?2 AS INTEGER) IS NULL OR is_suggestion = CAST(?2 AS INTEGER)) "
                "AND (CAST(?3 AS TEXT) IS NULL OR status = CAST(?3 AS TEXT)) "
                "ORDER BY rowid");
            query.bind(1, *file_id);
            if (suggestions) query.bind(2, *suggestions ? 1 : 0);
            if (by_status) query.bind(3, *filter_status);
            while (query.step()) rows.push_back(Row{query.text(0), query.optional_text(1), query.optional_text(2)});
        }
        IssueClusters records;
        records.reserve(rows.size());
        for (Row& row : rows) {
            // An exception here ends the whole load with the empty result, not just this record.
            IssueCluster record = parse_issue_cluster(row.full_json);
            // The columns are authoritative.
            record.status = std::move(row.status);
            record.id = std::move(row.id);
            record.file_id = std::string(*file_id);
            records.push_back(std::move(record));
        }
        return records;
    });
}

}  // namespace

IssueClusters load_clusters(std::optional<std::string_view> file_id, std::optional<std::string_view> filter_status,
                            bool suggestions_only) {
    // A plain bool always fills the optional, so this call reads one kind and never both.
    return load_records(file_id, filter_status, suggestions_only);
}

IssueClusters load_all_clusters(std::string_view file_id) { return load_records(file_id, std::nullopt, std::nullopt); }

std::optional<std::string> topic_of_cluster(std::string_view cluster_id) {
    return guarded("Error loading clusters", std::optional<std::string>(), [&] {
        auto db = get_connection();
        auto row = db.prepare("SELECT topic FROM clusters WHERE id = ?");
        // No such row and a NULL topic both give nullopt. A cluster saved without a topic was
        // stored with empty text, so it gives an empty string instead.
        if (!row.bind(1, cluster_id).step() || row.is_null(0)) return std::optional<std::string>();
        return std::optional<std::string>(row.text(0));
    });
}

bool update_cluster_status(std::string_view cluster_id, std::string_view status, std::string_view set_by) {
    return guarded("Error updating status", false, [&] {
        auto db = get_connection();
        // Column and stored JSON change together or not at all.
        Transaction transaction(db, Transaction::Mode::immediate);
        // Decided on the feedback up to the file's latest dated row, or up to now without dates.
        db.run(
            "UPDATE clusters SET status = ?1, status_changed_at = CURRENT_TIMESTAMP, status_as_of = COALESCE("
            "(SELECT max(date_seconds) FROM feedback_rows WHERE feedback_rows.file_id = clusters.file_id), "
            "CAST(strftime('%s', 'now') AS INTEGER)), status_set_by = NULLIF(?3, '') WHERE id = ?2",
            status, cluster_id, set_by);
        // Asked directly after the UPDATE, since a later statement would change the count.
        // Returning here skips the commit.
        if (db.changes() == 0) return false;  // no issue has this id
        std::optional<std::string> stored;
        {
            auto row = db.prepare("SELECT full_json FROM clusters WHERE id = ?");
            if (row.bind(1, cluster_id).step()) stored = row.text(0);
        }
        if (stored) {
            // The record is parsed and written out again rather than patched as text. The new
            // digest tells a reader holding the earlier parsed record that its copy is out of
            // date.
            IssueCluster record = parse_issue_cluster(*stored);
            record.status = std::string(status);
            const std::string text = to_json_text(to_json(record));
            db.run("UPDATE clusters SET full_json = ?, json_digest = ? WHERE id = ?", text, crypto::sha256_hex(text),
                   cluster_id);
        }
        transaction.commit();
        return true;
    });
}

}  // namespace vextora
