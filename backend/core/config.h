// Configuration: the settings with their defaults, the paths fixed at start, and the .env
// settings file with its reload and writer.
// Every read and change of the process environment made here holds one mutex, so overlapping
// bridge calls see each variable whole; the paths are copied out under the same guard.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vextora {

// A setting: an environment variable and the text its reader falls back to when the variable
// is absent. A variable that is present but empty yields the empty text, not the default.
struct Setting {
    std::string_view key;
    std::string_view default_value;
};

inline constexpr Setting GEMINI_API_KEY{"GEMINI_API_KEY", ""};
inline constexpr Setting GEMINI_API_BASE_URL{"GEMINI_API_BASE_URL",
                                             "https://generativelanguage.googleapis.com"};
inline constexpr Setting DATA_DIR_SETTING{"DATA_DIR", "data"};
inline constexpr Setting BATCH_SIZE{"BATCH_SIZE", "50"};
inline constexpr Setting DUPLICATE_SIMILARITY_THRESHOLD{"DUPLICATE_SIMILARITY_THRESHOLD", "90.0"};
inline constexpr Setting MIN_FEEDBACK_LENGTH{"MIN_FEEDBACK_LENGTH", "3"};
inline constexpr Setting IGNORED_PHRASES{"IGNORED_PHRASES", "ok,good,fine,nice,yes,no,n/a,-,none"};
inline constexpr Setting LANGUAGE_WHITELIST{"LANGUAGE_WHITELIST", "en"};
// No built-in value: while it is absent or empty no first account is created.
inline constexpr std::string_view DEFAULT_ADMIN_PASSWORD = "DEFAULT_ADMIN_PASSWORD";
// Points the program at a folder of its own (app root and asset root); read at start only.
inline constexpr std::string_view VEXTORA_HOME = "VEXTORA_HOME";

namespace config {

// Start: loads the app root's .env without overriding variables already set, fixes ENV_FILE,
// DATA_DIR and LOG_FILE, and creates DATA_DIR. Throws when DATA_DIR cannot be created.
// The program calls it once; tests call it again after pointing VEXTORA_HOME elsewhere.
void load_configuration();

// Loads ENV_FILE into the environment, replacing the values of the keys it holds. A missing
// file changes nothing. Throws when the file exists but cannot be read.
void reload_env_file();

}  // namespace config

// Paths fixed by load_configuration.
std::filesystem::path app_root();
std::filesystem::path ENV_FILE();
std::filesystem::path DATA_DIR();
std::filesystem::path LOG_FILE();
// Always app root / data / data.db, wherever DATA_DIR points.
std::filesystem::path DB_FILE();

// The asset root (frontend/, logo.png, logo.ico) as an absolute path, worked out at every call.
std::string get_base_path();

// The environment, guarded.
std::optional<std::string> get_env(std::string_view key);
void set_env(std::string_view key, std::string_view value);

// A setting's current text, or its default when the variable is absent.
std::string read_setting(const Setting& setting);

// Setting forms. Each throws std::invalid_argument naming the setting when the text does not
// have the form.
// Whole number: decimal digits with an optional sign; white space around is ignored.
long long parse_whole_number(std::string_view text, std::string_view key);
// Decimal number: integer, fraction or exponent form; white space around is ignored.
double parse_decimal_number(std::string_view text, std::string_view key);
// List: the text cut at every comma; entries are not trimmed and empty entries stay.
std::vector<std::string> split_list(std::string_view text);

long long read_whole_number(const Setting& setting);
double read_decimal_number(const Setting& setting);

// Sets the line of `key` in ENV_FILE to key="value" (quotes in the value written as \"):
// the first line that sets the key is replaced, otherwise the line is appended; every other
// line stays. The file is written anew through a temporary file and a rename, readable by
// its owner only. Does not change the environment. Throws on every failure, and for a key
// or value holding a line break, which would split the setting into lines of its own.
void _set_env_value(std::string_view key, std::string_view value);

// The desktop program, which `vextora serve` starts from the folder of the running program,
// and the argument that tells it the database has been set up already.
inline constexpr std::string_view DESKTOP_PROGRAM = "vextora-desktop";
inline constexpr std::string_view DATABASE_READY_ARGUMENT = "--database-ready";

// The system's line ending for text files.
#ifdef _WIN32
inline constexpr std::string_view LINE_END = "\r\n";
#else
inline constexpr std::string_view LINE_END = "\n";
#endif

}  // namespace vextora
