/*
 * Keeps activity entries as JSON texts in one table, appended by insertion and read back newest
 * first by descending id.
 */
#include "core/storage/database.h"

namespace vextora {

void append_activity_entry(std::string_view entry_json, const std::optional<std::string>& username) {
    auto db = get_connection();
    db.run("INSERT INTO activity (username, entry_json) VALUES (?, ?)", username, entry_json);
}

std::vector<std::string> newest_activity_entries(size_t limit) {
    auto db = get_connection();
    auto rows = db.prepare("SELECT entry_json FROM activity ORDER BY id DESC LIMIT ?");
    rows.bind(1, static_cast<std::int64_t>(limit));
    std::vector<std::string> entries;
    while (rows.step()) entries.push_back(rows.text(0));
    return entries;
}

// Removes the entries of all users, and those stored without a username.
void clear_activity_entries() {
    auto db = get_connection();
    db.run("DELETE FROM activity");
}

}  // namespace vextora
