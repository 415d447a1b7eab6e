#include <unordered_map>

#include "core/storage/database.h"
#include "core/guard.h"

namespace vextora {
namespace {

using sqlite::Transaction;

constexpr const char* kGetLine = "Error getting cached feedback";
constexpr const char* kSaveLine = "Error saving cached feedback";
constexpr const char* kLookup = "SELECT cluster_json FROM feedback_cache WHERE hash = ?";
// Replacing the row whole gives it a new created_at.
constexpr const char* kStore =
    "INSERT OR REPLACE INTO feedback_cache (hash, cluster_json) VALUES (?, ?)";

// A damaged entry is reported and read as a miss, so the text goes to the model again and
// the new answer replaces the entry.
std::optional<ClusterRecord> parse_entry(std::string_view text) {
    return guarded(kGetLine, std::optional<ClusterRecord>(),
                   [&] { return std::optional<ClusterRecord>(parse_json_text(text)); });
}

}  // namespace

std::optional<ClusterRecord> get_cached_feedback(std::string_view hash_str) {
    return guarded(kGetLine, std::optional<ClusterRecord>(), [&] {
        std::optional<std::string> text;
        {
            auto db = get_connection();
            auto row = db.prepare(kLookup);
            if (row.bind(1, hash_str).step()) text = row.text(0);
        }
        if (!text) return std::optional<ClusterRecord>();
        return std::optional<ClusterRecord>(parse_json_text(*text));
    });
}

void save_cached_feedback(std::string_view hash_str, const ClusterRecord& cluster_data) {
    guarded(kSaveLine, [&] {
        const std::string text = to_json_text(cluster_data);
        auto db = get_connection();
        db.run(kStore, hash_str, text);
    });
}

std::vector<std::optional<ClusterRecord>> get_cached_feedback_batch(
    const std::vector<std::string>& hashes) {
    using Found = std::vector<std::optional<ClusterRecord>>;
    if (hashes.empty()) return {};
    return guarded(kGetLine, Found(hashes.size()), [&] {
        Found found(hashes.size());
        // The texts of one cluster are cached under the same JSON text, so each distinct text
        // is parsed once and copied for the others (a copy costs a tenth of a parse).
        std::unordered_map<std::string, size_t> first_with_text;
        auto db = get_connection();
        // A whole file's lookups read much of the table: through a memory map instead of a
        // read call per page.
        db.execute("PRAGMA mmap_size = 1073741824");
        // One read transaction: every lookup sees the same committed state of the cache, and
        // a writer is not held up by it (write-ahead log).
        Transaction snapshot(db, Transaction::Mode::deferred);
        auto lookup = db.prepare(kLookup);
        for (size_t i = 0; i < hashes.size(); ++i) {
            if (lookup.bind(1, hashes[i]).step()) {
                std::string text(lookup.text_view(0));
                if (const auto same = first_with_text.find(text); same != first_with_text.end()) {
                    found[i] = found[same->second];
                } else if ((found[i] = parse_entry(text))) {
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
void store_entries(sqlite::Connection& db, const std::vector<CacheEntry>& entries) {
    // Made before the write lock is taken, so a record that cannot be written stores nothing.
    std::vector<std::string> texts;
    texts.reserve(entries.size());
    for (const CacheEntry& entry : entries) texts.push_back(to_json_text(entry.cluster));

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

CacheWriter::CacheWriter() = default;
CacheWriter::~CacheWriter() = default;

void CacheWriter::save(const std::vector<CacheEntry>& entries) {
    if (entries.empty()) return;
    guarded(kSaveLine, [&] {
        if (!connection_) connection_.emplace(get_connection());
        try {
            store_entries(*connection_, entries);
        } catch (...) {
            connection_.reset();  // the next call starts afresh
            throw;
        }
    });
}

void save_metrics(std::string_view file_id, std::int64_t tokens_before, std::int64_t tokens_after,
                  double reduction, std::int64_t dup_merged, double prep_time) {
    guarded("Error saving metrics", [&] {
        auto db = get_connection();
        db.run(
            "INSERT INTO metrics (file_id, tokens_before, tokens_after, reduction_percent, "
            "duplicates_merged, preprocessing_time) VALUES (?, ?, ?, ?, ?, ?)",
            file_id, tokens_before, tokens_after, reduction, dup_merged, prep_time);
    });
}

std::optional<std::string> latest_analysis_file_id() {
    return guarded("Error reading metrics", std::optional<std::string>(), [] {
        auto db = get_connection();
        auto query = db.prepare("SELECT file_id FROM metrics WHERE file_id IS NOT NULL ORDER BY id DESC LIMIT 1");
        return query.step() ? std::optional<std::string>(query.text(0)) : std::nullopt;
    });
}

}  // namespace vextora
