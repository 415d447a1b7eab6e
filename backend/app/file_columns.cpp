/*
 * Turns an uploaded table into a list of columns with roles, and lets a caller change those roles
 * before the feedback is read. Detection loads the file and proposes a role for each column; the
 * counts it gathers on the way decide whether there is anything to analyse. Edited or carried-over
 * roles replace the proposed ones in the same structure, which is then turned into a request for
 * the row reader, JSON or a one-line description. Nothing is kept between calls: functions that
 * change columns take them by value and return the result.
 */
#include "app/file_columns.h"

#include <algorithm>
#include <stdexcept>

#include "core/data_loader.h"
#include "core/preprocessing.h"
#include "platform/unicode.h"

namespace vextora {

namespace {

// Stops at the first word character, so cells of only blanks, punctuation or symbols count as
// having no words.
bool has_word_character(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (unicode::is_word_char(unicode::next_code_point(text, i))) return true;
    }
    return false;
}

}  // namespace

DetectedFile detect_file_columns(const std::string& path) {
    const Table table = load_file(path);
    DetectedFile detected;
    detected.rows = static_cast<std::int64_t>(table.row_count());
    std::vector<size_t> text_columns;
    for (ColumnProfile& profile : detect_column_roles(table)) {
        // The size before the push is the index this column is about to get, which the row loop
        // below uses as the table's column number. Profiles must therefore come in table order,
        // one per column.
        if (profile.role == ColumnRole::text)
            text_columns.push_back(detected.columns.columns.size());
        // Both roles start as the detected one. Later edits change only the first, so the detected
        // role stays available for comparison.
        detected.columns.columns.push_back(
            StoredColumn{std::move(profile.name), profile.role, profile.role, std::move(profile.samples)});
    }
    for (size_t row = 0; row < table.row_count(); ++row) {
        // A row counts once however many of its text columns hold words; without a text column the
        // count stays 0.
        const bool words =
            std::any_of(text_columns.begin(), text_columns.end(), [&](size_t column) {
                const std::optional<std::string_view> cell = table.cell(row, column);
                return cell && has_word_character(*cell);
            });
        if (words) ++detected.rows_with_words;
    }
    return detected;
}

// An empty result means the file can be analysed. The order of the tests matters: the last message
// relies on there being at least one row.
std::string nothing_to_analyse(const DetectedFile& detected) {
    const std::vector<StoredColumn>& columns = detected.columns.columns;
    if (detected.rows == 0 && columns.empty())
        return "The file is empty: it holds no rows of feedback.";
    if (detected.rows == 0) {
        std::string names;
        for (const StoredColumn& column : columns)
            names += (names.empty() ? "" : ", ") + column.name;
        return "The file holds only its header (" + names + "), no rows of feedback.";
    }
    if (detected.rows_with_words == 0) {
        return "None of the file's " + std::to_string(detected.rows) +
               (detected.rows == 1 ? " row holds" : " rows hold") + " any text to analyse.";
    }
    return "";
}

Json columns_to_json(const StoredColumns& columns) {
    Json list = Json::array();
    for (const StoredColumn& column : columns.columns) {
        list.push_back(Json{{"name", column.name},
                            {"role", role_name(column.role)},
                            {"detected_role", role_name(column.detected_role)},
                            {"samples", column.samples},
                            {"confirmed", columns.confirmed}});
    }
    return list;
}

// Columns that the map leaves out keep their role, so the checks on the whole set run only after
// every change is applied. Moving the date role from A to B thus needs both in the map: B as date
// alone leaves two date columns and throws.
StoredColumns apply_roles(StoredColumns columns, const Json& roles) {
    if (!roles.is_object()) throw std::invalid_argument("roles must be a map from column names to roles");
    for (const auto& [name, word] : roles.items()) {
        if (!word.is_string()) throw std::invalid_argument("the role of '" + name + "' must be text");
        const std::optional<ColumnRole> role = parse_role(word.get<std::string>());
        if (!role) {
            throw std::invalid_argument("'" + word.get<std::string>() + "' is no role; a column is text, date, "
                                        "rating, source, id or ignore");
        }
        // There is no break on a match: columns sharing a name all get the role.
        bool found = false;
        for (StoredColumn& column : columns.columns) {
            if (column.name == name) {
                column.role = *role;
                found = true;
            }
        }
        if (!found) throw std::invalid_argument("The file has no column '" + name + "'");
    }
    bool has_text = false;
    for (const ColumnRole role : {ColumnRole::date, ColumnRole::rating, ColumnRole::source, ColumnRole::id}) {
        size_t count = 0;
        for (const StoredColumn& column : columns.columns) count += column.role == role ? 1 : 0;
        if (count > 1) {
            throw std::invalid_argument("Only one column can hold each row's " + std::string(role_name(role)));
        }
    }
    for (const StoredColumn& column : columns.columns) has_text = has_text || column.role == ColumnRole::text;
    if (!has_text) throw std::invalid_argument("Choose at least one column that holds the feedback text");
    columns.confirmed = true;
    return columns;
}

FileLanguages languages_of_file(const std::string& path, const StoredColumns& columns,
                                const Settings& settings) {
    const Table table = load_file(path);
    std::vector<std::string> texts =
        read_feedback_rows(table, plan_columns(table, column_request_of(columns))).texts;
    FileLanguages languages;
    // Counted before the cut below, so that rows tells the file's full number of texts and
    // rows_read the number sampled.
    languages.rows = static_cast<std::int64_t>(texts.size());
    if (texts.size() > kLanguageSampleRows) texts.resize(kLanguageSampleRows);
    languages.rows_read = static_cast<std::int64_t>(texts.size());
    languages.mix = language_mix_of(preprocess_feedbacks(texts, settings).stats, settings);
    return languages;
}

// Matches by exact name; a column with no namesake in the earlier set keeps its own role.
StoredColumns with_roles_of(StoredColumns columns, const StoredColumns& earlier) {
    for (StoredColumn& column : columns.columns) {
        for (const StoredColumn& before : earlier.columns) {
            if (before.name == column.name) column.role = before.role;
        }
    }
    columns.confirmed = earlier.confirmed;
    return columns;
}

std::vector<std::string> column_names(const StoredColumns& columns) {
    std::vector<std::string> names;
    for (const StoredColumn& column : columns.columns) names.push_back(column.name);
    return names;
}

ColumnRequest column_request_of(const StoredColumns& columns) {
    ColumnRequest request;
    request.kind = ColumnRequest::Kind::assigned;
    request.confirmed = columns.confirmed;
    for (const StoredColumn& column : columns.columns) request.roles.emplace_back(column.name, column.role);
    return request;
}

// Groups names by role in the fixed order of the list, skipping roles no column has; ignored
// columns are left out. Text columns A and B with date column C read as A, B under the text role,
// then a semicolon and C under the date role.
std::string describe_roles(const StoredColumns& columns) {
    std::string text;
    for (const ColumnRole role :
         {ColumnRole::text, ColumnRole::date, ColumnRole::rating, ColumnRole::source, ColumnRole::id}) {
        std::string names;
        for (const StoredColumn& column : columns.columns) {
            if (column.role == role) names += (names.empty() ? "" : ", ") + column.name;
        }
        if (!names.empty()) text += (text.empty() ? "" : "; ") + std::string(role_name(role)) + ": " + names;
    }
    return text;
}

}  // namespace vextora
