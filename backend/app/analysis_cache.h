// A file's stored analysis as the dashboard reads it: its records parsed, its statuses and
// status marks, its rows' facts by row index, and its place among the uploads. Parsing the
// records of a large analysis costs many times a dashboard's whole refresh, so each stored
// record is parsed once and kept, process-wide, while its JSON text stays the same; the digests
// of the texts are read at every load (the texts only where they changed), so that a change by
// any writer is seen at once.
// Thread-safe: loads from several threads share the cache under its mutex; a loaded analysis is
// immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/feedback_columns.h"
#include "core/issue_cluster.h"
#include "core/issue_matching.h"
#include "core/storage/database.h"
#include "core/trends.h"

namespace vextora {

// The facts of a file's rows by row index, with what the dashboard's filters and charts need of
// them at hand.
struct RowTable {
    static constexpr std::int64_t kNoDay = INT64_MIN;

    std::vector<RowFacts> facts;     // facts[k] belongs to row k; empty facts where none are stored
    std::vector<std::int64_t> days;  // the day of each row's date, or kNoDay
    std::optional<DaySpan> span;     // the first and last day of the dated rows
    bool has_ratings = false;
    double highest_rating = 0;
    std::vector<std::string> sources;  // every source named, sorted

    // The row's facts, or nullptr for a row without any.
    const RowFacts* at(std::int64_t row) const {
        return row >= 0 && static_cast<std::uint64_t>(row) < facts.size()
                   ? &facts[static_cast<size_t>(row)]
                   : nullptr;
    }
    std::int64_t day(std::int64_t row) const {
        return row >= 0 && static_cast<std::uint64_t>(row) < days.size()
                   ? days[static_cast<size_t>(row)]
                   : kNoDay;
    }
};

struct LoadedAnalysis {
    std::string file_id;
    // From the registry (for a run of the command line, from its place in a product); absent for
    // a file id that is known to neither.
    std::optional<std::string> filename;
    std::optional<std::string> uploaded_at;  // UTC
    std::optional<std::int64_t> uploaded_seconds;

    // Issues and suggestions in store order. Each record's `id` and `file_id` are set; its
    // `status` member is the stored JSON's and is not to be read: statuses[k] is the column's.
    std::vector<std::shared_ptr<const IssueCluster>> records;
    std::vector<std::optional<std::string>> statuses;
    std::vector<StatusMark> marks;
    std::shared_ptr<const RowTable> rows;

    // The same number while the records stay the same (their statuses may change): matches
    // between two analyses are kept under the pair of numbers.
    std::uint64_t content = 0;
    // The same number while nothing of it changes (records, statuses and marks, row facts,
    // registration): what is made of the analysis alone may be kept under this number. Numbers
    // are never reused within the process.
    std::uint64_t version = 0;
};

// The file's analysis; an analysis without records for a file without stored clusters. While the
// store holds the same, the same object as the load before. Throws on failure.
std::shared_ptr<const LoadedAnalysis> load_analysis(std::string_view file_id);

// match_issues of every record of `later` against every record of `earlier`, kept for the pair's
// contents.
std::shared_ptr<const std::vector<IssueMatch>> matches_between(const LoadedAnalysis& later,
                                                               const LoadedAnalysis& earlier);

}  // namespace vextora
