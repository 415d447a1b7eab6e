/*
 * Checks how detect_column_roles gives each column of a table a role such as text, date or rating,
 * together with a value kind, a reason and samples. Example files are read into a Table first;
 * hand-made columns go through detect(), which serves their cells by row and column. Most
 * hand-made cases put a column of feedback sentences beside the tested one, because a file with a
 * single column gives text whatever it holds. The last tests call the date and rating parsers
 * directly.
 */
#include "core/column_roles.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/data_loader.h"
#include "core/feedback_columns.h"
#include "support/temp_app_root.h"

namespace vextora {
namespace {

using Cells = std::vector<std::optional<std::string>>;

// Columns of one table may differ in length; detect() treats the cells past the end of a shorter
// one as missing.
struct Column {
    std::string name;
    Cells cells;
};

// Runs detection on columns held in memory. The row count is that of the longest column, and the
// views handed to the detector point into the caller's strings, which live until the call returns.
std::vector<ColumnProfile> detect(const std::vector<Column>& columns) {
    std::vector<std::string> names;
    size_t rows = 0;
    for (const Column& column : columns) {
        names.push_back(column.name);
        rows = std::max(rows, column.cells.size());
    }
    return detect_column_roles(
        names,
        [&](size_t row, size_t column) -> std::optional<std::string_view> {
            const Cells& cells = columns[column].cells;
            // A cell past the end and a null cell both count as missing, while an empty string is
            // passed on as a value, so tests can use either form of an empty cell.
            if (row >= cells.size() || !cells[row]) return std::nullopt;
            return *cells[row];
        },
        rows);
}

// "name=role" for each column, for readable failures.
std::vector<std::string> roles(const std::vector<ColumnProfile>& profiles) {
    // Keeps the column order, so a test can compare the roles of a whole table with one list.
    std::vector<std::string> out;
    for (const ColumnProfile& p : profiles)
        out.push_back(p.name + "=" + std::string(role_name(p.role)));
    return out;
}

// The ending is compared with its case, and any path without ".json" is read as CSV.
Table read_file_table(const std::string& path) {
    const std::string content = testing::read_text(path);
    return path.ends_with(".json") ? read_json(content, path) : read_csv(content, path);
}

// Six distinct sentences, long enough to be recognised as text by their values under names as
// empty as "y" or as misleading as "date".
const Cells kFeedback = {
    "The app crashes every time I open the budget screen.",
    "Please add a dark mode, the white screen hurts at night.",
    "Sync between my phone and the web loses entries.",
    "I was charged twice for my subscription this month.",
    "Reports take forever to load when I pick the last 12 months.",
    "Love the new streak view, keeps me honest with my habits.",
};

TEST(ColumnRoles, TheSampleFileGivesIdDateSourceRatingAndText) {
    const std::vector<ColumnProfile> profiles =
        detect_column_roles(read_file_table(VEXTORA_EXAMPLES_DIR "/feedback.csv"));
    EXPECT_EQ(roles(profiles),
              (std::vector<std::string>{"review_id=id", "date=date", "channel=source",
                                        "rating=rating", "feedback=text"}));
    EXPECT_EQ(profiles[1].reason, "holds dates like 2026-10-01");
    // The samples of a column are distinct values, so a column that repeats its channels still
    // shows different ones.
    EXPECT_EQ(profiles[2].samples,
              (std::vector<std::string>{"App Store", "Google Play", "Survey"}));
    EXPECT_EQ(profiles[3].reason, "holds ratings from 1 to 5");
    EXPECT_EQ(profiles[0].kind, ValueKind::identifier);
    EXPECT_EQ(profiles[4].kind, ValueKind::free_text);
    for (const ColumnProfile& p : profiles) EXPECT_FALSE(p.reason.empty()) << p.name;
    // The console names the columns kept out of the texts that look like ids, dates or numbers.
    EXPECT_EQ(structured_column_names(profiles),
              (std::vector<std::string>{"review_id", "date", "rating"}));
}

// Several columns here hold dates, versions or prose, but only one of each kind describes the
// review itself. The reply and its time belong to the answer, so they are ignored, although
// replyContent holds prose and repliedAt holds dates.
TEST(ColumnRoles, AGooglePlayExportKeepsNamesPicturesVersionsAndRepliesOutOfTheText) {
    const std::vector<ColumnProfile> profiles =
        detect_column_roles(read_file_table(VEXTORA_FIXTURES_DIR "/google_play_reviews.csv"));
    EXPECT_EQ(roles(profiles),
              (std::vector<std::string>{
                  "reviewId=id", "userName=ignore", "userImage=ignore", "content=text",
                  "score=rating", "thumbsUpCount=ignore", "reviewCreatedVersion=source", "at=date",
                  "replyContent=ignore", "repliedAt=ignore", "appVersion=ignore"}));
    // Without a channel column, the version the review was written on says where it comes from.
    EXPECT_EQ(profiles[10].reason,
              "another source column; \xE2\x80\x9C"
              "reviewCreatedVersion\xE2\x80\x9D names the rows' source");
    EXPECT_EQ(profiles[2].kind, ValueKind::address);
    // The order is recorded with the column, because a value such as 03/04/2026 cannot be read
    // without it.
    EXPECT_EQ(profiles[7].date_order, DateOrder::month_first);
    // Membership follows the look of the values and not the role: the version column is listed
    // although it is the source, and so are ignored columns such as userImage. The ignored
    // userName and replyContent hold words and are left out.
    EXPECT_EQ(structured_column_names(profiles),
              (std::vector<std::string>{"reviewId", "userImage", "score", "thumbsUpCount",
                                        "reviewCreatedVersion", "at", "repliedAt", "appVersion"}));
}

TEST(ColumnRoles, TicketExportsInJsonHaveTwoTextColumns) {
    // Text is the one role that several columns can share, so both the subject and the body are
    // kept.
    EXPECT_EQ(roles(detect_column_roles(read_file_table(VEXTORA_EXAMPLES_DIR "/feedback.json"))),
              (std::vector<std::string>{"ticket_id=id", "subject=text", "body=text",
                                        "priority=ignore", "tags=ignore", "resolved=ignore"}));

    // The nested author object becomes a column named "author.name". The three created_at values
    // use different ISO forms, with Z, with an offset and with a fraction of a second, and still
    // make one date column.
    const Table table = read_json(R"([
        {"id": 9001, "title": "Crash on login", "body": "Since 4.2 the app closes right after I tap Log in.",
         "created_at": "2026-10-02T14:22:01Z", "platform": "iOS", "author": {"name": "Jane"}},
        {"id": 9002, "title": "Double charge", "body": "My card shows two charges of $39.99 for the annual plan.",
         "created_at": "2026-10-02T16:05:00+02:00", "platform": "Android", "author": {"name": "Olga"}},
        {"id": 9003, "title": "Widget please", "body": "A home screen widget would let me log expenses faster.",
         "created_at": "2026-10-03T08:00:00.250Z", "platform": "iOS", "author": {"name": "Tom"}}
    ])",
                                  "tickets.json");
    EXPECT_EQ(roles(detect_column_roles(table)),
              (std::vector<std::string>{"id=id", "title=text", "body=text", "created_at=date",
                                        "platform=source", "author.name=ignore"}));
}

