// The numbers of one analysis from the file to the issues, which add up: the rows of the file,
// the texts analysed after the filters (with what each filter dropped), the near-duplicates
// merged, and the texts in issues and in suggestions. One value per run, stored with its
// metrics and shown by the console, the dashboard and the PDF report. A plain value.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/json_text.h"

namespace vextora {

struct PreprocessStats;

struct Funnel {
    std::int64_t rows = 0;
    std::int64_t empty_or_short = 0;
    std::int64_t stock_phrases = 0;
    std::int64_t symbols_only = 0;
    std::int64_t other_languages = 0;
    std::vector<std::pair<std::string, std::int64_t>> languages_dropped;  // code, rows
    std::int64_t texts_analysed = 0;   // rows that passed every filter
    std::int64_t duplicates_merged = 0;
    std::int64_t texts_in_issues = 0;
    std::int64_t texts_in_suggestions = 0;

    bool operator==(const Funnel&) const = default;
};

// The funnel's first part from preprocessing's counters, naming the dropped languages among
// those preprocessing met.
Funnel funnel_of(const PreprocessStats& stats, const std::vector<std::string>& dropped);

// "200 rows → 192 texts analysed (dropped: 8 in other languages: de 2, fr 2, es 2, ja 1, pt 1)
// → 22 near-duplicates merged → 175 texts in issues, 17 in suggestions"
std::string describe_funnel(const Funnel& funnel);

Json to_json(const Funnel& funnel);
// Throws std::runtime_error for JSON that is not a funnel.
Funnel funnel_from_json(const Json& json);

}  // namespace vextora
