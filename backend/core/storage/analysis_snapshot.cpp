// What the dashboard and a new analysis read of a file's stored analysis: its clusters with their
// status marks, its rows' facts, its place among the uploads.
#include "core/storage/database.h"
#include "core/storage/earlier_clusters.h"
#include "core/storage/row_facts_row.h"

namespace vextora {
namespace {

constexpr const char* kClusterColumns =
    "SELECT id, status, status_changed_at, status_as_of, full_json FROM clusters WHERE file_id = ? "
    "ORDER BY rowid";

StoredClusterRow stored_row(const sql::Statement& row) {
    StoredClusterRow stored;
    stored.id = row.text(0);
    stored.status = row.optional_text(1);
    stored.mark.changed_at = row.optional_text(2);
    if (!row.is_null(3)) stored.mark.as_of = row.integer(3);
    stored.full_json = row.text(4);
    return stored;
}

}  // namespace

std::vector<MarkedCluster> read_marked_clusters(sql::Connection& db, std::string_view file_id) {
    std::vector<MarkedCluster> clusters;
    auto rows = db.prepare(kClusterColumns);
    rows.bind(1, file_id);
    while (rows.step()) {
        StoredClusterRow stored = stored_row(rows);
        MarkedCluster cluster{parse_issue_cluster(stored.full_json), stored.mark};
        // The columns are authoritative, as for every reader of the store.
        cluster.record.id = std::move(stored.id);
        cluster.record.status = std::move(stored.status);
        cluster.record.file_id = std::string(file_id);
        clusters.push_back(std::move(cluster));
    }
    return clusters;
}

std::optional<FileRecord> previous_analysed_file_on(sql::Connection& db,
                                                    std::string_view file_id) {
    // Within the file's product, the export placed last before it; an upload with its
    // registration, a run of the command line with what its place in the product knows.
    auto row = db.prepare(
        "SELECT other.file_id, other.filename, coalesce(f.filepath, ''), coalesce(f.status, "
        "'analyzed'), "
        "coalesce(f.created_at, other.added_at) "
        "FROM product_files AS other JOIN product_files AS me ON me.file_id = ?1 "
        "LEFT JOIN files AS f ON f.id = other.file_id "
        "WHERE other.product_id = me.product_id AND other.file_id <> me.file_id "
        "AND (other.added_at < me.added_at OR (other.added_at = me.added_at AND other.rowid < "
        "me.rowid)) "
        "AND EXISTS (SELECT 1 FROM clusters AS c WHERE c.file_id = other.file_id) "
        "ORDER BY other.added_at DESC, other.rowid DESC LIMIT 1");
    if (!row.bind(1, file_id).step()) return std::nullopt;
    return FileRecord{row.text(0), row.text(1), row.text(2), row.text(3), row.text(4)};
}

std::optional<FileRecord> previous_analysed_file(std::string_view file_id) {
    auto db = get_connection();
    return previous_analysed_file_on(db, file_id);
}

AnalysisSnapshot read_analysis_snapshot(std::string_view file_id,
                                        std::optional<RowFactsStamp> known_facts) {
    AnalysisSnapshot snapshot;
    auto db = get_connection();
    // The texts of a large analysis run to tens of megabytes: read through a memory map rather
    // than a read call per page.
    if (db.store() == sql::Store::sqlite) db.execute("PRAGMA mmap_size = 1073741824");
    sql::Transaction transaction(db, sql::Transaction::Mode::deferred);
    {
        auto rows = db.prepare(kClusterColumns);
        rows.bind(1, file_id);
        while (rows.step()) snapshot.clusters.push_back(stored_row(rows));
    }
    {
        auto stamp = db.prepare(
            "SELECT (SELECT count(*) FROM feedback_rows WHERE file_id = ?1), "
            "(SELECT coalesce(max(id), 0) FROM metrics WHERE file_id = ?1)");
        stamp.bind(1, file_id).step();
        snapshot.facts_stamp = RowFactsStamp{stamp.integer(0), stamp.integer(1)};
    }
    if (!known_facts || !(*known_facts == snapshot.facts_stamp)) {
        std::vector<std::pair<std::int64_t, RowFacts>> facts;
        facts.reserve(static_cast<size_t>(snapshot.facts_stamp.rows));
        std::string sql = "SELECT ";
        sql.append(kRowFactsColumns).append(" FROM feedback_rows WHERE file_id = ? ORDER BY row_index");
        auto rows = db.prepare(sql);
        rows.bind(1, file_id);
        while (rows.step()) facts.emplace_back(rows.integer(0), read_row_facts(rows));
        snapshot.facts = std::move(facts);
    }
    {
        auto file = db.prepare(
            "SELECT filename, created_at, CAST(strftime('%s', created_at) AS INTEGER) FROM files "
            "WHERE id = ?");
        if (file.bind(1, file_id).step()) {
            snapshot.filename = file.text(0);
            snapshot.uploaded_at = file.optional_text(1);
            if (!file.is_null(2)) snapshot.uploaded_seconds = file.integer(2);
        }
    }
    if (!snapshot.filename) {
        // A run of the command line registers no file; its place in a product knows its name.
        auto placed = db.prepare("SELECT filename FROM product_files WHERE file_id = ?");
        if (placed.bind(1, file_id).step()) snapshot.filename = placed.text(0);
    }
    transaction.commit();
    return snapshot;
}

}  // namespace vextora
