#include "preprocessing.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "config.h"
#include "language_cache.h"
#include "platform/crypto.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

struct Contraction {
    std::string_view contraction;
    std::string_view expansion;
};

// Applied one after the other, in this order, each to the text the previous ones left. Every
// entry that ends in 've comes before the entry that is its prefix: the apostrophe is no word
// character, so "won't" also stands as a whole word inside "won't've".
constexpr Contraction CONTRACTIONS[] = {
    {"won't've", "will not have"}, {"won't", "will not"},     {"can't've", "cannot have"},
    {"can't", "cannot"},           {"let's", "let us"},       {"ma'am", "madam"},
    {"it's", "it is"},             {"i'm", "i am"},           {"isn't", "is not"},
    {"aren't", "are not"},         {"wasn't", "was not"},     {"weren't", "were not"},
    {"haven't", "have not"},       {"hasn't", "has not"},     {"hadn't", "had not"},
    {"doesn't", "does not"},       {"don't", "do not"},       {"didn't", "did not"},
    {"couldn't", "could not"},     {"shouldn't", "should not"}, {"wouldn't", "would not"},
    {"mightn't", "might not"},     {"mustn't", "must not"},
};

bool is_word_char_before(std::string_view text, size_t position) {
    if (position == 0) return false;
    size_t start = position - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return unicode::is_word_char(unicode::next_code_point(text, start));
}

bool is_word_char_at(std::string_view text, size_t position) {
    if (position >= text.size()) return false;
    return unicode::is_word_char(unicode::next_code_point(text, position));
}

// Replaces every whole-word occurrence of one contraction; false when there was none.
bool replace_whole_words(std::string& text, const Contraction& entry) {
    size_t found = text.find(entry.contraction);
    if (found == std::string::npos) return false;
    std::string out;
    size_t copied = 0;
    while (found != std::string::npos) {
        const size_t end = found + entry.contraction.size();
        if (!is_word_char_before(text, found) && !is_word_char_at(text, end)) {
            out.append(text, copied, found - copied);
            out.append(entry.expansion);
            copied = end;
            found = text.find(entry.contraction, end);
        } else {
            found = text.find(entry.contraction, found + 1);
        }
    }
    if (copied == 0) return false;
    out.append(text, copied, std::string::npos);
    text = std::move(out);
    return true;
}

bool is_run_punctuation(char c) { return c == '!' || c == '?' || c == '.'; }

// Runs of "!", "?" and "." become their last character; then runs of white space become one
// blank, and white space at both ends goes. Both in one pass: a run of those marks never
// holds white space, and a blank is written only when a character follows it.
std::string collapse_runs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_mark_run = false;
    bool pending_blank = false;
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        const char32_t cp = unicode::next_code_point(text, i);
        if (unicode::is_white_space(cp)) {
            pending_blank = !out.empty();
            in_mark_run = false;
            continue;
        }
        if (pending_blank) {
            out += ' ';
            pending_blank = false;
        }
        if (cp < 0x80 && is_run_punctuation(static_cast<char>(cp))) {
            if (in_mark_run) {
                out.back() = static_cast<char>(cp);
            } else {
                out += static_cast<char>(cp);
                in_mark_run = true;
            }
            continue;
        }
        in_mark_run = false;
        out.append(text, start, i - start);
    }
    return out;
}

bool is_blank(std::string_view text) { return unicode::trim(text).empty(); }

// The rows of each distinct raw text, kept as a chain through one array of next rows so that
// a million distinct rows cost no allocation each.
struct RawGroup {
    std::string_view text;
    size_t first_row = 0;
    size_t last_row = 0;
    size_t rows = 0;
};

constexpr size_t kNoRow = static_cast<size_t>(-1);

void add_to_distribution(PreprocessStats& stats, const std::string& language, size_t rows) {
    for (auto& [code, count] : stats.language_distribution) {
        if (code == language) {
            count += rows;
            return;
        }
    }
    stats.language_distribution.emplace_back(language, rows);
}

}  // namespace

std::string expand_contractions(std::string_view text) {
    std::string out(text);
    // Every contraction holds an apostrophe, and no expansion does.
    if (text.find('\'') == std::string_view::npos) return out;
    for (const Contraction& entry : CONTRACTIONS) replace_whole_words(out, entry);
    return out;
}

