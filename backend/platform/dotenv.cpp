#include "platform/dotenv.h"

#include <unordered_set>

#include "platform/unicode.h"

namespace vextora::dotenv {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Only a comment or nothing may follow a closing quote.
bool only_comment_follows(std::string_view rest) {
    const std::string_view trimmed = trim_blanks(rest);
    return trimmed.empty() || (trimmed.front() == '#' && trimmed.size() < rest.size());
}

std::string double_quoted_value(std::string_view rest) {
    // rest starts after the opening quote. The closing quote is the first quote that is not
    // written as \" and is followed by nothing but a comment; failing that, the last quote.
    size_t closing = std::string_view::npos;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '"' || (i > 0 && rest[i - 1] == '\\')) continue;
        if (only_comment_follows(rest.substr(i + 1))) {
            closing = i;
            break;
        }
    }
    if (closing == std::string_view::npos) closing = rest.rfind('"');
    const std::string_view content =
        closing == std::string_view::npos ? rest : rest.substr(0, closing);
    std::string value;
    value.reserve(content.size());
    for (size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\\' && i + 1 < content.size() && content[i + 1] == '"') {
            value += '"';
            ++i;
        } else {
            value += content[i];
        }
    }
    return value;
}

std::string unquoted_value(std::string_view rest) {
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '#' && (i == 0 || is_blank(rest[i - 1]))) {
            rest = rest.substr(0, i);
            break;
        }
    }
    return std::string(trim_blanks(rest));
}

bool valid_key(std::string_view key) {
    // A byte-order mark belongs to the start of a file, never to a key: one met anywhere else
    // would make a key that the writer's own line could not read back.
    if (key.empty() || key.starts_with(kByteOrderMark)) return false;
    for (const char c : key) {
        if (is_blank(c) || c == '"' || c == '\'' || c == '=') return false;
    }
    return true;
}

}  // namespace

std::vector<Entry> parse(std::string_view content) {
    // Editors on some systems save a byte-order mark; it is not part of the first key.
    if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
    std::vector<Entry> entries;
    std::unordered_set<std::string> seen;
    size_t number = 0;
    for (const std::string_view raw_line : unicode::split_lines(content)) {
        ++number;
        const std::string_view line = unicode::trim(raw_line);
        if (line.empty() || line.front() == '#') continue;
        // Exactly the lines the writer recognises as a key's line: KEY= at the start.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string key(line.substr(0, equals));
        if (!valid_key(key)) continue;
        const std::string_view rest = trim_blanks(line.substr(equals + 1));
        std::string value;
        if (!rest.empty() && rest.front() == '"') {
            value = double_quoted_value(rest.substr(1));
        } else if (!rest.empty() && rest.front() == '\'') {
            const std::string_view inner = rest.substr(1);
            const size_t closing = inner.rfind('\'');
            value = std::string(closing == std::string_view::npos ? inner : inner.substr(0, closing));
        } else {
            value = unquoted_value(rest);
        }
        if (seen.insert(key).second) entries.push_back({std::move(key), std::move(value), number});
    }
    return entries;
}

std::string format_line(std::string_view key, std::string_view value) {
    std::string line(key);
    line += "=\"";
    for (const char c : value) {
        if (c == '"') line += '\\';
        line += c;
    }
    line += '"';
    return line;
}

bool line_sets_key(std::string_view line, std::string_view key) {
    const std::string_view trimmed = unicode::trim(line);
    return trimmed.size() > key.size() && trimmed.starts_with(key) && trimmed[key.size()] == '=';
}

}  // namespace vextora::dotenv
