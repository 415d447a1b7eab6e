#include "app/activity_log.h"

#include <system_error>

#include "core/config.h"
#include "core/console.h"
#include "core/guard.h"
#include "platform/file_io.h"
#include "platform/time_stamp.h"
#include "platform/unicode.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

void create_parent_folder(const fs::path& file) {
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
}

// The log file's entries, oldest first. Throws when the file cannot be read or decoded.
std::vector<Json> read_activity_log(const fs::path& log) {
    const std::string content = read_file(log);
    if (const auto offset = unicode::find_invalid_utf8(content)) {
        throw std::runtime_error(log.string() + " is not valid UTF-8 (byte offset " + std::to_string(*offset) + ")");
    }
    std::vector<Json> entries;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find_first_of("\r\n", start);
        if (end == std::string::npos) end = content.size();
        const std::string_view line = unicode::trim(std::string_view(content).substr(start, end - start));
        if (!line.empty()) {
            try {
                entries.push_back(parse_json_text(line));
            } catch (const std::exception&) {
                entries.push_back(Json{{"message", std::string(line)}, {"time", ""}});
            }
        }
        start = end + 1;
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
            if (key != "message" && key != "time") entry[key] = value;
        }
    }
    std::lock_guard lock(mutex_);
    // Only the newest entries are ever shown from memory; a long session must not grow without end.
    if (entries_.size() >= kEntriesKeptInMemory) entries_.erase(entries_.begin(), entries_.begin() + kEntriesKeptInMemory / 2);
    entries_.push_back(entry);
    try {
        create_parent_folder(file_);
        append_to_file(file_, to_json_text(entry) + std::string(LINE_END));
    } catch (...) {
        print_line("Log write error: " + current_exception_description());
    }
}

Json ActivityLog::newest(size_t limit, size_t fallback_limit) {
    std::lock_guard lock(mutex_);
    std::error_code missing;
    if (!fs::exists(file_, missing)) return Json::array();
    try {
        return newest_first(read_activity_log(file_), limit);
    } catch (...) {
        print_line("Log read error: " + current_exception_description());
        return newest_first(entries_, fallback_limit);
    }
}

void ActivityLog::clear() {
    std::lock_guard lock(mutex_);
    create_parent_folder(file_);
    truncate_file(file_);
    entries_.clear();
}

}  // namespace vextora
