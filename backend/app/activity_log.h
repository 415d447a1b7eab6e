// The activity log: what the user sees of what the program did. Every entry goes to a list in
// memory and, as one line of JSON text, to the log file in the data directory. The list and the
// file are guarded by one mutex that lives here: safe from several threads.
#pragma once

#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/json_text.h"

namespace vextora {

class ActivityLog {
  public:
    explicit ActivityLog(std::filesystem::path file) : file_(std::move(file)) {}
    ActivityLog(const ActivityLog&) = delete;
    ActivityLog& operator=(const ActivityLog&) = delete;

    // Records {"message", "time"} (the local time now) and the members of `details` after them
    // (such as the topic of the issue the message names) in memory, then appends it to the
    // file, creating the file and its folder when missing. A failure to write prints
    // "Log write error: {e}"; the entry stays in memory.
    void log(const Json& message, const Json& details = nullptr);

    // The entries kept in memory, for when the file cannot be read: the newest of them.
    static constexpr size_t kEntriesKeptInMemory = 1000;

    // The newest entries of the file, at most `limit`, newest first; none when the file does not
    // exist. A line that is not JSON gives {"message": line, "time": ""}. When the file cannot be
    // read, prints "Log read error: {e}" and gives the newest `fallback_limit` entries in memory.
    Json newest(size_t limit, size_t fallback_limit);

    // Empties the file and the list. Throws when the file cannot be emptied; both stay as they
    // were then.
    void clear();

  private:
    const std::filesystem::path file_;
    std::mutex mutex_;           // guards entries_ and the file
    std::vector<Json> entries_;  // {"message", "time", ...} maps, oldest first; at most kEntriesKeptInMemory
};

}  // namespace vextora