// Exports on which detection once went wrong: a review site's JSON with its nested dates and
// repeated rows, a complaints register, a survey with a yes/no question.
TEST(ColumnRoles, ReviewSitesComplaintRegistersAndSurveysGetTheirRoles) {
    // Paged twice over one review, so the 24-digit hexadecimal ids repeat.
    const Table reviews = read_json(R"([
        {"id": "64b0f9c2e4b0a1c2d3e4f5a6", "text": "The refund took three weeks and nobody answered my mails.",
         "dates": {"publishedDate": "2024-05-02T10:00:00.000Z"}, "consumer": {"id": "5f1a2b3c4d5e6f7a8b9c0d1e",
         "displayName": "Ann"}, "happy": "no"},
        {"id": "64b0f9c2e4b0a1c2d3e4f5a7", "text": "Fast delivery and the parcel was well packed, thank you.",
         "dates": {"publishedDate": "2024-05-03T08:30:00.000Z"}, "consumer": {"id": "5f1a2b3c4d5e6f7a8b9c0d1f",
         "displayName": "Bert"}, "happy": "yes"},
        {"id": "64b0f9c2e4b0a1c2d3e4f5a7", "text": "Fast delivery and the parcel was well packed, thank you.",
         "dates": {"publishedDate": "2024-05-03T08:30:00.000Z"}, "consumer": {"id": "5f1a2b3c4d5e6f7a8b9c0d1f",
         "displayName": "Bert"}, "happy": "yes"},
        {"id": "64b0f9c2e4b0a1c2d3e4f5a8", "text": "The app logs me out every time I switch to another app.",
         "dates": {"publishedDate": "2024-05-04T19:12:00.000Z"}, "consumer": {"id": "5f1a2b3c4d5e6f7a8b9c0d20",
         "displayName": "Chloe"}, "happy": "no"}
    ])",
                                    "reviews.json");
    // Three distinct ids in four rows still make an id column, because the long hexadecimal form
    // is evidence enough without uniqueness. The consumer's id has the same form but names a
    // person and not the row, so it is ignored.
    EXPECT_EQ(roles(detect_column_roles(reviews)),
              (std::vector<std::string>{"id=id", "text=text", "dates.publishedDate=date",
                                        "consumer.id=ignore", "consumer.displayName=ignore",
                                        "happy=rating"}));
    // The rows keep the nested date, and the answers as ratings: yes five stars, no one.
    const FeedbackRows rows =
        read_feedback_rows(reviews, plan_columns(reviews, ColumnRequest::from_text("auto")));
    // Texts and facts are read by the same row index, so facts[1] describes the second review. The
    // nested timestamp is reduced to its day.
    EXPECT_EQ(rows.texts[0], "The refund took three weeks and nobody answered my mails.");
    EXPECT_EQ(rows.facts[0].date, "2024-05-02");
    EXPECT_EQ(rows.facts[0].rating, 1.0);
    EXPECT_EQ(rows.facts[1].rating, 5.0);
    EXPECT_EQ(rows.facts[1].row_id, "64b0f9c2e4b0a1c2d3e4f5a7");

    // Eight distinct narratives, one for each row of the register below.
    const Cells narratives = {
        "I disputed a late payment that I never made and the bureau did not correct it.",
        "My account was charged an overdraft fee after the deposit had cleared.",
        "The collector keeps calling me at work about a debt that is not mine.",
        "They closed my card without notice and kept the balance of my rewards.",
        "My report still shows an account that was closed years ago.",
        "The bank refused to refund a charge I never authorised.",
        "A debt collector sent letters to my old address about a paid loan.",
        "The credit bureau merged my file with someone else's file."};
    // A register repeats its products and channels: both could name the rows' source.
    const std::vector<ColumnProfile> complaints = detect({
        {"Date received",
         {"2019-05-01", "2019-05-01", "2019-05-02", "2019-05-03", "2019-05-03", "2019-05-04",
          "2019-05-05", "2019-05-05"}},
        {"Product",
         {"Credit reporting", "Checking or savings account", "Debt collection", "Credit reporting",
          "Credit reporting", "Checking or savings account", "Debt collection",
          "Credit reporting"}},
        {"Consumer complaint narrative", narratives},
        {"Consumer consent provided?",
         {"Consent provided", "Consent provided", "Consent provided", "N/A", "Consent provided",
          "Consent provided", "N/A", "Consent provided"}},
        {"Submitted via", {"Web", "Web", "Phone", "Referral", "Web", "Web", "Phone", "Web"}},
        {"Complaint ID",
         {"3226512", "3226513", "3226514", "3226515", "3226516", "3226517", "3226518", "3226519"}},
    });
    // Product and "Submitted via" both repeat a few short values, but only one column can be the
    // source, and the one that tells how the complaint arrived wins. The consent answers also
    // repeat and get no role.
    EXPECT_EQ(roles(complaints),
              (std::vector<std::string>{
                  "Date received=date", "Product=ignore", "Consumer complaint narrative=text",
                  "Consumer consent provided?=ignore", "Submitted via=source", "Complaint ID=id"}));

    // These cases mix helpful names with "x", which says nothing. Under "x" the form of the values
    // has to carry the decision: the UUIDs repeat and are still ids, and the dates reach back to
    // 1789 and are still dates.
    static const struct {
        const char* what;
        const char* name;
        Cells cells;
        ColumnRole role;
    } kCases[] = {
        {"a 0/1 satisfaction answer", "satisfied", {"1", "0", "1", "1"}, ColumnRole::rating},
        {"thumbs",
         "liked",
         {"\xF0\x9F\x91\x8D", "\xF0\x9F\x91\x8E", "\xF0\x9F\x91\x8D"},
         ColumnRole::rating},
        {"ones alone are stars, not yes", "happy", {"1", "1", "1"}, ColumnRole::rating},
        {"repeated UUIDs",
         "x",
         {"3f2b9c1e-8a4d-4e7b-9c2a-1b5d6e7f8a90", "3f2b9c1e-8a4d-4e7b-9c2a-1b5d6e7f8a90",
          "a91c44d0-2f6e-4b1a-8d3c-7e0f5a6b2c18"},
         ColumnRole::id},
        {"base64 review ids longer than 64",
         "x",
         {"gp:AOqpTOFmAHXm9y5yL2rPBk9zIdK5dcWQbjmK6F1nRZ2a9sV4hGfN0eUcJqLwXyTb8oPiAsDd3fGhJkLz",
          "gp:AOqpTOGnzHn6w0m6TXdqk1y7Q3kGsPzRmaA2b5C8d9E0f1G2h3I4j5K6l7M8n9O0p1Q2r3S4t5U6v7W8"},
         ColumnRole::id},
        {"dates over three centuries",
         "x",
         {"1789-07-14", "1871-03-18", "1968-05-13", "2023-03-28"},
         ColumnRole::date},
    };
    for (const auto& c : kCases) {
        const std::vector<ColumnProfile> profiles = detect({{c.name, c.cells}, {"y", kFeedback}});
        // Comparing role names and not the enum values makes a failure print words, and the
        // detector's reason follows.
        EXPECT_EQ(role_name(profiles[0].role), role_name(c.role))
            << c.what << ": " << profiles[0].reason;
        EXPECT_EQ(profiles[1].role, ColumnRole::text) << c.what;
    }
    // Which rating columns are read as yes/no: the answers, not a column of one-star ratings.
    EXPECT_TRUE(detect_column_roles(reviews)[5].yes_no_answers);
    // The flag matters because a 1 means five stars as a yes and one star as a rating. The 0
    // settles it here: it fits a yes/no answer but not a star rating. A column of ones has no such
    // sign and is read as stars.
    EXPECT_TRUE(detect({{"satisfied", {"1", "0", "1"}}, {"y", kFeedback}})[0].yes_no_answers);
    EXPECT_FALSE(detect({{"happy", {"1", "1", "1"}}, {"y", kFeedback}})[0].yes_no_answers);
}

