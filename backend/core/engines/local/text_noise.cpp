#include "core/engines/local/text_noise.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/personal_data.h"
#include "platform/unicode.h"

namespace vextora::local {
namespace {

constexpr size_t kLongestWord = 30;

bool is_token_punctuation(char c) {
    return c == '.' || c == ',' || c == '!' || c == '?' || c == ';' || c == ':' || c == '"' ||
           c == '\'' || c == '(' || c == ')' || c == '[' || c == ']' || c == '*' || c == '-' ||
           c == '|';
}

// The tokens of a text with their byte ranges: runs between spaces, punctuation at either end
// trimmed; tokens that are only punctuation are left out.
struct Token {
    size_t begin;
    size_t end;
    std::uint64_t hash;
};

std::vector<Token> tokens_of(std::string_view text) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        size_t end = i;
        while (end < text.size() && text[end] != ' ') ++end;
        size_t b = i, e = end;
        while (b < e && is_token_punctuation(text[b])) ++b;
        while (e > b && is_token_punctuation(text[e - 1])) --e;
        if (e > b) {
            std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
            for (size_t k = b; k < e; ++k)
                hash = (hash ^ static_cast<unsigned char>(text[k])) * 0x100000001b3ULL;
            tokens.push_back({b, e, hash});
        }
        i = end;
    }
    return tokens;
}

// The hash of each run of kShingleWords tokens, in order.
std::vector<std::uint64_t> shingles_of(const std::vector<Token>& tokens) {
    std::vector<std::uint64_t> out;
    if (tokens.size() < Boilerplate::kShingleWords) return out;
    out.reserve(tokens.size() - Boilerplate::kShingleWords + 1);
    for (size_t start = 0; start + Boilerplate::kShingleWords <= tokens.size(); ++start) {
        std::uint64_t hash = 0x9E3779B97F4A7C15ULL;
        for (size_t k = start; k < start + Boilerplate::kShingleWords; ++k) {
            hash ^= tokens[k].hash + 0x9E3779B97F4A7C15ULL + (hash << 6) + (hash >> 2);
        }
        out.push_back(hash);
    }
    return out;
}

// The cells of a text of several cells: byte ranges between " | ", with the hash of each cell's
// letters (numbers and punctuation aside, words separated by one space); cells of more than
// kLongestCell words or without a letter have no hash (0). A text of one cell has none.
struct Cell {
    size_t begin;
    size_t end;
    std::uint64_t hash;
};

std::vector<Cell> cells_of(std::string_view text) {
    std::vector<Cell> cells;
    if (text.find(" | ") == std::string_view::npos) return cells;
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find(" | ", begin);
        if (end == std::string_view::npos) end = text.size();
        std::uint64_t hash = 0xcbf29ce484222325ULL;
        size_t words = 0;
        bool in_word = false;
        for (size_t i = begin; i < end;) {
            const size_t at = i;
            const char32_t cp = unicode::next_code_point(text, i);
            if (unicode::is_letter(cp)) {
                if (!in_word) {
                    ++words;
                    hash = (hash ^ ' ') * 0x100000001b3ULL;
                }
                for (size_t k = at; k < i; ++k)
                    hash = (hash ^ static_cast<unsigned char>(text[k])) * 0x100000001b3ULL;
                in_word = true;
            } else {
                in_word = false;
            }
        }
        cells.push_back({begin, end, words == 0 || words > Boilerplate::kLongestCell ? 0 : hash});
        begin = end + 3;
    }
    return cells;
}

// The distinct values of a text's shingles.
std::vector<std::uint64_t> distinct(std::vector<std::uint64_t> values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

}  // namespace

bool is_mark_or_code(std::string_view word) {
    if (word.empty()) return true;
    bool only_x = true;
    for (const char c : word) {
        if (c >= '0' && c <= '9') return true;
        only_x = only_x && c == 'x';
    }
    if (only_x && word.size() >= 2) return true;
    return unicode::length(word) > kLongestWord;
}

