// Column roles of a feedback file: which columns make up the feedback text and which carry a
// row's date, rating, source or own reference, decided from each column's name and values; and
// the parsers that read those values. Pure functions over the caller's cells, no state: safe to
// call from several threads.
//
// Detection reads at most the first 5,000 rows (kRoleSampleRows), so a million-row file costs
// the same as a small one, and gives the same answer for the same cells every time. A cell is
// read with white space trimmed at both ends; a missing or blank cell counts for nothing.
// "Most" below means at least 90% of a column's non-blank cells.
//
// Column names are a hint weighed with the values. A name is split into lower-case words at
// separators, at camel-case humps and at known words run together (reviewId, review_id,
// "Review ID" and reviewid all give "review id"); the last word with a meaning decides:
//   text    comment(s), review(s), content, text, body, description, feedback, message, title,
//           summary, subject, headline, response, answer, verbatim, note(s), remark(s),
//           suggestion(s), complaint, opinion, details
//   date    date, at, time, timestamp, datetime, created, updated, submitted, posted,
//           published, modified, day, when
//   rating  rating(s), score, stars, star, rate, grade, nps, csat
//   source  channel, platform, source, store, origin, medium, marketplace
//   id      id, uuid, guid, ticket, ref, reference, key
//   ignore  people and contacts (name, user, username, author, reviewer, customer, client, email,
//           mail, phone, mobile, contact, login, handle, nickname), pictures and links (avatar,
//           image, img, photo, picture, thumbnail, url, link, href, profile), places (address,
//           street, city, zip, postcode, postal, country, region, ip, location), versions
//           (version, build, release), counts (count, likes, thumbs, upvotes, votes, helpful,
//           total) and ticket fields (priority, severity, urgency, status, state, tags, tag,
//           category, label(s), assignee, agent, resolved, language, lang, locale, device, os).
// Two words override the last word: a name with reply/replied/replies/developer anywhere is
// ignored (replyContent, repliedAt, "Developer Response": the company's answers, not feedback),
// and an id of a person (userId, author_id) is ignored, since it is no reference to the row.
// Versions (appVersion, reviewCreatedVersion) are no source: a source says where the feedback
// came from (store, channel), and a filter by channel that offered "4.2.1" would mislead.
//
// The rules, in this order; the first that fits gives the role:
//  1. No non-blank cell: ignore.
//  2. Half or more of the cells are e-mail or web addresses (avatar image links): ignore,
//     whatever the name says. Such values are personal data, never feedback.
//  3. The name means ignore: ignore.
//  4. The name means id, the cells are unique (at most 1% repeats) and most have no white space:
//     id.
//  5. Dates in most cells (half the cells when the name means date): date. Accepted forms are
//     those of parse_date_seconds. Ten-digit numbers count as Unix seconds, so a column of
//     ten-digit numeric ids is only an id when its name says so (rule 4).
//  6. Ratings as parse_rating reads them in half the cells when the name means rating; else in
//     most cells of a column whose name means nothing, with a value of 2 or more (small whole
//     numbers are weak evidence: a column named id or priority, or of 0/1 flags, is no rating).
//  7. Unique cells in a column of two or more, most of them one token of 3 to 64 characters with
//     a digit and no white space that is no decimal number (R-1004, UUIDs, long hex or digits;
//     bare digits from 4 on): id.
//  8. Half or more postal addresses (a house number and a street word in a short cell), lists
//     or records (JSON arrays and objects), most cells yes/no words, or most cells numbers
//     (counts, prices, versions without letters): ignore.
//  9. Letters in at least 80% of the cells, a median length of at least 15 (5 when the name
//     means text), and distinct values in at least half of the cells (a fifth when the name
//     means text): text. Lengths count characters, East Asian wide characters twice, since a
//     ten-character Japanese sentence says as much as twenty Latin letters.
// 10. Source: with the name, letters in half of the cells and a median length of at most 40;
//     in a column whose name means nothing, letters in most cells, no yes/no words, a median
//     length of at most 30, no cell longer than 60, at most 20 distinct values and each value
//     twice on average ("App Store", "Google Play", "email").
// 11. Anything else: ignore (user names, avatar links, version numbers, replies, counts).
// Then:
//  - A row has one date, one rating, one source and one reference: when several columns get one
//    of these roles, the first whose name means the role keeps it (else the first column), and
//    the others are ignored.
//  - When no column is text, the column with the longest median among its letter-bearing cells
//    becomes text, from the columns not taken as date, rating or id and not holding addresses
//    (ties: the first). A file with a single column always has it as text. A file of several
//    columns ends without a text column only when none of those columns holds a letter; the
//    caller then reports that the file holds no feedback text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vextora {

class Table;

enum class ColumnRole { text, date, rating, source, id, ignore };

// "text", "date", "rating", "source", "id", "ignore".
std::string_view role_name(ColumnRole role);
// The inverse of role_name; nullopt for any other word (compared exactly, lower case).
std::optional<ColumnRole> parse_role(std::string_view name);

