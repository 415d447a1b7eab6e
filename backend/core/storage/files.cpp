/*
 * Keeps the records of uploaded files in the files table, from registration through analysis to
 * deletion. The functions share no state but the database: each opens its own connection, so none
 * can take part in a caller's transaction. A file starts as 'uploaded', and later status changes
 * overwrite that column. Most functions run inside guarded with a fallback result, while those
 * that load or save columns and set the row count let exceptions reach their caller. Deletion
 * removes the rows in one transaction and only then the copy on disk.
 */
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/config.h"
#include "core/storage/database.h"
#include "core/guard.h"
#include "core/storage/product_placement.h"
#include "platform/crypto.h"
#include "platform/file_io.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

using sql::Transaction;

// Removes the stored copy of a deleted file when it is a regular file inside the uploads
// folder. Links in the folders on the way are resolved first, so that none can lead the
// removal outside; a link in the copy's own place is not a regular file and stays.
void remove_stored_copy(const std::string& stored_path) {
    const fs::path uploads = fs::weakly_canonical(DATA_DIR() / "uploads");
    // Folding ".." first makes the comparison below meaningful. With app root /srv/app and uploads
    // in /srv/app/data/uploads, the stored path data/uploads/../x.db becomes /srv/app/data/x.db,
    // which lies outside and is left alone.
    const fs::path absolute = (app_root() / stored_path).lexically_normal();
    // Only the parent is resolved. Resolving the whole path would follow a link in the copy's own
    // place, and the type check below would then see the link's target.
    const fs::path copy = fs::weakly_canonical(absolute.parent_path()) / absolute.filename();
    if (copy == uploads || !path_lies_within(copy, uploads)) return;
    // With the error code, a copy that is already gone gives another type instead of an exception,
    // so the function just returns.
    std::error_code error;
    if (fs::symlink_status(copy, error).type() != fs::file_type::regular) return;
    fs::remove(copy);
}

}  // namespace

Json to_json(const FileRecord& file) {
    Json json = Json::object();
    json["id"] = file.id;
    json["filename"] = file.filename;
    json["filepath"] = file.filepath;
    json["status"] = file.status;
    if (file.created_at) json["created_at"] = *file.created_at;
    return json;
}

// Gives nullopt both for an unknown id and for a file whose columns were never stored; a stored
// list that can't be understood throws instead.
std::optional<StoredColumns> load_file_columns(std::string_view file_id) {
    auto db = get_connection();
    auto row = db.prepare("SELECT columns_json, columns_confirmed FROM files WHERE id = ?");
    if (!row.bind(1, file_id).step() || row.is_null(0)) return std::nullopt;
    const Json list = parse_json_text(row.text(0));
    if (!list.is_array()) throw std::runtime_error("the stored columns of the file are not a list");
    StoredColumns columns;
    // A null flag counts as not confirmed.
    columns.confirmed = !row.is_null(1) && row.integer(1) != 0;
    for (const Json& entry : list) {
        StoredColumn column;
        column.name = entry.at("name").get<std::string>();
        const auto role = parse_role(entry.at("role").get<std::string>());
        const auto detected = parse_role(entry.at("detected_role").get<std::string>());
        if (!role || !detected) throw std::runtime_error("the stored role of column '" + column.name + "' is unknown");
        column.role = *role;
        column.detected_role = *detected;
        for (const Json& sample : entry.at("samples")) column.samples.push_back(sample.get<std::string>());
        columns.columns.push_back(std::move(column));
    }
    return columns;
}

// Writes the same four keys that load_file_columns reads with at(), which throws on a missing key,
// so the two must change together.
bool save_file_columns(std::string_view file_id, const StoredColumns& columns) {
    Json list = Json::array();
    for (const StoredColumn& column : columns.columns) {
        list.push_back(Json{{"name", column.name},
                            {"role", role_name(column.role)},
                            {"detected_role", role_name(column.detected_role)},
                            {"samples", column.samples}});
    }
    auto db = get_connection();
    db.run("UPDATE files SET columns_json = ?, columns_confirmed = ? WHERE id = ?", to_json_text(list),
           columns.confirmed ? 1 : 0, file_id);
    // No changed row means that no file has this id.
    return db.changes() > 0;
}

