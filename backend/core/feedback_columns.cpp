/*
 * Turns a choice of columns into one role per table column, then reads every row through those
 * roles. A request, parsed from text or filled in by the caller, goes to plan_columns, which
 * resolves names to positions beside detection's profiles. leave_out_personal_columns may then
 * change the plan, so it has to run before read_feedback_rows. Roles and profiles are parallel
 * lists indexed by column position, so a plan fits only the table it was made from.
 */
#include "core/feedback_columns.h"

#include <algorithm>
#include <stdexcept>

#include "platform/unicode.h"

namespace vextora {
namespace {

std::string joined_names(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// The comparison is exact, including case, and when two columns share a name the first one is
// taken.
size_t column_named(const Table& table, const std::string& name) {
    const auto found = std::find(table.columns.begin(), table.columns.end(), name);
    if (found == table.columns.end()) {
        throw std::invalid_argument("The file has no column '" + name + "'; its columns are: " +
                                    joined_names(table.columns) + ".");
    }
    return static_cast<size_t>(found - table.columns.begin());
}

std::string trimmed(std::string_view text) { return std::string(unicode::trim(text)); }

}  // namespace

// "auto" counts only as the whole trimmed value in lower case; "auto, comment" is read as two
// column names. Empty pieces are skipped, so "title, ,body" gives "title" and "body", and a lone
// "," gives a named request without any text column.
ColumnRequest ColumnRequest::from_text(std::string_view text) {
    ColumnRequest request;
    const std::string value = trimmed(text);
    if (value.empty()) return request;
    if (value == "auto") {
        request.kind = Kind::detected;
        return request;
    }
    request.kind = Kind::named;
    size_t start = 0;
    for (;;) {
        const size_t comma = value.find(',', start);
        // After the last comma, find returns npos, and npos - start is still longer than what
        // remains, so substr stops at the end of the text. A trailing comma leaves start equal to
        // the length, which substr accepts and answers with an empty piece.
        const std::string name = trimmed(std::string_view(value).substr(start, comma - start));
        if (!name.empty()) request.text_columns.push_back(name);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return request;
}

std::vector<std::string> ColumnPlan::names_of(ColumnRole role, const Table& table) const {
    std::vector<std::string> names;
    for (size_t c = 0; c < roles.size(); ++c) {
        if (roles[c] == role) names.push_back(table.columns[c]);
    }
    return names;
}

// Returns the lowest position when several columns share the role, so for a fact such as the date
// only the first such column is read.
std::optional<size_t> ColumnPlan::column_of(ColumnRole role) const {
    for (size_t c = 0; c < roles.size(); ++c) {
        if (roles[c] == role) return c;
    }
    return std::nullopt;
}

ColumnPlan plan_columns(const Table& table, const ColumnRequest& request) {
    ColumnPlan plan;
    // Detection runs even when every column is text, because leave_out_personal_columns looks up
    // the personal flag in these profiles.
    plan.profiles = detect_column_roles(table);
    const size_t columns = table.columns.size();
    if (request.kind == ColumnRequest::Kind::all_columns) {
        plan.roles.assign(columns, ColumnRole::text);
        return plan;
    }
    plan.all_columns = false;
    // Every column starts as ignored, so under a named or assigned choice a column that is not
    // mentioned is not read.
    plan.roles.assign(columns, ColumnRole::ignore);
    switch (request.kind) {
        case ColumnRequest::Kind::detected:
        case ColumnRequest::Kind::named:
            // Detection decides every role under auto; with names, only what is named counts.
            if (request.kind == ColumnRequest::Kind::detected) {
                for (size_t c = 0; c < columns; ++c) plan.roles[c] = plan.profiles[c].role;
            }
            // Applied on top of detection: a column named here becomes text whatever role it had,
            // and text columns that detection found stay text. Role columns follow, so a column
            // named in both lists ends with its role, not as text.
            for (const std::string& name : request.text_columns) plan.roles[column_named(table, name)] = ColumnRole::text;
            // A named column takes its role from whichever column detection gave it.
            for (const auto& [role, name] : request.role_columns) {
                const size_t column = column_named(table, name);
                // Clearing the role first keeps its holder unique. If detection gave the date to
                // column 1 and the request names column 4, column 1 becomes ignored; otherwise
                // column_of would still answer 1.
                for (ColumnRole& other : plan.roles) {
                    if (other == role) other = ColumnRole::ignore;
                }
                plan.roles[column] = role;
            }
            break;
        case ColumnRequest::Kind::assigned:
            for (const auto& [name, role] : request.roles) plan.roles[column_named(table, name)] = role;
            break;
        case ColumnRequest::Kind::all_columns:
            break;
    }
    // Covers the detected, named and assigned kinds; the plan with all columns has already
    // returned, so it is not refused here even for a table without columns.
    if (std::find(plan.roles.begin(), plan.roles.end(), ColumnRole::text) == plan.roles.end()) {
        throw std::invalid_argument("No column of the file is chosen as feedback text; its columns are: " +
                                    joined_names(table.columns) + ".");
    }
    return plan;
}

// Counts before changing anything, so a file whose columns are all personal keeps its plan
// untouched. With four columns of which two are personal, kept is 2 and those two become ignored.
// all_columns stays true, which lets read_feedback_rows go on reading cells beyond the header.
std::vector<std::string> leave_out_personal_columns(ColumnPlan& plan, const Table& table) {
    if (!plan.all_columns) return {};
    std::vector<std::string> names;
    size_t kept = 0;
    for (size_t c = 0; c < plan.roles.size(); ++c) {
        if (!plan.profiles[c].personal) ++kept;
    }
    if (kept == 0) return {};
    for (size_t c = 0; c < plan.roles.size(); ++c) {
        if (!plan.profiles[c].personal) continue;
        plan.roles[c] = ColumnRole::ignore;
        names.push_back(table.columns[c]);
    }
    return names;
}

FeedbackRows read_feedback_rows(const Table& table, const ColumnPlan& plan) {
    FeedbackRows rows;
    const bool every_column =
        std::find(plan.roles.begin(), plan.roles.end(), ColumnRole::ignore) == plan.roles.end();
    // The shortcut needs both conditions: once a personal column was taken out, its role is ignore
    // and the rows must be joined column by column below.
    if (plan.all_columns && every_column) {
        rows.texts = flatten_rows(table);
        return rows;
    }
    constexpr std::string_view kSeparator = " | ";
    std::vector<size_t> text_columns;
    for (size_t c = 0; c < plan.roles.size(); ++c) {
        if (plan.roles[c] == ColumnRole::text) text_columns.push_back(c);
    }
    if (plan.all_columns) {
        // Cells beyond the header of a ragged row are read, as flatten_rows reads them.
        size_t widest = 0;
        // With a header of three columns and a longest row of five cells, positions 3 and 4 join
        // the text columns. When no row is longer than the header, nothing is added.
        for (size_t row = 0; row < table.row_count(); ++row)
            widest = std::max(widest, table.cell_count(row));
        for (size_t c = plan.roles.size(); c < widest; ++c) text_columns.push_back(c);
    }
    const std::optional<size_t> date = plan.column_of(ColumnRole::date);
    const std::optional<size_t> rating = plan.column_of(ColumnRole::rating);
    const std::optional<size_t> source = plan.column_of(ColumnRole::source);
    const std::optional<size_t> row_id = plan.column_of(ColumnRole::id);
    // The order comes from the column's profile because one cell can be ambiguous: 03/04/2024 is 4
    // March or 3 April. Without a date column the value is not used.
    const DateOrder order = date ? plan.profiles[*date].date_order : DateOrder::month_first;
    const bool yes_no_rating = rating && plan.profiles[*rating].yes_no_answers;
    const bool with_facts = date || rating || source || row_id;

    rows.texts.reserve(table.row_count());
    if (with_facts) rows.facts.reserve(table.row_count());
    for (size_t row = 0; row < table.row_count(); ++row) {
        std::string text;
        bool first = true;
        for (const size_t column : text_columns) {
            const auto cell = table.cell(row, column);
            // A missing cell adds neither text nor separator: "slow", missing, "crashes" gives
            // "slow | crashes". The flag records whether a cell was met, which an empty text could
            // not tell apart from a present cell that is empty.
            if (!cell) continue;
            if (!first) text += kSeparator;
            first = false;
            text += *cell;
        }
        // Pushed even when the row had no text cell, so that a position in texts is the row's
        // position in the table.
        rows.texts.push_back(std::move(text));
        if (!with_facts) continue;
        RowFacts facts;
        // An absent column, a missing cell and a cell of only blanks all come out as nullopt, so
        // the parsers below get non-empty, trimmed text.
        const auto cell_text = [&](const std::optional<size_t>& column) -> std::optional<std::string> {
            if (!column) return std::nullopt;
            const auto cell = table.cell(row, *column);
            if (!cell) return std::nullopt;
            std::string value = trimmed(*cell);
            if (value.empty()) return std::nullopt;
            return value;
        };
        if (const auto value = cell_text(date)) {
            facts.date_seconds = parse_date_seconds(*value, order);
            facts.date = normalise_date(*value, order);
        }
        if (const auto value = cell_text(rating)) {
            facts.rating = yes_no_rating ? parse_yes_no_rating(*value) : parse_rating(*value);
            // A column chosen as the rating whose answers are words reads them as yes/no.
            if (!facts.rating) facts.rating = parse_yes_no_rating(*value);
        }
        facts.source = cell_text(source);
        facts.row_id = cell_text(row_id);
        // A row without a single readable fact still gets its entry; skipping it would shift the
        // facts of all later rows against their texts.
        rows.facts.push_back(std::move(facts));
    }
    return rows;
}

}  // namespace vextora
