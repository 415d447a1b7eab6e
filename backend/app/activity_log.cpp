/*
 * Builds each entry once as a JSON map, keeps it in a bounded list in memory and stores its JSON
 * text in a log file or, when no path is set, in the database. Reading parses the stored texts
 * back into maps, newest first, and turns to the list in memory only when that read throws.
 * Recording, reading and emptying hold one mutex over list and storage alike, so threads sharing
 * the object see the two change together.
 */
#include "app/activity_log.h"

#include <system_error>

#include "core/config.h"
#include "core/console.h"
#include "core/guard.h"
#include "core/storage/database.h"
#include "platform/file_io.h"
#include "platform/time_stamp.h"
#include "platform/unicode.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

void create_parent_folder(const fs::path& file) {
    // A bare file name has no parent, and there is no folder to create for it.
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
}

// The entry a line of the log holds; a line that is not JSON is shown as it is.
Json entry_of_line(std::string_view line) {
    try {
        return parse_json_text(line);
    } catch (const std::exception&) {
        return Json{{"message", std::string(line)}, {"time", ""}};
    }
}

// The log file's entries, oldest first. Throws when the file cannot be read or decoded.
std::vector<Json> read_activity_log(const fs::path& log) {
    const std::string content = read_file(log);
    // Checked over the whole content before a line is parsed; the throw sends newest() to the
    // entries in memory.
    if (const auto offset = unicode::find_invalid_utf8(content)) {
        throw std::runtime_error(log.string() + " is not valid UTF-8 (byte offset " + std::to_string(*offset) + ")");
    }
    std::vector<Json> entries;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find_first_of("\r\n", start);
        if (end == std::string::npos) end = content.size();
        const std::string_view line = unicode::trim(std::string_view(content).substr(start, end - start));
        if (!line.empty()) entries.push_back(entry_of_line(line));
        start = end + 1;
        // A CRLF pair counts as one line end: in "a\r\nb" the line ends at 1, start becomes 2,
        // where the \n stands, and moves on to 3.
        if (end < content.size() && content[end] == '\r' && start < content.size() && content[start] == '\n') ++start;
    }
    return entries;
}

Json newest_first(const std::vector<Json>& entries, size_t limit) {
    Json newest = Json::array();
    for (auto it = entries.rbegin(); it != entries.rend() && newest.size() < limit; ++it) newest.push_back(*it);
    return newest;
}

}  // namespace

void ActivityLog::log(const Json& message, const Json& details) {
    Json entry{{"message", message}, {"time", local_time_stamp()}};
    if (details.is_object()) {
        for (const auto& [key, value] : details.items()) {
            // The entry's own text and time stand; `details` can add members but not replace these
            // two.
            if (key != "message" && key != "time") entry[key] = value;
        }
    }
    std::lock_guard lock(mutex_);
    // Only the newest entries are ever shown from memory; a long session must not grow without end.
    if (entries_.size() >= kEntriesKeptInMemory) entries_.erase(entries_.begin(), entries_.begin() + kEntriesKeptInMemory / 2);
    // At 1000 entries the trim above drops the oldest 500, so the list holds 501 after this line.
    // Adding comes before writing, so a failed write still leaves the entry for newest().
    entries_.push_back(entry);
    try {
        if (file_) {
            create_parent_folder(*file_);
            append_to_file(*file_, to_json_text(entry) + std::string(LINE_END));
        } else {
            const std::optional<std::string> user =
                entry.contains("user") && entry["user"].is_string() ? std::optional(entry["user"].get<std::string>())
                                                                    : std::nullopt;
            append_activity_entry(to_json_text(entry), user);
        }
    } catch (...) {
        print_line("Log write error: " + current_exception_description());
    }
}

Json ActivityLog::newest(size_t limit, size_t fallback_limit) {
    std::lock_guard lock(mutex_);
    std::error_code missing;
    if (file_ && !fs::exists(*file_, missing)) return Json::array();
    try {
        if (file_) return newest_first(read_activity_log(*file_), limit);
        Json newest = Json::array();
        for (const std::string& text : newest_activity_entries(limit)) newest.push_back(entry_of_line(text));
        return newest;
    } catch (...) {
        print_line("Log read error: " + current_exception_description());
        return newest_first(entries_, fallback_limit);
    }
}

void ActivityLog::clear() {
    std::lock_guard lock(mutex_);
    if (file_) {
        create_parent_folder(*file_);
        truncate_file(*file_);
    } else {
        clear_activity_entries();
    }
    // Comes last because a throw while emptying the storage must leave the list untouched.
    entries_.clear();
}

}  // namespace vextora
