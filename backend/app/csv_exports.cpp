/*
 * Turns ranked issue clusters into two CSV files: one with a row for each cluster, its mentions
 * joined inside cells, and one with a row for each mention. Both walk the clusters through
 * in_rank_order and look up a mention's date, rating, source and reference by its feedback row
 * number in the facts map. Free text and joined lists pass through the capping helpers, which
 * measure in spreadsheet units and say in the cell what was cut. Rows are gathered in memory first
 * and then handed to write_csv_file together with their headings.
 */
#include "app/csv_exports.h"

#include <string>
#include <string_view>

#include "app/shown_values.h"
#include "platform/csv_writer.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

// Headings and values are matched by position alone: these 18 names must stay in the order of the
// values data_row returns.
const std::vector<std::string> kDataColumns = {
    "Topic", "Issue Type", "Category", "Priority Score", "Frequency", "Criticality", "Urgency",
    "Impact", "AI Confidence", "Reasoning", "Recommended Action", "Status", "Feedback IDs",
    "Original Texts",
    // The rows' facts, after the columns the export always had.
    "Dates", "Ratings", "Sources", "References"};

// Same rule as above: the order must match the CsvRow built in write_texts_csv.
const std::vector<std::string> kTextColumns = {"Issue Rank", "Topic",  "Status",    "Date",
                                               "Rating",     "Source", "Reference", "Text"};

// Spreadsheets count a cell in UTF-16 units: a character beyond the Basic Multilingual Plane (most
// emoji) takes two.
size_t spreadsheet_length(std::string_view text) {
    size_t length = 0;
    // The loop has no step of its own because next_code_point moves i past the character it reads.
    // A letter followed by an emoji beyond U+FFFF counts 1 + 2 = 3.
    for (size_t i = 0; i < text.size();)
        length += unicode::next_code_point(text, i) > 0xFFFF ? 2 : 1;
    return length;
}

// The longest start of the text that keeps within `limit` spreadsheet characters.
std::string_view start_within(std::string_view text, size_t limit) {
    size_t length = 0;
    size_t end = 0;
    for (size_t i = 0; i < text.size();) {
        const char32_t c = unicode::next_code_point(text, i);
        length += c > 0xFFFF ? 2 : 1;
        if (length > limit) break;
        // The end moves only after a whole character has fitted, so the cut never splits a UTF-8
        // sequence. With a limit of 3 and two emoji of 2 units each, the first is kept and the
        // result is 2 units long.
        end = i;
    }
    return text.substr(0, end);
}

std::string with_thousands(size_t number) {
    const std::string digits = std::to_string(number);
    std::string marked;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three: for 1204, at
        // i = 1 three remain, giving 1,204. The i > 0 test keeps 204 from becoming ,204.
        if (i > 0 && (digits.size() - i) % 3 == 0) marked += ',';
        marked += digits[i];
    }
    return marked;
}

// One text in a cell: whole, or cut with a word of its length.
std::string capped_text(std::string_view text) {
    const size_t length = spreadsheet_length(text);
    if (length <= kCsvCellLimit) return std::string(text);
    const std::string note =
        " [\u2026 cut here: the text runs to " + with_thousands(length) + " characters]";
    // The note is built first because its length varies with the number in it, and the text gets
    // what remains, so both together stay within the limit. The note is measured in spreadsheet
    // units too, as its ellipsis is one unit but several bytes.
    return std::string(start_within(text, kCsvCellLimit - spreadsheet_length(note))) + note;
}

// Items joined in a cell, as many whole ones as fit, then how many were left out: "… and 1,204
// more texts (one row each in the texts CSV)". A first item too long by itself is cut.
std::string capped_list(const std::vector<std::string>& items, std::string_view separator,
                        std::string_view what) {
    // Room for the note, whose longest form is under a hundred characters.
    constexpr size_t kNoteRoom = 100;
    std::string cell;
    size_t length = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        // The separator is counted in bytes, which equals spreadsheet units only for ASCII
        // separators such as the ones data_row passes.
        const size_t piece = spreadsheet_length(items[i]) + (i > 0 ? separator.size() : 0);
        const bool last = i + 1 == items.size();
        // Each item must leave room for a note that may follow it. The last item may use that room
        // as well, since no note comes after it.
        if (length + piece <= kCsvCellLimit - kNoteRoom ||
            (last && length + piece <= kCsvCellLimit)) {
            if (i > 0) cell += separator;
            cell += items[i];
            length += piece;
            continue;
        }
        // Item i is the first that does not fit, so it counts as left out: with 10 items and 3
        // written, i is 3 and the note says 7.
        size_t left_out = items.size() - i;
        if (i == 0) {
            if (last) return capped_text(items[0]);
            cell = std::string(start_within(items[0], kCsvCellLimit - kNoteRoom)) + "\u2026";
            // The cut first item is partly shown and so is not counted: of 5 items, the note
            // reports 4 more.
            --left_out;
        }
        return cell + std::string(separator) + "\u2026 and " + with_thousands(left_out) + " more " +
               std::string(what) + " (one row each in the texts CSV)";
    }
    return cell;
}