// How a day-month-year date written only in numbers with '/' or '-' is read. "03/04/2026" is
// March 4 in month_first (US exports) and 3 April in day_first. A value whose first field is
// above 12 is read day first, and one whose second field is above 12 month first, whatever the
// order says. Dates with dots (02.10.2026) are always day first.
enum class DateOrder { month_first, day_first };

// What a column's values look like, whatever role it got.
enum class ValueKind {
    empty,       // no non-blank cell
    free_text,   // letters and a median length of 15 or more
    short_text,  // letters, shorter
    identifier,  // one unique token per row
    date,
    number,   // numbers and ratings
    address,  // e-mail, web or postal addresses
    mixed,    // none of these, or lists and records
};

// What detection decided for one column, and why.
struct ColumnProfile {
    std::string name;
    ColumnRole role = ColumnRole::ignore;
    ValueKind kind = ValueKind::empty;
    // For a date column: the order its numeric day-month-year dates are read in, month_first
    // unless a cell's first field is above 12 and no cell's second field is.
    DateOrder date_order = DateOrder::month_first;
    // Most cells answer yes or no (yes/no, true/false, 0 and 1, positive/negative): as a rating,
    // the column is read by parse_yes_no_rating.
    bool yes_no_answers = false;
    // Up to three non-blank distinct values (trimmed), first seen first; each cut to 100
    // characters with "…" when longer.
    std::vector<std::string> samples;
    std::string reason;  // one short sentence: "holds dates like 2026-10-02"
    // Named for a person, their contact, picture or place, or for the company's reply to them
    // (userName, author_email, userImage, city, replyContent), or holding e-mail, web or postal
    // addresses in half its cells: never sent to a model outside this computer unless chosen.
    bool personal = false;
};

inline constexpr size_t kRoleSampleRows = 5000;

// The cell of a row (from 0) and column (from 0), or nullopt when it is missing. The view need
// only last until the next call.
using CellReader = std::function<std::optional<std::string_view>(size_t row, size_t column)>;

// One profile per column, in column order, by the rules above, reading the first
// min(row_count, kRoleSampleRows) rows. Cells must be valid UTF-8 (malformed bytes count as
// U+FFFD). Throws only what `cell` throws.
std::vector<ColumnProfile> detect_column_roles(const std::vector<std::string>& column_names,
                                               const CellReader& cell, size_t row_count);
// The same over a loaded table.
std::vector<ColumnProfile> detect_column_roles(const Table& table);

// Names of the columns that are not text but whose values look like ids, dates, numbers
// (ratings included) or addresses, in column order, for the console line that says which
// columns are kept out of the texts. Empty when there are none.
std::vector<std::string> structured_column_names(const std::vector<ColumnProfile>& profiles);

// A date or time in one of the forms of export files, as Unix seconds (UTC), or nullopt:
//  - ISO 8601 and its common relatives: 2026-10-02, 2026/10/02, 2026-10-02T14:22,
//    2026-10-02T14:22:01.123Z, 2026-10-02 14:22:01, 2026-10-02 14:22:01+02:00, ... UTC
//  - numeric day-month-year with '/' or '-' in `order` (10/02/2026, 10-02-2026 3:45 PM), and
//    with dots day first (02.10.2026, 2.10.2026 14:22)
//  - Unix seconds: exactly ten digits from 1000000000 (September 2001) to 4102444799 (end of
//    2099).
// After the date may follow a time H:MM, H:MM:SS or with a fraction, after 'T', a space or
// ", "; then AM/PM; then a zone Z, +HH, +HHMM, +HH:MM, UTC or GMT. A date without a zone is
// taken as UTC; a date alone is midnight. Years from 1900 to 2199; the date must exist.
std::optional<std::int64_t> parse_date_seconds(std::string_view value,
                                               DateOrder order = DateOrder::month_first);

// The UTC day of parse_date_seconds as "YYYY-MM-DD" (so "2026-10-02T23:30:00-05:00" gives
// "2026-10-03"), or nullopt when the value is no date.
std::optional<std::string> normalise_date(std::string_view value,
                                          DateOrder order = DateOrder::month_first);

// A rating on the scale it is written on, or nullopt:
//  - a number from 0 to 10 in whole or half steps: "4", "4.0", "4,5", "10"
//  - stars: "★★★☆☆" (the filled ones count: 3), "⭐⭐⭐⭐"
//  - "4/5", "8/10", "4 out of 5" (the first number, up to the second, which is 5 or 10)
//  - "4 stars", "1 star" (any case).
// Prices such as "4.99" are no ratings. 0 is accepted for 0-10 recommendation scores.
std::optional<double> parse_rating(std::string_view value);

// A yes/no answer as a rating on the five-star scale, or nullopt: yes, y, true, 1, positive and a
// thumbs up are 5; no, n, false, 0, negative and a thumbs down 1; neutral and mixed 3 (any case).
std::optional<double> parse_yes_no_rating(std::string_view value);

}  // namespace vextora
