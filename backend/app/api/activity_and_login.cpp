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

// The first entry is written in the body because activity_log_ has to exist by then.
// served_account_ stays empty here, and other methods branch on that: log entries get no "user"
// detail, and logout really ends the sign-in.
Api::Api() : activity_log_(std::make_shared<ActivityLog>(LOG_FILE())) {
    log_activity("System initialized at " + local_time_stamp());
}

// A bridge that serves one fixed account and writes to a log shared with its creator. No password
// is checked and the sign-in throttle is not consulted, so the caller must already have
// established who the account is.
Api::Api(std::shared_ptr<ActivityLog> shared_log, std::string account)
    : served_account_(std::move(account)), activity_log_(std::move(shared_log)) {
    // Reads the member, not the parameter: account was moved from in the initializer list and no
    // longer holds the name.
    sign_in_as(served_account_);
}

std::string dashboard_address() {
    return file_address(fs::path(get_base_path()) / "frontend" / "index.html");
}

void Api::log_activity(const Json& message) { log_with_details(message, nullptr); }

// Details are taken by value, so the caller's map stays unchanged. With a served account "anna",
// null details become {"user": "anna"} and {"topic": "Price"} gains the same key; a "user" already
// present is overwritten. Without a served account the details pass through as they came, null
// included.
void Api::log_with_details(const Json& message, Json details) {
    if (!served_account_.empty()) {
        if (!details.is_object()) details = Json::object();
        details["user"] = served_account_;
    }
    activity_log_->log(message, details);
}

bool Api::log_custom_activity(const Json& message) {
    log_activity(message);
    return true;
}

// Signed out, this answers an empty list, not the error map clear_activities gives, so the page
// can loop over the result either way.
Json Api::get_activities() {
    if (!signed_in()) return Json::array();
    return activity_log_->newest(kActivitiesShown, kActivitiesShownFromMemory);
}

Json Api::clear_activities() {
    if (!signed_in()) return not_signed_in();
    try {
        activity_log_->clear();
    } catch (...) {
        const std::string description = current_exception_description();
        print_line("Log clear error: " + description);
        return status_error(description);
    }
    // Logged after the clear, otherwise this entry would be wiped with the rest. The emptied log
    // thus still shows that it was cleared.
    log_activity("Activity logs cleared.");
    return status_success();
}

// Answers the dashboard's address on success and false otherwise, so the page must tell text from
// a boolean. An argument that is not text throws in text_argument, which guarded also turns into
// false.
Json Api::login(const Json& username, const Json& password) {
    return guarded("Login error", Json(false), [&]() -> Json {
        const std::string name = text_argument(username, "username");
        const std::string secret = text_argument(password, "password");
        if (const auto wait = sign_in_throttle_.wait_for(name); wait.count() > 0) {
            // Not even checked: a guess made during the wait tells nothing.
            log_activity("Sign-in for user " + name + " refused: " + std::to_string(wait.count()) +
                         " s still to wait after repeated failed attempts.");
            return false;
        }
        if (!authenticate(name, secret)) {
            log_activity("Failed login attempt for user " + name + ".");
            // The failure is recorded first, and the returned wait is the pause now in force. Zero
            // means the name may try again at once, so no pause is logged.
            if (const auto wait = sign_in_throttle_.record_failure(name); wait.count() > 0) {
                log_activity("Sign-ins for user " + name + " paused for " + std::to_string(wait.count()) +
                             " s after repeated failed attempts.");
            }
            return false;
        }
        sign_in_throttle_.record_success(name);
        sign_in_as(name);
        log_activity("User " + name + " logged in successfully.");
        return dashboard_address();
    });
}

// Name and flag change under one lock, so a reader holding the mutex can't see the flag set with
// the previous user's name.
void Api::sign_in_as(const std::string& username) {
    std::lock_guard lock(signed_in_user_mutex_);
    signed_in_user_ = username;
    signed_in_ = true;
}

bool Api::logout() {
    // A team server's bridge stays signed in as its account: the server ends the session.
    if (!served_account_.empty()) return true;
    std::string name;
    {
        // The lock covers only the state change; the log is written after it is released. A second
        // logout finds the flag already down and answers true without another entry.
        std::lock_guard lock(signed_in_user_mutex_);
        if (!signed_in_) return true;
        signed_in_ = false;
        name = std::exchange(signed_in_user_, std::string());
    }
    log_activity("User " + name + " signed out.");
    return true;
}

Json Api::get_signed_in_user() {
    std::lock_guard lock(signed_in_user_mutex_);
    if (!signed_in_) return Json::object();
    return Json{{"username", signed_in_user_}};
}

// Seconds left before login will check this name again, 0 when there is no wait. A failure also
// answers 0, which lets nobody in early because login asks the throttle itself.
Json Api::get_sign_in_wait(const Json& username) {
    return guarded("Login error", Json(0), [&]() -> Json {
        return sign_in_throttle_.wait_for(text_argument(username, "username")).count();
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
        // password_problem answers a description of what is wrong, so empty text means the
        // password is acceptable. The name is tested after trimming: one made of spaces only is
        // refused.
        if (name.empty() || !password_problem(secret).empty()) return false;
        // The qualifier matters: inside this method the bare name would find the member function
        // itself, not the storage function.
        if (!vextora::create_first_account(name, secret)) return false;
        log_activity("First account " + name + " created.");
        sign_in_as(name);
        return dashboard_address();
    });
}

}  // namespace vextora
