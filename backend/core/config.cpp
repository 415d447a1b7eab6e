/*
 * Fixes at start where the program keeps its files, works out the settings from the shell and the
 * settings file, and answers for both afterwards. load_configuration has to run first, since the
 * path functions return empty paths until it has filled the shared Configuration. Settings are
 * published as a constant snapshot behind a shared pointer: reload_settings and remember_setting
 * copy it, change the copy and swap the pointer under one mutex, so a reader keeps a consistent
 * set. _set_env_value changes only the file, under a second mutex; the running settings follow
 * through one of those two functions.
 */
#include "core/config.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/dotenv.h"
#include "platform/file_io.h"
#include "platform/unicode.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

// What start fixed and what the reloads change since.
struct Configuration {
    fs::path app_root;
    fs::path env_file;
    fs::path data_dir;
    fs::path log_file;
    std::optional<fs::path> home;  // VEXTORA_HOME, when set
    std::optional<std::string> default_admin_password;
    std::optional<std::string> database_url;  // DATABASE_URL, when set and not empty
    // Starts as an empty Settings, not a null pointer, so current_settings can be dereferenced
    // even before load_configuration. The object behind it is constant; a change puts a new one in
    // its place.
    std::shared_ptr<const Settings> settings = std::make_shared<const Settings>();
};

// Guards configuration().
std::mutex& configuration_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Hands out a plain reference, so the caller must hold configuration_mutex for as long as it uses
// it, and copy out what it wants to keep.
Configuration& configuration() {
    static Configuration instance;
    return instance;
}

// Serialises rewrites of ENV_FILE, so two saves cannot interleave their read and write.
std::mutex& env_file_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The environment is only read, and only at start, so reading it needs no guard of its own.
std::optional<std::string> environment_variable(std::string_view key) {
    const char* value = std::getenv(std::string(key).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// True when this executable was built from a source tree and runs from its build folder.
bool running_from_source_tree() {
#if defined(VEXTORA_SOURCE_DIR) && defined(VEXTORA_BINARY_DIR)
    std::error_code error;
    // The link names the running executable on Linux. Where it cannot be read, the answer is false
    // and the installed layout applies.
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return false;
    return path_lies_within(executable.lexically_normal(), fs::path(VEXTORA_BINARY_DIR).lexically_normal()) &&
           fs::exists(fs::path(VEXTORA_SOURCE_DIR) / "frontend", error);
#else
    return false;
#endif
}

fs::path user_data_folder() {
    // An empty XDG_DATA_HOME counts as not set; otherwise the folder would become the relative
    // path "vextora".
    if (const auto xdg = environment_variable("XDG_DATA_HOME"); xdg && !xdg->empty()) {
        return fs::path(*xdg) / "vextora";
    }
    const auto home = environment_variable("HOME");
    return fs::path(home.value_or(".")) / ".local" / "share" / "vextora";
}

std::optional<fs::path> home_from_environment() {
    const auto home = environment_variable(VEXTORA_HOME);
    if (!home || home->empty()) return std::nullopt;
    // Made absolute at once, so a relative VEXTORA_HOME is tied to the working folder of the start
    // and a later change of folder does not move it.
    return fs::absolute(*home).lexically_normal();
}

// VEXTORA_HOME wins, then the source tree for a development build, then the user's own data
// folder. The settings file and relative data folders hang on this choice.
fs::path resolve_app_root(const std::optional<fs::path>& home) {
    if (home) return *home;
#ifdef VEXTORA_SOURCE_DIR
    if (running_from_source_tree()) return fs::path(VEXTORA_SOURCE_DIR);
#endif
    return user_data_folder();
}

// The settings file's entries, or none when there is no file. Throws when it cannot be read.
std::vector<dotenv::Entry> read_env_file(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(file, error)) return {};
    return dotenv::parse(read_file(file));
}

// Returns a pointer into the list of known settings, which the caller does not own, or null for a
// key that is no setting.
const Setting* known_setting(std::string_view key) {
    for (const Setting& setting : known_settings()) {
        if (setting.key == key) return &setting;
    }
    return nullptr;
}

// "BATCH_SIZE must be 1 or more, not 0 (line 4 of /home/ana/.env); 50 is used." The refused value
// is not taken, as the settings page would not have saved it.
std::string refusal(const std::string& problem, const std::string& where,
                    const std::string& in_use) {
    return "Setting refused: " + problem + " (" + where + "); " +
           (in_use.empty() ? std::string("the empty text") : in_use) + " is used.";
}

std::string file_line(const fs::path& file, size_t line) {
    return "line " + std::to_string(line) + " of " + file.string();
}

bool holds_line_boundary(std::string_view text) {
    // The loop has no step of its own: next_code_point moves i past the character it reads. Whole
    // code points are tested because Unicode has line separators beyond the ASCII ones.
    for (size_t i = 0; i < text.size();) {
        if (unicode::is_line_boundary(unicode::next_code_point(text, i))) return true;
    }
    return false;
}

}  // namespace

