#include "core/personal_data.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/unicode.h"

namespace vextora {
namespace {

enum class Kind { email, phone, card, iban, ip, url };

struct Match {
    Kind kind;
    size_t end;  // one past the match's last byte
};

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_alnum(char c) {
    return is_digit(c) || is_alpha(c);
}
constexpr bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
// A plain loop rather than string_view::find: the sets are a few bytes long, and the call to
// memchr took a fifth of the redaction's time.
constexpr bool is_one_of(char c, std::string_view set) {
    for (const char member : set) {
        if (member == c) return c != '\0';
    }
    return false;
}

// The text's byte at i, or '\0' past its end, so that look-ahead needs no bounds checks.
char at(std::string_view text, size_t i) {
    return i < text.size() ? text[i] : '\0';
}

bool starts_with_ignoring_case(std::string_view text, size_t i, std::string_view prefix) {
    if (text.size() - i < prefix.size()) return false;
    for (size_t k = 0; k < prefix.size(); ++k) {
        if (lower(text[i + k]) != prefix[k]) return false;
    }
    return true;
}

// Two bytes when the character at i is a Latin, Greek or Cyrillic letter (U+00C0 to U+052F),
// which addresses may hold; 0 for anything else.
size_t latin_letter_size(std::string_view text, size_t i) {
    const auto lead = static_cast<unsigned char>(at(text, i));
    const auto next = static_cast<unsigned char>(at(text, i + 1));
    if (lead < 0xC3 || lead > 0xD4 || (next & 0xC0) != 0x80) return 0;
    const char32_t code_point = (char32_t{lead & 0x1Fu} << 6) | (next & 0x3Fu);
    return code_point < 0x530 && unicode::is_letter(code_point) ? 2 : 0;
}

// Start of the character that ends just before i.
size_t previous_character(std::string_view text, size_t i) {
    size_t k = i - 1;
    while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
    return k;
}

bool is_local_part_char(char c) {
    return is_alnum(c) || is_one_of(c, "._%+-");
}

bool follows_local_part_char(std::string_view text, size_t i) {
    if (i == 0) return false;
    if (static_cast<unsigned char>(text[i - 1]) < 0x80) return is_local_part_char(text[i - 1]);
    const size_t k = previous_character(text, i);
    return latin_letter_size(text, k) == i - k;
}

// True when a number may not start at i because it continues what stands before: a letter or
// digit, or a sign that makes it an order number, a price, a decimal or part of a path.
bool follows_number_joiner(std::string_view text, size_t i) {
    if (i == 0) return false;
    const char before = text[i - 1];
    if (static_cast<unsigned char>(before) < 0x80) {
        return is_alnum(before) || is_one_of(before, "#$-_./,@%&*\\~^+");
    }
    const std::string_view head = text.substr(0, i);
    for (const std::string_view currency : {"\xE2\x82\xAC", "\xC2\xA3", "\xC2\xA5"}) {  // € £ ¥
        if (head.ends_with(currency)) return true;
    }
    const size_t k = previous_character(text, i);
    return latin_letter_size(text, k) == i - k;
}

// True when a number that ends at `end` ends there: no letter, digit or % follows, nor a
// decimal point or comma with a digit after it.
bool number_ends_at(std::string_view text, size_t end) {
    const char next = at(text, end);
    if (is_alnum(next) || next == '%') return false;
    return !((next == '.' || next == ',') && is_digit(at(text, end + 1)));
}

// ---------------------------------------------------------------------------------------------
// Web addresses

bool is_address_char(char c) {
    return c > 0x20 && c < 0x7F && !is_one_of(c, "<>\"`{}|\\^");
}

// End of the address characters from i: ASCII ones, and Latin letters.
size_t address_end(std::string_view text, size_t i) {
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            if (!is_address_char(text[i])) break;
            ++i;
        } else if (const size_t size = latin_letter_size(text, i)) {
            i += size;
        } else {
            break;
        }
    }
    return i;
}

// Leaves closing punctuation outside: the sentence's full stop, a closing bracket whose opening
// one is not in the address, quotes.
size_t trim_address_end(std::string_view text, size_t begin, size_t end) {
    while (end > begin) {
        const char last = text[end - 1];
        const std::string_view address = text.substr(begin, end - begin);
        const auto unbalanced = [&](char open, char close) {
            return std::count(address.begin(), address.end(), open) <
                   std::count(address.begin(), address.end(), close);
        };
        if (is_one_of(last, ".,;:!?'\"*") || (last == ')' && unbalanced('(', ')')) ||
            (last == ']' && unbalanced('[', ']'))) {
            --end;
        } else {
            break;
        }
    }
    return end;
}