// The rule outweighs both the name and the values: a column named "date" and a column of bare
// numbers become text here, though the same numbers beside a text column could be ratings.
TEST(ColumnRoles, AOneColumnFileAlwaysGivesText) {
    static const struct {
        const char* name;
        const char* column;
        Cells cells;
    } kCases[] = {
        {"long texts", "feedback", kFeedback},
        {"short texts", "x", {"ok", "bad app", "love it", "meh", "ok"}},
        {"texts named like a date", "date", {"ok", "bad app", "love it"}},
        {"numbers only", "value", {"5", "4", "5"}},
        {"mostly empty", "", {std::nullopt, "", "  fine  "}},
    };
    for (const auto& c : kCases) {
        const std::vector<ColumnProfile> profiles = detect({{c.column, c.cells}});
        // Stops the test before profiles[0] is read if the detector returned no profile.
        ASSERT_EQ(profiles.size(), 1u);
        EXPECT_EQ(profiles[0].role, ColumnRole::text) << c.name << ": " << profiles[0].reason;
    }
}

// The same cells are tried under different names, so a change of role comes from the name alone.
// The ratings are a rating under "NPS" but are ignored under "priority", and the dates are ignored
// under "repliedAt".
TEST(ColumnRoles, NamesCompareIgnoringCaseAndSeparators) {
    const Cells ids = {"R-1001", "R-1002", "R-1003", "R-1004", "R-1005", "R-1006"};
    // One cell is empty, which must not cost the column its date role.
    const Cells dates = {"2026-10-01", "2026-10-01", "2026-10-02", "2026-10-03", "", "2026-10-04"};
    const Cells ratings = {"5", "4", "1", "2", "4", "5"};
    // Names of people are short texts, and their column is ignored so that they do not pass for
    // feedback or for a source.
    const Cells people = {"Jane Doe", "Tom", "Olga K.", "Priya S.", "Sam Lee", "Li Ming"};
    const Cells channels = {"ios", "android", "web", "email", "chat", "phone"};  // all distinct
    static const struct {
        const char* name;
        const Cells& cells;
        ColumnRole role;
    } kCases[] = {
        {"reviewId", ids, ColumnRole::id},
        {"review_id", ids, ColumnRole::id},
        {"Review ID", ids, ColumnRole::id},
        {"reviewid", ids, ColumnRole::id},
        {"TICKET-NUMBER", ids, ColumnRole::id},
        {"customer_id", ids, ColumnRole::ignore},  // a person's reference, not the row's
        {"created_at", dates, ColumnRole::date},
        {"createdAt", dates, ColumnRole::date},
        {"Date Submitted", dates, ColumnRole::date},
        {"Review Last Update Date and Time", dates, ColumnRole::date},
        {"repliedAt", dates, ColumnRole::ignore},
        {"Star Rating", ratings, ColumnRole::rating},
        {"NPS", ratings, ColumnRole::rating},
        {"priority", ratings, ColumnRole::ignore},
        {"thumbs_up_count", ratings, ColumnRole::ignore},
        {"userName", people, ColumnRole::ignore},
        {"Author", people, ColumnRole::ignore},
        {"Channel", channels, ColumnRole::source},
        {"store", channels, ColumnRole::source},
        {"Device", channels, ColumnRole::ignore},
    };
    for (const auto& c : kCases) {
        // The tested column stands first, so its profile is always at index 0 and the text column
        // at index 1.
        const std::vector<ColumnProfile> profiles =
            detect({{c.name, c.cells}, {"text", kFeedback}});
        EXPECT_EQ(profiles[0].role, c.role) << c.name << ": " << profiles[0].reason;
        EXPECT_EQ(profiles[1].role, ColumnRole::text) << c.name;
    }
}

