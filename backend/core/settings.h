// The settings that steer an analysis, as one immutable snapshot. A snapshot is built at start
// and again at every reload of the settings file; whoever needs settings is handed one
// (std::shared_ptr<const Settings>) and keeps it for the work it does, so a run sees one
// consistent set however the file changes meanwhile. Snapshots are plain values: safe to read
// from any number of threads.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vextora {

// A setting: its key (the environment variable and the settings-file key) and the text it takes
// when neither the environment nor the settings file gives it. A variable that is present but
// empty yields the empty text, not the default.
struct Setting {
    std::string_view key;
    std::string_view default_value;
};

inline constexpr Setting GEMINI_API_KEY{"GEMINI_API_KEY", ""};
inline constexpr Setting GEMINI_API_BASE_URL{"GEMINI_API_BASE_URL", "https://generativelanguage.googleapis.com"};
inline constexpr Setting BATCH_SIZE{"BATCH_SIZE", "50"};
inline constexpr Setting DUPLICATE_SIMILARITY_THRESHOLD{"DUPLICATE_SIMILARITY_THRESHOLD", "90.0"};
inline constexpr Setting MIN_FEEDBACK_LENGTH{"MIN_FEEDBACK_LENGTH", "3"};
inline constexpr Setting IGNORED_PHRASES{"IGNORED_PHRASES", "ok,good,fine,nice,yes,no,n/a,-,none"};
inline constexpr Setting LANGUAGE_WHITELIST{"LANGUAGE_WHITELIST", "en"};
// Which columns hold the feedback text when nobody chose them for a file: empty (every column, as
// files were always read), "auto" (detected) or comma-separated column names.
inline constexpr Setting FEEDBACK_COLUMNS{"FEEDBACK_COLUMNS", ""};
// Whether e-mail addresses, phone numbers, card numbers, IBANs, IP and web addresses are replaced
// before a text goes to a model outside this computer: "true" or "false".
inline constexpr Setting REDACT_PERSONAL_DATA{"REDACT_PERSONAL_DATA", "true"};
// Which engine analyses the texts: "auto" (Gemini when a key is set, the local engine otherwise),
// "gemini", "local" or "openai".
inline constexpr Setting ANALYSIS_ENGINE{"ANALYSIS_ENGINE", "auto"};
// What a model engine reads: "batches" (every distinct text, in batches of BATCH_SIZE) or
// "topics" (the built-in engine groups the texts; the model reads a sample of each topic, names,
// judges and may split it).
inline constexpr Setting ANALYSIS_MODE{"ANALYSIS_MODE", "batches"};
// An OpenAI-compatible model server (Ollama, llama.cpp, vLLM, a gateway): its address up to and
// including the version ("http://localhost:11434/v1"), the model, and an optional key.
inline constexpr Setting OPENAI_BASE_URL{"OPENAI_BASE_URL", ""};
inline constexpr Setting OPENAI_MODEL{"OPENAI_MODEL", ""};
inline constexpr Setting OPENAI_API_KEY{"OPENAI_API_KEY", ""};
// How many batches may be with the model at once (1: one after another, with a pause after each),
// and how many requests may start in a minute, counted across every analysis of the process.
inline constexpr Setting MAX_PARALLEL_REQUESTS{"MAX_PARALLEL_REQUESTS", "1"};
inline constexpr Setting REQUESTS_PER_MINUTE{"REQUESTS_PER_MINUTE", "30"};
// Files larger than this many megabytes are offered as a Gemini batch job in the window.
inline constexpr Setting BATCH_JOB_MIN_FILE_MB{"BATCH_JOB_MIN_FILE_MB", "20"};

// Where a setting's value came from.
enum class SettingOrigin { built_in_default, environment, settings_file };

struct Settings {
    // Every setting's text, by key; a key absent here takes its default.
    std::map<std::string, std::string, std::less<>> values;
    std::map<std::string, SettingOrigin, std::less<>> origins;
    // The keys the environment set at start, including those the settings file has replaced since.
    std::set<std::string, std::less<>> set_in_environment;
    // Values of the environment or the settings file that setting_problem refused; the refused
    // value is not taken.
    struct Refused {
        std::string key;
        SettingOrigin origin = SettingOrigin::settings_file;
        std::string sentence;  // where it stands, why it was refused, and the value used instead
    };
    std::vector<Refused> refused;

    // The setting's text, or its default.
    std::string text(const Setting& setting) const;
    SettingOrigin origin(const Setting& setting) const;

    // The forms the stages read. Each throws std::invalid_argument naming the setting when its
    // text does not have the form, so that a bad value fails the work that needs it.
    long long whole_number(const Setting& setting) const;
    double decimal_number(const Setting& setting) const;
    std::vector<std::string> list(const Setting& setting) const;

    // A snapshot with one setting changed: for tests and for callers that override a setting for
    // one piece of work.
    Settings with(const Setting& setting, std::string value) const;
};

// Every setting the program knows, in the order the settings file and the pages show them.
const std::vector<Setting>& known_settings();

// The one check of a value, for the settings page, the settings file and the environment
// alike: "" when the value may be used, else why not, as a sentence about `name` ("batch_size
// must be 1 or more, not 0"). The numbers have their form and a range: a batch size or a rate
// of 0 would stop a run for good, a similarity outside 0 to 100 would merge every text or none.
// The empty text passes: the page saves nothing for it, and in the file or the environment it
// stays the empty text that fails the work that needs it.
std::string setting_problem(const Setting& setting, std::string_view value, std::string_view name);

// The setting forms.
// Whole number: decimal digits with an optional sign; white space around is ignored.
long long parse_whole_number(std::string_view text, std::string_view key);
// Decimal number: integer, fraction or exponent form; white space around is ignored.
double parse_decimal_number(std::string_view text, std::string_view key);
// List: the text cut at every comma; entries are not trimmed and empty entries stay.
std::vector<std::string> split_list(std::string_view text);

}  // namespace vextora