std::optional<Match> match_url(std::string_view text, size_t i) {
    size_t host = i;
    for (const std::string_view scheme :
         {"https://", "http://", "www.", "ftp://", "ftps://", "sftp://"}) {
        if (starts_with_ignoring_case(text, i, scheme)) {
            host = i + scheme.size();
            break;
        }
    }
    if (host == i) return std::nullopt;
    const size_t end = trim_address_end(text, i, address_end(text, host));
    if (end <= host || !std::any_of(text.begin() + static_cast<std::ptrdiff_t>(host),
                                    text.begin() + static_cast<std::ptrdiff_t>(end), is_alnum)) {
        return std::nullopt;
    }
    return Match{Kind::url, end};
}

// Top-level domains common enough that "name.tld/path" is an address, not a file or a library
// ("Node.js/React" stays).
constexpr std::array<std::string_view, 60> kTopLevelDomains = {
    "com", "net", "org", "edu", "gov", "io", "co", "app", "dev", "ai",   "me",    "info",
    "biz", "tv",  "ly",  "gg",  "de",  "uk", "fr", "es",  "it",  "nl",   "be",    "at",
    "ch",  "pl",  "ru",  "jp",  "cn",  "in", "br", "au",  "ca",  "us",   "eu",    "se",
    "no",  "dk",  "fi",  "cz",  "pt",  "gr", "tr", "ua",  "kr",  "mx",   "ar",    "za",
    "nz",  "ie",  "sg",  "hk",  "tw",  "il", "ro", "hu",  "sk",  "shop", "store", "online"};

std::optional<Match> match_domain_with_path(std::string_view text, size_t i) {
    size_t k = i;
    size_t labels = 0;
    size_t last_label = i;
    while (true) {
        const size_t label = k;
        while (is_alnum(at(text, k)) || at(text, k) == '-') ++k;
        if (k == label) return std::nullopt;
        ++labels;
        last_label = label;
        if (at(text, k) == '.' && is_alnum(at(text, k + 1))) {
            ++k;
        } else {
            break;
        }
    }
    if (labels < 2 || at(text, k) != '/') return std::nullopt;
    std::string tld;
    for (size_t c = last_label; c < k; ++c) tld += lower(text[c]);
    if (std::find(kTopLevelDomains.begin(), kTopLevelDomains.end(), tld) ==
        kTopLevelDomains.end()) {
        return std::nullopt;
    }
    const size_t end = trim_address_end(text, i, address_end(text, k));
    if (end <= k + 1) return std::nullopt;
    return Match{Kind::url, end};
}

// ---------------------------------------------------------------------------------------------
// E-mail addresses

bool is_domain_char(std::string_view text, size_t k, size_t& size) {
    if (is_alnum(at(text, k)) || at(text, k) == '-') {
        size = 1;
        return true;
    }
    size = latin_letter_size(text, k);
    return size != 0;
}

// The length of the sign at k written as people write it to keep it from address harvesters:
// the character itself, or the word in brackets with a blank either side or none ("(at)",
// " [at] ", "{dot}"). 0 when there is none.
size_t written_sign_length(std::string_view text, size_t k, char sign, std::string_view word) {
    if (at(text, k) == sign) return 1;
    const size_t open = at(text, k) == ' ' ? k + 1 : k;
    const char bracket = at(text, open);
    const char closing = bracket == '(' ? ')' : bracket == '[' ? ']' : bracket == '{' ? '}' : '\0';
    if (closing == '\0' || !starts_with_ignoring_case(text, open + 1, word) ||
        at(text, open + 1 + word.size()) != closing) {
        return 0;
    }
    size_t end = open + word.size() + 2;
    if (open != k && at(text, end) == ' ') ++end;
    return end - k;
}

