#include "core/preprocessing.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/settings.h"
#include "core/language_cache.h"
#include "core/parallel.h"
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
    {"won't've", "will not have"},
    {"won't", "will not"},
    {"can't've", "cannot have"},
    {"can't", "cannot"},
    {"let's", "let us"},
    {"ma'am", "madam"},
    {"it's", "it is"},
    {"i'm", "i am"},
    {"isn't", "is not"},
    {"aren't", "are not"},
    {"wasn't", "was not"},
    {"weren't", "were not"},
    {"haven't", "have not"},
    {"hasn't", "has not"},
    {"hadn't", "had not"},
    {"doesn't", "does not"},
    {"don't", "do not"},
    {"didn't", "did not"},
    {"couldn't", "could not"},
    {"shouldn't", "should not"},
    {"wouldn't", "would not"},
    {"mightn't", "might not"},
    {"mustn't", "must not"},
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

// Replaces every whole-word occurrence of one contraction.
void replace_whole_words(std::string& text, const Contraction& entry) {
    size_t found = text.find(entry.contraction);
    if (found == std::string::npos) return;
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
    if (copied == 0) return;  // no occurrence stood as a whole word
    out.append(text, copied, std::string::npos);
    text = std::move(out);
}

bool is_run_punctuation(char c) {
    return c == '!' || c == '?' || c == '.';
}

// Runs of "!", "?" and "." become their last character; then runs of white space become one
// blank, and white space at both ends goes. Both in one pass: a run of those marks never
// holds white space, and a blank is written only when a character follows it. With
// `lower_ascii`, ASCII capitals are lowered on the way (for a text that is all ASCII, whose
// full lower-casing is just that).
std::string collapse_runs(std::string_view text, bool lower_ascii = false) {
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
        if (lower_ascii && cp >= 'A' && cp <= 'Z') {
            out += static_cast<char>(cp - 'A' + 'a');
        } else {
            out.append(text, start, i - start);
        }
    }
    return out;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_blank(std::string_view text) {
    return unicode::trim(text).empty();
}

// The rows of each distinct raw text, kept as a chain through one array of next rows so that
// a million distinct rows cost no allocation each.
struct RawGroup {
    std::string_view text;
    size_t first_row = 0;
    size_t last_row = 0;
    size_t rows = 0;
};

constexpr size_t kNoRow = static_cast<size_t>(-1);

// Distinct texts with a value each, in a flat open-addressing table: a node-based map costs
// an allocation per entry, which shows at a million rows.
class TextIndex {
  public:
    explicit TextIndex(size_t most) {
        size_t slots = 16;
        while (slots < 2 * most) slots *= 2;
        slots_.assign(slots, 0);
        mask_ = slots - 1;
        entries_.reserve(most);
    }

    // The value filed for `text`, filing `value` when the text is new; and whether it was new.
    std::pair<size_t, bool> try_emplace(std::string_view text, size_t value) {
        return try_emplace(text, std::hash<std::string_view>{}(text), value);
    }
    // The same with the text's std::hash worked out beforehand.
    std::pair<size_t, bool> try_emplace(std::string_view text, size_t hash, size_t value) {
        for (size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
            const size_t entry = slots_[slot];
            if (entry == 0) {
                entries_.push_back(Entry{hash, text, value});
                slots_[slot] = entries_.size();
                return {value, true};
            }
            const Entry& filed = entries_[entry - 1];
            if (filed.hash == hash && filed.text == text) return {filed.value, false};
        }
    }

  private:
    struct Entry {
        size_t hash;
        std::string_view text;
        size_t value;
    };
    std::vector<size_t> slots_;  // entry + 1, or 0 for none
    std::vector<Entry> entries_;
    size_t mask_ = 0;
};

// Where a group's course through the filters ends.
enum class Fate { kShort, kIgnored, kNoise, kDetect };

struct GroupCourse {
    std::string cleaned;
    Fate fate = Fate::kShort;
    size_t cleaned_hash = 0;  // std::hash of the cleaned text, for kDetect
    size_t detected = 0;      // its slot among the detected texts, for kDetect
};

struct Detected {
    std::string_view text;
    std::string language;
    std::string hash;
};

// Groups handed to a thread at a time.
constexpr size_t kShare = 512;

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
    if (text.find('\'') == std::string_view::npos && is_ascii(text))
        return collapse_runs(text, true);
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

std::string generate_hash(std::string_view text) {
    return crypto::sha256_hex(text);
}

namespace {

// The whitelist's codes; none when every language passes (an empty value, or "all" in it).
std::unordered_set<std::string> whitelist_of(const Settings& settings) {
    const std::string text = settings.text(LANGUAGE_WHITELIST);
    // An empty value names no language at all, so it restricts none: read as one empty code it
    // would drop every text of the file as unsupported.
    std::unordered_set<std::string> codes;
    if (!text.empty()) {
        for (std::string& code : split_list(text)) codes.insert(std::move(code));
    }
    if (codes.contains("all")) codes.clear();
    return codes;
}

}  // namespace

std::vector<std::string> dropped_languages(const PreprocessStats& stats, const Settings& settings) {
    const std::unordered_set<std::string> whitelist = whitelist_of(settings);
    std::vector<std::string> dropped;
    if (whitelist.empty()) return dropped;
    for (const auto& [code, rows] : stats.language_distribution) {
        if (!whitelist.contains(code)) dropped.push_back(code);
    }
    return dropped;
}