std::string without_addresses(std::string_view text) {
    // Every pattern the redaction knows starts with a digit, a letter before "@" or "://", or
    // "www."; a text with neither a digit nor those marks has nothing to blank.
    const bool may_hold =
        text.find('@') != std::string_view::npos || text.find("://") != std::string_view::npos ||
        text.find("www.") != std::string_view::npos ||
        std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!may_hold) return std::string(text);
    const std::string redacted = redact_personal_data(text).text;
    std::string out;
    out.reserve(redacted.size());
    for (size_t i = 0; i < redacted.size();) {
        bool placeholder = false;
        if (redacted[i] == '[') {
            for (const std::string_view name :
                 {"[email]", "[phone]", "[card]", "[iban]", "[ip]", "[url]"}) {
                if (std::string_view(redacted).substr(i, name.size()) == name) {
                    out += ' ';
                    i += name.size();
                    placeholder = true;
                    break;
                }
            }
        }
        if (!placeholder) out += redacted[i++];
    }
    return out;
}

Boilerplate::Boilerplate(const std::vector<std::string_view>& texts) {
    const auto least = static_cast<std::uint32_t>(
        std::max<double>(kLeastTexts, std::ceil(kLeastShare * static_cast<double>(texts.size()))));
    // First a count-min sketch of the texts holding each run (two rows of 2^20 saturating
    // counters, 4 MB), then exact counts for the runs the sketch lets through: a million texts
    // of twenty words would otherwise keep a map of some 15 million runs.
    constexpr size_t kSketchBits = 20;
    constexpr size_t kSketchSize = size_t{1} << kSketchBits;
    std::vector<std::uint16_t> sketch(2 * kSketchSize, 0);
    const auto cells = [](std::uint64_t hash) {
        return std::pair{static_cast<size_t>(hash & (kSketchSize - 1)),
                         kSketchSize + static_cast<size_t>((hash >> 32) & (kSketchSize - 1))};
    };
    std::vector<std::vector<std::uint64_t>> per_text(texts.size());
    bool any = false;
    for (size_t t = 0; t < texts.size(); ++t) {
        per_text[t] = distinct(shingles_of(tokens_of(texts[t])));
        for (const std::uint64_t hash : per_text[t]) {
            const auto [a, b] = cells(hash);
            if (sketch[a] < 0xffff) ++sketch[a];
            if (sketch[b] < 0xffff) ++sketch[b];
            any = true;
        }
    }
    // Recurring short cells, among the texts of several cells.
    std::unordered_map<std::uint64_t, std::uint32_t> cell_counts;
    size_t multi_cell = 0;
    for (const std::string_view text : texts) {
        std::vector<std::uint64_t> hashes;
        for (const Cell& cell : cells_of(text)) {
            if (cell.hash != 0) hashes.push_back(cell.hash);
        }
        if (hashes.empty() && text.find(" | ") == std::string_view::npos) continue;
        ++multi_cell;
        for (const std::uint64_t hash : distinct(std::move(hashes))) ++cell_counts[hash];
    }
    const double least_cells =
        std::max<double>(kLeastTexts, kLeastCellShare * static_cast<double>(multi_cell));
    for (const auto& [hash, count] : cell_counts) {
        if (static_cast<double>(count) >= least_cells) frequent_cells_.insert(hash);
    }
    if (!any) return;
    std::unordered_map<std::uint64_t, std::uint32_t> counts;
    for (const auto& hashes : per_text) {
        for (const std::uint64_t hash : hashes) {
            const auto [a, b] = cells(hash);
            if (std::min(sketch[a], sketch[b]) >= least) ++counts[hash];
        }
    }
    for (const auto& [hash, count] : counts) {
        if (count >= least) frequent_.insert(hash);
    }
}

std::vector<std::pair<size_t, size_t>> Boilerplate::spans(std::string_view text) const {
    std::vector<std::pair<size_t, size_t>> out;
    if (empty()) return out;
    std::vector<std::pair<size_t, size_t>> found;
    if (!frequent_cells_.empty()) {
        for (const Cell& cell : cells_of(text)) {
            if (cell.hash != 0 && frequent_cells_.contains(cell.hash))
                found.emplace_back(cell.begin, cell.end);
        }
    }
    const std::vector<Token> tokens = tokens_of(text);
    const std::vector<std::uint64_t> shingles = shingles_of(tokens);
    for (size_t start = 0; start < shingles.size(); ++start) {
        if (!frequent_.contains(shingles[start])) continue;
        found.emplace_back(tokens[start].begin, tokens[start + kShingleWords - 1].end);
    }
    std::sort(found.begin(), found.end());
    for (const auto& [begin, end] : found) {
        if (!out.empty() && begin <= out.back().second) {
            out.back().second = std::max(out.back().second, end);
        } else {
            out.emplace_back(begin, end);
        }
    }
    return out;
}

}  // namespace vextora::local
