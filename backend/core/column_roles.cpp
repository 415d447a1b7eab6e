/*
 * Decides what each column of a table is for from its name and a sample of its cells, and reads
 * the dates and ratings such columns hold. Each non-blank sampled cell is tallied by shape into a
 * ColumnStats, decide turns the tallies and the meaning of the name into a profile, and two passes
 * over all profiles then settle duplicate roles and look for a text column when none was found.
 * The public parsers share their code with the tallies, so a cell counted as a date or a rating is
 * one they can read. The order of the tests matters throughout, as the first match wins.
 */
#include "core/column_roles.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <unordered_set>

#include "core/data_loader.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

// These ASCII tests replace those of <cctype>, which depend on the locale and are undefined for
// negative char values, as the bytes of UTF-8 text can be.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_alnum(char c) {
    return is_digit(c) || is_alpha(c);
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}

// Folds ASCII letters only; the bytes of other characters must match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// ---------------------------------------------------------------------------------------------
// Dates

// A small reader over one value; every read either advances past what it accepted or leaves
// the position alone.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool done() const { return i_ == text_.size(); }
    // Past the end this yields '\0', which is neither digit, space nor sign, so the loops and
    // tests built on it stop there without a bounds check of their own.
    char peek(size_t ahead = 0) const {
        return i_ + ahead < text_.size() ? text_[i_ + ahead] : '\0';
    }
    size_t position() const { return i_; }

    // A run of min..max digits (stopping at max), as a number.
    std::optional<int> number(size_t min, size_t max) {
        size_t n = 0;
        // The limit on digits also bounds the value: callers ask for at most 9 digits, and
        // 999999999 fits an int.
        int value = 0;
        while (n < max && is_digit(peek(n))) value = value * 10 + (peek(n++) - '0');
        // Checked before the position moves, so a run that is too short is left unread.
        if (n < min) return std::nullopt;
        i_ += n;
        return value;
    }
    size_t digits_ahead() const {
        size_t n = 0;
        while (is_digit(peek(n))) ++n;
        return n;
    }
    // Must not be called with '\0': peek returns that at the end as well, and the position would
    // step past the text.
    bool take(char c) {
        if (peek() != c) return false;
        ++i_;
        return true;
    }
    // Matches a prefix, not a whole word: "star" is also taken from "stars". Callers try the
    // longer word first or check done() afterwards.
    bool take_word(std::string_view word) {
        if (!starts_with_ignoring_case(text_.substr(i_), word)) return false;
        i_ += word.size();
        return true;
    }
    void skip_spaces() {
        while (peek() == ' ') ++i_;
    }

  private:
    // A view, not a copy: the text must outlive the cursor.
    std::string_view text_;
    size_t i_ = 0;
};

constexpr std::int64_t kDaySeconds = 86400;
constexpr int kFirstYear = 1000;
constexpr std::int64_t kFirstUnixSeconds = 1000000000;  // 2001-09-09, the first ten-digit value
constexpr std::int64_t kLastUnixSeconds = 4102444799;   // 2099-12-31 23:59:59

// The parts of a date as written, before the day-month order is settled.
struct DateParts {
    // The form tells to_unix_seconds how to read the two fields: year_first and dotted have a
    // fixed order, while numeric_day_month_year depends on the numbers and on the order of the
    // column.
    enum class Form { unix_seconds, year_first, numeric_day_month_year, dotted };
    Form form = Form::year_first;
    int year = 0;
    int first = 0;   // year_first: the month; otherwise the first field
    int second = 0;  // year_first: the day; otherwise the second field
    std::int64_t time_of_day = 0;
    std::int64_t zone_offset = 0;  // seconds east of UTC
    std::int64_t unix_seconds = 0;
};

// The time after a date, from its separator to the end of the value; false when anything
// else follows. Leaves `parts` as it was on failure.
bool read_time_tail(Cursor& in, DateParts& parts) {
    // A date alone is complete; time and offset keep their zeros, which means midnight UTC.
    if (in.done()) return true;
    if (!in.take('T') && !in.take('t')) {
        // The comma is optional but the space is not: "2024-05-01 10:00" and "2024-05-01, 10:00"
        // pass, "2024-05-01,10:00" does not.
        in.take(',');
        if (!in.take(' ')) return false;
        in.skip_spaces();
    }
    const auto hour = in.number(1, 2);
    if (!hour || !in.take(':')) return false;
    const auto minute = in.number(2, 2);
    if (!minute || *minute > 59) return false;
    int second = 0;
    if (in.take(':')) {
        const auto read = in.number(2, 2);
        // 60 admits a leap second. It simply runs on into the next minute, so 23:59:60 becomes
        // 00:00:00 of the following day.
        if (!read || *read > 60) return false;
        second = *read;
        if (in.take('.') || in.take(',')) {
            // A fraction of a second is checked for its length and then dropped, as times are kept
            // in whole seconds.
            if (in.digits_ahead() == 0 || in.digits_ahead() > 9) return false;
            in.number(1, 9);
        }
    }
    int hours = *hour;
    in.skip_spaces();
    const bool am = in.take_word("am") || in.take_word("a.m.");
    const bool pm = !am && (in.take_word("pm") || in.take_word("p.m."));
    if (am || pm) {
        if (hours < 1 || hours > 12) return false;
        // The remainder handles the twelves: 12 am becomes 0, 12 pm becomes 12 and 3 pm becomes
        // 15.
        hours = hours % 12 + (pm ? 12 : 0);
    } else if (hours > 23) {
        return false;
    }
    std::int64_t offset = 0;
    in.skip_spaces();
    if (in.take('Z') || in.take('z') || in.take_word("UTC") || in.take_word("GMT")) {
        // UTC
    } else if (in.peek() == '+' || in.peek() == '-') {
        const int sign = in.peek() == '-' ? -1 : 1;
        in.take(in.peek());
        const auto zone_hours = in.number(2, 2);
        if (!zone_hours || *zone_hours > 14) return false;
        int zone_minutes = 0;
        const bool colon = in.take(':');
        // Minutes are required after a colon and otherwise read only when exactly two digits
        // follow, so "+02", "+0200" and "+02:00" all pass. In "+020" the last digit stays unread
        // and the check for the end refuses the value.
        if (colon || in.digits_ahead() == 2) {
            const auto read = in.number(2, 2);
            if (!read || *read > 59) return false;
            zone_minutes = *read;
        }
        // "-05:30" gives -(5 × 3600 + 30 × 60) = -19800.
        offset = sign * (*zone_hours * 3600 + zone_minutes * 60);
    }
    // The parts are written only below this check, which is what leaves them untouched on failure.
    if (!in.done()) return false;
    parts.time_of_day = hours * 3600 + *minute * 60 + second;
    parts.zone_offset = offset;
    return true;
}