// Each column is named "x", so these are the roles that values earn unaided. The 0/1 flags are
// ignored here, while the same kind of answers under the name "satisfied" make a rating.
TEST(ColumnRoles, ValuesDecideWhenNamesSayNothing) {
    static const struct {
        // Printed when a case fails, since the column name is the same in all of them.
        const char* what;
        // Some literals are split after a hex escape, as in the German street name, because a
        // following e or 1 would be read as part of the escape.
        Cells cells;
        ColumnRole role;
        // The kind describes what the values look like and the role what they are used for, so the
        // two are checked apart: prices and versions are numbers without being ratings, and e-mail
        // addresses are recognised only to be ignored.
        ValueKind kind;
    } kCases[] = {
        {"ISO dates with times and zones",
         {"2026-10-02T14:22:01Z", "2026-10-02T14:22:01.123+02:00", "2026-10-03 08:00:00",
          "2026-10-04T09:15"},
         ColumnRole::date,
         ValueKind::date},
        {"US dates",
         {"10/02/2026", "10/03/2026 3:45 PM", "1/5/2026", "12/31/2026"},
         ColumnRole::date,
         ValueKind::date},
        {"German dates",
         {"02.10.2026", "3.10.2026 14:22", "31.12.2026"},
         ColumnRole::date,
         ValueKind::date},
        {"Unix seconds",
         {"1759413721", "1759500000", "1759586400"},
         ColumnRole::date,
         ValueKind::date},
        {"stars",
         {"\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85\xE2\x98\x86\xE2\x98\x86",
          "\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85",
          "\xE2\x98\x85\xE2\x98\x86\xE2\x98\x86\xE2\x98\x86\xE2\x98\x86"},
         ColumnRole::rating,
         ValueKind::number},
        {"scores out of five",
         {"4/5", "2/5", "5/5", "4 stars", "1 star"},
         ColumnRole::rating,
         ValueKind::number},
        {"ratings with a fraction",
         {"4.0", "3.5", "5.0", "1.0"},
         ColumnRole::rating,
         ValueKind::number},
        {"UUIDs",
         {"3f2b9c1e-8a4d-4e7b-9c2a-1b5d6e7f8a90", "a91c44d0-2f6e-4b1a-8d3c-7e0f5a6b2c18",
          "5c7d8e9f-0a1b-4c2d-9e3f-4a5b6c7d8e9f"},
         ColumnRole::id,
         ValueKind::identifier},
        {"long digits",
         {"100234", "100235", "100240", "100301"},
         ColumnRole::id,
         ValueKind::identifier},
        {"channels",
         {"App Store", "Google Play", "email", "App Store", "email", "Google Play"},
         ColumnRole::source,
         ValueKind::short_text},
        {"e-mail addresses",
         {"jane@example.com", "tom.lee+shop@example.co.uk", "<olga@example.org>"},
         ColumnRole::ignore,
         ValueKind::address},
        {"avatar links",
         {"https://play-lh.googleusercontent.com/a/ACg8ocKx1Qz7=mo",
          "https://play-lh.googleusercontent.com/a/default-user=mo"},
         ColumnRole::ignore,
         ValueKind::address},
        {"postal addresses",
         {"12 Main Street, Springfield",
          "Hauptstra\xC3\x9F"
          "e 5, 10115 Berlin",
          "8 Rue de la Paix, Paris"},
         ColumnRole::ignore,
         ValueKind::address},
        {"0/1 flags", {"0", "1", "1", "0", "1"}, ColumnRole::ignore, ValueKind::number},
        {"prices",
         {"19.99", "$4.99",
          "\xE2\x82\xAC"
          "1,299.00",
          "19.99"},
         ColumnRole::ignore,
         ValueKind::number},
        {"versions", {"4.2.1", "4.2.1", "4.1.0", "4.2.1"}, ColumnRole::ignore, ValueKind::number},
        {"yes and no",
         {"true", "false", "true", "true"},
         ColumnRole::ignore,
         ValueKind::short_text},
        {"lists",
         {R"(["ui", "dark mode"])", R"(["login"])", R"(["billing", "refund"])"},
         ColumnRole::ignore,
         ValueKind::mixed},
    };
    for (const auto& c : kCases) {
        const std::vector<ColumnProfile> profiles = detect({{"x", c.cells}, {"y", kFeedback}});
        EXPECT_EQ(role_name(profiles[0].role), role_name(c.role))
            << c.what << ": " << profiles[0].reason;
        EXPECT_EQ(profiles[0].kind, c.kind) << c.what;
        EXPECT_EQ(profiles[1].role, ColumnRole::text) << c.what;
    }
}

