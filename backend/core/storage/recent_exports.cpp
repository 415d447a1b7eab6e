/*
 * Keeps a short history of exports in one table: each new record is inserted and the oldest beyond
 * the limit are deleted in the same transaction, and reading returns them newest first.
 */
#include "core/storage/database.h"

namespace vextora {

void remember_export(const ExportRecord& record, size_t keep) {
    auto db = get_connection();
    sql::Transaction transaction(db, sql::Transaction::Mode::immediate);
    db.run("INSERT INTO recent_exports (filename, path, type, time, count) VALUES (?, ?, ?, ?, ?)", record.filename,
           record.path, record.type, record.time, record.count);
    // With keep 2 and ids 5, 6 and 7, row 5 goes; keep 0 empties the table.
    db.run("DELETE FROM recent_exports WHERE id NOT IN (SELECT id FROM recent_exports ORDER BY id DESC LIMIT ?)",
           static_cast<std::int64_t>(keep));
    transaction.commit();
}

std::vector<ExportRecord> recent_exports() {
    auto db = get_connection();
    auto rows = db.prepare("SELECT filename, path, type, time, count FROM recent_exports ORDER BY id DESC");
    std::vector<ExportRecord> records;
    while (rows.step()) records.push_back(ExportRecord{rows.text(0), rows.text(1), rows.text(2), rows.text(3), rows.integer(4)});
    return records;
}

}  // namespace vextora