// Recognises the written form without judging month and day, because their order may not be known
// yet: "03/04/2024" yields first 3, second 4 and year 2024. Impossible dates are refused later by
// to_unix_seconds.
std::optional<DateParts> read_date_parts(std::string_view value) {
    value = unicode::trim(value);
    Cursor in(value);
    DateParts parts;
    const size_t leading_digits = in.digits_ahead();
    // Ten digits count as Unix seconds only when they are the whole value; with anything after
    // them they match no form and are refused below.
    if (leading_digits == 10 && value.size() == 10) {
        std::int64_t seconds = 0;
        for (const char c : value) seconds = seconds * 10 + (c - '0');
        // The range keeps out many other ten-digit numbers: 5550001234 lies above it and
        // 0123456789 below it.
        if (seconds < kFirstUnixSeconds || seconds > kLastUnixSeconds) return std::nullopt;
        parts.form = DateParts::Form::unix_seconds;
        parts.unix_seconds = seconds;
        return parts;
    }
    if (leading_digits == 4) {
        parts.year = *in.number(4, 4);
        const char separator = in.peek();
        // The separator found here must also stand between month and day, so "2024-05/01" is
        // refused.
        if (separator != '-' && separator != '/' && separator != '.') return std::nullopt;
        in.take(separator);
        const auto month = in.number(1, 2);
        if (!month || !in.take(separator)) return std::nullopt;
        const auto day = in.number(1, 2);
        if (!day || is_digit(in.peek())) return std::nullopt;
        parts.form = DateParts::Form::year_first;
        parts.first = *month;
        parts.second = *day;
    } else if (leading_digits == 1 || leading_digits == 2) {
        parts.first = *in.number(1, 2);
        const char separator = in.peek();
        if (separator != '-' && separator != '/' && separator != '.') return std::nullopt;
        in.take(separator);
        const auto second = in.number(1, 2);
        // The year must have exactly four digits; "03/04/24" is not read, since nothing in it
        // tells which field is the year.
        if (!second || !in.take(separator) || in.digits_ahead() != 4) return std::nullopt;
        parts.second = *second;
        parts.year = *in.number(4, 4);
        parts.form =
            separator == '.' ? DateParts::Form::dotted : DateParts::Form::numeric_day_month_year;
    } else {
        return std::nullopt;
    }
    // Any four-digit year from 1000: a history of complaints or a register of members spans
    // centuries, and "0001-01-01" stands for "no date" in some exports.
    if (parts.year < kFirstYear) return std::nullopt;
    if (!read_time_tail(in, parts)) return std::nullopt;
    return parts;
}

// Turns the parts into UTC seconds under the given order, or nullopt when they name no day of the
// calendar. The order matters only for numeric dates whose two fields are both 12 or less.
std::optional<std::int64_t> to_unix_seconds(const DateParts& parts, DateOrder order) {
    if (parts.form == DateParts::Form::unix_seconds) return parts.unix_seconds;
    int month = parts.first;
    int day = parts.second;
    if (parts.form == DateParts::Form::dotted) {
        // A date written with dots is day first whatever the order of the column: "05.03.2024" is
        // 5 March.
        std::swap(month, day);
    } else if (parts.form == DateParts::Form::numeric_day_month_year) {
        // The numbers overrule the order where they can: "13/04/2024" is 13 April even under
        // month_first, and "04/13/2024" stays 13 April under day_first. "03/04/2024" is left to
        // the order.
        const bool day_first =
            parts.first > 12 || (order == DateOrder::day_first && parts.second <= 12);
        if (day_first) std::swap(month, day);
    }
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{parts.year},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    // Catches days the month lacks, such as 30 February or 31 April, which the range test above
    // lets through.
    if (!date.ok()) return std::nullopt;
    const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
    // The offset is seconds east of UTC, so it is subtracted: 10:00 at +02:00 is 08:00 UTC.
    return days * kDaySeconds + parts.time_of_day - parts.zone_offset;
}

// ---------------------------------------------------------------------------------------------
// Ratings

// A decimal number with '.' or ',' as its point ("4", "4.5", "4,0"), or nullopt.
std::optional<double> read_plain_number(std::string_view text) {
    Cursor in(text);
    const size_t whole_digits = in.digits_ahead();
    // Also keeps the later read of up to three digits from stopping inside a longer number.
    if (whole_digits == 0 || whole_digits > 3) return std::nullopt;
    double value = *in.number(1, 3);
    if (in.take('.') || in.take(',')) {
        const size_t fraction_digits = in.digits_ahead();
        if (fraction_digits == 0 || fraction_digits > 3) return std::nullopt;
        // Each digit is worth a tenth of the one before: "4.25" is 4 + 0.2 + 0.05. For "4.5" the
        // sum is exactly 4.5 in double precision, which the equality test in on_rating_scale
        // needs.
        double scale = 0.1;
        for (size_t k = 0; k < fraction_digits; ++k, scale /= 10) {
            value += (in.peek() - '0') * scale;
            in.take(in.peek());
        }
    }
    // Refuses what is left over, such as the ".3" of "1.2.3".
    if (!in.done()) return std::nullopt;
    return value;
}

// Doubling turns half steps into whole numbers: 4.5 gives 9 and passes, 4.99 gives 9.98 and fails.
// The range is tested first, so the value always fits the cast to int.
bool on_rating_scale(double value) {
    // Whole or half steps only, so that prices (4.99) and measures (3.7) are no ratings.
    return value >= 0 && value <= 10 &&
           value * 2 == static_cast<double>(static_cast<int>(value * 2));
}

// "★★★☆☆" or "⭐⭐⭐⭐": the number of filled stars, or nullopt when anything else is there.
std::optional<double> read_stars(std::string_view text) {
    int filled = 0;
    int stars = 0;
    // The loop has no step of its own because next_code_point moves i past the character it reads.
    for (size_t i = 0; i < text.size();) {
        const char32_t c = unicode::next_code_point(text, i);
        if (c == U'\u2605' || c == U'\u2B50') {
            ++filled;
            ++stars;
        } else if (c == U'\u2606') {
            ++stars;
        } else if (c != U'\uFE0F' && c != U' ') {
            // Spaces and the variation selector that asks for emoji style may stand among the
            // stars; any other character means the cell is not a star rating.
            return std::nullopt;
        }
    }
    if (stars == 0 || stars > 10) return std::nullopt;
    // Outlined stars count towards the limit but not the rating: "★★★☆☆" gives 3, and five
    // outlined stars give 0 rather than nullopt.
    return filled;
}