namespace config {

void load_configuration() {
    const std::optional<fs::path> home = home_from_environment();
    const fs::path root = resolve_app_root(home);
    const fs::path env_file = root / ".env";
    const std::vector<dotenv::Entry> file_entries = read_env_file(env_file);
    const auto file_entry = [&](std::string_view key) -> const dotenv::Entry* {
        for (const auto& entry : file_entries) {
            if (entry.key == key) return &entry;
        }
        return nullptr;
    };
    const auto from_file = [&](std::string_view key) -> std::optional<std::string> {
        if (const dotenv::Entry* entry = file_entry(key)) return entry->value;
        return std::nullopt;
    };

    // A variable set in the shell wins over the settings file at start.
    Settings settings;
    for (const Setting& setting : known_settings()) {
        const std::string default_value(setting.default_value);
        if (auto value = environment_variable(setting.key)) {
            // Recorded before the check, so a variable whose value is refused still counts as set
            // in the environment.
            settings.set_in_environment.emplace(setting.key);
            if (const std::string problem = setting_problem(setting, *value, setting.key);
                !problem.empty()) {
                settings.refused.push_back(
                    {std::string(setting.key), SettingOrigin::environment,
                     refusal(problem, "set in the environment", default_value)});
                // A refused variable does not fall back to the settings file: its line is not
                // looked at here and the default applies. A later reload_settings can still take
                // the file's value.
                continue;
            }
            settings.values.emplace(setting.key, std::move(*value));
            settings.origins.emplace(setting.key, SettingOrigin::environment);
        } else if (const dotenv::Entry* saved = file_entry(setting.key)) {
            if (const std::string problem = setting_problem(setting, saved->value, setting.key);
                !problem.empty()) {
                settings.refused.push_back(
                    {std::string(setting.key), SettingOrigin::settings_file,
                     refusal(problem, file_line(env_file, saved->line), default_value)});
                continue;
            }
            settings.values.emplace(setting.key, saved->value);
            settings.origins.emplace(setting.key, SettingOrigin::settings_file);
        }
    }
    // An empty variable still counts as set and hides the file's entry. With DATABASE_URL empty in
    // the shell and filled in the file, the empty text is chosen and then reset, so no database
    // URL is in force.
    const auto start_value = [&](std::string_view key) {
        auto value = environment_variable(key);
        return value ? value : from_file(key);
    };
    // A relative data folder counts from the app root, never from the working folder of the
    // moment: a start from another folder must not find other files there.
    std::optional<std::string> database_url = start_value(DATABASE_URL_KEY);
    if (database_url && database_url->empty()) database_url.reset();
    // Joining with an absolute path drops the root: under /opt/app, "files" gives /opt/app/files,
    // but "/srv/files" stays as it is.
    const fs::path data_dir =
        (root / start_value(DATA_DIR_KEY).value_or(std::string(DATA_DIR_DEFAULT))).lexically_normal();
    {
        std::lock_guard lock(configuration_mutex());
        // The values are matched to the fields by position, so their order here must follow the
        // order in Configuration.
        configuration() = Configuration{root,
                                        env_file,
                                        data_dir,
                                        data_dir / "activity.log",
                                        home,
                                        start_value(DEFAULT_ADMIN_PASSWORD),
                                        database_url,
                                        std::make_shared<const Settings>(std::move(settings))};
    }
    std::error_code error;
    // A folder that already exists is no error. The configuration is already published at this
    // point, so the paths can be read even when this throws.
    fs::create_directories(data_dir, error);
    if (error) {
        throw std::runtime_error("Cannot create the data directory " + data_dir.string() + ": " +
                                 error.message());
    }
}

std::shared_ptr<const Settings> current_settings() {
    std::lock_guard lock(configuration_mutex());
    return configuration().settings;
}

// Starts from the settings in force, so a key that is no longer in the file keeps its last value,
// and a missing or empty file changes nothing.
std::shared_ptr<const Settings> reload_settings() {
    // Must come before the lock below: ENV_FILE takes the same mutex, which is not recursive.
    // Reading the file first also keeps disk work outside the lock.
    const fs::path file = ENV_FILE();
    const std::vector<dotenv::Entry> entries = read_env_file(file);
    std::lock_guard lock(configuration_mutex());
    if (entries.empty()) return configuration().settings;
    Settings settings = *configuration().settings;
    // What this reading of the file refuses; a line put right since is no longer named.
    std::erase_if(settings.refused, [](const Settings::Refused& refused) {
        return refused.origin == SettingOrigin::settings_file;
    });
    for (const auto& entry : entries) {
        const Setting* setting = known_setting(entry.key);
        if (setting == nullptr) continue;
        if (const std::string problem = setting_problem(*setting, entry.value, setting->key);
            !problem.empty()) {
            // Names the value still in force, which may come from an earlier load and need not be
            // the default.
            settings.refused.push_back(
                {entry.key, SettingOrigin::settings_file,
                 refusal(problem, file_line(file, entry.line), settings.text(*setting))});
            continue;
        }
        // The file's value replaces one the environment had refused.
        std::erase_if(settings.refused, [&entry](const Settings::Refused& refused) {
            return refused.key == entry.key;
        });
        // Overwrites a value taken from the environment too: the shell wins only at start, the
        // file from the first reload on.
        settings.values.insert_or_assign(entry.key, entry.value);
        settings.origins.insert_or_assign(entry.key, SettingOrigin::settings_file);
    }
    configuration().settings = std::make_shared<const Settings>(std::move(settings));
    return configuration().settings;
}

// Changes the running settings only, without checking the value or writing the file. The origin is
// set to the settings file, so the caller has to save the value there as well.
void remember_setting(const Setting& setting, std::string value) {
    std::lock_guard lock(configuration_mutex());
    Settings settings = configuration().settings->with(setting, std::move(value));
    settings.origins.insert_or_assign(std::string(setting.key), SettingOrigin::settings_file);
    configuration().settings = std::make_shared<const Settings>(std::move(settings));
}

// Fixed at start; a reload does not change it. Unlike the database URL, an empty text is passed on
// as a value.
std::optional<std::string> default_admin_password() {
    std::lock_guard lock(configuration_mutex());
    return configuration().default_admin_password;
}

std::optional<std::string> database_url() {
    std::lock_guard lock(configuration_mutex());
    return configuration().database_url;
}

}  // namespace config

