/*
 * Compares what the report functions print, and the file the export writes, with the exact
 * expected text. Records are built as Json, mostly by scored, and turned into clusters by records;
 * console_of then runs a print call and returns its output, from which headings picks the issue
 * lines. Tests that expect an exception capture the output themselves, because they also check how
 * much was printed before the failure.
 */
#include "core/reports.h"

#include <gtest/gtest.h>

#include "support/records.h"
#include "support/temp_app_root.h"

namespace vextora {
namespace {

using testing::read_text;
using testing::records;
using testing::TempAppRoot;

// Builds a complete record, from which tests erase or overwrite single members. The fixed values
// show up in expectations: confidence 0.85 prints as 85%, and a frequency of 2 makes three records
// add up to 6 feedback items.
Json scored(const char* topic, Json score, const char* category = "Quick Wins") {
    return Json{{"topic", topic},
                {"issue_type", "Complaint"},
                {"confidence", 0.85},
                {"reasoning", std::string("Why ") + topic},
                {"recommended_action", std::string("Fix ") + topic},
                {"frequency", 2},
                {"priority_score", std::move(score)},
                {"category", category}};
}

// Runs the call with standard output captured and returns the text. If the call throws, the
// capture is ended first and the text is lost: GoogleTest allows one capture of stdout at a time,
// so one left open would break the next test that starts its own.
template <class Call>
std::string console_of(Call&& call) {
    ::testing::internal::CaptureStdout();
    try {
        call();
    } catch (...) {
        ::testing::internal::GetCapturedStdout();
        // Passes on the original exception, so the test reports the real cause.
        throw;
    }
    return ::testing::internal::GetCapturedStdout();
}

// The first line of each printed issue, in order.
std::vector<std::string> headings(const std::string& console) {
    std::vector<std::string> found;
    std::istringstream lines(console);
    for (std::string line; std::getline(lines, line);) {
        // Headings are the lines that begin with a digit, as in "1. A (Complaint)"; "Priority:
        // 90/100" does not match. The cast is needed because isdigit is undefined for negative
        // values, which bytes of UTF-8 text can have where char is signed.
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
            found.push_back(line);
    }
    return found;
}

// Sorted by score the records are A 90, C 90, G 80, B 75, E 75, D 60, F 40. Five are printed by
// default, so D and F are left out. A before C and B before E requires a stable order.
TEST(PrintTopIssues, PrintsTheHighestScoresFirstEqualScoresInListOrder) {
    const IssueClusters clusters = records({scored("A", 90), scored("B", 75), scored("C", 90),
                                     scored("D", 60), scored("E", 75), scored("F", 40),
                                     scored("G", 80)});
    const std::string console = console_of([&] { print_top_issues(clusters); });
    EXPECT_EQ(headings(console),
              (std::vector<std::string>{"1. A (Complaint)", "2. C (Complaint)", "3. G (Complaint)",
                                        "4. B (Complaint)", "5. E (Complaint)"}));
    // Covers the full layout of one issue and the heading of the next, so the separator and the
    // blank line after it are checked too.
    EXPECT_TRUE(
        console.starts_with("\nTOP ISSUES\n\n"
                            "1. A (Complaint)\n"
                            "Priority: 90/100\n"
                            "Category: Quick Wins\n"
                            "\n"
                            "WHY THIS MATTERS:\n"
                            "Why A\n"
                            "\n"
                            "RECOMMENDED ACTION:\n"
                            "Fix A\n"
                            "\n"
                            "AI CONFIDENCE: 85%\n"
                            "----------------------------------------\n"
                            "\n"
                            "2. C (Complaint)\n"))
        << console;
    EXPECT_EQ(headings(console_of([&] { print_top_issues(clusters, 2); })).size(), 2u);
    // Without clusters the title is still printed.
    EXPECT_EQ(console_of([&] { print_top_issues({}); }), "\nTOP ISSUES\n\n");
}

TEST(PrintTopIssues, SubstitutesDefaultsAndRoundsConfidenceHalfToEven) {
    // Leaves out issue_type, confidence, reasoning and recommended_action, for which the printout
    // has fallback texts.
    Json bare = {{"topic", "Bare"}, {"priority_score", 10}, {"category", "Monitor & Observe"}};
    EXPECT_EQ(
        console_of([&] { print_top_issues(records({bare})); }),
        "\nTOP ISSUES\n\n1. Bare (Issue)\nPriority: 10/100\nCategory: Monitor & Observe\n\n"
        "WHY THIS MATTERS:\nNo reasoning provided.\n\nRECOMMENDED ACTION:\nReview manually.\n\n"
        "AI CONFIDENCE: 0%\n----------------------------------------\n\n");

    // 0.125 and 0.875 are exact in binary, so they give true halves: 12.5 goes down to 12 and 87.5
    // up to 88, the even neighbour in both cases. -0.004 rounds to zero and must print without a
    // minus sign.
    static const struct {
        double confidence;
        const char* line;
    } kCases[] = {
        {0.125, "AI CONFIDENCE: 12%"}, {0.875, "AI CONFIDENCE: 88%"}, {0.85, "AI CONFIDENCE: 85%"},
        {1.0, "AI CONFIDENCE: 100%"},  {0.004, "AI CONFIDENCE: 0%"},  {-0.004, "AI CONFIDENCE: 0%"},
    };
    for (const auto& c : kCases) {
        Json record = scored("A", 50);
        record["confidence"] = c.confidence;
        const std::string console = console_of([&] { print_top_issues(records({record})); });
        // The line breaks on both sides make the match cover a whole line.
        EXPECT_NE(console.find(std::string("\n") + c.line + "\n"), std::string::npos)
            << c.confidence << console;
    }
}

TEST(PrintTopIssues, ARecordWithoutARequiredMemberFailsAfterTheLinesAlreadyPrinted) {
    // The topic is first needed when the issue is printed, so A is already out when B fails.
    Json without_topic = scored("B", 50);
    without_topic.erase("topic");
    std::string console;
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(print_top_issues(records({scored("A", 90), without_topic})), std::runtime_error);
    console = ::testing::internal::GetCapturedStdout();
    // The output ends with A's separator, so no part of B's entry was written.
    EXPECT_TRUE(console.ends_with("----------------------------------------\n\n")) << console;
    EXPECT_EQ(headings(console), std::vector<std::string>{"1. A (Complaint)"});

    // The score is needed to put the records in order, which comes before printing; the failure
    // therefore leaves no output, not even the title.
    Json without_score = scored("B", 50);
    without_score.erase("priority_score");
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(print_top_issues(records({scored("A", 90), without_score})), std::runtime_error);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// The total is the sum of the frequencies, 2 + 2 + 2 = 6, not the number of records. Categories
// are listed by first occurrence: "Quick Wins" comes first because of A, and C adds to its count.
TEST(PrintSummary, CountsFeedbackClustersAndCategoriesInOrderOfFirstOccurrence) {
    const IssueClusters clusters = records({scored("A", 50, "Quick Wins"),
                                     scored("B", 50, "Monitor & Observe"),
                                     scored("C", 50, "Quick Wins")});
    EXPECT_EQ(console_of([&] { print_summary(clusters); }),
              "\nTotal Feedback Items Clustered: 6\nTotal Unique Clusters Identified: "
              "3\n\nCategory Breakdown:\n"
              "- Quick Wins: 2 cluster(s)\n- Monitor & Observe: 1 cluster(s)\n\n");
    EXPECT_EQ(console_of([&] { print_summary({}); }),
              "\nTotal Feedback Items Clustered: 0\nTotal Unique Clusters Identified: "
              "0\n\nCategory Breakdown:\n\n");

    // The totals come before the first line of output, so one incomplete record suppresses the
    // whole summary, even though the record before it is complete.
    Json without_frequency = scored("B", 50);
    without_frequency.erase("frequency");
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(print_summary(records({scored("A", 50), without_frequency})), std::runtime_error);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(ExportReport, WritesIndentedJsonAndConfirms) {
    TempAppRoot root;
    // The second case fixes the format: four spaces of indent, non-ASCII characters escaped, 7.0
    // kept as a decimal, empty lists and objects on one line. feedback_indices is written before
    // frequency although the input has them the other way round, so the output does not simply
    // follow the input's order.
    static const struct {
        const char* name;
        std::vector<Json> clusters;
        const char* text;
    } kCases[] = {
        {"an empty list", {}, "[]"},
        {"members, escapes, empty lists and number kinds",
         {Json{{"topic", "Caf\xC3\xA9"},
               {"criticality", 7.0},
               {"frequency", 2},
               {"feedback_indices", {3, 1}},
               {"original_texts", Json::array()},
               {"extra", Json::object()}}},
         "[\n"
         "    {\n"
         "        \"topic\": \"Caf\\u00e9\",\n"
         "        \"criticality\": 7.0,\n"
         "        \"feedback_indices\": [\n"
         "            3,\n"
         "            1\n"
         "        ],\n"
         "        \"frequency\": 2,\n"
         "        \"original_texts\": [],\n"
         "        \"extra\": {}\n"
         "    }\n"
         "]"},
    };
    for (const auto& c : kCases) {
        // The old file is longer than "[]", so an export that overwrote it without truncating
        // would leave a tail behind and fail the comparison.
        root.write_file("report.json",
                        "an older report that is longer than the new one, to be replaced");
        EXPECT_EQ(console_of([&] { export_report(records(c.clusters)); }),
                  "Report exported successfully to report.json\n")
            << c.name;
        // The text is compared exactly, so a line break after the closing bracket would fail.
        EXPECT_EQ(read_text(root.path() / "report.json"), c.text) << c.name;
    }

    const std::string elsewhere = (root.path() / "out" / "r.json").string();
    // The directory has to exist beforehand; the last check shows that an export into a missing
    // one throws.
    std::filesystem::create_directories(root.path() / "out");
    EXPECT_EQ(console_of([&] { export_report({}, elsewhere); }),
              "Report exported successfully to " + elsewhere + "\n");

    ::testing::internal::CaptureStdout();
    EXPECT_THROW(export_report({}, root.path() / "missing" / "r.json"), std::runtime_error);
    // The confirmation must not appear when the file could not be written.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace vextora