// ---------------------------------------------------------------------------------------------
// Cell shapes

bool has_white_space(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (unicode::is_white_space(unicode::next_code_point(text, i))) return true;
    }
    return false;
}

bool has_letter(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // ASCII bytes are tested directly, and only other characters are decoded and looked up in
        // the Unicode tables.
        if (byte < 0x80) {
            if (is_alpha(text[i])) return true;
            ++i;
        } else if (unicode::is_letter(unicode::next_code_point(text, i))) {
            return true;
        }
    }
    return false;
}

// Covers Hangul, the CJK blocks, full-width forms and the supplementary ideographs. The ranges are
// coarse, which is enough for comparing lengths.
bool is_wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Characters, East Asian wide ones counted twice.
size_t weighted_length(std::string_view text) {
    // The length limits in kind_of and decide are in these units: a Chinese text of 8 characters
    // counts 16 and passes a limit of 15 that a Latin text reaches with 15 letters.
    size_t length = 0;
    for (size_t i = 0; i < text.size();)
        length += is_wide(unicode::next_code_point(text, i)) ? 2 : 1;
    return length;
}

bool is_email(std::string_view text) {
    // The brackets go first, so that a "mailto:" inside them is found as well.
    if (text.size() >= 2 && text.front() == '<' && text.back() == '>') {
        text = text.substr(1, text.size() - 2);
    }
    if (starts_with_ignoring_case(text, "mailto:")) text.remove_prefix(7);
    const size_t at = text.find('@');
    if (at == 0 || at == std::string_view::npos || has_white_space(text)) return false;
    const size_t dot = text.find('.', at);
    // Asks for at least one character between the '@' and the first dot after it, and at least one
    // after that dot. This is a test of shape, not of validity.
    return dot != std::string_view::npos && dot > at + 1 && dot + 1 < text.size();
}

bool is_web_address(std::string_view text) {
    return (starts_with_ignoring_case(text, "http://") ||
            starts_with_ignoring_case(text, "https://") ||
            starts_with_ignoring_case(text, "www.")) &&
           !has_white_space(text);
}

bool is_yes_no(std::string_view text) {
    // Narrower than kYesNoWords on purpose of use: this tally marks plain flag columns, where "0",
    // "1" or "neutral" would say too little.
    for (const std::string_view word : {"true", "false", "yes", "no"}) {
        if (equals_ignoring_case(text, word)) return true;
    }
    return false;
}

// The answers of a yes/no column read as a rating on the five-star scale, so that they fall in
// its low and high bands: yes 5, no 1, and neutral in the middle.
struct YesNoWord {
    std::string_view word;
    double rating;
};
constexpr YesNoWord kYesNoWords[] = {
    {"yes", 5},     {"y", 5},        {"true", 5},
    {"1", 5},       {"positive", 5}, {"\xF0\x9F\x91\x8D", 5},  // thumbs up
    {"no", 1},      {"n", 1},        {"false", 1},
    {"0", 1},       {"negative", 1}, {"\xF0\x9F\x91\x8E", 1},  // thumbs down
    {"neutral", 3}, {"mixed", 3},
};

// A hash, a database key (64b0f9c2e4b0a1c2d3e4f5a6), a UUID or a base64-like token
// (gp:AOqpTOH...): 16 to 256 characters of letters and digits mixed, with only the marks those
// encodings use, and no white space. Such a value names a record and says nothing.
bool is_opaque_token(std::string_view text) {
    if (text.size() < 16 || text.size() > 256) return false;
    bool digit = false;
    bool letter = false;
    for (const char c : text) {
        if (is_digit(c)) {
            digit = true;
        } else if (is_alpha(c)) {
            letter = true;
        } else if (c != '-' && c != '_' && c != '+' && c != '/' && c != '=' && c != ':') {
            return false;
        }
    }
    // Both kinds are required, so a long word like "internationalisation" and a long row of digits
    // are no tokens.
    return digit && letter;
}

bool is_list_or_record(std::string_view text) {
    // Looks at the outer brackets only; what stands between them is not parsed.
    return text.size() >= 2 && ((text.front() == '[' && text.back() == ']') ||
                                (text.front() == '{' && text.back() == '}'));
}

// A number as exports write counts, amounts and measures: a sign or currency sign, digits
// with '.', ',' or '\'' between them, and a '%' or currency sign at the end.
bool is_number(std::string_view text) {
    // Each sign is tried once in this order, so "-$5" passes and "$-5" does not.
    for (const std::string_view sign : {"-", "+", "$", "\xE2\x82\xAC", "\xC2\xA3"}) {
        if (text.starts_with(sign)) text.remove_prefix(sign.size());
    }
    for (const std::string_view sign : {"%", "\xE2\x82\xAC", "\xC2\xA3"}) {
        if (text.ends_with(sign)) text.remove_suffix(sign.size());
    }
    // The marks between the digits are not checked for sense: "1,234.50" passes, but so do "1.2.3"
    // and "05.03.2024". Callers that care test for dates first.
    if (text.empty() || !is_digit(text.front()) || !is_digit(text.back())) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return is_digit(c) || c == '.' || c == ',' || c == '\''; });
}

// One token that names a row: 3 to 64 characters with a digit, no white space, no decimal
// number; bare digits from 4 on.
bool is_id_token(std::string_view text) {
    // The lengths are in bytes. "A-17" passes, "123" is too short for bare digits, and "4.5" is
    // refused as a number.
    if (text.size() < 3 || text.size() > 64 || has_white_space(text)) return false;
    if (std::none_of(text.begin(), text.end(), is_digit)) return false;
    if (std::all_of(text.begin(), text.end(), is_digit)) return text.size() >= 4;
    return !is_number(text);
}

