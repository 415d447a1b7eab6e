// Which columns of a feedback file a run reads, and what it reads from them: the columns that
// make each row's feedback text, and the columns that carry each row's date, rating, source and
// own reference. The choice comes from the command line (--columns, --date-column, ...), the
// setting FEEDBACK_COLUMNS, or the roles confirmed in the window; without one, every column is
// text, as files were always read. Pure functions over a loaded table: safe from several threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/column_roles.h"
#include "core/data_loader.h"

namespace vextora {

// What the caller asks for.
struct ColumnRequest {
    enum class Kind {
        all_columns,  // every column is text (the form of files without a choice)
        detected,     // roles as detection finds them (--columns auto)
        named,        // the text columns by name, and the other roles only where named
        assigned,     // a role for every column, as the window confirmed or stored them
    };
    Kind kind = Kind::all_columns;
    std::vector<std::string> text_columns;                 // named
    std::map<ColumnRole, std::string> role_columns;        // detected and named: --date-column, ...
    std::vector<std::pair<std::string, ColumnRole>> roles;  // assigned
    bool confirmed = false;                                // assigned: by the user, or detected only

    // From the text of --columns or FEEDBACK_COLUMNS: empty is all columns, "auto" detection,
    // anything else a comma-separated list of names (each trimmed).
    static ColumnRequest from_text(std::string_view text);
};

// What a run reads from each column of its file.
struct ColumnPlan {
    std::vector<ColumnRole> roles;       // one per column of the table
    std::vector<ColumnProfile> profiles;  // detection's view of every column
    bool all_columns = true;              // no choice: every column is text but those taken out

    std::vector<std::string> names_of(ColumnRole role, const Table& table) const;
    std::optional<size_t> column_of(ColumnRole role) const;
};

// Resolves the request against the file's columns. Throws std::invalid_argument for a name the
// file does not have ("The file has no column 'feedbak'; its columns are: review_id, date, ...")
// and when the choice leaves no text column.
ColumnPlan plan_columns(const Table& table, const ColumnRequest& request);

// One row's facts beside its text. Empty when the file has no such column or the cell does not
// read as one.
struct RowFacts {
    std::optional<std::string> date;  // YYYY-MM-DD (UTC)
    std::optional<std::int64_t> date_seconds;
    std::optional<double> rating;
    std::optional<std::string> source;
    std::optional<std::string> row_id;

    bool empty() const { return !date && !rating && !source && !row_id; }
    bool operator==(const RowFacts&) const = default;
};

struct FeedbackRows {
    std::vector<std::string> texts;  // one per row: the present text cells joined by " | "
    std::vector<RowFacts> facts;     // one per row, or none when the plan reads only texts
};

// Takes the personal columns (ColumnProfile::personal) out of a plan that reads every column, as
// long as another column is left to read; returns their names in column order, empty when none
// was taken out. A plan with a choice of columns is left as it is: what was chosen is read.
std::vector<std::string> leave_out_personal_columns(ColumnPlan& plan, const Table& table);

// The rows' texts and facts by the plan. With all columns this is flatten_rows, without the
// columns taken out.
FeedbackRows read_feedback_rows(const Table& table, const ColumnPlan& plan);

}  // namespace vextora
