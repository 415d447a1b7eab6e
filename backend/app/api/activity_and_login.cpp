// The bridge's construction, sign-in, first-run account and the activity log.
#include <filesystem>

#include "app/api.h"
#include "app/api/api_support.h"
#include "core/config.h"
#include "core/console.h"
#include "core/storage/database.h"
#include "core/guard.h"
#include "platform/file_io.h"
#include "platform/time_stamp.h"
#include "platform/unicode.h"
#include "platform/file_address.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

using api_support::not_signed_in;
using api_support::status_error;
using api_support::status_success;
using api_support::text_argument;

constexpr size_t kActivitiesShown = 100;
constexpr size_t kActivitiesShownFromMemory = 50;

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

Api::Api() { log_activity("System initialized at " + local_time_stamp()); }

std::string dashboard_address() {
    return file_address(fs::path(get_base_path()) / "frontend" / "index.html");
}

void Api::log_activity(const Json& message) {
    Json entry{{"message", message}, {"time", local_time_stamp()}};
    std::lock_guard lock(activity_mutex_);
    activities_.push_back(entry);
    try {
        const fs::path log = LOG_FILE();
        create_parent_folder(log);
        append_to_file(log, to_json_text(entry) + std::string(LINE_END));
    } catch (...) {
        print_line("Log write error: " + current_exception_description());
    }
}

bool Api::log_custom_activity(const Json& message) {
    log_activity(message);
    return true;
}

Json Api::get_activities() {
    if (!signed_in()) return Json::array();
    std::lock_guard lock(activity_mutex_);
    const fs::path log = LOG_FILE();
    std::error_code missing;
    if (!fs::exists(log, missing)) return Json::array();
    try {
        return newest_first(read_activity_log(log), kActivitiesShown);
    } catch (...) {
        print_line("Log read error: " + current_exception_description());
        return newest_first(activities_, kActivitiesShownFromMemory);
    }
}

Json Api::clear_activities() {
    if (!signed_in()) return not_signed_in();
    {
        std::lock_guard lock(activity_mutex_);
        try {
            const fs::path log = LOG_FILE();
            create_parent_folder(log);
            truncate_file(log);
        } catch (...) {
            const std::string description = current_exception_description();
            print_line("Log clear error: " + description);
            return status_error(description);
        }
        activities_.clear();
    }
    log_activity("Activity logs cleared.");
    return status_success();
}

Json Api::login(const Json& username, const Json& password) {
    return guarded("Login error", Json(false), [&]() -> Json {
        const std::string name = text_argument(username, "username");
        if (!authenticate(name, text_argument(password, "password"))) {
            log_activity("Failed login attempt for user " + name + ".");
            return false;
        }
        signed_in_ = true;
        log_activity("User " + name + " logged in successfully.");
        return dashboard_address();
    });
}

bool Api::needs_first_account() {
    return guarded("Error checking accounts", false, [] { return !get_default_user().id.has_value(); });
}

Json Api::create_first_account(const Json& username, const Json& password) {
    return guarded("Error creating first account", Json(false), [&]() -> Json {
        const std::string name(unicode::trim(text_argument(username, "username")));
        const std::string secret = text_argument(password, "password");
        if (name.empty() || secret.empty()) return false;
        std::lock_guard lock(first_account_mutex_);
        if (get_default_user().id.has_value()) return false;
        if (!update_default_user(name, secret)) return false;
        log_activity("First account " + name + " created.");
        signed_in_ = true;
        return dashboard_address();
    });
}

}  // namespace vextora
