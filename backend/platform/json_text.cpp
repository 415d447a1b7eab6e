/*
 * Writes Json values as text, compact or indented, and reads text back into Json. Both writers
 * recurse through lists and maps and share one routine for strings and one for scalars, so the two
 * layouts differ only in white space. Reading runs the library's event parser, whose events fill
 * the result in place through a stack of open containers. Malformed UTF-8 on writing, and
 * malformed or too deeply nested text on reading, end in std::runtime_error.
 */
#include "platform/json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace vextora {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes the low 16 bits of `unit` as four lowercase hex digits; a larger code point must be split
// into surrogates first.
void append_u_escape(std::string& out, unsigned unit) {
    out += "\\u";
    out += kHexDigits[(unit >> 12) & 0xF];
    out += kHexDigits[(unit >> 8) & 0xF];
    out += kHexDigits[(unit >> 4) & 0xF];
    out += kHexDigits[unit & 0xF];
}

// Decodes one UTF-8 sequence starting at text[i]; advances i. Throws on malformed input.
char32_t decode_utf8(std::string_view text, size_t& i) {
    // The cast matters where char is signed: bytes from 0x80 up would turn negative and fail the
    // range and mask tests below.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    char32_t cp = 0;
    // The smallest code point that needs a sequence of this length. A smaller result is an
    // overlong form: C0 80 decodes to 0, below 0x80, and is refused.
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        throw std::runtime_error("invalid UTF-8 in JSON text");
    }
    // Must precede the loop, which reads up to length - 1 bytes past the lead.
    if (i + length > text.size()) throw std::runtime_error("invalid UTF-8 in JSON text");
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) throw std::runtime_error("invalid UTF-8 in JSON text");
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (next & 0x3F);
    }
    // Surrogates are refused too, since UTF-8 may not encode them; append_quoted can therefore
    // take any code point up to 0xFFFF as a single unit.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        throw std::runtime_error("invalid UTF-8 in JSON text");
    }
    i += length;
    return cp;
}

// Appends the text as a quoted JSON string in pure ASCII. On malformed UTF-8 it throws with `out`
// already partly extended.
void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // Each `continue` here moves the outer loop on to the next character; only characters
        // without a short escape break out to the decoding below.
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            case '\b': out += "\\b"; ++i; continue;
            case '\f': out += "\\f"; ++i; continue;
            default: break;
        }
        const char32_t cp = decode_utf8(text, i);
        if (cp > 0xFFFF) {
            const char32_t v = cp - 0x10000;
            append_u_escape(out, 0xD800 + (v >> 10));
            append_u_escape(out, 0xDC00 + (v & 0x3FF));
        } else {
            append_u_escape(out, cp);
        }
    }
    out += '"';
}

void append_scalar(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: out += "null"; return;
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
        // Kept apart from the signed case because values above the int64_t maximum would come out
        // negative there.
        case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
        case Json::value_t::number_float: out += format_double(value.get<double>()); return;
        case Json::value_t::string: append_quoted(out, value.get_ref<const std::string&>()); return;
        // Reached by binary values, which the parser's builder accepts but JSON text has no form
        // for.
        default: throw std::runtime_error("value of this kind cannot be written as JSON text");
    }
}

// Recurses once per nesting level and puts a blank after each comma and colon; empty containers
// come out as [] and {}.
void append_compact(std::string& out, const Json& value) {
    if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ", ";
            first = false;
            append_compact(out, element);
        }
        out += ']';
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ", ";
            first = false;
            append_quoted(out, key);
            out += ": ";
            append_compact(out, member);
        }
        out += '}';
    } else {
        append_scalar(out, value);
    }
}

// `level` is the depth of the container itself: its elements are padded one step deeper and its
// closing bracket returns to `level`. The caller has already written the padding before the
// opening bracket.
void append_indented(std::string& out, const Json& value, int indent, std::string_view line_end,
                     int level) {
    const auto pad = [&](int depth) { out.append(static_cast<size_t>(indent * depth), ' '); };
    // Empty containers skip this branch so that they stay on one line as [] or {}.
    if (value.is_array() && !value.empty()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            out += line_end;
            pad(level + 1);
            append_indented(out, element, indent, line_end, level + 1);
        }
        out += line_end;
        pad(level);
        out += ']';
    } else if (value.is_object() && !value.empty()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ',';
            first = false;
            out += line_end;
            pad(level + 1);
            append_quoted(out, key);
            out += ": ";
            append_indented(out, member, indent, line_end, level + 1);
        }
        out += line_end;
        pad(level);
        out += '}';
    } else if (value.is_array()) {
        out += "[]";
    } else if (value.is_object()) {
        out += "{}";
    } else {
        append_scalar(out, value);
    }
}

