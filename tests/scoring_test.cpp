/*
 * Checks how a cluster record gets its priority score and category, one record at a time and then
 * as a list. JSON records are turned into IssueCluster values, scored in place, and read back
 * either as JSON or through their fields. The category depends on the score but also on the raw
 * criticality, urgency, impact and issue type, so its boundaries are tested apart from the
 * arithmetic.
 */
#include "core/scoring.h"

#include <gtest/gtest.h>

namespace vextora {
namespace {

// The default type does not contain "suggestion", so these records reach the score rules instead
// of the suggestion rule.
Json merged(Json criticality, Json urgency, Json impact, Json frequency, Json users,
            Json type = "Complaint") {
    return Json{{"topic", "T"},
                {"issue_type", std::move(type)},
                {"criticality", std::move(criticality)},
                {"urgency", std::move(urgency)},
                {"impact", std::move(impact)},
                {"users_affected_estimate", std::move(users)},
                {"frequency", std::move(frequency)}};
}

// The expected values fit 3.5 × criticality + 2.5 × urgency + 2 × impact + 2 × frequency (counted
// up to 5) + users / 5 (up to 10). For the first case that is 28 + 17.5 + 12 + 6 + 8 = 71.5. With
// 8 users the sum is 43.6, giving 44, where whole-number division would give 43.
TEST(PriorityScore, WeighsScoresSizeAndUsersAndRoundsHalfToEven) {
    static const struct {
        const char* name;
        Json record;
        const char* priority;  // JSON text: always an integer
        std::string_view category;
    } kCases[] = {
        {"raw 71.5 rounds up to the even 72", merged(8, 7, 6, 3, 40), "72", kStrategicImprovements},
        {"raw 12.5 rounds down to the even 12", merged(1, 2, 1, 1, 0), "12", kMonitorAndObserve},
        {"all at their caps", merged(10, 10, 10, 5, 50), "100", kImmediateAction},
        {"frequency and users beyond their caps add nothing", merged(10, 10, 10, 6, 1000), "100",
         kImmediateAction},
        {"raw 107 is capped at 100", merged(12, 10, 10, 5, 50), "100", kImmediateAction},
        {"users divide truly: 8 users give 1.6", merged(5, 5, 5, 1, 8), "44", kMonitorAndObserve},
        {"merged doubles", merged(7.0, 6.5, 4.25, 3, 35), "62", kQuickWins},
        {"no lower bound", merged(-10, -10, -10, 1, 0), "-78", kMonitorAndObserve},
    };
    for (const auto& c : kCases) {
        IssueCluster record = issue_cluster_from_json(c.record);
        IssueCluster& same = calculate_priority_score(record);
        EXPECT_EQ(&same, &record) << c.name;
        const Json json = to_json(record);
        // Comparing the text also pins the number's form: 72.0 would not pass for 72.
        EXPECT_EQ(to_json_text(json["priority_score"]), c.priority) << c.name;
        EXPECT_EQ(json["category"], c.category) << c.name;
        // The category has to be the last member of the written record, after the score.
        EXPECT_EQ(std::prev(json.end()).key(), "category") << c.name;
    }
}

TEST(PriorityScore, CategoryRulesApplyInOrderAtTheirBoundaries) {
    // Sets the score directly, so a boundary such as 79 against 80 needs no matching inputs.
    // Topic, frequency and users are left out because the category does not need them.
    const auto record = [](Json score, Json criticality, Json urgency, Json impact,
                           const char* type = "Complaint") {
        return Json{{"issue_type", type},
                    {"criticality", std::move(criticality)},
                    {"urgency", std::move(urgency)},
                    {"impact", std::move(impact)},
                    {"priority_score", std::move(score)}};
    };
    // The first matching rule wins, so several cases satisfy a later rule too. From 70 up, a quick
    // win takes urgency 8 and impact of at most 6; from 50 to 69, urgency 6 is enough.
    static const struct {
        const char* name;
        Json record;
        std::string_view category;
    } kCases[] = {
        {"8 and 8 win over a low score and a suggestion", record(20, 8, 8, 1, "Suggestion"),
         kImmediateAction},
        {"7.5 and 9.0 after merging do not", record(20, 7.5, 9.0, 1), kMonitorAndObserve},
        {"a suggestion in any case below 80", record(79, 6, 9, 5, "Feature SUGGESTION"),
         kCommunitySuggestions},
        {"a suggestion at 80 goes on to the score rules", record(80, 6, 9, 5, "Feature Suggestion"),
         kQuickWins},
        {"85 and above", record(85, 5, 5, 9), kImmediateAction},
        {"84 without the quick-win shape", record(84, 5, 7, 9), kStrategicImprovements},
        {"70, urgency 8 and impact 6", record(70, 6, 8, 6), kQuickWins},
        {"70, urgency 8 and impact 6.5", record(70, 6, 8, 6.5), kStrategicImprovements},
        {"50 and urgency 6", record(50, 5, 6, 9), kQuickWins},
        {"50 and urgency 5", record(50, 5, 5, 9), kStrategicImprovements},
        {"49 whatever the urgency", record(49, 5, 10, 1), kMonitorAndObserve},
        {"absent members count as 0 and the empty type", Json::object(), kMonitorAndObserve},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(categorize_issue(issue_cluster_from_json(c.record)), c.category) << c.name;
    }
}

TEST(ScoreClusters, ScoresInPlaceInOrder) {
    IssueClusters clusters = {issue_cluster_from_json(merged(8, 7, 6, 3, 40)),
                              issue_cluster_from_json(merged(1, 2, 1, 1, 0))};
    IssueClusters& scored = score_clusters(clusters);
    EXPECT_EQ(&scored, &clusters);
    EXPECT_EQ(clusters[0].priority_score, 72);
    EXPECT_EQ(clusters[1].priority_score, 12);

    IssueClusters none;
    EXPECT_TRUE(score_clusters(none).empty());
}

// A missing frequency is an error, not a zero, unlike the absent members in the category test.
TEST(ScoreClusters, ARecordWithoutAMemberTheScoreNeedsFailsByName) {
    Json without_frequency = merged(5, 5, 5, 1, 0);
    without_frequency.erase("frequency");
    IssueClusters clusters = {issue_cluster_from_json(merged(8, 7, 6, 3, 40)),
                              issue_cluster_from_json(without_frequency)};
    try {
        score_clusters(clusters);
        // ADD_FAILURE records the failure without throwing, so the handler below cannot swallow
        // it.
        ADD_FAILURE() << "scored a record without frequency";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the cluster has no 'frequency'");
    }
}

}  // namespace
}  // namespace vextora