std::optional<Match> match_email(std::string_view text, size_t i) {
    size_t k = i;
    while (k < text.size()) {
        if (is_local_part_char(text[k])) {
            ++k;
        } else if (const size_t size = latin_letter_size(text, k)) {
            k += size;
        } else {
            break;
        }
    }
    const size_t at_sign = written_sign_length(text, k, '@', "at");
    if (k == i || at_sign == 0) return std::nullopt;
    k += at_sign;
    size_t labels = 0;
    size_t last_label = k;
    size_t size = 0;
    while (true) {
        const size_t label = k;
        while (is_domain_char(text, k, size)) k += size;
        if (k == label) break;
        ++labels;
        last_label = label;
        const size_t dot = written_sign_length(text, k, '.', "dot");
        if (dot > 0 && is_domain_char(text, k + dot, size)) {
            k += dot;
        } else {
            break;
        }
    }
    if (labels < 2 || k - last_label < 2 ||
        !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(last_label),
                     text.begin() + static_cast<std::ptrdiff_t>(k), is_alpha)) {
        return std::nullopt;
    }
    return Match{Kind::email, k};
}

// ---------------------------------------------------------------------------------------------
// IBANs

// The mod-97 check of ISO 13616 over the IBAN's letters and digits: the first four moved to the
// end, letters as 10 to 35.
bool iban_check_passes(const std::string& iban) {
    unsigned remainder = 0;
    for (size_t k = 0; k < iban.size(); ++k) {
        const char c = iban[(k + 4) % iban.size()];
        remainder = is_digit(c) ? (remainder * 10 + static_cast<unsigned>(c - '0')) % 97
                                : (remainder * 100 + static_cast<unsigned>(c - 'A' + 10)) % 97;
    }
    return remainder == 1;
}

std::optional<Match> match_iban(std::string_view text, size_t i) {
    if (!is_alpha(at(text, i + 1)) || !is_digit(at(text, i + 2)) || !is_digit(at(text, i + 3))) {
        return std::nullopt;
    }
    struct Candidate {
        size_t end;
        std::string iban;
    };
    // Written together, in groups of four, or in groups of any length with one or two blanks or
    // a dash between them (DE89-3704-0044-0532-0130-00, DE89 37040044 0532013000): every run of
    // groups from 15 characters on is a candidate, and the mod-97 check decides.
    std::vector<Candidate> candidates;
    std::string iban;
    size_t k = i;
    while (true) {
        while (is_alnum(at(text, k)) && iban.size() < 35) iban += upper(text[k++]);
        if (iban.size() > 34) break;
        // Every country's account number is mostly digits; words that happen to follow a
        // "FY24" are not.
        const auto digits = std::count_if(iban.begin(), iban.end(), is_digit);
        if (iban.size() >= 15 && static_cast<size_t>(digits) * 2 >= iban.size() &&
            !is_alnum(at(text, k))) {
            candidates.push_back({k, iban});
        }
        size_t next = k;
        if (at(text, next) == '-') {
            ++next;
        } else {
            while (at(text, next) == ' ' && next - k < 2) ++next;
        }
        if (next == k || !is_alnum(at(text, next))) break;
        k = next;
    }
    for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
        if (iban_check_passes(candidate->iban)) return Match{Kind::iban, candidate->end};
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Words around numbers

// Words that say what a number next to them is, in English, German, French, Dutch, Spanish and a
// few other languages, separated by '|'. Each matches at the start of a word (so "tel" covers
// "Telefon", "bestel" covers "bestelnummer"), in lower case for ASCII letters (the text's ASCII
// letters are lowered before comparing). Entries may hold blanks: "bel me", "text me".
enum class Cue { none, phone, order, version };

constexpr struct {
    Cue cue;
    std::string_view words;
} kCueWords[] = {
    {Cue::phone,
     "phone|tel|mobile|cell|call|whatsapp|sms|fax|text me|text us|reach me|"
     "telefon|handy|mobil|rufnummer|ruf|anrufen|"
     "t\xC3\xA9l\xC3\xA9phone|portable|appel|joindre|mon num\xC3\xA9ro|"
     "bel me|bel mij|bel ons|bellen|mijn nummer|nummer|"
     "tel\xC3\xA9"
     "fono|m\xC3\xB3vil|llam|ll\xC3\xA1m|mi n\xC3\xBAmero|telefono|cellulare|"
     "\xD1\x82\xD0\xB5\xD0\xBB|\xD0\xA2\xD0\xB5\xD0\xBB|\xE9\x9B\xBB\xE8\xA9\xB1|"
     "\xE7\x94\xB5\xE8\xAF\x9D|\xE6\x90\xBA\xE5\xB8\xAF|\xEC\xA0\x84\xED\x99\x94"},
    // Order, invoice, ticket and customer numbers: no phone number, however they are written.
    {Cue::order,
     "order|invoice|ticket|tracking|ref|customer number|account number|"
     "bestell|auftrag|rechnung|sendung|kundennummer|"
     "commande|facture|suivi|r\xC3\xA9"
     "f|num\xC3\xA9ro de commande|"
     "bestel|factuur|klantnummer|"
     "pedido|factura|seguimiento"},
    // Four dotted numbers after these are a version, not an IP address.
    {Cue::version,
     "version|versi|ver |build|release|updat|upgrad|firmware|aktualisier|actualiz|bijgewerkt|"
     "mise \xC3\xA0 jour"},
};

// The cue word nearest before i, in the 32 bytes before it, with no digit between the word and i;
// Cue::none without one.
Cue cue_before(std::string_view text, size_t i) {
    constexpr size_t kWindow = 32;
    const size_t begin = i > kWindow ? i - kWindow : 0;
    std::string window;
    for (size_t k = begin; k < i; ++k) window += lower(text[k]);
    Cue nearest = Cue::none;
    size_t nearest_at = 0;
    for (const auto& [cue, words] : kCueWords) {
        for (size_t word_begin = 0; word_begin < words.size();) {
            size_t word_end = words.find('|', word_begin);
            if (word_end == std::string_view::npos) word_end = words.size();
            const std::string_view word = words.substr(word_begin, word_end - word_begin);
            word_begin = word_end + 1;
            for (size_t found = window.find(word); found != std::string::npos;
                 found = window.find(word, found + 1)) {
                const size_t absolute = begin + found;
                const bool word_start = absolute == 0 || !is_alpha(text[absolute - 1]);
                const std::string_view between =
                    text.substr(absolute + word.size(), i - absolute - word.size());
                if (!word_start || std::any_of(between.begin(), between.end(), is_digit)) continue;
                if (nearest == Cue::none || absolute >= nearest_at) {
                    nearest = cue;
                    nearest_at = absolute;
                }
            }
        }
    }
    return nearest;
}

// ---------------------------------------------------------------------------------------------
// IP addresses

std::optional<size_t> ipv4_end(std::string_view text, size_t i) {
    size_t k = i;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at(text, k) != '.') return std::nullopt;
            ++k;
        }
        unsigned value = 0;
        size_t digits = 0;
        while (is_digit(at(text, k)) && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[k++] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    }
    return k;
}

