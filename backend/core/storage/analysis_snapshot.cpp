// What the dashboard and a new analysis read of a file's stored analysis: its clusters with their
// status marks, its rows' facts, its place among the uploads.
#include "core/storage/database.h"
#include "core/storage/earlier_clusters.h"
#include "core/storage/row_facts_row.h"
#include "platform/crypto.h"

namespace vextora {
namespace {

// Beyond this many records to read, one pass over the file's clusters costs less than a lookup
// by id each (a round trip each on PostgreSQL).
constexpr size_t kLookupsAtMost = 32;

}  // namespace

std::vector<MarkedCluster> read_marked_clusters(sql::Connection& db, std::string_view file_id) {
    std::vector<MarkedCluster> clusters;
    auto rows = db.prepare(
        "SELECT id, status, status_changed_at, status_as_of, full_json FROM clusters "
        "WHERE file_id = ? ORDER BY rowid");
    rows.bind(1, file_id);
    while (rows.step()) {
        StatusMark mark;
        mark.changed_at = rows.optional_text(2);
        if (!rows.is_null(3)) mark.as_of = rows.integer(3);
        MarkedCluster cluster{parse_issue_cluster(rows.text(4)), mark};
        // The columns are authoritative, as for every reader of the store.
        cluster.record.id = rows.text(0);
        cluster.record.status = rows.optional_text(1);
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

namespace {

// Reads the JSON texts of the clusters at `positions` (in store order) on the snapshot's
// transaction, with the digests stored beside them; computes the digest of a text stored without
// one.
void read_texts(sql::Connection& db, std::string_view file_id, std::vector<StoredClusterRow>& clusters,
                const std::vector<size_t>& positions) {
    const auto take = [&](StoredClusterRow& cluster, const sql::Statement& row) {
        cluster.full_json = row.text(0);
        cluster.json_digest = row.is_null(1) ? crypto::sha256_hex(*cluster.full_json) : row.text(1);
    };
    if (positions.size() > kLookupsAtMost) {
        auto rows = db.prepare("SELECT full_json, json_digest, id FROM clusters WHERE file_id = ? ORDER BY rowid");
        rows.bind(1, file_id);
        size_t next = 0;
        for (size_t k = 0; k < clusters.size() && next < positions.size(); ++k) {
            // One transaction: the same rows as the first read, in the same order.
            if (!rows.step() || rows.text_view(2) != clusters[k].id)
                throw sql::Error("the clusters changed while they were read");
            if (positions[next] == k) {
                take(clusters[k], rows);
                ++next;
            }
        }
        return;
    }
    auto row = db.prepare("SELECT full_json, json_digest FROM clusters WHERE id = ?");
    for (const size_t k : positions) {
        if (!row.bind(1, clusters[k].id).step()) throw sql::Error("the clusters changed while they were read");
        take(clusters[k], row);
        row.reset();
    }
}

// The analysis's stamp and its registration, in one statement: a moment of the store by itself.
AnalysisSnapshot read_stamp_and_registration(sql::Connection& db, std::string_view file_id) {
    AnalysisSnapshot snapshot;
    auto row = db.prepare(
        "SELECT (SELECT revision FROM cluster_summaries WHERE file_id = ?1), "
        "(SELECT coalesce(max(row_index), -1) FROM feedback_rows WHERE file_id = ?1), "
        "(SELECT coalesce(max(id), 0) FROM metrics WHERE file_id = ?1), "
        "f.filename, f.created_at, CAST(strftime('%s', f.created_at) AS INTEGER), "
        "(SELECT filename FROM product_files WHERE file_id = ?1) "
        "FROM (SELECT 1 AS one) AS moment LEFT JOIN files AS f ON f.id = ?1");
    row.bind(1, file_id).step();
    if (!row.is_null(0)) snapshot.stamp.clusters_revision = row.integer(0);
    snapshot.stamp.facts = RowFactsStamp{row.integer(1), row.integer(2)};
    if (!row.is_null(3)) {
        snapshot.filename = row.text(3);
        snapshot.uploaded_at = row.optional_text(4);
        if (!row.is_null(5)) snapshot.uploaded_seconds = row.integer(5);
    } else {
        // A run of the command line registers no file; its place in a product knows its name.
        snapshot.filename = row.optional_text(6);
    }
    return snapshot;
}

}  // namespace

AnalysisSnapshot read_analysis_snapshot(std::string_view file_id, const std::optional<AnalysisStamp>& known,
                                        const ParsedAlready& parsed_already) {
    auto db = get_connection();
    // What a refresh of an unchanged analysis reads: one statement, no transaction. After a
    // change the stamp is read again inside the transaction, so that it belongs to the same moment
    // as the clusters and facts read with it.
    if (known && known->clusters_revision) {
        AnalysisSnapshot snapshot = read_stamp_and_registration(db, file_id);
        if (snapshot.stamp == *known) {
            snapshot.clusters_read = false;
            return snapshot;
        }
    }
    sql::Transaction transaction(db, sql::Transaction::Mode::deferred);
    AnalysisSnapshot snapshot = read_stamp_and_registration(db, file_id);
    snapshot.clusters_read = !known || !known->clusters_revision ||
                             known->clusters_revision != snapshot.stamp.clusters_revision;
    if (snapshot.clusters_read) {
        std::vector<size_t> unread;  // the clusters whose texts are to be read
        auto rows = db.prepare(
            "SELECT id, status, status_changed_at, status_as_of, json_digest FROM clusters "
            "WHERE file_id = ? ORDER BY rowid");
        rows.bind(1, file_id);
        while (rows.step()) {
            StoredClusterRow stored;
            stored.id = rows.text(0);
            stored.status = rows.optional_text(1);
            stored.mark.changed_at = rows.optional_text(2);
            if (!rows.is_null(3)) stored.mark.as_of = rows.integer(3);
            stored.json_digest = rows.text(4);
            if (stored.json_digest.empty() || !parsed_already || !parsed_already(stored.id, stored.json_digest))
                unread.push_back(snapshot.clusters.size());
            snapshot.clusters.push_back(std::move(stored));
        }
        read_texts(db, file_id, snapshot.clusters, unread);
    }
    if (!known || !(known->facts == snapshot.stamp.facts)) {
        std::vector<std::pair<std::int64_t, RowFacts>> facts;
        facts.reserve(static_cast<size_t>(snapshot.stamp.facts.highest_row + 1));
        std::string sql = "SELECT ";
        sql.append(kRowFactsColumns).append(" FROM feedback_rows WHERE file_id = ? ORDER BY row_index");
        auto rows = db.prepare(sql);
        rows.bind(1, file_id);
        while (rows.step()) facts.emplace_back(rows.integer(0), read_row_facts(rows));
        snapshot.facts = std::move(facts);
    }
    transaction.commit();
    return snapshot;
}

}  // namespace vextora
