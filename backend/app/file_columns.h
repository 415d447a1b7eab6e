// The columns of an uploaded file as the window shows and stores them: detected at upload, then
// confirmed or changed by the user, and handed to every analysis of the file. Stateless: safe
// from several threads.
#pragma once

#include <string>

#include "core/feedback_columns.h"
#include "core/language_notice.h"
#include "core/storage/database.h"
#include "platform/json_text.h"

namespace vextora {

// What reading an upload tells: its columns with their detected roles, and its number of rows.
struct DetectedFile {
    StoredColumns columns;
    std::int64_t rows = 0;
    std::int64_t rows_with_words = 0;  // rows whose text columns hold a letter or a digit
};

// Reads the file at `path` and detects its columns' roles. Throws what the loader throws for a
// file it cannot read.
DetectedFile detect_file_columns(const std::string& path);

// Why an upload holds nothing an analysis could read, in a sentence for the user ("The file holds
// only its header (review, date), no rows of feedback."), or empty text when it holds something.
std::string nothing_to_analyse(const DetectedFile& detected);

// [{"name", "role", "detected_role", "samples": [three texts], "confirmed"}] in the file's column
// order; "confirmed" says whether the user has confirmed the roles (the same for every column).
Json columns_to_json(const StoredColumns& columns);

// The stored columns with the page's choice applied: `roles` maps column names to role words.
// Throws std::invalid_argument, saying what is wrong, for a name the file does not have, a word
// that is no role, no text column at all, or two columns for the date, rating, source or id.
StoredColumns apply_roles(StoredColumns columns, const Json& roles);

// The languages of the texts the columns make, judged on the file's first kLanguageSampleRows
// rows as a run judges them (under the settings' LANGUAGE_WHITELIST), before any run.
inline constexpr size_t kLanguageSampleRows = 5000;
struct FileLanguages {
    LanguageMix mix;
    std::int64_t rows = 0;       // in the file
    std::int64_t rows_read = 0;  // of those, judged
};
// Throws what the loader throws, and std::invalid_argument for columns that make no text.
FileLanguages languages_of_file(const std::string& path, const StoredColumns& columns,
                                const Settings& settings);

// The columns with the roles `earlier` gives columns of the same names (an earlier export of the
// same product, with the same header), and confirmed when those were; each keeps its own detected
// role and samples.
StoredColumns with_roles_of(StoredColumns columns, const StoredColumns& earlier);

// The columns' names, in the file's order.
std::vector<std::string> column_names(const StoredColumns& columns);

// What a run reads: every column with its stored role.
ColumnRequest column_request_of(const StoredColumns& columns);

// "text: feedback, title; date: date; rating: rating" for the activity log.
std::string describe_roles(const StoredColumns& columns);

}  // namespace vextora
