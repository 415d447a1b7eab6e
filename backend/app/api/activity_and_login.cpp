// The bridge's construction, sign-in, first-run account and the activity log.
#include <filesystem>

#include "app/api.h"
#include "app/api/api_support.h"
#include "core/config.h"
#include "core/console.h"
#include "core/storage/database.h"
#include "core/guard.h"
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

}  // namespace

Api::Api() : activity_log_(LOG_FILE()) { log_activity("System initialized at " + local_time_stamp()); }

std::string dashboard_address() {
    return file_address(fs::path(get_base_path()) / "frontend" / "index.html");
}

void Api::log_activity(const Json& message) { activity_log_.log(message); }

bool Api::log_custom_activity(const Json& message) {
    log_activity(message);
    return true;
}

Json Api::get_activities() {
    if (!signed_in()) return Json::array();
    return activity_log_.newest(kActivitiesShown, kActivitiesShownFromMemory);
}

Json Api::clear_activities() {
    if (!signed_in()) return not_signed_in();
    try {
        activity_log_.clear();
    } catch (...) {
        const std::string description = current_exception_description();
        print_line("Log clear error: " + description);
        return status_error(description);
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
    // A database that cannot answer (busy, damaged) answers false: the first-account form is
    // offered only when it is certain that nobody has an account.
    return guarded("Error checking accounts", false, [] { return !has_account(); });
}

Json Api::create_first_account(const Json& username, const Json& password) {
    return guarded("Error creating first account", Json(false), [&]() -> Json {
        const std::string name(unicode::trim(text_argument(username, "username")));
        const std::string secret = text_argument(password, "password");
        if (name.empty() || secret.empty()) return false;
        if (!vextora::create_first_account(name, secret)) return false;
        log_activity("First account " + name + " created.");
        signed_in_ = true;
        return dashboard_address();
    });
}

}  // namespace vextora
