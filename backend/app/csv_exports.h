// The spreadsheets of one analysis: the issue data (one row per issue and suggestion) and the
// texts (one row per original text), both by rank. A cell holds at most kCsvCellLimit
// characters, under the 32,767 a spreadsheet keeps: a list is cut at a whole item and says how
// many it left out, a single text is cut and says how long it was. Stateless: each call writes
// its own file, so calls on several threads are safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include "core/feedback_columns.h"
#include "core/issue_cluster.h"

namespace vextora {

inline constexpr size_t kCsvCellLimit = 32'000;

// One row per record by rank (highest score first, equal scores in the given order), with the 14
// columns of the data export and, after them, the dates, ratings, sources and references of each
// record's rows (from `facts`, in the order of Feedback IDs; empty where a row has none). Replaces
// the file at `path` whole. Throws on failure.
void write_csv_data(const IssueClusters& records, const std::filesystem::path& path,
                    const std::unordered_map<std::int64_t, RowFacts>& facts = {});

// One row per original text of the records, the records by rank as in write_csv_data and each
// one's texts in their order: Issue Rank, Topic, Status (the page's word: "Reopened?" where
// reopened[k] says record k came back after its resolution), Date, Rating, Source, Reference
// (from `facts`) and Text. Replaces the file at `path` whole. Throws on failure.
void write_texts_csv(const IssueClusters& records, const std::vector<bool>& reopened,
                     const std::filesystem::path& path,
                     const std::unordered_map<std::int64_t, RowFacts>& facts = {});

}  // namespace vextora
