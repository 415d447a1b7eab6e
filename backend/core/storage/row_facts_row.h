// Internal to the storage files: the one form in which a row's facts are read back from the
// feedback_rows table, for the queries that select them.
#pragma once

#include "core/storage/database.h"
#include "platform/sql.h"

namespace vextora {

// The columns a query selects for read_row_facts, in its order; the row's number comes first.
inline constexpr const char* kRowFactsColumns =
    "row_index, row_id, date, date_seconds, rating, source";

// The facts of the statement's current row, selected as kRowFactsColumns.
RowFacts read_row_facts(const sql::Statement& row);

}  // namespace vextora