std::optional<Match> match_ipv4(std::string_view text, size_t i) {
    const std::optional<size_t> end = ipv4_end(text, i);
    if (!end || !number_ends_at(text, *end) || cue_before(text, i) == Cue::version) {
        return std::nullopt;
    }
    return Match{Kind::ip, *end};
}

std::optional<Match> match_ipv6(std::string_view text, size_t i) {
    if (i > 0 && text[i - 1] == ':') return std::nullopt;
    size_t k = i;
    size_t end = i;
    int groups = 0;
    bool compressed = false;
    while (true) {
        size_t group_end = k;
        while (is_hex(at(text, group_end)) && group_end - k < 5) ++group_end;
        if (group_end == k) break;
        if (at(text, group_end) == '.') {
            // An IPv4 address as the last 32 bits: ::ffff:192.0.2.1
            const std::optional<size_t> v4 = ipv4_end(text, k);
            if (!v4) return std::nullopt;
            groups += 2;
            end = *v4;
            break;
        }
        if (group_end - k > 4) return std::nullopt;
        ++groups;
        end = k = group_end;
        if (at(text, k) == ':' && at(text, k + 1) == ':') {
            if (compressed) return std::nullopt;
            compressed = true;
            end = k = k + 2;
        } else if (at(text, k) == ':' && is_hex(at(text, k + 1))) {
            ++k;
        } else {
            break;
        }
    }
    const bool complete = compressed ? groups <= 7 : groups == 8;
    if (!complete || groups < 3 || is_alnum(at(text, end))) return std::nullopt;
    return Match{Kind::ip, end};
}

// ---------------------------------------------------------------------------------------------
// Card and phone numbers

// A run of digit groups with single separators between them.
struct DigitGroup {
    size_t end = 0;
    int digits = 0;
    char separator_before = 0;  // '\0' for the first group and after a parenthesised one
    bool parenthesised = false;
    char first_digit = 0;
};

