/*
 * Looks settings up by key, falling back to their built-in defaults, and turns their text into
 * numbers or lists. The typed getters read through text and then parse, so a malformed value
 * throws std::invalid_argument when it is read, not when it is set. setting_problem uses the same
 * parsers to check a value beforehand and adds the range checks, which the getters do not make.
 */
#include "core/settings.h"

#include <charconv>
#include <stdexcept>
#include <system_error>

#include "platform/unicode.h"

namespace vextora {

std::string Settings::text(const Setting& setting) const {
    const auto found = values.find(setting.key);
    return found != values.end() ? found->second : std::string(setting.default_value);
}

SettingOrigin Settings::origin(const Setting& setting) const {
    const auto found = origins.find(setting.key);
    return found != origins.end() ? found->second : SettingOrigin::built_in_default;
}

long long Settings::whole_number(const Setting& setting) const {
    return parse_whole_number(text(setting), setting.key);
}

double Settings::decimal_number(const Setting& setting) const {
    return parse_decimal_number(text(setting), setting.key);
}

std::vector<std::string> Settings::list(const Setting& setting) const { return split_list(text(setting)); }

// Works on a copy, so this object and those reading it are unaffected; an existing value for the
// key is replaced.
Settings Settings::with(const Setting& setting, std::string value) const {
    Settings changed = *this;
    changed.values.insert_or_assign(std::string(setting.key), std::move(value));
    return changed;
}

// The list is built on the first call and shared by later ones, so the returned reference stays
// valid.
const std::vector<Setting>& known_settings() {
    static const std::vector<Setting> kSettings = {
        GEMINI_API_KEY,  GEMINI_API_BASE_URL, BATCH_SIZE,      DUPLICATE_SIMILARITY_THRESHOLD, MIN_FEEDBACK_LENGTH,
        IGNORED_PHRASES, LANGUAGE_WHITELIST,  ANALYSIS_ENGINE, OPENAI_BASE_URL,                OPENAI_MODEL,
        OPENAI_API_KEY,  FEEDBACK_COLUMNS,    REDACT_PERSONAL_DATA,
        MAX_PARALLEL_REQUESTS, REQUESTS_PER_MINUTE, BATCH_JOB_MIN_FILE_MB, ANALYSIS_MODE,
    };
    return kSettings;
}

namespace {

// The value as written, without the blanks around it, for messages: "0.001", "-5".
std::string as_written(std::string_view value) {
    return std::string(unicode::trim(value));
}

}  // namespace

// Returns the message to show, or an empty string when the value is acceptable. An empty value
// passes for every setting, and so does any value of a setting without a rule here. The name is
// used in the messages only; the rule is found by the setting's key.
std::string setting_problem(const Setting& setting, std::string_view value, std::string_view name) {
    if (value.empty()) return "";
    struct Rule {
        const Setting* setting;
        bool whole;
        double lowest;
        double highest;  // above lowest, or no upper bound
    };
    static const Rule kRules[] = {
        {&BATCH_SIZE, true, 1, 0},
        {&MIN_FEEDBACK_LENGTH, true, 0, 0},
        {&MAX_PARALLEL_REQUESTS, true, 1, 0},
        {&DUPLICATE_SIMILARITY_THRESHOLD, false, 0, 100},
        {&REQUESTS_PER_MINUTE, true, 1, 0},
        {&BATCH_JOB_MIN_FILE_MB, false, 0, 0},
    };
    if (setting.key == ANALYSIS_MODE.key) {
        if (value == "batches" || value == "topics") return "";
        return std::string(name) + " must be batches or topics, not '" + std::string(value) + "'";
    }
    if (setting.key == REDACT_PERSONAL_DATA.key) {
        if (value == "true" || value == "false") return "";
        return std::string(name) + " must be true or false, not '" + std::string(value) + "'";
    }
    for (const Rule& rule : kRules) {
        if (rule.setting->key != setting.key) continue;
        double number = 0;
        // The parsers' own message already carries the name, so it is returned as it stands.
        try {
            number = rule.whole ? static_cast<double>(parse_whole_number(value, name))
                                : parse_decimal_number(value, name);
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        // A highest value that is not above the lowest means no upper bound: {1, 0} accepts 1 and
        // everything over it, while {0, 100} accepts both ends and what lies between.
        const bool bounded = rule.highest > rule.lowest;
        if (number >= rule.lowest && (!bounded || number <= rule.highest)) return "";
        // "1 or more" for whole numbers, "0.0 or more" for decimals, "from 0 to 100" for a share.
        const auto text = [&rule, bounded](double bound) {
            const std::string whole = std::to_string(static_cast<long long>(bound));
            return rule.whole || bounded ? whole : whole + ".0";
        };
        // A whole-number rule with lowest 1 answers the value "0" with "must be 1 or more, not 0";
        // the share answers "120" with "must be from 0 to 100, not 120".
        return std::string(name) + " must be " +
               (bounded ? "from " + text(rule.lowest) + " to " + text(rule.highest)
                        : text(rule.lowest) + " or more") +
               ", not " + as_written(value);
    }
    return "";
}

// Accepts blanks around the number and one sign before it, and throws std::invalid_argument for
// anything else, an empty text included.
long long parse_whole_number(std::string_view text, std::string_view key) {
    std::string_view digits = unicode::trim(text);
    const bool negative = !digits.empty() && digits.front() == '-';
    // The sign is taken off by hand because std::from_chars refuses a leading plus. Only one is
    // removed, so "+-5" fails the digit check.
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    long long value = 0;
    const bool all_digits =
        !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too large for long long is reported through error and refused, not wrapped. The
    // digits are read without their sign, so negating the value below cannot overflow.
    if (!all_digits || error != std::errc{} || end != digits.data() + digits.size()) {
        throw std::invalid_argument(std::string(key) + " must be a whole number, not '" +
                                    std::string(text) + "'");
    }
    return negative ? -value : value;
}

// Checks the form by hand before converting, because std::from_chars alone would also take "inf"
// and "nan", which no range check could handle sensibly. "-1.5e3" passes with two mantissa digits
// and one exponent digit and gives -1500.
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
    // Counting the digits on both sides together lets "5." and ".5" through and refuses a lone
    // ".".
    bool well_formed = mantissa_digits > 0;
    if (well_formed && i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        size_t k = i + 1;
        if (k < number.size() && (number[k] == '+' || number[k] == '-')) ++k;
        const size_t exponent_end = digits_from(k);
        // An "e" must be followed by at least one digit, so "1e" and "1e+" are refused.
        well_formed = exponent_end > k;
        i = exponent_end;
    }
    well_formed = well_formed && i == number.size();
    double value = 0.0;
    if (well_formed) {
        // std::from_chars takes a leading minus but no plus. The text is not empty here, as a
        // well-formed number has a digit.
        const std::string_view unsigned_part = number.front() == '+' ? number.substr(1) : number;
        const auto [end, error] = std::from_chars(
            unsigned_part.data(), unsigned_part.data() + unsigned_part.size(), value);
        // A well-formed number can still be too large for a double, such as "1e999"; the error
        // code catches it.
        well_formed = error == std::errc{} && end == unsigned_part.data() + unsigned_part.size();
    }
    if (!well_formed) {
        throw std::invalid_argument(std::string(key) + " must be a number, not '" + std::string(text) +
                                    "'");
    }
    return value;
}

// Entries keep their blanks and may be empty: "a, b," gives "a", " b" and "", and an empty text
// gives one empty entry, not an empty list.
std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> entries;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // After the last comma the length is npos minus start, which substr cuts to the rest of
        // the text.
        entries.emplace_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return entries;
}

}  // namespace vextora
