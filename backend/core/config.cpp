#include "core/config.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "platform/dotenv.h"
#include "platform/file_io.h"
#include "platform/unicode.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

struct Paths {
    fs::path app_root;
    fs::path env_file;
    fs::path data_dir;
    fs::path log_file;
};

// Guards the process environment and the paths below: every getenv/setenv of the program
// goes through it.
std::mutex& environment_mutex() {
    static std::mutex mutex;
    return mutex;
}

Paths& fixed_paths() {
    static Paths paths;
    return paths;
}

// Serialises rewrites of ENV_FILE, so two saves cannot interleave their read and write.
std::mutex& env_file_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::string> get_env_locked(std::string_view key) {
    const char* value = std::getenv(std::string(key).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool path_is_within(const fs::path& path, const fs::path& folder) {
    auto inner = path.begin();
    for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
        if (outer->empty()) continue;  // trailing separator
        if (inner == path.end() || *inner != *outer) return false;
    }
    return true;
}

// True when this executable was built from a source tree and runs from its build folder.
bool running_from_source_tree() {
#if defined(VEXTORA_SOURCE_DIR) && defined(VEXTORA_BINARY_DIR)
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return false;
    return path_is_within(executable.lexically_normal(), fs::path(VEXTORA_BINARY_DIR).lexically_normal()) &&
           fs::exists(fs::path(VEXTORA_SOURCE_DIR) / "frontend", error);
#else
    return false;
#endif
}

fs::path user_data_folder() {
    std::lock_guard lock(environment_mutex());
    if (const auto xdg = get_env_locked("XDG_DATA_HOME"); xdg && !xdg->empty()) {
        return fs::path(*xdg) / "vextora";
    }
    const auto home = get_env_locked("HOME");
    return fs::path(home.value_or(".")) / ".local" / "share" / "vextora";
}

std::optional<fs::path> home_override() {
    const auto home = get_env(VEXTORA_HOME);
    if (!home || home->empty()) return std::nullopt;
    return fs::absolute(*home).lexically_normal();
}

fs::path resolve_app_root() {
    if (const auto home = home_override()) return *home;
#ifdef VEXTORA_SOURCE_DIR
    if (running_from_source_tree()) return fs::path(VEXTORA_SOURCE_DIR);
#endif
    return user_data_folder();
}

void load_env_file(const fs::path& file, bool override_existing) {
    std::error_code error;
    if (!fs::exists(file, error)) return;
    const std::string content = read_file(file);
    const auto entries = dotenv::parse(content);
    std::lock_guard lock(environment_mutex());
    for (const auto& entry : entries) {
        ::setenv(entry.key.c_str(), entry.value.c_str(), override_existing ? 1 : 0);
    }
}

bool holds_line_boundary(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (unicode::is_line_boundary(unicode::next_code_point(text, i))) return true;
    }
    return false;
}

}  // namespace

namespace config {

void load_configuration() {
    const fs::path root = resolve_app_root();
    const fs::path env_file = root / ".env";
    load_env_file(env_file, /*override_existing=*/false);
    const fs::path data_dir = read_setting(DATA_DIR_SETTING);
    {
        std::lock_guard lock(environment_mutex());
        fixed_paths() = Paths{root, env_file, data_dir, data_dir / "activity.log"};
    }
    std::error_code error;
    fs::create_directories(data_dir, error);
    if (error) {
        throw std::runtime_error("Cannot create the data directory " + data_dir.string() + ": " +
                                 error.message());
    }
}

void reload_env_file() { load_env_file(ENV_FILE(), /*override_existing=*/true); }

}  // namespace config

fs::path app_root() {
    std::lock_guard lock(environment_mutex());
    return fixed_paths().app_root;
}

fs::path ENV_FILE() {
    std::lock_guard lock(environment_mutex());
    return fixed_paths().env_file;
}

fs::path DATA_DIR() {
    std::lock_guard lock(environment_mutex());
    return fixed_paths().data_dir;
}

fs::path LOG_FILE() {
    std::lock_guard lock(environment_mutex());
    return fixed_paths().log_file;
}

