// Feedback preprocessing: groups identical rows, cleans each distinct text, drops noise and
// unsupported languages, and gives each kept text its language and hash.
// Stateless but for the process-wide language cache, which holds its own lock: safe to call
// from several threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/settings.h"

namespace vextora {

// One distinct raw text that passed every filter.
struct FeedbackItem {
    std::vector<size_t> original_indices;  // rows holding exactly original_text, ascending
    std::string original_text;             // the raw text, unchanged
    std::string cleaned_text;              // clean_text(original_text)
    std::string hash;                      // generate_hash(cleaned_text)
    std::string language;                  // detect_language(cleaned_text), or "unknown"
};

// The counters of one preprocessing pass; every counter but valid_count counts rows.
struct PreprocessStats {
    size_t total_input = 0;
    size_t empty_or_short = 0;
    size_t ignored_phrases = 0;
    size_t emoji_punct_only = 0;
    size_t unsupported_lang = 0;
    size_t valid_count = 0;
    // Language code and rows, codes in the order of their first detection.
    std::vector<std::pair<std::string, size_t>> language_distribution;
};

struct PreprocessResult {
    std::vector<FeedbackItem> valid_items;
    PreprocessStats stats;
};

// Uses MIN_FEEDBACK_LENGTH, IGNORED_PHRASES and LANGUAGE_WHITELIST of the settings. Throws
// std::invalid_argument, before looking at any entry, when MIN_FEEDBACK_LENGTH is not a whole
// number.
PreprocessResult preprocess_feedbacks(const std::vector<std::string>& feedbacks, const Settings& settings);

// The languages of the statistics that the settings' LANGUAGE_WHITELIST turned away, in the order
// of the statistics.
std::vector<std::string> dropped_languages(const PreprocessStats& stats, const Settings& settings);

// The statistics as the run prints them:
// {'total_input': 5, ..., 'language_distribution': {'en': 3}}
std::string format_stats(const PreprocessStats& stats);

std::string clean_text(std::string_view text);
std::string expand_contractions(std::string_view text);
bool is_emoji_or_punctuation_only(std::string_view text);
std::string detect_language(std::string_view text);
std::string generate_hash(std::string_view text);

}  // namespace vextora
