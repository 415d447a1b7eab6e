// The activity log: what the user sees of what the program did. Every entry goes to a list in
// memory and, as JSON text, to where the log is kept: one line of the log file in the data
// directory (the window's and the command line's log), or a row of the database's activity table
// (the team server's, shared by every server process on the database). The list and the file are
// guarded by one mutex that lives here: safe from several threads.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/json_text.h"

namespace vextora {

class ActivityLog {
  public:
    // The log in this file.
    explicit ActivityLog(std::filesystem::path file) : file_(std::move(file)) {}
    // The log in the database.
    struct InDatabase {};
    explicit ActivityLog(InDatabase) {}
    ActivityLog(const ActivityLog&) = delete;
    ActivityLog& operator=(const ActivityLog&) = delete;

    // Records {"message", "time"} (the local time now) and the members of `details` after them
    // (such as the topic of the issue the message names, or the "user" it is about) in memory,
    // then appends it to the log, creating the file and its folder when missing. A failure to
    // write prints "Log write error: {e}"; the entry stays in memory.
    void log(const Json& message, const Json& details = nullptr);

    // The entries kept in memory, for when the file cannot be read: the newest of them.
    static constexpr size_t kEntriesKeptInMemory = 1000;

    // The newest entries of the log, at most `limit`, newest first; none when the file does not
    // exist. A line that is not JSON gives {"message": line, "time": ""}. When the log cannot be
    // read, prints "Log read error: {e}" and gives the newest `fallback_limit` entries in memory.
    Json newest(size_t limit, size_t fallback_limit);

    // Empties the log and the list. Throws when the log cannot be emptied; both stay as they
    // were then.
    void clear();

  private:
    const std::optional<std::filesystem::path> file_;  // nullopt: the database
    std::mutex mutex_;           // guards entries_ and the file
    std::vector<Json> entries_;  // {"message", "time", ...} maps, oldest first; at most kEntriesKeptInMemory
};

}  // namespace vextora
