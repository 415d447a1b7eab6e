#include <unordered_map>

#include "core/storage/database.h"
#include "core/storage/metrics_row.h"
#include "core/guard.h"

namespace vextora {
namespace {

using sql::Transaction;

constexpr const char* kGetLine = "Error getting cached feedback";
constexpr const char* kSaveLine = "Error saving cached feedback";
constexpr const char* kLookup = "SELECT cluster_json FROM feedback_cache WHERE hash = ?";
// Replacing the row whole gives it a new created_at.
constexpr const char* kStore =
    "INSERT INTO feedback_cache (hash, cluster_json) VALUES (?, ?) ON CONFLICT (hash) DO UPDATE SET "
    "cluster_json = excluded.cluster_json, created_at = CURRENT_TIMESTAMP";

// An entry answers a text only when it is a whole answer: JSON of a cluster with the ten fields
// of an engine's answer and their types. Anything else is reported and read as a miss, so the
// text goes to the engine again and the new answer replaces the entry.
IssueCluster parse_entry(std::string_view text) {
    IssueCluster cluster = parse_issue_cluster(text);
    if (const auto missing = missing_answer_field(cluster)) throw_missing_member(*missing);
    return cluster;
}

std::optional<IssueCluster> entry_or_miss(std::string_view text) {
    return guarded(kGetLine, std::optional<IssueCluster>(), [&] { return std::optional<IssueCluster>(parse_entry(text)); });
}

}  // namespace

std::optional<IssueCluster> get_cached_feedback(std::string_view hash_str) {
    return guarded(kGetLine, std::optional<IssueCluster>(), [&] {
        std::optional<std::string> text;
        {
            auto db = get_connection();
            auto row = db.prepare(kLookup);
            if (row.bind(1, hash_str).step()) text = row.text(0);
        }
        if (!text) return std::optional<IssueCluster>();
        return std::optional<IssueCluster>(parse_entry(*text));
    });
}

void save_cached_feedback(std::string_view hash_str, const IssueCluster& cluster_data) {
    guarded(kSaveLine, [&] {
        const std::string text = to_json_text(to_json(cluster_data));
        auto db = get_connection();
        db.run(kStore, hash_str, text);
    });
}

std::vector<std::optional<IssueCluster>> get_cached_feedback_batch(const std::vector<std::string>& hashes) {
    using Found = std::vector<std::optional<IssueCluster>>;
    if (hashes.empty()) return {};
    return guarded(kGetLine, Found(hashes.size()), [&] {
        Found found(hashes.size());
        // The texts of one cluster are cached under the same JSON text, so each distinct text
        // is parsed once and copied for the others (a copy costs a tenth of a parse).
        std::unordered_map<std::string, size_t> first_with_text;
        auto db = get_connection();
        // One read transaction: every lookup sees the same committed state of the cache, and
        // a writer is not held up by it (write-ahead log).
        Transaction snapshot(db, Transaction::Mode::deferred);
        auto lookup = db.prepare(kLookup);
        for (size_t i = 0; i < hashes.size(); ++i) {
            if (lookup.bind(1, hashes[i]).step()) {
                std::string text(lookup.text_view(0));
                if (const auto same = first_with_text.find(text); same != first_with_text.end()) {
                    found[i] = found[same->second];
                } else if ((found[i] = entry_or_miss(text))) {
                    first_with_text.emplace(std::move(text), i);
                }
            }
            lookup.reset();
        }
        snapshot.commit();
        return found;
    });
}

namespace {

// Stores the entries on the connection in one write transaction: all of them or none.
void store_entries(sql::Connection& db, const std::vector<CacheEntry>& entries) {
    // Made before the write lock is taken, so a record that cannot be written stores nothing.
    std::vector<std::string> texts;
    texts.reserve(entries.size());
    for (const CacheEntry& entry : entries) texts.push_back(to_json_text(to_json(entry.cluster)));

    Transaction transaction(db, Transaction::Mode::immediate);
    auto store = db.prepare(kStore);
    for (size_t i = 0; i < entries.size(); ++i) {
        store.bind(1, entries[i].hash).bind(2, texts[i]).run();
        store.reset();
    }
    transaction.commit();
}

}  // namespace

void save_cached_feedback_batch(const std::vector<CacheEntry>& entries) {
    if (entries.empty()) return;
    guarded(kSaveLine, [&] {
        auto db = get_connection();
        store_entries(db, entries);
    });
}

std::vector<std::optional<std::string>> get_cached_texts(const std::vector<std::string>& keys) {
    using Found = std::vector<std::optional<std::string>>;
    if (keys.empty()) return {};
    return guarded(kGetLine, Found(keys.size()), [&] {
        Found found(keys.size());
        auto db = get_connection();
        Transaction snapshot(db, Transaction::Mode::deferred);
        auto lookup = db.prepare(kLookup);
        for (size_t i = 0; i < keys.size(); ++i) {
            if (lookup.bind(1, keys[i]).step()) found[i] = std::string(lookup.text_view(0));
            lookup.reset();
        }
        snapshot.commit();
        return found;
    });
}

CacheWriter::CacheWriter() = default;
CacheWriter::~CacheWriter() = default;

void CacheWriter::save(const std::vector<CacheEntry>& entries) {
    if (entries.empty()) return;
    guarded(kSaveLine, [&] {
        if (!connection_) connection_.emplace(get_connection());
        try {
            store_entries(*connection_, entries);
            for (const CacheEntry& entry : entries) saved_keys_.push_back(entry.hash);
        } catch (...) {
            connection_.reset();  // the next call starts afresh
            throw;
        }
    });
}

void CacheWriter::save_texts(const std::vector<CachedText>& entries) {
    if (entries.empty()) return;
    guarded(kSaveLine, [&] {
        if (!connection_) connection_.emplace(get_connection());
        try {
            Transaction transaction(*connection_, Transaction::Mode::immediate);
            auto store = connection_->prepare(kStore);
            for (const CachedText& entry : entries) {
                store.bind(1, entry.key).bind(2, entry.text).run();
                store.reset();
            }
            transaction.commit();
            for (const CachedText& entry : entries) saved_keys_.push_back(entry.key);
        } catch (...) {
            connection_.reset();  // the next call starts afresh
            throw;
        }
    });
}

void delete_cached_feedback(const std::vector<std::string>& hashes) {
    if (hashes.empty()) return;
    auto db = get_connection();
    sql::Transaction transaction(db, sql::Transaction::Mode::immediate);
    auto remove = db.prepare("DELETE FROM feedback_cache WHERE hash = ?");
    for (const std::string& hash : hashes) {
        remove.bind(1, hash);
        remove.run();
        remove.reset();
    }
    transaction.commit();
}

void insert_metrics(sql::Connection& db, const RunMetrics& metrics) {
    db.run(
        "INSERT INTO metrics (file_id, tokens_before, tokens_after, reduction_percent, "
        "duplicates_merged, preprocessing_time, engine, funnel_json, failed_batches, texts_not_analysed, "
        "first_failure, file_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        metrics.file_id, metrics.tokens_before, metrics.tokens_after, metrics.reduction_percent,
        metrics.duplicates_merged, metrics.run_seconds, metrics.engine,
        metrics.funnel ? std::optional<std::string>(to_json_text(to_json(*metrics.funnel))) : std::nullopt,
        static_cast<std::int64_t>(metrics.partial.failed_batches), metrics.partial.texts_not_analysed,
        metrics.partial.first_failure.empty() ? std::nullopt : std::optional<std::string>(metrics.partial.first_failure),
        metrics.file_name.empty() ? std::nullopt : std::optional<std::string>(metrics.file_name));
}

void save_metrics(const RunMetrics& metrics) {
    guarded("Error saving metrics", [&] {
        auto db = get_connection();
        insert_metrics(db, metrics);
    });
}

namespace {

// The columns that read_run reads, in its order.
constexpr const char* kRunColumns =
    "file_id, tokens_before, tokens_after, reduction_percent, duplicates_merged, preprocessing_time, engine, "
    "created_at, funnel_json, failed_batches, texts_not_analysed, first_failure, file_name";
// The same, of the metrics table named `m` in a query of several tables.
constexpr const char* kRunColumnsOfM =
    "m.file_id, m.tokens_before, m.tokens_after, m.reduction_percent, m.duplicates_merged, m.preprocessing_time, "
    "m.engine, m.created_at, m.funnel_json, m.failed_batches, m.texts_not_analysed, m.first_failure, m.file_name";
constexpr int kRunColumnCount = 13;

StoredRun read_run(const sql::Statement& row) {
    StoredRun run;
    run.metrics.file_id = row.text(0);
    run.metrics.tokens_before = row.integer(1);
    run.metrics.tokens_after = row.integer(2);
    run.metrics.reduction_percent = row.real(3);
    run.metrics.duplicates_merged = row.integer(4);
    run.metrics.run_seconds = row.real(5);
    run.metrics.engine = row.is_null(6) ? "gemini" : row.text(6);
    run.finished_at = row.text(7);
    if (!row.is_null(8)) run.metrics.funnel = funnel_from_json(parse_json_text(row.text(8)));
    run.metrics.partial.failed_batches = row.is_null(9) ? 0 : static_cast<size_t>(row.integer(9));
    run.metrics.partial.texts_not_analysed = row.is_null(10) ? 0 : row.integer(10);
    run.metrics.partial.first_failure = row.text(11);
    run.metrics.file_name = row.text(12);
    return run;
}

}  // namespace

std::optional<StoredRun> latest_run_of(std::string_view file_id) {
    return guarded("Error reading metrics", std::optional<StoredRun>(), [&]() -> std::optional<StoredRun> {
        auto db = get_connection();
        std::string sql = "SELECT ";
        sql.append(kRunColumns).append(" FROM metrics WHERE file_id = ? ORDER BY id DESC LIMIT 1");
        auto query = db.prepare(sql);
        if (!query.bind(1, file_id).step()) return std::nullopt;
        return read_run(query);
    });
}

std::vector<StoredAnalysis> stored_analyses() {
    auto db = get_connection();
    // One statement, so the runs, the clusters and the files of one moment; the clusters counted by
    // the database as they are written (cluster_summaries), rather than here over every cluster
    // of every analysis. A run whose results are gone with its file has no clusters counted.
    std::string sql = "SELECT ";
    sql.append(kRunColumnsOfM)
        .append(
            ", s.issues, s.suggestions, f.filename FROM metrics AS m "
            "JOIN cluster_summaries AS s ON s.file_id = m.file_id AND s.clusters > 0 "
            "LEFT JOIN files AS f ON f.id = m.file_id "
            "WHERE m.id IN (SELECT max(id) FROM metrics WHERE file_id IS NOT NULL GROUP BY file_id) "
            "ORDER BY m.id DESC");
    auto runs = db.prepare(sql);
    std::vector<StoredAnalysis> analyses;
    while (runs.step()) {
        StoredAnalysis analysis;
        analysis.run = read_run(runs);
        analysis.issues = runs.integer(kRunColumnCount);
        analysis.suggestions = runs.integer(kRunColumnCount + 1);
        analysis.uploaded_name = runs.optional_text(kRunColumnCount + 2);
        analyses.push_back(std::move(analysis));
    }
    return analyses;
}

std::optional<std::string> latest_analysis_file_id() {
    return guarded("Error reading metrics", std::optional<std::string>(), [] {
        auto db = get_connection();
        auto query = db.prepare("SELECT file_id FROM metrics WHERE file_id IS NOT NULL ORDER BY id DESC LIMIT 1");
        return query.step() ? std::optional<std::string>(query.text(0)) : std::nullopt;
    });
}

}  // namespace vextora