fs::path DB_FILE() { return app_root() / "data" / "data.db"; }

std::string get_base_path() {
    if (const auto home = home_override()) return home->string();
#ifdef VEXTORA_SOURCE_DIR
    if (running_from_source_tree()) return fs::path(VEXTORA_SOURCE_DIR).string();
#endif
#ifdef VEXTORA_INSTALL_DATADIR
    return fs::path(VEXTORA_INSTALL_DATADIR).string();
#else
    return fs::current_path().string();
#endif
}

std::optional<std::string> get_env(std::string_view key) {
    std::lock_guard lock(environment_mutex());
    return get_env_locked(key);
}

void set_env(std::string_view key, std::string_view value) {
    std::lock_guard lock(environment_mutex());
    ::setenv(std::string(key).c_str(), std::string(value).c_str(), 1);
}

std::string read_setting(const Setting& setting) {
    return get_env(setting.key).value_or(std::string(setting.default_value));
}

long long parse_whole_number(std::string_view text, std::string_view key) {
    std::string_view digits = unicode::trim(text);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    long long value = 0;
    const bool all_digits =
        !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (!all_digits || error != std::errc{} || end != digits.data() + digits.size()) {
        throw std::invalid_argument(std::string(key) + " must be a whole number, not '" +
                                    std::string(text) + "'");
    }
    return negative ? -value : value;
}

double parse_decimal_number(std::string_view text, std::string_view key) {
    const std::string_view number = unicode::trim(text);
    // [+-] digits [. digits] [e [+-] digits], with digits on at least one side of the point.
    size_t i = 0;
    const auto digits_from = [&](size_t start) {
        size_t k = start;
        while (k < number.size() && number[k] >= '0' && number[k] <= '9') ++k;
        return k;
    };
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
    const size_t integer_end = digits_from(i);
    size_t mantissa_digits = integer_end - i;
    i = integer_end;
    if (i < number.size() && number[i] == '.') {
        const size_t fraction_end = digits_from(i + 1);
        mantissa_digits += fraction_end - (i + 1);
        i = fraction_end;
    }
    bool well_formed = mantissa_digits > 0;
    if (well_formed && i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        size_t k = i + 1;
        if (k < number.size() && (number[k] == '+' || number[k] == '-')) ++k;
        const size_t exponent_end = digits_from(k);
        well_formed = exponent_end > k;
        i = exponent_end;
    }
    well_formed = well_formed && i == number.size();
    double value = 0.0;
    if (well_formed) {
        const std::string_view unsigned_part = number.front() == '+' ? number.substr(1) : number;
        const auto [end, error] = std::from_chars(
            unsigned_part.data(), unsigned_part.data() + unsigned_part.size(), value);
        well_formed = error == std::errc{} && end == unsigned_part.data() + unsigned_part.size();
    }
    if (!well_formed) {
        throw std::invalid_argument(std::string(key) + " must be a number, not '" + std::string(text) +
                                    "'");
    }
    return value;
}

std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> entries;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        entries.emplace_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return entries;
}

long long read_whole_number(const Setting& setting) {
    return parse_whole_number(read_setting(setting), setting.key);
}

double read_decimal_number(const Setting& setting) {
    return parse_decimal_number(read_setting(setting), setting.key);
}

void _set_env_value(std::string_view key, std::string_view value) {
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
            throw std::runtime_error(file.string() + " is not valid UTF-8 (byte offset " +
                                     std::to_string(*offset) + ")");
        }
    }
    const std::string new_line = dotenv::format_line(key, value);
    std::string rewritten;
    bool replaced = false;
    for (const std::string_view line : unicode::split_lines(content)) {
        if (!replaced && dotenv::line_sets_key(line, key)) {
            rewritten += new_line;
            replaced = true;
        } else {
            rewritten += line;
        }
        rewritten += LINE_END;
    }
    if (!replaced) {
        rewritten += new_line;
        rewritten += LINE_END;
    }
    write_file_atomically(file, rewritten, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace vextora