// The lower-case ASCII words of a text, split at anything that is not a letter or digit.
std::vector<std::string> ascii_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (is_alnum(c)) {
            word += lower(c);
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            // A moved-from string holds an unspecified value, so it has to be cleared before the
            // next word is gathered.
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// A short cell with a house number and a street word: "12 Main Street, Springfield",
// "Hauptstraße 5, 10115 Berlin". Cheap and rough; it only has to tell an address column from
// a feedback column, in which a street name now and then is no address.
bool is_postal_address(std::string_view text) {
    if (text.size() > 100) return false;
    const std::vector<std::string> words = ascii_words(text);
    if (words.size() > 12) return false;
    const bool house_number = std::any_of(words.begin(), words.end(), [](const std::string& w) {
        // A word of up to five characters that begins with a digit: "12", "12b", but also a
        // postcode such as "10115".
        return !w.empty() && w.size() <= 5 && is_digit(w.front());
    });
    if (!house_number) return false;
    static const std::array<std::string_view, 30> kStreetWords = {
        "street",    "st",    "road",   "rd",    "avenue",  "ave",   "lane",  "ln",
        "boulevard", "blvd",  "drive",  "dr",    "way",     "court", "place", "square",
        "strasse",   "str",   "weg",    "allee", "platz",   "gasse", "rue",   "chemin",
        "via",       "viale", "piazza", "calle", "avenida", "straat"};
    for (const std::string& word : words) {
        if (std::find(kStreetWords.begin(), kStreetWords.end(), word) != kStreetWords.end()) {
            return true;
        }
        for (const std::string_view suffix : {"strasse", "str", "weg", "straat", "gasse"}) {
            // The word must be at least three characters longer than the suffix: "hauptstr"
            // counts, "astr" does not.
            if (word.size() > suffix.size() + 2 && word.ends_with(suffix)) return true;
        }
    }
    // "Hauptstraße": the ß is no ASCII letter, so the word splits before it.
    return text.find(
               "stra\xC3\x9F"
               "e") != std::string_view::npos;
}

// ---------------------------------------------------------------------------------------------
// Column names

enum class Meaning {
    none,
    text,
    date,
    rating,
    source,
    id,
    person,
    picture,
    place,
    version,
    count,
    ticket_field,
    reply,
    sentiment
};

// The project's own lists of the words that export formats use in column names, each list
// separated by single spaces.
constexpr struct {
    // The meaning given to each word in the list beside it. The words must be lower-case, since
    // they are compared with lower-cased names.
    Meaning meaning;
    std::string_view words;
} kNameWords[] = {
    {Meaning::text,
     "comment comments review reviews content text body description feedback message title "
     "summary subject headline response answer verbatim note notes remark remarks suggestion "
     "suggestions complaint opinion details"},
    {Meaning::date,
     "date at time timestamp datetime created updated submitted posted published modified day "
     "when"},
    {Meaning::rating, "rating ratings score stars star rate grade nps csat"},
    {Meaning::source, "channel platform source store origin medium marketplace via"},
    {Meaning::id, "id uuid guid ticket ref reference key"},
    {Meaning::person,
     "name user username author reviewer customer consumer client email mail phone mobile contact "
     "login handle nickname"},
    {Meaning::picture, "avatar image img photo picture thumbnail url link href profile"},
    {Meaning::place, "address street city zip postcode postal country region ip location"},
    {Meaning::version, "version build release"},
    {Meaning::count, "count likes thumbs upvotes votes helpful total"},
    {Meaning::ticket_field,
     "priority severity urgency status state tags tag category label labels assignee agent "
     "resolved language lang locale device os consent"},
    {Meaning::sentiment,
     "happy satisfied satisfaction sentiment recommend recommended liked positive"},
    {Meaning::reply, "reply replied replies developer"},
};

// Words that only join others in names (review_created_version, thumbs_up_count, app_version).
constexpr std::string_view kJoinWords =
    "up app last first full of and by on in code number no type";

bool list_holds(std::string_view list, std::string_view word) {
    for (size_t begin = 0; begin < list.size();) {
        // Compares whole entries, so "at" is not found inside "date". After the last entry, begin
        // lies past the end and the loop stops.
        size_t end = list.find(' ', begin);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(begin, end - begin) == word) return true;
        begin = end + 1;
    }
    return false;
}

Meaning meaning_of(std::string_view word) {
    // The first list that holds the word decides; a word added to two lists takes the earlier
    // meaning.
    for (const auto& entry : kNameWords) {
        if (list_holds(entry.words, word)) return entry.meaning;
    }
    return Meaning::none;
}

bool is_known_word(std::string_view word) {
    // Join words carry no meaning, but they must be known here so that a run such as
    // "thumbsupcount" can be split around them.
    return meaning_of(word) != Meaning::none || list_holds(kJoinWords, word);
}

// Splits a lower-case run into known words ("reviewid" -> review, id), fewest words first; the
// run stays whole when it is no sequence of known words.
std::vector<std::string> split_known_words(const std::string& run) {
    const size_t n = run.size();
    constexpr size_t kNone = static_cast<size_t>(-1);
    // Filled from left to right, with kNone marking a beginning that no sequence of known words
    // covers. For "reviewid", fewest[6] is 1 through "review" and fewest[8] is 2 through "id",
    // with previous[8] = 6.
    std::vector<size_t> fewest(n + 1, kNone);  // fewest words covering run[0, i)
    std::vector<size_t> previous(n + 1, 0);
    fewest[0] = 0;
    for (size_t end = 1; end <= n; ++end) {
        for (size_t begin = 0; begin < end; ++begin) {
            // The test for kNone has to come first: kNone + 1 wraps round to 0 and would look like
            // the best result. Equal counts are skipped too, so the first split found stays.
            if (fewest[begin] == kNone || fewest[begin] + 1 >= fewest[end]) continue;
            if (is_known_word(std::string_view(run).substr(begin, end - begin))) {
                fewest[end] = fewest[begin] + 1;
                previous[end] = begin;
            }
        }
    }
    if (fewest[n] == kNone) return {run};
    std::vector<std::string> words;
    // Walks the cuts back from the end, which is why each word goes in at the front.
    for (size_t end = n; end > 0; end = previous[end]) {
        words.insert(words.begin(), run.substr(previous[end], end - previous[end]));
    }
    return words;
}

// The lower-case words of a column name: split at separators and camel-case humps
// ("reviewCreatedVersion", "URLLink"), then known words run together.
std::vector<std::string> name_words(std::string_view name) {
    std::vector<std::string> runs;
    std::string run;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (!is_alnum(c)) {
            if (!run.empty()) runs.push_back(std::move(run));
            run.clear();
            continue;
        }
        // A capital begins a new word after a small letter or digit, or when it ends a row of
        // capitals and a small letter follows. In "URLLink" the second L is such a capital, giving
        // "url" and "link"; in "URL" there is none.
        const bool hump =
            i > 0 && is_upper(c) &&
            (!is_upper(name[i - 1]) ||
             (i + 1 < name.size() && !is_upper(name[i + 1]) && is_alpha(name[i + 1]))) &&
            is_alnum(name[i - 1]);
        if (hump && !run.empty()) {
            runs.push_back(std::move(run));
            run.clear();
        }
        run += lower(c);
    }
    if (!run.empty()) runs.push_back(std::move(run));
    std::vector<std::string> words;
    // Splitting into known words waits until the humps are cut, because lower-casing would have
    // hidden them.
    for (const std::string& r : runs) {
        for (std::string& word : split_known_words(r)) words.push_back(std::move(word));
    }
    return words;
}