CsvField csv_number(const std::optional<Number>& member) {
    // A missing score is written as 0, not as an empty cell.
    if (!member) return std::int64_t{0};
    if (member->is_whole()) return member->whole();
    return member->value();
}

// The pointer leads into the caller's map and is null when the row has no facts, so it must not
// outlive that map.
const RowFacts* facts_of(const std::unordered_map<std::int64_t, RowFacts>& facts,
                         std::int64_t row) {
    const auto found = facts.find(row);
    return found != facts.end() ? &found->second : nullptr;
}

CsvRow data_row(const IssueCluster& record,
                const std::unordered_map<std::int64_t, RowFacts>& facts) {
    std::vector<std::string> indices;
    std::vector<std::string> dates;
    std::vector<std::string> ratings;
    std::vector<std::string> sources;
    std::vector<std::string> references;
    bool any_fact = false;
    for (const std::int64_t index : record.feedback_indices.value_or(std::vector<std::int64_t>{})) {
        indices.push_back(std::to_string(index));
        const RowFacts* fact = facts_of(facts, index);
        const RowFacts none;
        // A row without facts still adds an empty entry to each list, so the nth date, rating,
        // source and reference belong to the nth feedback ID.
        const RowFacts& known = fact ? *fact : none;
        any_fact = any_fact || !known.empty();
        dates.push_back(known.date.value_or(""));
        ratings.push_back(known.rating ? rating_text(*known.rating) : "");
        sources.push_back(known.source.value_or(""));
        references.push_back(known.row_id.value_or(""));
    }
    // With no facts for any row, the lists would come out as bare separators; clearing them leaves
    // the four cells empty. A single known fact keeps all four lists, blanks included.
    if (!any_fact) dates.clear(), ratings.clear(), sources.clear(), references.clear();
    return {
        capped_text(record.topic.value_or("")),
        capped_text(record.issue_type.value_or("")),
        capped_text(record.category.value_or("")),
        record.priority_score.value_or(0),
        shown_frequency(record),
        csv_number(record.criticality),
        csv_number(record.urgency),
        csv_number(record.impact),
        std::to_string(shown_confidence_percent(record)) + "%",
        capped_text(record.reasoning.value_or("")),
        capped_text(record.recommended_action.value_or("")),
        shown_status(record),
        capped_list(indices, ", ", "row numbers"),
        capped_list(record.original_texts.value_or(std::vector<std::string>{}), " | ", "texts"),
        capped_list(dates, ", ", "dates"),
        capped_list(ratings, ", ", "ratings"),
        capped_list(sources, ", ", "sources"),
        capped_list(references, ", ", "references"),
    };
}

}  // namespace

void write_csv_data(const IssueClusters& records, const std::filesystem::path& path,
                    const std::unordered_map<std::int64_t, RowFacts>& facts) {
    std::vector<CsvRow> rows;
    rows.reserve(records.size());
    for (const IssueCluster* record : in_rank_order(records))
        rows.push_back(data_row(*record, facts));
    write_csv_file(path, kDataColumns, rows);
}

void write_texts_csv(const IssueClusters& records, const std::vector<bool>& reopened,
                     const std::filesystem::path& path,
                     const std::unordered_map<std::int64_t, RowFacts>& facts) {
    std::vector<CsvRow> rows;
    std::int64_t rank = 0;
    for (const IssueCluster* record : in_rank_order(records)) {
        // The rank starts at 1 and also advances for a cluster without mentions, which writes no
        // rows here, so it still matches the cluster's place in rank order.
        ++rank;
        // The reopened flags follow the order of records, not the ranking, so the index is
        // recovered from the pointer, which must point into records itself. If the second record
        // ranks first, it has rank 1 but position 1, the second flag. A position past the end of
        // the flags counts as not reopened.
        const size_t position = static_cast<size_t>(record - records.data());
        const std::string status =
            status_word(shown_status(*record), position < reopened.size() && reopened[position]);
        const std::string topic = capped_text(record->topic.value_or(""));
        // A named empty list lets the reference below bind to either choice without copying, and
        // it must live as long as that reference.
        const std::vector<std::int64_t> none;
        const std::vector<std::int64_t>& indices =
            record->feedback_indices ? *record->feedback_indices : none;
        const std::vector<std::string> no_texts;
        const std::vector<std::string>& texts =
            record->original_texts ? *record->original_texts : no_texts;
        // A mention is a position: feedback_indices[k] is the row of original_texts[k].
        const size_t mentions = std::max(indices.size(), texts.size());
        for (size_t k = 0; k < mentions; ++k) {
            const RowFacts* fact = k < indices.size() ? facts_of(facts, indices[k]) : nullptr;
            rows.push_back(CsvRow{
                rank,
                topic,
                status,
                fact && fact->date ? *fact->date : std::string(),
                fact && fact->rating ? rating_text(*fact->rating) : std::string(),
                fact && fact->source ? capped_text(*fact->source) : std::string(),
                fact && fact->row_id ? capped_text(*fact->row_id) : std::string(),
                k < texts.size() ? capped_text(texts[k]) : std::string(),
            });
        }
    }
    write_csv_file(path, kTextColumns, rows);
}

}  // namespace vextora