// Builds the value as the parser reads it, refusing lists and maps that nest deeper than the
// limit as soon as one opens. (The parser's callback form could count the depth too, but it
// looks through the whole enclosing list each time an element ends: a list of 300,000 objects,
// 49 MB, took 57 s instead of 0.6 s.) A key given twice keeps its first place and its last
// value, as the parser's own builder does.
class DepthLimitedBuilder {
public:
    using json = Json;

    explicit DepthLimitedBuilder(Json& root) : root_(root) {}

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return add(Json(value)); }
    bool number_float(json::number_float_t value, const json::string_t&) { return add(Json(value)); }
    bool string(json::string_t& value) { return add(Json(std::move(value))); }
    bool binary(json::binary_t& value) { return add(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(json::string_t& name) {
        key_ = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    // Throwing here, instead of returning false, is what lets parse_json_text ignore the result of
    // sax_parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        throw std::runtime_error(error.what());
    }

private:
    // Places the value in the open list or map (or as the whole value) and returns where it is.
    // The address stays valid while the value is open: its parent grows only after it closes.
    Json* place(Json value) {
        // With nothing open, the value is the whole document.
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // Finds the member or creates it, so in {"a":1,"b":2,"a":3} the second "a" overwrites the
        // 1. key_ is used up here, before a nested map's keys can replace it.
        Json& member = parent[key_];
        member = std::move(value);
        return &member;
    }
    bool add(Json value) {
        place(std::move(value));
        return true;
    }
    bool open(Json container) {
        // Checked before placing, so exactly kJsonNestingLimit levels are accepted and the next
        // one throws. This also bounds the writers' recursion over parsed values.
        if (open_.size() >= static_cast<size_t>(kJsonNestingLimit)) {
            throw std::runtime_error("JSON text nests deeper than " + std::to_string(kJsonNestingLimit) +
                                     " levels");
        }
        open_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        // Relies on the parser pairing each end event with an earlier start; the stack is not
        // checked for being empty.
        open_.pop_back();
        return true;
    }

    // Owned by the caller. It must outlive the builder and stay where it is, because open_ may
    // hold its address.
    Json& root_;
    std::vector<Json*> open_;  // the lists and maps being read, innermost last
    std::string key_;          // the key of the next member of the innermost map
};

}  // namespace

std::string format_double(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    // -0.0 compares equal to 0.0, so only the sign bit tells them apart.
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]xx
    std::array<char, 64> buffer{};
    // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
    // the buffer suffices and the error code is not examined.
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    const std::string_view scientific(buffer.data(), static_cast<size_t>(result.ptr - buffer.data()));

    std::string out;
    size_t pos = 0;
    if (scientific[pos] == '-') {
        out += '-';
        ++pos;
    }
    const size_t exponent_mark = scientific.find('e');
    std::string digits;
    // Collects the digits without the point: 1.25e-03 gives "125" with exponent -3.
    for (size_t k = pos; k < exponent_mark; ++k) {
        if (scientific[k] != '.') digits += scientific[k];
    }
    int exponent = 0;
    const std::string_view exponent_text = scientific.substr(exponent_mark + 1);
    // from_chars accepts a minus sign but not a plus, which has to be skipped.
    std::from_chars(exponent_text.data() + (exponent_text[0] == '+' ? 1 : 0),
                    exponent_text.data() + exponent_text.size(), exponent);

    // Plain notation covers 0.0001 up to just below 1e16; values outside, such as 0.00001, are
    // written as 1e-05.
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out += "0.";
            // 0.00125 has exponent -3, so two zeros come between the point and "125".
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const auto integer_digits = static_cast<size_t>(exponent) + 1;
            // All digits lie before the point: 1500 has digits "15" and four integer places, so
            // two zeros are added. The ".0" makes it read back as a floating-point number, not an
            // integer.
            if (digits.size() <= integer_digits) {
                out += digits;
                out.append(integer_digits - digits.size(), '0');
                out += ".0";
            } else {
                // The point falls inside the digits: 12.5 has digits "125" and two integer places.
                out += digits.substr(0, integer_digits);
                out += '.';
                out += digits.substr(integer_digits);
            }
        }
    } else {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        // The exponent has at least two digits: 1e+16, 1.5e-07, 1e+100.
        if (magnitude < 10) out += '0';
        out += std::to_string(magnitude);
    }
    return out;
}

std::string to_json_text(const Json& value) {
    std::string out;
    append_compact(out, value);
    return out;
}

void append_json_string(std::string& out, std::string_view text) { append_quoted(out, text); }

// `line_end` is inserted unescaped between lines, and none follows the last one.
std::string to_json_text_indented(const Json& value, int indent, std::string_view line_end) {
    std::string out;
    append_indented(out, value, indent, line_end, 0);
    return out;
}

Json parse_json_text(std::string_view text) {
    Json value;
    DepthLimitedBuilder builder(value);
    try {
        Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const Json::exception& e) {
        throw std::runtime_error(e.what());
    }
    return value;
}

}  // namespace vextora
