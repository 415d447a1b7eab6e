// The settings page's two operations. The API key never travels back to the page in the clear:
// the page sees it masked, and saving the masked form (or nothing) leaves the key as it is.
#include <tuple>

#include "app/api.h"
#include "app/api/api_support.h"
#include "core/config.h"
#include "core/engines/engine_choice.h"
#include "core/console.h"
#include "core/storage/database.h"
#include "core/guard.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

using api_support::error_result_on_failure;
using api_support::not_signed_in;
using api_support::status_error;
using api_support::status_success;

constexpr std::string_view kMaskDots = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";  // ••••
constexpr size_t kKeyCharactersShown = 4;

// "" for no key; otherwise four dots and the key's last four characters (the dots alone for a
// key too short to show any of it safely).
std::string masked_key(const std::string& key) {
    if (key.empty()) return "";
    const size_t length = unicode::length(key);
    if (length <= kKeyCharactersShown) return std::string(kMaskDots);
    size_t start = 0;
    for (size_t skipped = 0; skipped < length - kKeyCharactersShown; ++skipped) unicode::next_code_point(key, start);
    return std::string(kMaskDots) + key.substr(start);
}

std::string trimmed(std::string_view text) { return std::string(unicode::trim(text)); }

// A text entry of the posted map: absent is the empty text; any other kind is a failure.
std::string text_entry(const Json& settings, const char* key) {
    if (!settings.contains(key)) return "";
    const Json& value = settings.at(key);
    if (!value.is_string()) {
        throw std::invalid_argument(std::string(key) + " must be text, not " + value.type_name());
    }
    return trimmed(value.get<std::string>());
}

// A numeric entry: text, or a number made text in its shortest decimal form.
std::string number_entry(const Json& settings, const char* key) {
    if (!settings.contains(key)) return "";
    const Json& value = settings.at(key);
    if (value.is_string()) return trimmed(value.get<std::string>());
    if (value.is_number_integer()) return to_json_text(value);
    if (value.is_number_float()) return format_double(value.get<double>());
    throw std::invalid_argument(std::string(key) + " must be text or a number, not " + value.type_name());
}

// Control characters (a NUL, a line break, an escape) would end or split the settings file's
// line, or reach the console and the page as they are.
void check_no_control_characters(const std::string& value, const char* key) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            throw std::invalid_argument(std::string(key) + " must not hold control characters");
        }
    }
}

// Where the key in use comes from, for the settings page: "settings file", "environment", or ""
// when no key is set.
std::string key_origin(const Settings& settings, const Setting& key) {
    if (settings.text(key).empty()) return "";
    return settings.origin(key) == SettingOrigin::environment ? "environment" : "settings file";
}

}  // namespace

void Api::_set_env_value(const std::string& key, const std::string& value) { vextora::_set_env_value(key, value); }

Json Api::get_settings() {
    if (!signed_in()) return Json{{"api_key", ""}, {"username", "admin"}};
    return guarded("Settings read error", Json{{"api_key", ""}, {"username", "admin"}}, [] {
        const std::shared_ptr<const Settings> settings = config::reload_settings();
        const UserInfo user = get_default_user();
        return Json{
            {"api_key", masked_key(settings->text(GEMINI_API_KEY))},
            {"username", user.username},
            {"duplicate_threshold", settings->text(DUPLICATE_SIMILARITY_THRESHOLD)},
            {"min_feedback_length", settings->text(MIN_FEEDBACK_LENGTH)},
            {"batch_size", settings->text(BATCH_SIZE)},
            {"ignored_phrases", settings->text(IGNORED_PHRASES)},
            {"language_whitelist", settings->text(LANGUAGE_WHITELIST)},
            // The engine and the OpenAI-compatible server, after the settings the page always had.
            {"analysis_engine", settings->text(ANALYSIS_ENGINE)},
            {"openai_base_url", settings->text(OPENAI_BASE_URL)},
            {"openai_model", settings->text(OPENAI_MODEL)},
            {"openai_api_key", masked_key(settings->text(OPENAI_API_KEY))},
            // Where each key comes from: a key saved on this page replaces the shell's at once.
            {"api_key_origin", key_origin(*settings, GEMINI_API_KEY)},
            {"api_key_overrides_environment",
             key_origin(*settings, GEMINI_API_KEY) == "settings file" && settings->set_in_environment.contains(GEMINI_API_KEY.key)},
            {"openai_api_key_origin", key_origin(*settings, OPENAI_API_KEY)},
            // How fast the requests go, and when a file is offered as a batch job.
            {"max_parallel_requests", settings->text(MAX_PARALLEL_REQUESTS)},
            {"requests_per_minute", settings->text(REQUESTS_PER_MINUTE)},
            {"batch_job_min_file_mb", settings->text(BATCH_JOB_MIN_FILE_MB)},
            {"analysis_mode", settings->text(ANALYSIS_MODE)},
        };
    });
}