// The last word with a meaning is the head: "review_date" is a date and "thumbs_up_count" a count.
// Two cases overrule it: a reply word anywhere, so "reply_date" belongs to the reply, and a person
// word in front of an id, so "user_id" names a person and not the row.
Meaning name_meaning(std::string_view name) {
    const std::vector<std::string> words = name_words(name);
    Meaning head = Meaning::none;
    for (auto word = words.rbegin(); word != words.rend(); ++word) {
        head = meaning_of(*word);
        if (head != Meaning::none) break;
    }
    for (const std::string& word : words) {
        const Meaning meaning = meaning_of(word);
        if (meaning == Meaning::reply) return Meaning::reply;
        if (head == Meaning::id && meaning == Meaning::person) return Meaning::person;
    }
    return head;
}

// An empty result means the name gives no hint and the values decide alone. That differs from
// ignore, which is a hint against using the column.
std::optional<ColumnRole> role_of(Meaning meaning) {
    switch (meaning) {
        case Meaning::none:
            return std::nullopt;
        case Meaning::text:
            return ColumnRole::text;
        case Meaning::date:
            return ColumnRole::date;
        case Meaning::rating:
        case Meaning::sentiment:
            return ColumnRole::rating;
        case Meaning::source:
            return ColumnRole::source;
        case Meaning::id:
            return ColumnRole::id;
        // Covers people, pictures, places, versions, counts, ticket fields and replies. Versions
        // get a chance to be the source in decide before this hint applies.
        default:
            return ColumnRole::ignore;
    }
}

const char* ignored_because(Meaning meaning) {
    switch (meaning) {
        case Meaning::person:
            return "named for people or their contacts";
        case Meaning::picture:
            return "named for pictures or links";
        case Meaning::place:
            return "named for places or addresses";
        case Meaning::version:
            return "named for versions";
        case Meaning::count:
            return "named for counts";
        case Meaning::reply:
            return "named for replies to the feedback";
        // Among the meanings that role_of maps to ignore, ticket_field is the one left for this
        // case; a new such meaning needs its own case above or it gets this wording.
        default:
            return "named for a ticket's bookkeeping";
    }
}

// ---------------------------------------------------------------------------------------------
// Columns

constexpr size_t kSampleCount = 3;
constexpr size_t kSampleCharacters = 100;
constexpr size_t kReasonSampleCharacters = 40;

// Measures with unicode::length, not in bytes. The ellipsis comes on top of the limit.
std::string shortened(std::string_view text, size_t characters) {
    if (unicode::length(text) <= characters) return std::string(text);
    return unicode::prefix(text, characters) + "\xE2\x80\xA6";
}

// What one pass over a column's sampled cells found.
struct ColumnStats {
    // The base of all shares below, so blank cells neither help nor hurt a column.
    size_t present = 0;  // non-blank cells
    size_t with_letters = 0;
    size_t without_white_space = 0;
    size_t id_tokens = 0;
    size_t numbers = 0;
    size_t ratings = 0;
    // The two bounds start at opposite ends of the scale, so the first rating sets both. They mean
    // something only when ratings is above zero.
    double lowest_rating = 10;
    double highest_rating = 0;
    size_t dates_month_first = 0;
    size_t dates_day_first = 0;
    // A first field above 12 can only be a day, so a single such date can settle the order for the
    // whole column.
    bool first_field_above_12 = false;
    bool second_field_above_12 = false;
    size_t emails = 0;
    size_t web_addresses = 0;
    size_t postal_addresses = 0;
    size_t yes_no = 0;
    size_t yes_no_answers = 0;  // cells parse_yes_no_rating reads
    size_t answer_words = 0;    // of those, the words and "0": no mere column of ones
    size_t opaque_tokens = 0;
    size_t lists = 0;
    size_t longest = 0;
    // Owns copies of the cells, because the views passed to add_cell need not outlive the call.
    std::unordered_set<std::string> distinct;
    std::vector<size_t> lengths;
    std::vector<size_t> letter_lengths;  // of the cells with letters
    std::vector<std::string> samples;

    // The zero for an empty column avoids a division by zero.
    double share(size_t count) const { return present == 0 ? 0 : double(count) / double(present); }
    bool most(size_t count) const { return share(count) >= 0.9; }
    bool half(size_t count) const { return share(count) >= 0.5; }
    // Allows one repeat in a hundred: 198 distinct values among 200 cells pass, 197 do not, and
    // below 100 cells a single repeat fails. An empty column would pass, so callers rule that out
    // first.
    bool unique() const { return distinct.size() * 100 >= present * 99; }
    DateOrder date_order() const {
        // Day first needs evidence for it and none against it. A column with no field above 12, or
        // with both kinds, is read month first.
        return first_field_above_12 && !second_field_above_12 ? DateOrder::day_first
                                                              : DateOrder::month_first;
    }
    // Most cells answer yes or no: a column of such answers (0 and 1 among them, or words).
    bool yes_no_column() const { return most(yes_no_answers) && answer_words > 0; }
    size_t dates() const {
        return date_order() == DateOrder::day_first ? dates_day_first : dates_month_first;
    }
};

