// The columns of an uploaded file as the window shows and stores them: detected at upload, then
// confirmed or changed by the user, and handed to every analysis of the file. Stateless: safe
// from several threads.
#pragma once

#include <string>

#include "core/feedback_columns.h"
#include "core/storage/database.h"
#include "platform/json_text.h"

namespace vextora {

// What reading an upload tells: its columns with their detected roles, and its number of rows.
struct DetectedFile {
    StoredColumns columns;
    std::int64_t rows = 0;
};

// Reads the file at `path` and detects its columns' roles. Throws what the loader throws for a
// file it cannot read.
DetectedFile detect_file_columns(const std::string& path);

// [{"name", "role", "detected_role", "samples": [three texts], "confirmed"}] in the file's column
// order; "confirmed" says whether the user has confirmed the roles (the same for every column).
Json columns_to_json(const StoredColumns& columns);

// The stored columns with the page's choice applied: `roles` maps column names to role words.
// Throws std::invalid_argument, saying what is wrong, for a name the file does not have, a word
// that is no role, no text column at all, or two columns for the date, rating, source or id.
StoredColumns apply_roles(StoredColumns columns, const Json& roles);

// What a run reads: every column with its stored role.
ColumnRequest column_request_of(const StoredColumns& columns);

// "text: feedback, title; date: date; rating: rating" for the activity log.
std::string describe_roles(const StoredColumns& columns);

}  // namespace vextora