PreprocessResult preprocess_feedbacks(const std::vector<std::string>& feedbacks, const Settings& settings) {
    // Settings first: a bad minimum fails the call before any row is counted.
    const long long min_length = settings.whole_number(MIN_FEEDBACK_LENGTH);
    const std::vector<std::string> phrase_list = split_list(unicode::to_lower(settings.text(IGNORED_PHRASES)));
    const std::unordered_set<std::string> ignored(phrase_list.begin(), phrase_list.end());
    const std::unordered_set<std::string> whitelist = whitelist_of(settings);
    const bool every_language = whitelist.empty();

    PreprocessResult result;
    PreprocessStats& stats = result.stats;
    stats.total_input = feedbacks.size();

    // 1. Rows with the same raw text form one group, in order of first occurrence.
    std::vector<RawGroup> groups;
    std::vector<size_t> next_row(feedbacks.size(), kNoRow);
    {
        TextIndex group_of_text(feedbacks.size());
        for (size_t row = 0; row < feedbacks.size(); ++row) {
            const std::string_view text = feedbacks[row];
            if (is_blank(text)) {
                ++stats.empty_or_short;
                continue;
            }
            const auto [group_index, inserted] = group_of_text.try_emplace(text, groups.size());
            if (inserted) {
                groups.push_back(RawGroup{text, row, row, 1});
            } else {
                RawGroup& group = groups[group_index];
                next_row[group.last_row] = row;
                group.last_row = row;
                ++group.rows;
            }
        }
    }

    // 2. Each group's cleaned text and the first filter that drops it, each group on its own.
    std::vector<GroupCourse> courses(groups.size());
    for_each_index(groups.size(), kShare, [&](size_t g) {
        GroupCourse& course = courses[g];
        course.cleaned = clean_text(groups[g].text);
        if (static_cast<long long>(unicode::length(course.cleaned)) < min_length) {
            course.fate = Fate::kShort;
        } else if (ignored.contains(course.cleaned)) {
            course.fate = Fate::kIgnored;
        } else if (is_emoji_or_punctuation_only(course.cleaned)) {
            course.fate = Fate::kNoise;
        } else {
            course.fate = Fate::kDetect;
            course.cleaned_hash = std::hash<std::string_view>{}(course.cleaned);
        }
    });

    // 3. Language and hash of each distinct cleaned text that reaches detection. The language
    //    cache is read, and then told the new answers, in this order and under one lock each
    //    time; the identifier and the hash work on every core in between.
    std::vector<Detected> detected;
    {
        size_t detecting = 0;
        for (const GroupCourse& course : courses) detecting += course.fate == Fate::kDetect;
        TextIndex slot_of_text(detecting);
        for (GroupCourse& course : courses) {
            if (course.fate != Fate::kDetect) continue;
            const auto [slot, inserted] =
                slot_of_text.try_emplace(course.cleaned, course.cleaned_hash, detected.size());
            if (inserted) detected.push_back(Detected{course.cleaned, {}, {}});
            course.detected = slot;
        }
    }
    LanguageCache& cache = LanguageCache::process_wide();
    std::vector<std::string_view> texts;
    texts.reserve(detected.size());
    for (const Detected& d : detected) texts.push_back(d.text);
    std::vector<std::optional<std::string>> cached = cache.cached_languages(texts);
    for_each_index(detected.size(), kShare, [&](size_t d) {
        detected[d].language = cached[d] ? std::move(*cached[d]) : cache.identify(detected[d].text);
        detected[d].hash = generate_hash(detected[d].text);
    });
    {
        std::vector<std::string_view> new_texts;
        std::vector<std::string> new_languages;
        for (size_t d = 0; d < detected.size(); ++d) {
            if (cached[d]) continue;
            new_texts.push_back(detected[d].text);
            new_languages.push_back(detected[d].language);
        }
        cache.remember(new_texts, new_languages);
    }

    // 4. The counters, in group order, and each kept group's place among the items; then the
    //    items themselves, each group on its own.
    std::vector<size_t> kept;
    for (size_t g = 0; g < groups.size(); ++g) {
        const RawGroup& group = groups[g];
        const GroupCourse& course = courses[g];
        switch (course.fate) {
            case Fate::kShort:
                stats.empty_or_short += group.rows;
                continue;
            case Fate::kIgnored:
                stats.ignored_phrases += group.rows;
                continue;
            case Fate::kNoise:
                stats.emoji_punct_only += group.rows;
                continue;
            case Fate::kDetect:
                break;
        }
        const std::string& language = detected[course.detected].language;
        add_to_distribution(stats, language, group.rows);
        if (!every_language && !whitelist.contains(language)) {
            stats.unsupported_lang += group.rows;
            continue;
        }
        kept.push_back(g);
    }
    result.valid_items.resize(kept.size());
    for_each_index(kept.size(), kShare, [&](size_t k) {
        const RawGroup& group = groups[kept[k]];
        GroupCourse& course = courses[kept[k]];
        const Detected& found = detected[course.detected];
        FeedbackItem& item = result.valid_items[k];
        item.original_indices.reserve(group.rows);
        for (size_t row = group.first_row; row != kNoRow; row = next_row[row]) {
            item.original_indices.push_back(row);
        }
        item.original_text = std::string(group.text);
        item.hash = found.hash;
        item.language = found.language;
        item.cleaned_text = std::move(course.cleaned);
    });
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