// Takes a copy because nth_element reorders it. For an even count this is the upper of the two
// middle values: {4, 8} gives 8.
size_t median(std::vector<size_t> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Expects a trimmed cell that is not blank. One cell may raise several tallies, as "2024" is both
// a number and an id token; kind_of and decide settle such overlaps by the order of their tests.
void add_cell(ColumnStats& stats, std::string_view cell) {
    ++stats.present;
    // Samples are the first distinct values in row order, so a repeated value is shown once.
    if (stats.distinct.emplace(cell).second && stats.samples.size() < kSampleCount) {
        stats.samples.push_back(shortened(cell, kSampleCharacters));
    }
    const size_t length = weighted_length(cell);
    stats.lengths.push_back(length);
    stats.longest = std::max(stats.longest, length);
    if (has_letter(cell)) {
        ++stats.with_letters;
        stats.letter_lengths.push_back(length);
    }
    if (!has_white_space(cell)) ++stats.without_white_space;
    if (is_id_token(cell)) ++stats.id_tokens;
    if (is_number(cell)) ++stats.numbers;
    if (const auto rating = parse_rating(cell)) {
        ++stats.ratings;
        stats.lowest_rating = std::min(stats.lowest_rating, *rating);
        stats.highest_rating = std::max(stats.highest_rating, *rating);
    }
    if (const auto parts = read_date_parts(cell)) {
        // Other forms are passed over because they tell nothing about the order of day and month.
        if (parts->form == DateParts::Form::numeric_day_month_year) {
            stats.first_field_above_12 |= parts->first > 12;
            stats.second_field_above_12 |= parts->second > 12;
        }
        if (to_unix_seconds(*parts, DateOrder::month_first)) ++stats.dates_month_first;
        if (to_unix_seconds(*parts, DateOrder::day_first)) ++stats.dates_day_first;
    }
    if (is_email(cell)) ++stats.emails;
    if (is_web_address(cell)) ++stats.web_addresses;
    if (is_postal_address(cell)) ++stats.postal_addresses;
    if (is_yes_no(cell)) ++stats.yes_no;
    if (parse_yes_no_rating(cell)) {
        ++stats.yes_no_answers;
        if (cell != "1") ++stats.answer_words;
    }
    if (is_opaque_token(cell)) ++stats.opaque_tokens;
    if (is_list_or_record(cell)) ++stats.lists;
}

std::string like(const ColumnStats& stats) {
    // The text starts with a space, so callers append it to a reason as it is; without samples it
    // adds nothing.
    if (stats.samples.empty()) return "";
    const std::string sample = shortened(stats.samples.front(), kReasonSampleCharacters);
    // A sample with a space in it is set in quotation marks, so that its end can be told from the
    // rest of the sentence.
    if (sample.find(' ') == std::string::npos) return " like " + sample;
    return " like \xE2\x80\x9C" + sample + "\xE2\x80\x9D";
}

std::string number_text(double value) {
    char buffer[32];
    // This format drops needless zeros: 5 is shown as "5" and 4.5 as "4.5".
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// The kind of values, independent of the role.
ValueKind kind_of(const ColumnStats& stats) {
    if (stats.present == 0) return ValueKind::empty;
    if (stats.half(stats.emails) || stats.half(stats.web_addresses) ||
        stats.half(stats.postal_addresses)) {
        return ValueKind::address;
    }
    // Dates come before numbers because "05.03.2024" and ten-digit Unix times also pass is_number.
    if (stats.most(stats.dates())) return ValueKind::date;
    // Columns of bare digits stop here even when they number the rows; decide sets the kind to
    // identifier once it gives them the id role.
    if (stats.most(stats.numbers) || stats.most(stats.ratings)) return ValueKind::number;
    // A single cell is unique by nature and proves nothing, hence the two.
    if (stats.unique() && stats.present >= 2 && stats.most(stats.id_tokens)) {
        return ValueKind::identifier;
    }
    if (stats.half(stats.lists) || stats.share(stats.with_letters) < 0.8) return ValueKind::mixed;
    return median(stats.lengths) >= 15 ? ValueKind::free_text : ValueKind::short_text;
}

// People, their contacts and pictures, their places, and the company's replies to them: nothing
// a model needs to find the issues, and the first thing a reader would not want sent away.
bool is_personal(Meaning meaning, const ColumnStats& stats) {
    // For a column with values, either kind of evidence is enough: half the cells being addresses
    // whatever the name says, or the name whatever the cells hold.
    if (stats.present == 0) return false;
    if (stats.half(stats.emails) || stats.half(stats.web_addresses) ||
        stats.half(stats.postal_addresses)) {
        return true;
    }
    return meaning == Meaning::person || meaning == Meaning::picture || meaning == Meaning::place ||
           meaning == Meaning::reply;
}

// Returns at the first test that matches. Contents that show e-mail or web addresses come first,
// then names that rule a column out, then the roles with a strict format, and last free text and
// sources, which could match many other columns. The kind from kind_of stands unless a role
// replaces it.
ColumnProfile decide(const std::string& name, const ColumnStats& stats) {
    ColumnProfile profile;
    profile.name = name;
    profile.samples = stats.samples;
    profile.kind = kind_of(stats);
    profile.yes_no_answers = stats.yes_no_column();
    profile.personal = is_personal(name_meaning(name), stats);
    // Works on the profile by reference and returns a copy, so what was set before the call, such
    // as the date order, is part of the result.
    const auto decided = [&](ColumnRole role, std::string reason) {
        profile.role = role;
        profile.reason = std::move(reason);
        return profile;
    };
    // Makes the kind agree with the role: star symbols accepted as ratings become numbers although
    // kind_of may have seen something else.
    const auto decided_as = [&](ColumnRole role, ValueKind kind, std::string reason) {
        profile.kind = kind;
        return decided(role, std::move(reason));
    };

    if (stats.present == 0) return decided(ColumnRole::ignore, "holds no values");
    if (stats.half(stats.emails)) {
        return decided(ColumnRole::ignore, "holds e-mail addresses" + like(stats));
    }
    if (stats.half(stats.web_addresses)) {
        return decided(ColumnRole::ignore, "holds web addresses" + like(stats));
    }
    const Meaning meaning = name_meaning(name);
    const std::optional<ColumnRole> hint = role_of(meaning);
    // Longer values, such as release notes in a column named for versions, fail these limits and
    // are ignored by the next test on the name.
    if (meaning == Meaning::version && median(stats.lengths) <= 20 && stats.longest <= 40) {
        // Which release the feedback speaks of is where it comes from when nothing names a
        // channel; a channel column takes the role over (keep_one_column_per_row_value).
        return decided(ColumnRole::source,
                       "holds versions" + like(stats) +
                           "; the rows' source unless a column names their channel");
    }
    // This must come before the tests on values: a count of likes from 0 to 10 would otherwise
    // pass for ratings, and a status column for a source.
    if (hint == ColumnRole::ignore) {
        const std::string example = like(stats);
        return decided(ColumnRole::ignore,
                       ignored_because(meaning) + (example.empty() ? "" : "," + example));
    }
    // A name alone does not make an id. A "ticket" column that holds sentences goes on to the
    // later tests and can still become text.
    if (hint == ColumnRole::id && stats.unique() && stats.most(stats.without_white_space)) {
        return decided_as(ColumnRole::id, ValueKind::identifier,
                          "holds one reference per row" + like(stats));
    }
    // The name lowers the bar: with 6 dates among 10 cells, "created" becomes the date column and
    // an unnamed one does not. The test has to precede the one for ids, since "2024-05-01" also
    // counts as an id token.
    if (stats.share(stats.dates()) >= (hint == ColumnRole::date ? 0.5 : 0.9)) {
        profile.date_order = stats.date_order();
        return decided_as(ColumnRole::date, ValueKind::date, "holds dates" + like(stats));
    }
    // A sentiment asked as yes or no ("happy", "would recommend") rates the row: yes high, no low.
    if (hint == ColumnRole::rating && stats.yes_no_column()) {
        // Decided before the ratings, because a column of 0 and 1 would otherwise be accepted
        // there as ratings from 0 to 1.
        return decided_as(
            ColumnRole::rating, ValueKind::number,
            "holds yes/no answers" + like(stats) + ", read as 5 stars for yes and 1 for no");
    }
    // Small whole numbers are weak evidence: without the name, only where the name means
    // nothing else, and not for 0/1 flags.
    if (hint == ColumnRole::rating
            ? stats.half(stats.ratings)
            : !hint && stats.most(stats.ratings) && stats.highest_rating >= 2) {
        return decided_as(ColumnRole::rating, ValueKind::number,
                          "holds ratings from " + number_text(stats.lowest_rating) + " to " +
                              number_text(stats.highest_rating));
    }
    // Needs no help from the name, and comes before the test for numbers so that unique reference
    // numbers are not dismissed as plain figures.
    if (stats.unique() && stats.present >= 2 && stats.most(stats.id_tokens)) {
        return decided_as(ColumnRole::id, ValueKind::identifier,
                          "holds one reference per row" + like(stats));
    }
    // Hashes, keys and encoded tokens are references even where rows repeat (an export that
    // pages over the same reviews twice): as text they would start every text and keep its
    // near-duplicates apart.
    if (stats.most(stats.opaque_tokens)) {
        return decided_as(ColumnRole::id, ValueKind::identifier, "holds references" + like(stats));
    }
    if (stats.half(stats.postal_addresses)) {
        return decided(ColumnRole::ignore, "holds postal addresses" + like(stats));
    }
    if (stats.half(stats.lists)) {
        return decided(ColumnRole::ignore, "holds lists or records" + like(stats));
    }
    // Columns named for ratings or sentiment never get here with such answers, because they were
    // made ratings above.
    if (stats.most(stats.yes_no))
        return decided(ColumnRole::ignore, "holds yes/no values" + like(stats));
    if (stats.most(stats.numbers))
        return decided(ColumnRole::ignore, "holds numbers" + like(stats));

    const size_t median_length = median(stats.lengths);
    const bool named_text = hint == ColumnRole::text;
    // A name that speaks of text relaxes both limits. With a median length of 10 and 30 distinct
    // values among 100 cells, "comment" becomes text and a column with a meaningless name does
    // not.
    if (stats.share(stats.with_letters) >= 0.8 && median_length >= (named_text ? 5u : 15u) &&
        stats.share(stats.distinct.size()) >= (named_text ? 0.2 : 0.5)) {
        return decided(ColumnRole::text, "holds free text" + like(stats));
    }
    // With a fitting name there is no limit on the number of different values, only on their usual
    // length.
    const bool source_by_name =
        hint == ColumnRole::source && stats.half(stats.with_letters) && median_length <= 40;
    // Without a name the values must look like a small set of labels used again and again: 4
    // distinct values in 8 cells pass, 5 do not, as 5 × 2 exceeds 8.
    const bool source_by_values = !hint && stats.most(stats.with_letters) && stats.yes_no == 0 &&
                                  median_length <= 30 && stats.longest <= 60 &&
                                  stats.distinct.size() <= 20 &&
                                  stats.distinct.size() * 2 <= stats.present;
    if (source_by_name || source_by_values) {
        return decided(ColumnRole::source, "holds " + std::to_string(stats.distinct.size()) +
                                               " short values" + like(stats));
    }
    // The last two results differ only in the reason given. The column may still be raised to text
    // by ensure_a_text_column.
    if (stats.share(stats.with_letters) >= 0.8) {
        return decided(ColumnRole::ignore, "holds short values" + like(stats));
    }
    return decided(ColumnRole::ignore, "holds values" + like(stats));
}

// One column each may date, rate, name the source of and identify the rows.
void keep_one_column_per_row_value(std::vector<ColumnProfile>& profiles) {
    static const struct {
        ColumnRole role;
        const char* what;
        const char* does;
    } kSingleRoles[] = {
        {ColumnRole::date, "date", "dates the rows"},
        {ColumnRole::rating, "rating", "rates the rows"},
        {ColumnRole::source, "source", "names the rows' source"},
        {ColumnRole::id, "id", "identifies the rows"},
    };
    // A column named for the role comes first, then one whose name means nothing (the role came
    // from its values), then any other (versions as a source); the first of equals keeps it.
    const auto rank = [](const ColumnProfile& profile, ColumnRole role) {
        // A date column named "created" ranks 2, one named "xyz" 1 and one named "review" 0. A
        // version column used as a source also ranks 0, so any column with a better name replaces
        // it.
        const Meaning meaning = name_meaning(profile.name);
        if (role_of(meaning) == role) return 2;
        return meaning == Meaning::none ? 1 : 0;
    };
    for (const auto& single : kSingleRoles) {
        std::optional<size_t> keeper;
        for (size_t i = 0; i < profiles.size(); ++i) {
            if (profiles[i].role != single.role) continue;
            if (!keeper || rank(profiles[i], single.role) > rank(profiles[*keeper], single.role))
                keeper = i;
        }
        for (size_t i = 0; i < profiles.size(); ++i) {
            // When no column has the role, keeper is empty, but then the first half of this test
            // skips them all and the keeper is never read below.
            if (profiles[i].role != single.role || i == keeper) continue;
            // Role and reason change but the kind stays, so structured_column_names still lists a
            // second date or id column.
            profiles[i].role = ColumnRole::ignore;
            profiles[i].reason = std::string("another ") + single.what + " column; \xE2\x80\x9C" +
                                 profiles[*keeper].name + "\xE2\x80\x9D " + single.does;
        }
    }
}

// Acts only when decide found no text. It expects profiles and stats to run in parallel, one entry
// per column in the same order.
void ensure_a_text_column(std::vector<ColumnProfile>& profiles,
                          const std::vector<ColumnStats>& stats) {
    if (std::any_of(profiles.begin(), profiles.end(),
                    [](const ColumnProfile& p) { return p.role == ColumnRole::text; })) {
        return;
    }
    std::optional<size_t> best;
    size_t best_length = 0;
    for (size_t i = 0; i < profiles.size(); ++i) {
        const ColumnRole role = profiles[i].role;
        // Dates, ratings and ids keep their roles. A source is not spared: if its texts are the
        // longest, it becomes the text column and the rows are left without a source.
        if (role == ColumnRole::date || role == ColumnRole::rating || role == ColumnRole::id ||
            profiles[i].kind == ValueKind::address || profiles[i].kind == ValueKind::identifier ||
            stats[i].letter_lengths.empty()) {
            continue;
        }
        // Measured over the cells with letters alone, so that numbers or dashes among them do not
        // pull the length down.
        const size_t length = median(stats[i].letter_lengths);
        // On equal lengths the column further left stays.
        if (!best || length > best_length) {
            best = i;
            best_length = length;
        }
    }
    if (best) {
        profiles[*best].role = ColumnRole::text;
        profiles[*best].reason = "holds the file's longest texts" + like(stats[*best]);
    } else if (profiles.size() == 1) {
        // Applies when the single column was passed over above, for example because it holds dates
        // or nothing at all.
        profiles.front().role = ColumnRole::text;
        profiles.front().reason = "the file's only column";
    }
}

}  // namespace

std::string_view role_name(ColumnRole role) {
    switch (role) {
        case ColumnRole::text:
            return "text";
        case ColumnRole::date:
            return "date";
        case ColumnRole::rating:
            return "rating";
        case ColumnRole::source:
            return "source";
        case ColumnRole::id:
            return "id";
        case ColumnRole::ignore:
            return "ignore";
    }
    // Reached only by a value outside the enum. The switch has no default, so that compilers can
    // warn when a new role lacks a case.
    return "ignore";
}

// Compares with role_name, so both directions use the same words. The match is exact, including
// case, and a new role has to be added to this list as well.
std::optional<ColumnRole> parse_role(std::string_view name) {
    for (const ColumnRole role : {ColumnRole::text, ColumnRole::date, ColumnRole::rating,
                                  ColumnRole::source, ColumnRole::id, ColumnRole::ignore}) {
        if (role_name(role) == name) return role;
    }
    return std::nullopt;
}

std::vector<ColumnProfile> detect_column_roles(const std::vector<std::string>& column_names,
                                               const CellReader& cell, size_t row_count) {
    // Only the first rows are sampled, which bounds the cost on large tables; what comes later has
    // no influence on the roles.
    const size_t rows = std::min(row_count, kRoleSampleRows);
    std::vector<ColumnStats> stats(column_names.size());
    for (size_t column = 0; column < column_names.size(); ++column) {
        stats[column].lengths.reserve(rows);
        for (size_t row = 0; row < rows; ++row) {
            const std::optional<std::string_view> value = cell(row, column);
            if (!value) continue;
            // A view into the reader's text. It is used before the next cell is read, and add_cell
            // copies what it keeps.
            const std::string_view trimmed = unicode::trim(*value);
            if (!trimmed.empty()) add_cell(stats[column], trimmed);
        }
    }
    std::vector<ColumnProfile> profiles;
    profiles.reserve(column_names.size());
    for (size_t column = 0; column < column_names.size(); ++column) {
        profiles.push_back(decide(column_names[column], stats[column]));
    }
    // Runs first so that ensure_a_text_column chooses among settled roles.
    keep_one_column_per_row_value(profiles);
    ensure_a_text_column(profiles, stats);
    return profiles;
}

std::vector<ColumnProfile> detect_column_roles(const Table& table) {
    // The lambda refers to the table, which is enough because the reader is used only during this
    // call.
    return detect_column_roles(
        table.columns, [&table](size_t row, size_t column) { return table.cell(row, column); },
        table.row_count());
}

std::vector<std::string> structured_column_names(const std::vector<ColumnProfile>& profiles) {
    std::vector<std::string> names;
    for (const ColumnProfile& profile : profiles) {
        const ValueKind kind = profile.kind;
        // Goes by kind, not role, so ignored columns of numbers or addresses are listed too. The
        // text column is left out whatever its kind, as may happen when it is the only one.
        if (profile.role != ColumnRole::text &&
            (kind == ValueKind::identifier || kind == ValueKind::date ||
             kind == ValueKind::number || kind == ValueKind::address)) {
            names.push_back(profile.name);
        }
    }
    return names;
}

std::optional<std::int64_t> parse_date_seconds(std::string_view value, DateOrder order) {
    const std::optional<DateParts> parts = read_date_parts(value);
    if (!parts) return std::nullopt;
    return to_unix_seconds(*parts, order);
}

std::optional<std::string> normalise_date(std::string_view value, DateOrder order) {
    const std::optional<std::int64_t> seconds = parse_date_seconds(value, order);
    if (!seconds) return std::nullopt;
    // Rounds down, where the division alone rounds towards zero: -1 second gives 0 - 1 = -1, which
    // is 1969-12-31. The day is the one in UTC, so 01:00 at +03:00 on 1 May falls on 30 April.
    const std::int64_t days = *seconds / kDaySeconds - (*seconds % kDaySeconds < 0 ? 1 : 0);
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
    // Leaves room for a fifth digit in the year, which a negative offset can produce from the last
    // day of 9999.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return buffer;
}

std::optional<double> parse_yes_no_rating(std::string_view value) {
    value = unicode::trim(value);
    for (const YesNoWord& answer : kYesNoWords) {
        // The whole value has to match, so "no idea" is not an answer.
        if (equals_ignoring_case(value, answer.word)) return answer.rating;
    }
    return std::nullopt;
}

std::optional<double> parse_rating(std::string_view value) {
    value = unicode::trim(value);
    if (value.empty()) return std::nullopt;
    // A value that does not begin with a digit can only be a row of stars; "-3" and ordinary text
    // come back as nullopt from there.
    if (!is_digit(value.front())) return read_stars(value);

    // The leading number, then what may follow it.
    size_t end = 0;
    while (end < value.size() && (is_digit(value[end]) || value[end] == '.' || value[end] == ',')) {
        ++end;
    }
    const std::optional<double> number = read_plain_number(value.substr(0, end));
    // Checked before the rest is read, so "4.99 stars" is refused as well.
    if (!number || !on_rating_scale(*number)) return std::nullopt;
    std::string_view rest = value.substr(end);
    if (rest.empty()) return number;

    Cursor in(rest);
    in.skip_spaces();
    if (in.take('/') || in.take_word("out of")) {
        in.skip_spaces();
        const auto scale = in.number(1, 2);
        // The number is returned as written and not converted to another scale: "4/5" gives 4 and
        // "8/10" gives 8. "7/5" is refused.
        if (!scale || (*scale != 5 && *scale != 10) || *number > *scale) return std::nullopt;
        in.skip_spaces();
        // Nothing may follow the scale, which keeps a date like "5/10/2024" from being read as 5
        // out of 10.
        return in.done() ? number : std::nullopt;
    }
    // The plural is tried first: "star" would match the start of "stars" and leave an "s" that
    // fails the check for the end.
    if (in.take_word("stars") || in.take_word("star")) {
        return in.done() && *number <= 10 ? number : std::nullopt;
    }
    // Any other text after the number, as in "4 people", means the value is not a rating.
    return std::nullopt;
}

}  // namespace vextora
