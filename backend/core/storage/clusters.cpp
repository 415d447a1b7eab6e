#include <limits>
#include <stdexcept>

#include "core/storage/database.h"
#include "core/guard.h"
#include "platform/crypto.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

using sqlite::Transaction;

void require_object(const Json& record) {
    if (!record.is_object()) throw std::invalid_argument("a cluster record is not a JSON object");
}

// True when the entry, lower-cased, contains "suggestion"; an absent entry counts as the
// empty text. Throws when the entry is present but not text.
bool mentions_suggestion(const ClusterRecord& record, const char* key) {
    const auto entry = record.find(key);
    if (entry == record.end()) return false;
    if (!entry->is_string()) throw std::invalid_argument(std::string(key) + " is not text");
    return unicode::to_lower(entry->get_ref<const std::string&>()).find("suggestion") !=
           std::string::npos;
}

// Binds a record's entry with SQLite's own type for it; lists and maps as their JSON text.
void bind_entry(sqlite::Statement& statement, int index, const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            statement.bind(index, value.get_ref<const std::string&>());
            break;
        case Json::value_t::number_integer:
            statement.bind(index, value.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned: {
            const auto number = value.get<std::uint64_t>();
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                statement.bind(index, static_cast<std::int64_t>(number));
            } else {
                statement.bind(index, static_cast<double>(number));
            }
            break;
        }
        case Json::value_t::number_float:
            statement.bind(index, value.get<double>());
            break;
        case Json::value_t::boolean:
            statement.bind(index, value.get<bool>() ? 1 : 0);
            break;
        case Json::value_t::null:
            statement.bind(index, nullptr);
            break;
        default:
            statement.bind(index, to_json_text(value));
            break;
    }
}

const Json& entry_or(const ClusterRecord& record, const char* key, const Json& absent) {
    const auto entry = record.find(key);
    return entry == record.end() ? absent : *entry;
}

Json text_or_null(const sqlite::Statement& row, int column) {
    if (row.is_null(column)) return nullptr;
    return row.text(column);
}

}  // namespace

void save_clusters(ClusterRecords& clusters, std::optional<std::string_view> file_id) {
    if (!file_id || file_id->empty()) return;
    guarded("Error saving clusters", [&] {
        static const Json kEmptyText = "";
        static const Json kZero = 0;
        auto db = get_connection();
        // The old set and the new one are swapped in one transaction: readers see one or the
        // other whole, and a failure midway leaves the old set.
        Transaction transaction(db, Transaction::Mode::immediate);
        db.run("DELETE FROM clusters WHERE file_id = ?", *file_id);
        auto insert = db.prepare(
            "INSERT INTO clusters (id, file_id, topic, category, priority_score, status, "
            "is_suggestion, full_json) VALUES (?, ?, ?, ?, ?, 'pending', ?, ?)");
        for (ClusterRecord& record : clusters) {
            require_object(record);
            std::string id;
            if (const auto entry = record.find("id"); entry != record.end()) {
                if (!entry->is_string()) throw std::invalid_argument("id is not text");
                id = entry->get<std::string>();
            } else {
                id = crypto::random_uuid4();
                record["id"] = id;
            }
            const bool suggestion = mentions_suggestion(record, "category") ||
                                    mentions_suggestion(record, "issue_type");
            insert.bind(1, id).bind(2, *file_id);
            bind_entry(insert, 3, entry_or(record, "topic", kEmptyText));
            bind_entry(insert, 4, entry_or(record, "category", kEmptyText));
            bind_entry(insert, 5, entry_or(record, "priority_score", kZero));
            insert.bind(6, suggestion ? 1 : 0).bind(7, to_json_text(record));
            insert.run();
            insert.reset();
        }
        transaction.commit();
    });
}

namespace {

// The file's clusters in the order they were saved: of one kind when `suggestions` is given
// (true: suggestions, false: issues), of both otherwise.
ClusterRecords load_records(std::optional<std::string_view> file_id, std::optional<std::string_view> filter_status,
                            std::optional<bool> suggestions) {
    if (!file_id || file_id->empty()) return {};
    return guarded("Error loading clusters", ClusterRecords(), [&] {
        struct Row {
            std::string full_json;
            Json status;
            Json id;
        };
        std::vector<Row> rows;
        {
            auto db = get_connection();
            const bool by_status = filter_status && !filter_status->empty();
            auto query = db.prepare(
                "SELECT full_json, status, id FROM clusters "
                "WHERE file_id = ?1 AND (?2 IS NULL OR is_suggestion = ?2) AND (?3 IS NULL OR status = ?3) "
                "ORDER BY rowid");
            query.bind(1, *file_id);
            if (suggestions) query.bind(2, *suggestions ? 1 : 0);
            if (by_status) query.bind(3, *filter_status);
            while (query.step())
                rows.push_back(Row{query.text(0), text_or_null(query, 1), text_or_null(query, 2)});
        }
        ClusterRecords records;
        records.reserve(rows.size());
        for (Row& row : rows) {
            ClusterRecord record = parse_json_text(row.full_json);
            require_object(record);
            // The columns are authoritative; an entry keeps its place, a new one goes last.
            record["status"] = std::move(row.status);
            record["id"] = std::move(row.id);
            records.push_back(std::move(record));
        }
        return records;
    });
}

}  // namespace

ClusterRecords load_clusters(std::optional<std::string_view> file_id, std::optional<std::string_view> filter_status,
                             bool suggestions_only) {
    return load_records(file_id, filter_status, suggestions_only);
}

ClusterRecords load_all_clusters(std::string_view file_id) { return load_records(file_id, std::nullopt, std::nullopt); }

bool update_cluster_status(std::string_view cluster_id, std::string_view status) {
    return guarded("Error updating status", false, [&] {
        auto db = get_connection();
        // Column and stored JSON change together or not at all.
        Transaction transaction(db, Transaction::Mode::immediate);
        db.run("UPDATE clusters SET status = ? WHERE id = ?", status, cluster_id);
        std::optional<std::string> stored;
        {
            auto row = db.prepare("SELECT full_json FROM clusters WHERE id = ?");
            if (row.bind(1, cluster_id).step()) stored = row.text(0);
        }
        if (stored) {
            ClusterRecord record = parse_json_text(*stored);
            require_object(record);
            record["status"] = std::string(status);
            db.run("UPDATE clusters SET full_json = ? WHERE id = ?", to_json_text(record),
                   cluster_id);
        }
        transaction.commit();
        return true;
    });
}

}  // namespace vextora
