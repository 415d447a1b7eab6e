/*
 * Decodes, encodes, checks and classifies UTF-8 text. One table of well-formed sequences,
 * valid_sequence_length(), serves both the validator and next_code_point(), on which conversion,
 * trimming and line splitting are built. ASCII is mostly answered by plain comparisons, and ICU is
 * asked only about the rest. Functions that return a string_view point into the caller's text,
 * which must outlive the result.
 */
#include "platform/unicode.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

namespace vextora::unicode {
namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};
using CaseMapPtr = std::unique_ptr<UCaseMap, CaseMapCloser>;

UCaseMap* root_case_map() {
    // ICU case maps are not shareable across threads while in use; one per thread.
    thread_local CaseMapPtr map = [] {
        // When opening fails, the exception leaves the thread's map uninitialised, so the next
        // call on that thread tries again.
        UErrorCode status = U_ZERO_ERROR;
        CaseMapPtr created(ucasemap_open("", 0, &status));
        if (U_FAILURE(status)) {
            throw std::runtime_error(std::string("ICU case map: ") + u_errorName(status));
        }
        return created;
    }();
    return map.get();
}

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Length of the well-formed UTF-8 sequence at text[i], or 0 when it is malformed.
size_t valid_sequence_length(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // The bounds test comes first, so a sequence cut off by the end of the text counts as
    // malformed and nothing is read past the end.
    const auto continuation = [&](size_t k, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return k < text.size() && byte(k) >= low && byte(k) <= high;
    };
    if (lead < 0x80) return 1;
    // Leads C0 and C1 could only begin overlong forms of ASCII, so two-byte sequences start at C2.
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(i + 1) ? 2 : 0;
    // After E0, a second byte below A0 would be an overlong form.
    if (lead == 0xE0) return continuation(i + 1, 0xA0) && continuation(i + 2) ? 3 : 0;
    // After ED, a second byte above 9F would encode a surrogate. This test must stand before the
    // general E1 to EF range, which includes ED.
    if (lead == 0xED) return continuation(i + 1, 0x80, 0x9F) && continuation(i + 2) ? 3 : 0;
    if (lead >= 0xE1 && lead <= 0xEF) return continuation(i + 1) && continuation(i + 2) ? 3 : 0;
    if (lead == 0xF0) {
        return continuation(i + 1, 0x90) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
    }
    if (lead >= 0xF1 && lead <= 0xF3) {
        return continuation(i + 1) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
    }
    // After F4, a second byte above 8F would go beyond U+10FFFF; higher leads fall through to 0.
    if (lead == 0xF4) {
        return continuation(i + 1, 0x80, 0x8F) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
    }
    return 0;
}

}  // namespace

// i must be below text.size(). Every path moves i forward, which the loops of the callers need in
// order to end.
char32_t next_code_point(std::string_view text, size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    const size_t length = valid_sequence_length(text, i);
    if (length == 0) {
        ++i;
        return 0xFFFD;
    }
    // The lead byte gives 5, 4 or 3 bits and each following byte 6 more: E2 82 AC builds up as
    // 0x2, 0x82, 0x20AC.
    char32_t cp = length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (size_t k = 1; k < length; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += length;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::u32string to_code_points(std::string_view text) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is always enough room.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) out += next_code_point(text, i);
    return out;
}

std::string to_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (const char32_t cp : code_points) append_utf8(out, cp);
    return out;
}

