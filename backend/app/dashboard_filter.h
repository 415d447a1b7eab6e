// The dashboard's filter, read from the `filter_params` map the page passes: the file and the
// status shown (as they always were), and what narrows every figure, chart and export further:
// a date range, a rating range, a source and words in the original texts; the file an analysis
// is compared with; the period of the trend chart. A plain value; safe to share once read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/analysis_cache.h"
#include "core/trends.h"
#include "platform/json_text.h"

namespace vextora {

struct DashboardFilter {
    std::optional<std::string> file_id;
    std::optional<std::string> status;  // a stored status, matched exactly; none or empty: any
    bool reopened_only = false;         // only resolved issues with mentions after their resolution

    // Rows: an issue shows the mentions of the rows that pass all of these, and only when it has
    // one.
    std::optional<std::int64_t> day_from;  // days (trends.h), both inclusive
    std::optional<std::int64_t> day_to;
    std::optional<double> rating_min;  // inclusive
    std::optional<double> rating_max;
    std::optional<std::string> source;  // matched exactly
    std::optional<std::string> search;  // lower-cased; found anywhere in a mention's original text

    // The analysis compared with: none given means the product's analysed export placed just
    // before; one of another product is no comparison.
    std::optional<std::string> compare_file_id;
    bool compare_off = false;

    PeriodChoice period = PeriodChoice::automatic;
    // The day the trends compare from, such as a release; none: found from the data (trends.h).
    std::optional<std::int64_t> reference_day;

    bool operator==(const DashboardFilter&) const = default;

    bool narrows_rows() const {
        return day_from || day_to || rating_min || rating_max || source || search;
    }

    // Whether one mention passes the row members: its row's facts (nullptr: none stored) and its
    // original text (nullptr: the record holds none).
    bool passes(const RowFacts* facts, const std::string* text) const;

    // Whether a row counts in the file's volume of feedback under the filter's rating and source
    // (the span of the trends takes care of the dates; the words search texts, not the volume).
    bool passes_rating_and_source(const RowFacts* facts) const;

    // The same filter for the analysis compared with: its status and rows alike, but not the dates,
    // which belong to each file's own span.
    DashboardFilter for_comparison() const;
};

// Reads the map. Null, false, zero, empty text and an empty list or map mean no filter at all;
// any other value that is not a map throws std::invalid_argument ("filter_params must be a map,
// not string"). Members, each optional; empty text counts as absent:
//   file_id, status      text, as they always were
//   reopened             true: only resolved issues that came back
//   date_from, date_to   "YYYY-MM-DD"
//   rating_min, rating_max  numbers
//   source, search       text
//   compare_file_id      a file id, or "none" for no comparison
//   period               "auto", "day" or "week"
//   reference_date       "YYYY-MM-DD": the day the trend states compare from (a release)
// A member of the wrong kind or form throws std::invalid_argument naming it.
DashboardFilter read_dashboard_filter(const Json& filter_params);

// Lower-cased for the text search; ASCII without ICU.
std::string search_form(std::string_view text);

}  // namespace vextora