TEST(ColumnRoles, NamesAreWeighedWithTheValues) {
    // A name helps where the values are weak evidence, and loses where they say otherwise.
    static const struct {
        // The cases with one odd cell show how much evidence a name needs. Under "when" two of
        // three values are dates and the column is a date; under "created" only one of three is,
        // and the name alone does not carry it. In the same way "rating" survives one "n/a".
        const char* name;
        Cells cells;
        // Strong values win against a name: dates under "comment" stay dates, and sentences under
        // "date" stay text. Short titles are weak evidence, and there the name "title" tips the
        // balance.
        ColumnRole role;
    } kCases[] = {
        {"comment", {"2026-10-01", "2026-10-02", "2026-10-03"}, ColumnRole::date},
        {"date", kFeedback, ColumnRole::text},
        {"title", {"Crash on login", "Dark mode", "Sync loses entries"}, ColumnRole::text},
        {"summary", {"ok", "ok", "ok", "ok"}, ColumnRole::ignore},  // too short for text
        {"id", {"7", "7", "8"}, ColumnRole::ignore},                // not unique, and no rating
        {"when", {"2026-10-01", "soon", "2026-10-03"}, ColumnRole::date},
        {"created", {"2026-10-01", "soon", "later"}, ColumnRole::ignore},
        {"rating", {"5", "n/a", "4"}, ColumnRole::rating},
        {"platform", {"iOS", "Android", "Web"}, ColumnRole::source},
    };
    for (const auto& c : kCases) {
        // The second column is named "feedback", so it stays a clear text column even when the
        // tested one is named "comment" or "title".
        const std::vector<ColumnProfile> profiles =
            detect({{c.name, c.cells}, {"feedback", kFeedback}});
        EXPECT_EQ(role_name(profiles[0].role), role_name(c.role))
            << c.name << ": " << profiles[0].reason;
    }
}

