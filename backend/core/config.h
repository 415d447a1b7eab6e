// Configuration: the paths fixed at start, the settings snapshot with its reloads from the
// settings file, and the settings file's writer. The process environment is read once, at start,
// and never written. The paths and the current snapshot are guarded by one mutex, rewrites of the
// settings file by another: everything here is safe to call from several threads.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings.h"

namespace vextora {

// Read at start only, from the environment or the settings file.
inline constexpr std::string_view DATA_DIR_KEY = "DATA_DIR";
inline constexpr std::string_view DATA_DIR_DEFAULT = "data";
// No built-in value: while it is absent or empty no first account is created.
inline constexpr std::string_view DEFAULT_ADMIN_PASSWORD = "DEFAULT_ADMIN_PASSWORD";
// Where the tables live instead of the SQLite file: a PostgreSQL URI (postgresql://...).
inline constexpr std::string_view DATABASE_URL_KEY = "DATABASE_URL";
// Points the program at a folder of its own (app root and asset root).
inline constexpr std::string_view VEXTORA_HOME = "VEXTORA_HOME";

namespace config {

// Start: reads the settings from the environment, and from the app root's .env for those the
// environment does not set; fixes ENV_FILE, DATA_DIR and LOG_FILE; creates DATA_DIR. Throws when
// DATA_DIR cannot be created or .env cannot be read. The program calls it once; tests call it
// again, as a new start, after changing the environment.
void load_configuration();

// The settings as they stand: the start's, changed by the reloads since.
std::shared_ptr<const Settings> current_settings();

// Reads ENV_FILE again: every setting it holds replaces the value in use; the others keep theirs
// (a variable set in the shell wins only until the first reload). A missing file changes
// nothing. Returns the new snapshot. Throws when the file exists but cannot be read.
std::shared_ptr<const Settings> reload_settings();

// Takes a value the settings page has just written to ENV_FILE into the current settings at once.
void remember_setting(const Setting& setting, std::string value);

// DEFAULT_ADMIN_PASSWORD as it stood at start, absent or empty when none is configured.
std::optional<std::string> default_admin_password();

// DATABASE_URL as it stood at start (environment, else the settings file): a PostgreSQL
// connection URI that puts every table there instead of the SQLite file. Absent when unset or
// empty. It may hold a password: never printed, logged or shown.
std::optional<std::string> database_url();

}  // namespace config

// Paths fixed by load_configuration, all absolute: a relative DATA_DIR setting counts from the
// app root.
std::filesystem::path app_root();
std::filesystem::path ENV_FILE();
std::filesystem::path DATA_DIR();
std::filesystem::path LOG_FILE();
// Always app root / data / data.db, wherever DATA_DIR points.
std::filesystem::path DB_FILE();

// The asset root (frontend/, logo.png, logo.ico) as an absolute path, worked out at every call.
std::string get_base_path();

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
// The team server's program, which `vextora server` starts the same way.
inline constexpr std::string_view SERVER_PROGRAM = "vextora-server";

// The system's line ending for text files.
#ifdef _WIN32
inline constexpr std::string_view LINE_END = "\r\n";
#else
inline constexpr std::string_view LINE_END = "\n";
#endif

}  // namespace vextora