fs::path app_root() {
    std::lock_guard lock(configuration_mutex());
    return configuration().app_root;
}

fs::path ENV_FILE() {
    std::lock_guard lock(configuration_mutex());
    return configuration().env_file;
}

fs::path DATA_DIR() {
    std::lock_guard lock(configuration_mutex());
    return configuration().data_dir;
}

fs::path LOG_FILE() {
    std::lock_guard lock(configuration_mutex());
    return configuration().log_file;
}

// Lies under the app root whatever DATA_DIR() says.
fs::path DB_FILE() { return app_root() / "data" / "data.db"; }

// Resolves like app_root() except at the end: without VEXTORA_HOME or a source tree, it gives the
// install data folder, or the working folder when none was built in, not the user's data folder.
std::string get_base_path() {
    std::optional<fs::path> home;
    {
        // The lock covers only the copy, since the source tree check below reads the file system.
        std::lock_guard lock(configuration_mutex());
        home = configuration().home;
    }
    if (home) return home->string();
#ifdef VEXTORA_SOURCE_DIR
    if (running_from_source_tree()) return fs::path(VEXTORA_SOURCE_DIR).string();
#endif
#ifdef VEXTORA_INSTALL_DATADIR
    return fs::path(VEXTORA_INSTALL_DATADIR).string();
#else
    return fs::current_path().string();
#endif
}

void _set_env_value(std::string_view key, std::string_view value) {
    // A line break would split the entry, and the rest of the value would be read back as a line
    // of its own.
    if (holds_line_boundary(key) || holds_line_boundary(value)) {
        throw std::invalid_argument("A setting cannot hold a line break");
    }
    const fs::path file = ENV_FILE();
    std::lock_guard lock(env_file_mutex());
    if (file.has_parent_path()) fs::create_directories(file.parent_path());

    std::string content;
    std::error_code error;
    if (fs::exists(file, error)) {
        content = read_file(file);
        if (const auto offset = unicode::find_invalid_utf8(content)) {
            // Thrown before anything is written, so a file in another encoding stays as it was.
            throw std::runtime_error(file.string() + " is not valid UTF-8 (byte offset " +
                                     std::to_string(*offset) + ")");
        }
    }
    // The reader skips a byte-order mark at the start; so does the writer, or the first key's
    // line would not be found and a second one added.
    if (content.starts_with(dotenv::kByteOrderMark)) content.erase(0, dotenv::kByteOrderMark.size());
    const std::string new_line = dotenv::format_line(key, value);
    std::string rewritten;
    bool replaced = false;
    // With lines for A, B and C, saving B copies A, puts the new line in B's place and copies C,
    // so comments and order survive. Each line gets LINE_END again, as the loop appends it to what
    // split_lines returns.
    for (const std::string_view line : unicode::split_lines(content)) {
        if (!replaced && dotenv::line_sets_key(line, key)) {
            rewritten += new_line;
            replaced = true;
        } else {
            rewritten += line;
        }
        rewritten += LINE_END;
    }
    // Reached when the key has no line yet, also for a new or empty file: the entry goes at the
    // end.
    if (!replaced) {
        rewritten += new_line;
        rewritten += LINE_END;
    }
    // Only the owner may read or write the file, as it can hold the admin password and the
    // database URL.
    write_file_atomically(file, rewritten, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace vextora