// Three columns qualify as the date. Column x comes first but its name says nothing, so created_at
// wins by name, and it also beats updated_at, which comes later. Between score and stars, both
// named like ratings, the earlier one is kept.
TEST(ColumnRoles, ARowHasOneDateRatingSourceAndId) {
    const std::vector<ColumnProfile> profiles = detect({
        {"x", {"2026-10-01", "2026-10-02", "2026-10-03"}},
        {"created_at", {"2026-10-01", "2026-10-02", "2026-10-03"}},
        {"updated_at", {"2026-10-05", "2026-10-06", "2026-10-07"}},
        {"score", {"4", "5", "1"}},
        {"stars", {"4", "5", "1"}},
        {"text", kFeedback},
    });
    EXPECT_EQ(roles(profiles),
              (std::vector<std::string>{"x=ignore", "created_at=date", "updated_at=ignore",
                                        "score=rating", "stars=ignore", "text=text"}));
    // The first column named for the role keeps it, and the others say which one did.
    EXPECT_EQ(profiles[0].reason,
              "another date column; \xE2\x80\x9C"
              "created_at\xE2\x80\x9D dates the rows");
    // Losing the role does not change the kind, so the column is still known to hold dates.
    EXPECT_EQ(profiles[0].kind, ValueKind::date);
}

// No column here has values long enough to count as text. The fallback picks "what", whose longest
// value has 12 characters, and not "email", whose values are longer but are addresses.
TEST(ColumnRoles, WithoutAQualifyingColumnTheLongestTextsAreText) {
    const std::vector<ColumnProfile> profiles = detect({
        {"id", {"R-1", "R-2", "R-3", "R-4"}},
        {"email", {"jane@example.com", "tom@example.com", "olga@example.com", "sam@example.com"}},
        {"kind", {"bug", "idea", "bug", "bug"}},
        {"what", {"crashes", "needs widget", "slow", "crashes"}},
    });
    EXPECT_EQ(roles(profiles),
              (std::vector<std::string>{"id=id", "email=ignore", "kind=source", "what=text"}));
    EXPECT_EQ(profiles[3].reason, "holds the file's longest texts like crashes");

    // Several columns without a single letter: no text, and the caller says so.
    const auto numbers = detect({{"a", {"12.5", "13.75"}}, {"b", {"0.5", "1.25"}}});
    EXPECT_EQ(roles(numbers), (std::vector<std::string>{"a=ignore", "b=ignore"}));
}

// One value with a field above 12 decides the order for the whole column. With 25/12/2026 the
// first field must be the day, so 03/04/2026 in the same column is 3 April; with 12/25/2026 or no
// such value it is 4 March.
TEST(ColumnRoles, DayFirstColumnsAreReadDayFirst) {
    static const struct {
        const char* what;
        Cells cells;
        DateOrder order;
        const char* march_or_april;  // how 03/04/2026 is read in this column
    } kCases[] = {
        {"no field above 12", {"03/04/2026", "11/12/2026"}, DateOrder::month_first, "2026-03-04"},
        {"a second field above 12",
         {"03/04/2026", "12/25/2026"},
         DateOrder::month_first,
         "2026-03-04"},
        {"a first field above 12",
         {"03/04/2026", "25/12/2026"},
         DateOrder::day_first,
         "2026-04-03"},
        {"dashes", {"03-04-2026", "25-12-2026"}, DateOrder::day_first, "2026-04-03"},
    };
    for (const auto& c : kCases) {
        const auto profiles = detect({{"date", c.cells}, {"text", kFeedback}});
        EXPECT_EQ(profiles[0].role, ColumnRole::date) << c.what;
        EXPECT_EQ(profiles[0].date_order, c.order) << c.what;
        // The column's order is passed on to the parser, as a reader of the rows has to do. The
        // value has slashes even in the case with dashes, because the order does not depend on the
        // separator.
        EXPECT_EQ(normalise_date("03/04/2026", profiles[0].date_order), c.march_or_april) << c.what;
    }
}

