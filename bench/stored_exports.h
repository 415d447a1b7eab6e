// Large stored analyses for the dashboard's benchmarks: an export of 100,000 dated, rated rows in
// 2,000 issues, as an analysis run stores it, and a second export of the same product that mostly
// shares its topics, so that the later one is compared with the earlier. Made once, stored through
// the real storage into whichever database the process uses. Not safe from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/feedback_columns.h"
#include "core/issue_cluster.h"

namespace vextora::bench {

inline constexpr size_t kExportRows = 100'000;
inline constexpr size_t kExportIssues = 2'000;

// One analysis as a run stores it: issues of 10 to 90 rows (50 on average), a reasoning and an
// action of a few sentences, and the facts of every row (date, rating, source, reference).
struct GeneratedExport {
    IssueClusters clusters;
    std::vector<RowFacts> facts;
};

// The same seed gives the same export. Issues from `first_new_topic` on get topics that no other
// seed's export shares.
GeneratedExport make_export(std::uint64_t seed, size_t first_new_topic);

// Registers a file of that name in the product "Budgeting app" and stores a copy of the export
// as its finished analysis (the store sets the records' ids and carried statuses); returns the
// file's id. The export stored after another is compared with it. Throws when the storage fails.
std::string store_export(const std::string& name, GeneratedExport data);

}  // namespace vextora::bench
