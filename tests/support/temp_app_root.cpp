/*
 * Gives a test its own working directory, environment and loaded configuration. The constructor
 * makes the folder, enters it, clears the setting variables, sets the few it needs and loads the
 * configuration last, since loading depends on those variables. Directory and environment belong
 * to the whole process, so two roots cannot be in use side by side in one process. The next root
 * clears the setting variables again before it loads.
 */
#include "support/temp_app_root.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/config.h"
#include "platform/crypto.h"
#include "support/postgres_server.h"

namespace fs = std::filesystem;

namespace vextora::testing {

void clear_setting_variables() {
    for (const char* key :
         {"GEMINI_API_KEY", "GEMINI_API_BASE_URL", "DATA_DIR", "BATCH_SIZE", "DUPLICATE_SIMILARITY_THRESHOLD",
          "MIN_FEEDBACK_LENGTH", "IGNORED_PHRASES", "LANGUAGE_WHITELIST", "DEFAULT_ADMIN_PASSWORD", "VEXTORA_HOME",
          "ANALYSIS_ENGINE", "OPENAI_BASE_URL", "OPENAI_MODEL", "OPENAI_API_KEY", "FEEDBACK_COLUMNS",
          "REDACT_PERSONAL_DATA", "MAX_PARALLEL_REQUESTS", "REQUESTS_PER_MINUTE", "BATCH_JOB_MIN_FILE_MB",
          "DATABASE_URL"}) {
        ::unsetenv(key);
    }
}

TempAppRoot::TempAppRoot() {
    // Every test makes accounts; the lowest cost libsodium allows keeps them quick. One test checks
    // the program's own cost.
    crypto::set_password_hash_cost(crypto::minimum_password_cost());
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp writes the folder's real name over the six X's, so
    // the pattern must be a writable string, and path_ is taken from it afterwards.
    std::string pattern = (fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "vextora-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = fs::path(pattern);
    previous_working_directory_ = fs::current_path();
    fs::current_path(path_);
    // Clearing comes before the two setenv calls below: the cleared list includes VEXTORA_HOME and
    // DATABASE_URL.
    clear_setting_variables();
    ::setenv("VEXTORA_HOME", path_.c_str(), 1);
    if (const std::string database = test_database_url(); !database.empty())
        ::setenv("DATABASE_URL", database.c_str(), 1);
    config::load_configuration();
}

TempAppRoot::~TempAppRoot() {
    std::error_code error;
    // Leaves the folder before removing it. The error_code overloads keep a failed cleanup from
    // throwing out of the destructor.
    fs::current_path(previous_working_directory_, error);
    fs::remove_all(path_, error);
}

fs::path TempAppRoot::write_file(const fs::path& relative, std::string_view content) const {
    const fs::path target = relative.is_absolute() ? relative : path_ / relative;
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + target.string());
    return target;
}

void TempAppRoot::restart() const { config::load_configuration(); }

void TempAppRoot::save_setting(const Setting& setting, std::string_view value) const {
    _set_env_value(setting.key, value);
    config::reload_settings();
}

void TempAppRoot::set_environment_variable(std::string_view key, std::string_view value) {
    ::setenv(std::string(key).c_str(), std::string(value).c_str(), 1);
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string key,
                                                     std::optional<std::string> value)
    : key_(std::move(key)) {
    // Copied into a string at once, because the setenv or unsetenv below may invalidate the
    // pointer getenv returned.
    if (const char* previous = std::getenv(key_.c_str())) previous_ = previous;
    if (value) {
        ::setenv(key_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(key_.c_str());
    }
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    // An empty earlier value is set again as empty; a variable that was absent is removed.
    if (previous_) {
        ::setenv(key_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(key_.c_str());
    }
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace vextora::testing