// The table claims a million rows but makes its cells on request, so the test can record which
// rows are asked for.
TEST(ColumnRoles, ReadsOnlyABoundedSampleOfALargeFile) {
    size_t highest_row = 0;
    // Holds the feedback cell handed out last. It is declared outside the callback so that the
    // returned view outlives the call, but the next feedback cell overwrites it, so the detector
    // must not keep a view from one request to the next.
    std::string text;
    const std::vector<ColumnProfile> profiles = detect_column_roles(
        {"rating", "feedback"},
        [&](size_t row, size_t column) -> std::optional<std::string_view> {
            highest_row = std::max(highest_row, row);
            if (column == 0) return row % 2 ? "4" : "5";
            // The row number makes the texts distinct, although only six sentences are repeated.
            text = *kFeedback[row % kFeedback.size()] + " (" + std::to_string(row) + ")";
            return text;
        },
        1'000'000);
    // Equality checks both sides: the sample reaches its last row and never goes past it.
    EXPECT_EQ(highest_row, kRoleSampleRows - 1);
    EXPECT_EQ(roles(profiles), (std::vector<std::string>{"rating=rating", "feedback=text"}));
    // Even rows give "5" and odd rows "4", so the samples come in the order in which the values
    // first appear.
    EXPECT_EQ(profiles[0].samples, (std::vector<std::string>{"5", "4"}));
}

TEST(ColumnRoles, SamplesAreDistinctTrimmedAndShortened) {
    // With 150 characters this value is longer than the 100 that a sample keeps.
    const std::string long_text(150, 'a');
    const auto profiles =
        detect({{"text", {"  first  ", "", "first", "second", long_text, "fourth"}}});
    // Built step by step: GCC 12 at -O2 misreads a concatenated temporary here (-Warray-bounds).
    std::string shortened(100, 'a');
    shortened.append("\xE2\x80\xA6");
    // "  first  " and "first" are one value after trimming, and the empty cell is skipped. The
    // shortened text is the third sample, and "fourth" is left out because three is the limit.
    std::vector<std::string> expected = {"first", "second"};
    expected.push_back(shortened);
    EXPECT_EQ(profiles[0].samples, expected);
}

// Each role must survive the way to its name and back. Parsing is exact: "Text" with a capital is
// refused, and so are an unknown word and an empty string, without falling back to a default role.
TEST(ColumnRoles, RoleNamesRoundTrip) {
    for (const ColumnRole role : {ColumnRole::text, ColumnRole::date, ColumnRole::rating,
                                  ColumnRole::source, ColumnRole::id, ColumnRole::ignore}) {
        EXPECT_EQ(parse_role(role_name(role)), role);
    }
    EXPECT_EQ(parse_role("Text"), std::nullopt);
    EXPECT_EQ(parse_role("comment"), std::nullopt);
    EXPECT_EQ(parse_role(""), std::nullopt);
}

// A time without a zone is read as UTC, and an offset is taken off before the day is chosen. 23:30
// at -05:00 is 04:30 UTC on the next day, so that case gives 2026-10-03 and not the day written in
// the text.
TEST(ParseDate, ReadsTheFormsOfExportFiles) {
    static const struct {
        const char* value;
        // Matters only for slashed dates that can be read both ways. 25/12/2026 is Christmas under
        // either order, and dotted dates are read day first even when month_first is given.
        DateOrder order;
        // Seconds since 1970 in UTC, negative for earlier dates. 14:22:01 adds 14 * 3600 + 22 * 60
        // + 1 = 51721 to midnight, so 1790899200 becomes 1790950921; a fraction of a second is
        // dropped.
        std::optional<std::int64_t> seconds;
        // Empty exactly where the seconds are empty. A valid date followed by a bad time or by
        // other words is refused as a whole and not cut down to its day.
        std::optional<std::string> day;
    } kCases[] = {
        {"2026-10-02", DateOrder::month_first, 1790899200, "2026-10-02"},
        {"2026/10/02", DateOrder::month_first, 1790899200, "2026-10-02"},
        {"2026-10-02T14:22:01Z", DateOrder::month_first, 1790950921, "2026-10-02"},
        {"2026-10-02T14:22:01.123456Z", DateOrder::month_first, 1790950921, "2026-10-02"},
        {"2026-10-02 14:22:01", DateOrder::month_first, 1790950921, "2026-10-02"},
        {"2026-10-02 14:22:01 UTC", DateOrder::month_first, 1790950921, "2026-10-02"},
        {"2026-10-02T16:22:01+02:00", DateOrder::month_first, 1790950921, "2026-10-02"},
        {"2026-10-02T16:22:01+0200", DateOrder::month_first, 1790950921, "2026-10-02"},
        {"2026-10-02T23:30:00-05:00", DateOrder::month_first, 1791001800, "2026-10-03"},
        {"2026-10-02T14:22", DateOrder::month_first, 1790950920, "2026-10-02"},
        {"10/02/2026", DateOrder::month_first, 1790899200, "2026-10-02"},
        {"10/02/2026", DateOrder::day_first, 1770681600, "2026-02-10"},
        {"10/02/2026 2:22:01 PM", DateOrder::month_first, 1790950921, "2026-10-02"},
        {"10/02/2026, 12:00 AM", DateOrder::month_first, 1790899200, "2026-10-02"},
        {"25/12/2026", DateOrder::month_first, 1798156800, "2026-12-25"},  // unambiguous
        {"12/25/2026", DateOrder::day_first, 1798156800, "2026-12-25"},    // unambiguous
        {"02.10.2026", DateOrder::month_first, 1790899200, "2026-10-02"},
        {"2.10.2026 14:22:01", DateOrder::month_first, 1790950921, "2026-10-02"},
        {"1790950921", DateOrder::month_first, 1790950921, "2026-10-02"},
        {"  2026-10-02  ", DateOrder::month_first, 1790899200, "2026-10-02"},
        {"2024-02-29", DateOrder::month_first, 1709164800, "2024-02-29"},
        {"1789-07-14", DateOrder::month_first, -5694969600, "1789-07-14"},  // centuries back
        {"0001-01-01", DateOrder::month_first, std::nullopt,
         std::nullopt},  // "no date" in some exports
        {"2026-02-29", DateOrder::month_first, std::nullopt, std::nullopt},  // no such day
        {"2026-13-01", DateOrder::month_first, std::nullopt, std::nullopt},
        {"13/13/2026", DateOrder::month_first, std::nullopt, std::nullopt},
        {"2026-10-02T25:00", DateOrder::month_first, std::nullopt, std::nullopt},
        {"2026-10-02 sometime", DateOrder::month_first, std::nullopt, std::nullopt},
        {"0999999999", DateOrder::month_first, std::nullopt, std::nullopt},  // before 2001
        {"12345678901", DateOrder::month_first, std::nullopt, std::nullopt},
        {"10:45", DateOrder::month_first, std::nullopt, std::nullopt},
        {"4.2.1", DateOrder::month_first, std::nullopt, std::nullopt},
        {"R-1001", DateOrder::month_first, std::nullopt, std::nullopt},
        {"", DateOrder::month_first, std::nullopt, std::nullopt},
    };
    for (const auto& c : kCases) {
        // Both functions get the same value and order, so they cannot come to disagree about which
        // texts are dates.
        EXPECT_EQ(parse_date_seconds(c.value, c.order), c.seconds) << c.value;
        EXPECT_EQ(normalise_date(c.value, c.order), c.day) << c.value;
    }
}