std::string clean_text(std::string_view text) {
    const std::string lower = unicode::to_lower(text);
    if (lower.find('\'') == std::string::npos) return collapse_runs(lower);
    return collapse_runs(expand_contractions(lower));
}

bool is_emoji_or_punctuation_only(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (unicode::is_word_char(unicode::next_code_point(text, i))) return false;
    }
    return true;
}

std::string detect_language(std::string_view text) {
    return LanguageCache::process_wide().language_of(text);
}

std::string generate_hash(std::string_view text) { return crypto::sha256_hex(text); }

PreprocessResult preprocess_feedbacks(const std::vector<std::string>& feedbacks) {
    // Settings first: a bad minimum fails the call before any row is counted.
    const long long min_length = read_whole_number(MIN_FEEDBACK_LENGTH);
    const std::vector<std::string> phrase_list =
        split_list(unicode::to_lower(read_setting(IGNORED_PHRASES)));
    const std::unordered_set<std::string> ignored(phrase_list.begin(), phrase_list.end());
    const std::string whitelist_text = read_setting(LANGUAGE_WHITELIST);
    // An empty value names no language at all, so it restricts none: read as one empty code
    // it would drop every text of the file as unsupported.
    std::unordered_set<std::string> whitelist;
    if (!whitelist_text.empty()) {
        for (std::string& code : split_list(whitelist_text)) whitelist.insert(std::move(code));
    }
    const bool every_language = whitelist.empty() || whitelist.contains("all");

    PreprocessResult result;
    PreprocessStats& stats = result.stats;
    stats.total_input = feedbacks.size();

    std::vector<RawGroup> groups;
    std::vector<size_t> next_row(feedbacks.size(), kNoRow);
    std::unordered_map<std::string_view, size_t> group_of_text;
    group_of_text.reserve(feedbacks.size());
    for (size_t row = 0; row < feedbacks.size(); ++row) {
        const std::string_view text = feedbacks[row];
        if (is_blank(text)) {
            ++stats.empty_or_short;
            continue;
        }
        const auto [found, inserted] = group_of_text.try_emplace(text, groups.size());
        if (inserted) {
            groups.push_back(RawGroup{text, row, row, 1});
        } else {
            RawGroup& group = groups[found->second];
            next_row[group.last_row] = row;
            group.last_row = row;
            ++group.rows;
        }
    }
    group_of_text = {};

    for (const RawGroup& group : groups) {
        std::string cleaned = clean_text(group.text);
        if (static_cast<long long>(unicode::length(cleaned)) < min_length) {
            stats.empty_or_short += group.rows;
            continue;
        }
        if (ignored.contains(cleaned)) {
            stats.ignored_phrases += group.rows;
            continue;
        }
        if (is_emoji_or_punctuation_only(cleaned)) {
            stats.emoji_punct_only += group.rows;
            continue;
        }
        std::string language = detect_language(cleaned);
        add_to_distribution(stats, language, group.rows);
        if (!every_language && !whitelist.contains(language)) {
            stats.unsupported_lang += group.rows;
            continue;
        }
        FeedbackItem item;
        item.original_indices.reserve(group.rows);
        for (size_t row = group.first_row; row != kNoRow; row = next_row[row]) {
            item.original_indices.push_back(row);
        }
        item.original_text = std::string(group.text);
        item.hash = generate_hash(cleaned);
        item.cleaned_text = std::move(cleaned);
        item.language = std::move(language);
        result.valid_items.push_back(std::move(item));
    }
    stats.valid_count = result.valid_items.size();
    return result;
}

std::string format_stats(const PreprocessStats& stats) {
    std::string out = "{'total_input': " + std::to_string(stats.total_input) +
                      ", 'empty_or_short': " + std::to_string(stats.empty_or_short) +
                      ", 'ignored_phrases': " + std::to_string(stats.ignored_phrases) +
                      ", 'emoji_punct_only': " + std::to_string(stats.emoji_punct_only) +
                      ", 'unsupported_lang': " + std::to_string(stats.unsupported_lang) +
                      ", 'valid_count': " + std::to_string(stats.valid_count) +
                      ", 'language_distribution': {";
    bool first = true;
    for (const auto& [code, rows] : stats.language_distribution) {
        if (!first) out += ", ";
        first = false;
        out += "'" + code + "': " + std::to_string(rows);
    }
    return out + "}}";
}

}  // namespace vextora
