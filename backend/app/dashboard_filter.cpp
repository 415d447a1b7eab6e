/*
 * Turns the page's loosely typed parameter map into a DashboardFilter and tests single mentions
 * against it. The member readers give nullopt for an absent or null member and throw
 * std::invalid_argument naming the member when its kind or form is wrong, so a caller gets a
 * well-formed filter or an exception. The search words are lower-cased once, while reading, and
 * the matching relies on that, since it lowers the text and not the words. A mention is tested by
 * its row's facts before its text, so one refused by date, rating or source is never searched.
 */
#include "app/dashboard_filter.h"

#include <algorithm>
#include <stdexcept>

#include "platform/unicode.h"

namespace vextora {
namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the lower-cased query occurs in the text, ignoring case. Most feedback is ASCII: that
// is compared in place, which keeps a search over 100,000 texts to a few milliseconds.
bool contains(std::string_view text, std::string_view lower_query) {
    // The query's characters are compared as they stand: an upper-case letter left in the query
    // would match nothing here.
    if (is_ascii(text)) {
        return std::search(text.begin(), text.end(), lower_query.begin(), lower_query.end(),
                           [](char a, char b) { return ascii_lower(a) == b; }) != text.end();
    }
    return unicode::to_lower(text).find(lower_query) != std::string::npos;
}

// Keeps an empty string as a value. The file id and the status are read this way, so the code
// using them tests for empty text itself.
std::optional<std::string> text_member(const Json& params, const char* key) {
    const auto found = params.find(key);
    if (found == params.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) {
        throw std::invalid_argument(std::string(key) + " must be text, not " +
                                    std::string(found->type_name()));
    }
    return found->get<std::string>();
}

// Empty text means the member is not set: the page's empty inputs send it.
std::optional<std::string> set_text_member(const Json& params, const char* key) {
    std::optional<std::string> value = text_member(params, key);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// A number written as text, such as "4", is refused and not converted.
std::optional<double> number_member(const Json& params, const char* key) {
    const auto found = params.find(key);
    if (found == params.end() || found->is_null() ||
        (found->is_string() && found->get_ref<const std::string&>().empty())) {
        return std::nullopt;
    }
    if (!found->is_number()) {
        throw std::invalid_argument(std::string(key) + " must be a number, not " +
                                    std::string(found->type_name()));
    }
    return found->get<double>();
}

// Text that parse_day can't read throws, so a mistyped date can't silently widen the view to all
// days.
std::optional<std::int64_t> day_member(const Json& params, const char* key) {
    const std::optional<std::string> text = set_text_member(params, key);
    if (!text) return std::nullopt;
    const std::optional<std::int64_t> day = parse_day(*text);
    if (!day)
        throw std::invalid_argument(std::string(key) + " must be a date written YYYY-MM-DD, not '" +
                                    *text + "'");
    return day;
}

}  // namespace

std::string search_form(std::string_view text) {
    if (!is_ascii(text)) return unicode::to_lower(text);
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
    return lower;
}

bool DashboardFilter::passes(const RowFacts* facts, const std::string* text) const {
    // With either bound set, a row without a date is refused, since nothing shows that it lies in
    // the range. Whole days are compared, so a mention at any hour of the last day still passes.
    if (day_from || day_to) {
        if (facts == nullptr || !facts->date_seconds) return false;
        const std::int64_t day = day_of_seconds(*facts->date_seconds);
        if ((day_from && day < *day_from) || (day_to && day > *day_to)) return false;
    }
    if (!passes_rating_and_source(facts)) return false;
    if (search && (text == nullptr || !contains(*text, *search))) return false;
    return true;
}

bool DashboardFilter::passes_rating_and_source(const RowFacts* facts) const {
    if (rating_min || rating_max) {
        if (facts == nullptr || !facts->rating) return false;
        if ((rating_min && *facts->rating < *rating_min) ||
            (rating_max && *facts->rating > *rating_max))
            return false;
    }
    // `source` is set when the right side is reached, so a row without a source is unequal to it
    // and fails.
    return !source || (facts != nullptr && facts->source == source);
}

// Dropping the chosen file and setting compare_off keep the copy from asking for a comparison of
// its own.
DashboardFilter DashboardFilter::for_comparison() const {
    DashboardFilter other = *this;
    other.day_from.reset();
    other.day_to.reset();
    other.compare_file_id.reset();
    other.compare_off = true;
    return other;
}

DashboardFilter read_dashboard_filter(const Json& filter_params) {
    DashboardFilter filter;
    const Json& p = filter_params;
    const bool empty = p.is_null() || (p.is_boolean() && !p.get<bool>()) ||
                       (p.is_number() && p.get<double>() == 0.0) ||
                       (p.is_string() && p.get_ref<const std::string&>().empty()) ||
                       ((p.is_array() || p.is_object()) && p.empty());
    // The file id stays unset as well, so a query made from this filter loads no analysis.
    if (empty) return filter;
    if (!p.is_object())
        throw std::invalid_argument("filter_params must be a map, not " +
                                    std::string(p.type_name()));

    filter.file_id = text_member(p, "file_id");
    filter.status = text_member(p, "status");
    if (const auto reopened = p.find("reopened"); reopened != p.end() && !reopened->is_null()) {
        if (!reopened->is_boolean()) {
            throw std::invalid_argument("reopened must be true or false, not " +
                                        std::string(reopened->type_name()));
        }
        filter.reopened_only = reopened->get<bool>();
    }
    filter.day_from = day_member(p, "date_from");
    filter.day_to = day_member(p, "date_to");
    filter.rating_min = number_member(p, "rating_min");
    filter.rating_max = number_member(p, "rating_max");
    filter.source = set_text_member(p, "source");
    if (const std::optional<std::string> search = set_text_member(p, "search")) {
        // " Login " is searched as "login"; blanks alone set no search and so narrow no rows.
        const std::string words(unicode::trim(*search));
        if (!words.empty()) filter.search = search_form(words);
    }
    if (const std::optional<std::string> compared = set_text_member(p, "compare_file_id")) {
        // The word "none" sets the flag alone and any other text the id alone. With neither set,
        // the query picks the export to compare with.
        if (*compared == "none") {
            filter.compare_off = true;
        } else {
            filter.compare_file_id = compared;
        }
    }
    filter.reference_day = day_member(p, "reference_date");
    if (const std::optional<std::string> period = set_text_member(p, "period")) {
        const std::optional<PeriodChoice> choice = parse_period_choice(*period);
        if (!choice)
            throw std::invalid_argument("period must be auto, day or week, not '" + *period + "'");
        filter.period = *choice;
    }
    return filter;
}

}  // namespace vextora