// A rating lies between 0 and 10. A scale is used as a check and not for conversion: 8/10 stays 8,
// while 6/5 is refused because it is above its own scale.
TEST(ParseRating, ReadsNumbersStarsAndScales) {
    static const struct {
        const char* value;
        // Empty when the value is no rating. Halves are accepted, with a point or a comma, but
        // 4.99 is refused, which keeps prices from passing as ratings. Hollow stars are not
        // counted, and the invisible selector after an emoji star does not count as a second one.
        std::optional<double> rating;
    } kCases[] = {
        {"4", 4},
        {" 5 ", 5},
        {"4.0", 4},
        {"4,5", 4.5},
        {"10", 10},
        {"0", 0},
        {"\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85\xE2\x98\x86\xE2\x98\x86", 3},  // ★★★☆☆
        {"\xE2\xAD\x90\xE2\xAD\x90\xE2\xAD\x90\xE2\xAD\x90", 4},              // ⭐⭐⭐⭐
        {"\xE2\xAD\x90\xEF\xB8\x8F\xE2\xAD\x90\xEF\xB8\x8F", 2},              // ⭐️⭐️
        {"4/5", 4},
        {"8/10", 8},
        {"4 out of 5", 4},
        {"4 stars", 4},
        {"1 Star", 1},
        {"4.99", std::nullopt},
        {"11", std::nullopt},
        {"6/5", std::nullopt},
        {"10/02/2026", std::nullopt},
        {"4 apples", std::nullopt},
        {"five", std::nullopt},
        {"-1", std::nullopt},
        {"", std::nullopt},
    };
    // Exact comparison is fine here, because whole numbers and halves have an exact form as
    // doubles.
    for (const auto& c : kCases) EXPECT_EQ(parse_rating(c.value), c.rating) << c.value;
}

// Here 0 means no and gives 1, while parse_rating reads the same text as 0. The caller therefore
// has to know which kind of column it is reading; the yes_no_answers flag of the column's profile
// tells it.
TEST(ParseRating, YesAndNoAreTheEndsOfTheFiveStarScale) {
    static const struct {
        const char* value;
        // Empty for words that are not an answer and for digits other than 0 and 1. Case and outer
        // spaces do not matter, and "neutral" gives the middle of the scale.
        std::optional<double> rating;
    } kCases[] = {
        {"yes", 5},
        {"No", 1},
        {" TRUE ", 5},
        {"false", 1},
        {"1", 5},
        {"0", 1},
        {"y", 5},
        {"N", 1},
        {"positive", 5},
        {"negative", 1},
        {"neutral", 3},
        {"\xF0\x9F\x91\x8D", 5},
        {"\xF0\x9F\x91\x8E", 1},
        {"maybe", std::nullopt},
        {"2", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : kCases) EXPECT_EQ(parse_yes_no_rating(c.value), c.rating) << c.value;
}

}  // namespace
}  // namespace vextora