bool luhn_check_passes(std::string_view text, size_t begin, size_t end) {
    int sum = 0;
    bool doubled = false;
    for (size_t k = end; k > begin; --k) {
        if (!is_digit(text[k - 1])) continue;
        int digit = text[k - 1] - '0';
        if (doubled) digit = digit * 2 > 9 ? digit * 2 - 9 : digit * 2;
        sum += digit;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

std::optional<Match> match_card(std::string_view text, size_t i) {
    if (text[i] < '2' || text[i] > '6') return std::nullopt;
    std::array<DigitGroup, 8> groups;
    size_t count = 0;
    int total = 0;
    char separator = 0;
    size_t k = i;
    while (count < groups.size()) {
        DigitGroup& group = groups[count];
        const size_t begin = k;
        while (is_digit(at(text, k))) ++k;
        group.digits = static_cast<int>(k - begin);
        group.end = k;
        group.separator_before = count == 0 ? '\0' : separator;
        total += group.digits;
        ++count;
        if (total > 19) break;
        // Blanks (one or two), dashes or dots, the same all through.
        const char next = at(text, k);
        const size_t width = next == ' ' && at(text, k + 1) == ' ' ? 2 : 1;
        if (is_one_of(next, " -.") && (separator == 0 || separator == next) &&
            is_digit(at(text, k + width))) {
            separator = next;
            k += width;
        } else {
            break;
        }
    }
    // Longest first; a shorter run of groups only where a space ends it.
    for (size_t n = count; n >= 1; --n) {
        if (n < count && groups[n].separator_before != ' ') continue;
        int digits = 0;
        bool fours = true;
        for (size_t g = 0; g < n; ++g) {
            digits += groups[g].digits;
            if (g + 1 < n && groups[g].digits != 4) fours = false;
        }
        const bool shaped = (n == 1) || (n >= 2 && fours && groups[n - 1].digits <= 4) ||
                            (n == 3 && groups[0].digits == 4 && groups[1].digits == 6 &&
                             (groups[2].digits == 5 || groups[2].digits == 4));
        const size_t end = groups[n - 1].end;
        if (shaped && digits >= 13 && digits <= 19 && number_ends_at(text, end) &&
            luhn_check_passes(text, i, end)) {
            return Match{Kind::card, end};
        }
    }
    return std::nullopt;
}

// 10/02/2026, 02.10.2026, 2026-10-02: the first three groups, with one separator, in a date's
// shape.
bool reads_as_date(const std::array<DigitGroup, 8>& groups, size_t count) {
    if (count < 3) return false;
    const char separator = groups[1].separator_before;
    if (separator == 0 || groups[2].separator_before != separator || !is_one_of(separator, "./-")) {
        return false;
    }
    const auto day_or_month = [](int digits) { return digits == 1 || digits == 2; };
    const int a = groups[0].digits;
    const int b = groups[1].digits;
    const int c = groups[2].digits;
    // A fourth group with the same separator makes it no date: 01.23.45.67.89 is a phone number.
    if (count > 3 && groups[3].separator_before == separator) return false;
    return (day_or_month(a) && day_or_month(b) && (c == 4 || c == 2)) ||
           (a == 4 && day_or_month(b) && day_or_month(c));
}

// The number's shape alone: a phone number whatever stands before it.
bool has_phone_shape(const std::array<DigitGroup, 8>& groups, size_t n, int digits,
                     std::string_view text, size_t i) {
    const DigitGroup& first = groups[0];
    if (!first.parenthesised && first.first_digit == '0' && first.digits >= 2) {
        const char second_digit = text[i + 1];
        if (second_digit == '0') return digits >= 10 && digits <= 17 && at(text, i + 2) != '0';
    }
    // North American 3-3-4, after an optional country code 1.
    size_t g = 0;
    if (n == 4 && first.digits == 1 && first.first_digit == '1') g = 1;
    if (n - g == 3 && groups[g].digits == 3 && groups[g + 1].digits == 3 &&
        groups[g + 2].digits == 4 && groups[g].first_digit >= '2') {
        const char s1 = groups[g + 1].separator_before;
        const char s2 = groups[g + 2].separator_before;
        if (groups[g].parenthesised ? (s1 == 0 || s1 == ' ') && is_one_of(s2, "- .")
                                    : s1 == s2 && is_one_of(s1, "- .")) {
            return true;
        }
    }
    // National numbers with a trunk 0: 030/1234567, (030) 1234567, 0171 2345678, 01 23 45 67 89.
    if (first.first_digit == '0' && n >= 2 && first.digits >= 2 && first.digits <= 5 &&
        digits >= 9 && digits <= 12) {
        return true;
    }
    // Indian mobile numbers: ten digits from 6 to 9 on, together or 5-5 (98765 43210).
    if (first.first_digit >= '6' && first.first_digit <= '9' && !first.parenthesised &&
        digits == 10 &&
        (n == 1 || (n == 2 && first.digits == 5 && is_one_of(groups[1].separator_before, " -")))) {
        return true;
    }
    return false;
}

// The cue before a number is looked for only once a candidate needs it: most digit runs (prices,
// versions, counts) never do, and looking for every cue word at every one of them doubled the
// time of the whole redaction (0.12 to 0.24 s for 100,000 texts).
class LazyCue {
  public:
    LazyCue(std::string_view text, size_t i) : text_(text), i_(i) {}
    Cue get() {
        if (!known_) {
            cue_ = cue_before(text_, i_);
            known_ = true;
        }
        return cue_;
    }

  private:
    std::string_view text_;
    size_t i_;
    // A flag rather than std::optional: GCC 12 warns falsely that the optional may be read
    // uninitialised once this is inlined.
    bool known_ = false;
    Cue cue_ = Cue::none;
};

bool is_phone(const std::array<DigitGroup, 8>& groups, size_t n, bool plus, int digits,
              std::string_view text, size_t i, LazyCue& cue) {
    if (plus) return digits >= 8 && digits <= 15;
    if (has_phone_shape(groups, n, digits, text, i)) return cue.get() != Cue::order;
    return digits >= 7 && digits <= 15 && cue.get() == Cue::phone;
}

std::optional<Match> match_phone(std::string_view text, size_t i) {
    size_t k = i;
    bool plus = text[i] == '+';
    if (plus) {
        ++k;
        if (!is_digit(at(text, k))) return std::nullopt;
    }
    std::array<DigitGroup, 8> groups;
    size_t count = 0;
    int total = 0;
    char separator = 0;
    while (count < groups.size()) {
        DigitGroup group;
        group.separator_before = separator;
        size_t begin = k;
        if (at(text, k) == '(') {
            // "(030)", "(0)", and a country code "(+49)" at the start.
            const bool country_code = count == 0 && !plus && at(text, k + 1) == '+';
            begin = k + (country_code ? 2 : 1);
            size_t close = begin;
            while (is_digit(at(text, close)) && close - begin < 5) ++close;
            if (close == begin || at(text, close) != ')') break;
            plus = plus || country_code;
            group.parenthesised = true;
            group.digits = static_cast<int>(close - begin);
            k = close + 1;
        } else if (is_digit(at(text, k))) {
            while (is_digit(at(text, k))) ++k;
            group.digits = static_cast<int>(k - begin);
        } else {
            break;
        }
        group.first_digit = text[begin];
        group.end = k;
        if (total + group.digits > 17) break;
        total += group.digits;
        groups[count++] = group;
        const char next = at(text, k);
        if (next == '(' || (group.parenthesised && is_digit(next))) {
            separator = 0;
        } else if (is_one_of(next, " -./") &&
                   (is_digit(at(text, k + 1)) || at(text, k + 1) == '(')) {
            separator = next;
            ++k;
        } else if (next == ' ' && is_one_of(at(text, k + 1), "-/") && at(text, k + 2) == ' ' &&
                   is_digit(at(text, k + 3))) {
            separator = at(text, k + 1);  // "030 - 123 456 78"
            k += 3;
        } else {
            break;
        }
    }
    if (count == 0 || reads_as_date(groups, count)) return std::nullopt;
    LazyCue cue(text, i);
    for (size_t n = count; n >= 1; --n) {
        if (n < count && groups[n].separator_before != ' ') continue;
        int digits = 0;
        for (size_t g = 0; g < n; ++g) digits += groups[g].digits;
        const size_t end = groups[n - 1].end;
        if (number_ends_at(text, end) && is_phone(groups, n, plus, digits, text, i, cue)) {
            return Match{Kind::phone, end};
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------

// The first kind that matches at i, where no ASCII letter or digit stands before i.
std::optional<Match> match_at(std::string_view text, size_t i) {
    const char c = text[i];
    std::optional<Match> match;
    if (is_one_of(c, "hHwWfFsS") && (match = match_url(text, i))) return match;
    if ((is_alnum(c) || c == '+') && !follows_local_part_char(text, i) &&
        (match = match_email(text, i))) {
        return match;
    }
    if (is_alpha(c) && (match = match_iban(text, i))) return match;
    if (follows_number_joiner(text, i)) return std::nullopt;
    if (is_hex(c) && (match = match_ipv6(text, i))) return match;
    if (is_digit(c) && ((match = match_ipv4(text, i)) || (match = match_card(text, i)))) {
        return match;
    }
    if ((is_digit(c) || c == '+' || c == '(') && (match = match_phone(text, i))) return match;
    if (is_alnum(c)) return match_domain_with_path(text, i);
    return std::nullopt;
}

// Bytes at which a match may start: letters, digits, '+' and '('.
constexpr std::array<bool, 256> kMayStart = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = is_alnum(static_cast<char>(c)) || c == '+' || c == '(';
    return table;
}();

void count(RedactionCounts& counts, Kind kind) {
    switch (kind) {
        case Kind::email:
            ++counts.emails;
            break;
        case Kind::phone:
            ++counts.phones;
            break;
        case Kind::card:
            ++counts.cards;
            break;
        case Kind::iban:
            ++counts.ibans;
            break;
        case Kind::ip:
            ++counts.ips;
            break;
        case Kind::url:
            ++counts.urls;
            break;
    }
}

std::string_view placeholder(Kind kind) {
    switch (kind) {
        case Kind::email:
            return "[email]";
        case Kind::phone:
            return "[phone]";
        case Kind::card:
            return "[card]";
        case Kind::iban:
            return "[iban]";
        case Kind::ip:
            return "[ip]";
        case Kind::url:
            return "[url]";
    }
    return "";
}

}  // namespace

RedactionCounts& operator+=(RedactionCounts& sum, const RedactionCounts& more) {
    sum.emails += more.emails;
    sum.phones += more.phones;
    sum.cards += more.cards;
    sum.ibans += more.ibans;
    sum.ips += more.ips;
    sum.urls += more.urls;
    return sum;
}

Redacted redact_personal_data(std::string_view text) {
    Redacted result;
    result.text.reserve(text.size());
    size_t copied = 0;
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::optional<Match> match;
        if (byte >= 0x80) {
            // Only an e-mail address starts with a non-ASCII letter (émile@example.fr), and only
            // at the start of a word: asking ICU about every letter of a Cyrillic text would
            // double the time.
            const bool word_start = i == 0 || (static_cast<unsigned char>(text[i - 1]) < 0x80 &&
                                               !is_local_part_char(text[i - 1]));
            if (word_start && latin_letter_size(text, i)) match = match_email(text, i);
        } else if (kMayStart[byte] && (i == 0 || !is_alnum(text[i - 1]))) {
            match = match_at(text, i);
            if (!match && is_alnum(text[i])) {
                // Nothing starts inside the rest of this word: skipping it in one tight loop
                // takes a third off the time of looking at each of its bytes.
                for (++i; i < text.size() && is_alnum(text[i]);) ++i;
                continue;
            }
        }
        if (!match) {
            ++i;
            continue;
        }
        result.text.append(text.substr(copied, i - copied));
        result.text.append(placeholder(match->kind));
        count(result.counts, match->kind);
        i = copied = match->end;
    }
    result.text.append(text.substr(copied));
    return result;
}

std::string describe_counts(const RedactionCounts& counts) {
    const struct {
        size_t count;
        const char* one;
        const char* many;
    } kinds[] = {
        {counts.emails, "e-mail address", "e-mail addresses"},
        {counts.phones, "phone number", "phone numbers"},
        {counts.cards, "card number", "card numbers"},
        {counts.ibans, "IBAN", "IBANs"},
        {counts.ips, "IP address", "IP addresses"},
        {counts.urls, "web address", "web addresses"},
    };
    std::string text;
    for (const auto& kind : kinds) {
        if (kind.count == 0) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(kind.count) + " " + (kind.count == 1 ? kind.one : kind.many);
    }
    return text;
}

}  // namespace vextora