Json Api::save_settings(const Json& settings) {
    if (!signed_in()) return not_signed_in();
    return error_result_on_failure("Settings save error", [&]() -> Json {
        const Json entries = settings.is_null() || settings.empty() ? Json::object() : settings;
        if (!entries.is_object()) throw std::invalid_argument("settings must be a map");
        // Every entry is prepared before anything is written.
        const std::string api_key = text_entry(entries, "api_key");
        const std::string username = text_entry(entries, "username");
        const std::string password = text_entry(entries, "password");
        const std::string current_password = text_entry(entries, "current_password");
        const std::string duplicate_threshold = number_entry(entries, "duplicate_threshold");
        const std::string min_feedback_length = number_entry(entries, "min_feedback_length");
        const std::string batch_size = number_entry(entries, "batch_size");
        const std::string ignored_phrases = text_entry(entries, "ignored_phrases");
        const std::string language_whitelist = text_entry(entries, "language_whitelist");
        const std::string analysis_engine = text_entry(entries, "analysis_engine");
        const std::string openai_base_url = text_entry(entries, "openai_base_url");
        const std::string openai_model = text_entry(entries, "openai_model");
        const std::string openai_api_key = text_entry(entries, "openai_api_key");
        const std::string max_parallel_requests = number_entry(entries, "max_parallel_requests");
        const std::string requests_per_minute = number_entry(entries, "requests_per_minute");
        const std::string batch_job_min_file_mb = number_entry(entries, "batch_job_min_file_mb");
        const std::string analysis_mode = text_entry(entries, "analysis_mode");
        if (!analysis_engine.empty()) choose_engine(Settings{}, analysis_engine);  // refuses what no engine is
        // A value the analysis could not use is refused before anything is written, by the same
        // check the settings file and the environment pass through.
        for (const auto& [setting, name, value] :
             {std::tuple{&DUPLICATE_SIMILARITY_THRESHOLD, "duplicate_threshold",
                         &duplicate_threshold},
              {&MIN_FEEDBACK_LENGTH, "min_feedback_length", &min_feedback_length},
              {&BATCH_SIZE, "batch_size", &batch_size},
              {&MAX_PARALLEL_REQUESTS, "max_parallel_requests", &max_parallel_requests},
              {&REQUESTS_PER_MINUTE, "requests_per_minute", &requests_per_minute},
              {&BATCH_JOB_MIN_FILE_MB, "batch_job_min_file_mb", &batch_job_min_file_mb},
              {&ANALYSIS_MODE, "analysis_mode", &analysis_mode}}) {
            if (const std::string problem = setting_problem(*setting, *value, name);
                !problem.empty()) {
                throw std::invalid_argument(problem);
            }
        }
        for (const auto& [key, value] :
             {std::pair{"api_key", &api_key}, {"username", &username}, {"password", &password},
              {"duplicate_threshold", &duplicate_threshold}, {"min_feedback_length", &min_feedback_length},
              {"batch_size", &batch_size}, {"ignored_phrases", &ignored_phrases},
              {"language_whitelist", &language_whitelist}, {"analysis_engine", &analysis_engine},
              {"openai_base_url", &openai_base_url}, {"openai_model", &openai_model},
              {"openai_api_key", &openai_api_key}, {"max_parallel_requests", &max_parallel_requests},
              {"requests_per_minute", &requests_per_minute}, {"batch_job_min_file_mb", &batch_job_min_file_mb},
              {"analysis_mode", &analysis_mode}}) {
            check_no_control_characters(*value, key);
        }
        if (!password.empty()) {
            if (const std::string problem = password_problem(password); !problem.empty()) {
                throw std::invalid_argument(problem);
            }
        }
        // A new password or a new name needs the password in use: a window left signed in must
        // not let anyone passing by take the account. The check counts as a sign-in attempt for
        // the account's name, so guessing here is slowed down exactly as at the sign-in page.
        const UserInfo account = get_default_user();
        const bool renames = !username.empty() && username != account.username;
        const bool changes_account = renames || !password.empty();
        if (changes_account) {
            if (const auto wait = sign_in_throttle_.wait_for(account.username); wait.count() > 0) {
                throw std::invalid_argument("Too many wrong passwords: try again in " +
                                            std::to_string(wait.count()) + " s.");
            }
            if (!authenticate(account.username, current_password)) {
                log_activity("Wrong current password given to change the account " +
                             account.username + ".");
                sign_in_throttle_.record_failure(account.username);
                throw std::invalid_argument("The current password is not right.");
            }
            sign_in_throttle_.record_success(account.username);
        }

        // A key shown masked comes back masked when the user leaves it alone: that keeps the key.
        const std::shared_ptr<const Settings> current = config::current_settings();
        for (const auto& [setting, value] : {std::pair{&GEMINI_API_KEY, &api_key}, std::pair{&OPENAI_API_KEY, &openai_api_key}}) {
            if (!value->empty() && *value != masked_key(current->text(*setting))) {
                _set_env_value(std::string(setting->key), *value);
                config::remember_setting(*setting, *value);
            }
        }
        const std::pair<const Setting*, const std::string*> writes[] = {
            {&DUPLICATE_SIMILARITY_THRESHOLD, &duplicate_threshold},
            {&MIN_FEEDBACK_LENGTH, &min_feedback_length},
            {&BATCH_SIZE, &batch_size},
            {&IGNORED_PHRASES, &ignored_phrases},
            {&LANGUAGE_WHITELIST, &language_whitelist},
            {&ANALYSIS_ENGINE, &analysis_engine},
            {&OPENAI_BASE_URL, &openai_base_url},
            {&OPENAI_MODEL, &openai_model},
            {&MAX_PARALLEL_REQUESTS, &max_parallel_requests},
            {&REQUESTS_PER_MINUTE, &requests_per_minute},
            {&BATCH_JOB_MIN_FILE_MB, &batch_job_min_file_mb},
            {&ANALYSIS_MODE, &analysis_mode},
        };
        for (const auto& [setting, value] : writes) {
            if (!value->empty()) _set_env_value(std::string(setting->key), *value);
        }

        if (changes_account) {
            // A new password alone keeps the account's name.
            const std::string name = username.empty() ? account.username : username;
            const bool updated =
                password.empty() ? update_default_user(name) : update_default_user(name, password);
            if (!updated) return status_error("Could not update login credentials.");
        }
        log_activity("Platform settings updated.");
        return status_success();
    });
}

}  // namespace vextora