size_t length(std::string_view text) {
    size_t count = 0;
    for (const char c : text) {
        // Every byte but a continuation byte starts a code point.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

// A count beyond the end of the text gives the whole text.
std::string prefix(std::string_view text, size_t count) {
    size_t i = 0;
    for (size_t taken = 0; taken < count && i < text.size(); ++taken) next_code_point(text, i);
    return std::string(text.substr(0, i));
}

std::optional<size_t> find_invalid_utf8(std::string_view text) {
    size_t i = 0;
    const size_t size = text.size();
    while (i < size) {
        // Fast path: eight ASCII bytes at a time.
        while (i + 8 <= size) {
            std::uint64_t word = 0;
            for (size_t k = 0; k < 8; ++k) {
                word |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i + k])) << (8 * k);
            }
            // A high bit in any of the eight bytes means a byte outside ASCII. The code below then
            // takes one sequence, and the outer loop tries the fast path again from there.
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        // The fast path may have ended exactly at the end of the text, where there is no lead byte
        // left to read.
        if (i >= size) break;
        const size_t length = valid_sequence_length(text, i);
        if (length == 0) return i;
        i += length;
    }
    return std::nullopt;
}

std::string to_lower(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    // Some mappings lengthen the text, so a little spare room often saves the second attempt.
    std::string out(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t written =
            ucasemap_utf8ToLower(root_case_map(), out.data(), static_cast<int32_t>(out.size()),
                                 text.data(), static_cast<int32_t>(text.size()), &status);
        // ICU returns the length it needs, and the second attempt gets exactly that. The status
        // starts afresh each time, since ICU functions do nothing when handed a failure.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<size_t>(written), '\0');
            continue;
        }
        // A buffer filled to the last byte, without room for a terminator, yields only a warning,
        // which U_FAILURE does not count.
        if (U_FAILURE(status)) {
            throw std::runtime_error(std::string("ICU lower-casing: ") + u_errorName(status));
        }
        out.resize(static_cast<size_t>(written));
        return out;
    }
    throw std::runtime_error("ICU lower-casing: buffer size did not settle");
}

std::string capitalise_first(std::string_view text) {
    if (text.empty()) return {};
    size_t next = 0;
    const char32_t first = next_code_point(text, next);
    std::string out;
    // The title case of one code point is one code point for every letter of the scripts
    // customers write in (u_totitle's simple mapping).
    append_utf8(out, static_cast<char32_t>(u_totitle(static_cast<UChar32>(first))));
    // next is now the offset behind the first code point, so the rest is copied byte for byte.
    out.append(text.substr(next));
    return out;
}

bool is_white_space(char32_t cp) {
    if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
    return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

bool is_letter(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    return u_isalpha(static_cast<UChar32>(cp));
}

bool is_word_char(char32_t cp) {
    if (cp < 0x80) {
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
               cp == '_';
    }
    // The mask has the one bit of the code point's category. Combining marks are not among those
    // accepted, so an accent written as a separate code point ends a word.
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
    return (mask & (U_GC_L_MASK | U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

std::string_view trim(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t next = begin;
        if (!is_white_space(next_code_point(text, next))) break;
        begin = next;
    }
    size_t end = text.size();
    // Stopping at begin makes a text of nothing but white space give an empty view.
    while (end > begin) {
        // Step back to the start of the last code point.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        size_t probe = start;
        // White space can take several bytes, such as U+00A0 (C2 A0), so the code point is decoded
        // from its start and not judged by its last byte.
        if (!is_white_space(next_code_point(text, probe))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool is_line_boundary(char32_t cp) {
    return cp == '\n' || cp == '\r' || cp == 0x0B || cp == 0x0C || (cp >= 0x1C && cp <= 0x1E) ||
           cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t line_start = 0;
    size_t i = 0;
    while (i < text.size()) {
        // The offset of the boundary itself, where the line ends; i moves on behind it.
        const size_t here = i;
        const char32_t cp = next_code_point(text, i);
        if (!is_line_boundary(cp)) continue;
        lines.push_back(text.substr(line_start, here - line_start));
        // CR LF is one boundary; without this step the LF would add an empty line.
        if (cp == '\r' && i < text.size() && text[i] == '\n') ++i;
        line_start = i;
    }
    // "a\n\nb" gives "a", "" and "b", while "a\n" gives only "a".
    if (line_start < text.size()) lines.push_back(text.substr(line_start));
    return lines;
}

}  // namespace vextora::unicode