void set_file_row_count(std::string_view file_id, std::int64_t rows) {
    auto db = get_connection();
    db.run("UPDATE files SET row_count = ? WHERE id = ?", rows, file_id);
}

// Status and reason go in one statement, so neither is stored without the other.
void record_analysis_failure(std::string_view file_id, std::string_view reason) {
    guarded("Error updating file status", [&] {
        auto db = get_connection();
        db.run("UPDATE files SET status = 'error', last_failure = ? WHERE id = ?", reason, file_id);
    });
}

std::unordered_map<std::string, FileDetails> file_details() {
    return guarded("Error getting files", std::unordered_map<std::string, FileDetails>(), [] {
        auto db = get_connection();
        auto rows = db.prepare("SELECT id, row_count, last_failure FROM files");
        std::unordered_map<std::string, FileDetails> details;
        while (rows.step()) {
            FileDetails file;
            // A null count leaves the field at its default.
            if (!rows.is_null(1)) file.rows = rows.integer(1);
            file.last_failure = rows.text(2);
            details.emplace(rows.text(0), std::move(file));
        }
        return details;
    });
}

std::optional<std::string> add_file(std::string_view filename, std::string_view filepath) {
    return guarded("Error adding file", std::optional<std::string>(), [&] {
        // Making the id here lets it be returned without reading the row back.
        const std::string id = crypto::random_uuid4();
        auto db = get_connection();
        db.run("INSERT INTO files (id, filename, filepath, status) VALUES (?, ?, ?, 'uploaded')",
               id, filename, filepath);
        return std::optional<std::string>(id);
    });
}

std::vector<FileRecord> get_files() {
    return guarded("Error getting files", std::vector<FileRecord>(), [&] {
        auto db = get_connection();
        // Within one second of created_at, the later registration comes first as well.
        auto rows = db.prepare(
            "SELECT id, filename, filepath, status, created_at FROM files "
            "ORDER BY created_at DESC, rowid DESC");
        std::vector<FileRecord> files;
        while (rows.step()) {
            files.push_back(
                FileRecord{rows.text(0), rows.text(1), rows.text(2), rows.text(3), rows.text(4)});
        }
        return files;
    });
}

std::optional<FileRecord> get_file_by_id(std::string_view file_id) {
    return guarded("Error getting file", std::optional<FileRecord>(), [&] {
        auto db = get_connection();
        auto row = db.prepare("SELECT id, filename, filepath, status FROM files WHERE id = ?");
        if (!row.bind(1, file_id).step()) return std::optional<FileRecord>();
        // The query leaves out created_at, so to_json omits that key for a record obtained here.
        return std::optional<FileRecord>(
            FileRecord{row.text(0), row.text(1), row.text(2), row.text(3), std::nullopt});
    });
}

// Touches the status alone; a reason stored by record_analysis_failure stays in last_failure.
void update_file_status(std::string_view file_id, std::string_view status) {
    guarded("Error updating file status", [&] {
        auto db = get_connection();
        db.run("UPDATE files SET status = ? WHERE id = ?", status, file_id);
    });
}

bool delete_file(std::string_view file_id) {
    // Read before the deletion, because the path is needed once the row is gone.
    const std::optional<FileRecord> file = get_file_by_id(file_id);  // prints its own failure
    if (!file) return false;
    return guarded("Error deleting file", false, [&] {
        {
            auto db = get_connection();
            // Immediate mode takes the write lock at the start, before the first delete. The inner
            // block ends transaction and connection before the disk is touched.
            Transaction transaction(db, Transaction::Mode::immediate);
            db.run("DELETE FROM clusters WHERE file_id = ?", file_id);
            db.run("DELETE FROM files WHERE id = ?", file_id);
            // Uses the same connection, so that it commits or rolls back with the deletes around
            // it.
            forget_product_of_on(db, file_id);
            // Cached answers are not kept per file, so all of them go.
            db.run("DELETE FROM feedback_cache");
            transaction.commit();
        }
        // Comes after the commit: if a statement above throws, the file keeps both its row and its
        // copy.
        if (!file->filepath.empty()) remove_stored_copy(file->filepath);
        return true;
    });
}

}  // namespace vextora
