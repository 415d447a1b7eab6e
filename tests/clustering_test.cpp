/*
 * Builds clusters as JSON, converts them with issue_cluster_from_json and folds them with
 * merge_batch_clusters, which looks up the texts in a list of rows. The merge() helper runs both
 * steps and turns an exception into a message, so tests can compare results and failures as plain
 * values. The expected values fix the arithmetic of the merge, the matching of topics, the order
 * of the output and the errors for clusters that cannot be merged.
 */
#include "core/clustering.h"

#include <gtest/gtest.h>

namespace vextora {
namespace {

// A run-form cluster: the ten fields, with row indices.
Json cluster(const char* topic, Json criticality, Json indices, double confidence = 0.8,
             Json users = 10) {
    // Criticality, indices and users come in as Json, so a test can pass an integer or a value of
    // the wrong type such as "high". Urgency and impact are fixed, so their means stay 6 and 4 and
    // only change from integer to double.
    return Json{{"topic", topic},
                {"issue_type", "Complaint"},
                {"criticality", std::move(criticality)},
                {"urgency", 6},
                {"impact", 4},
                {"users_affected_estimate", std::move(users)},
                {"confidence", confidence},
                {"reasoning", std::string("why ") + topic},
                {"recommended_action", "act"},
                {"feedback_indices", std::move(indices)}};
}

// Record k must exist and have its texts set; at() throws for a k past the end.
std::vector<std::string> texts_of(const IssueClusters& records, size_t k) { return *records.at(k).original_texts; }

IssueClusters records_of(const std::vector<Json>& clusters) {
    IssueClusters records;
    for (const Json& cluster : clusters) records.push_back(issue_cluster_from_json(cluster));
    return records;
}

// An empty failure means the merge succeeded.
struct Merge {
    IssueClusters merged;
    std::string failure;  // what a failing merge (or a record that is not one) said
};

// The conversion sits inside the try block too, so a cluster refused there is reported like one
// refused by the merge.
Merge merge(const std::vector<Json>& clusters, const std::vector<std::string>& rows) {
    Merge result;
    try {
        result.merged = merge_batch_clusters(records_of(clusters), rows);
    } catch (const std::exception& e) {
        result.failure = e.what();
    }
    return result;
}

// Valid row indices are 0 to 4; the tests use -1 and 5 as the nearest ones outside.
const std::vector<std::string> kRows = {"row zero", "row one", "row two", "row three", "row four"};

// In the second case the scores are weighted by rows: (8 * 2 + 5 * 1) / 3 = 7.0. Confidence is
// not: (0.9 + 0.5) / 2 = 0.7. In the third case frequency counts the texts found, so Login has 1
// although its index list keeps the 5.
TEST(MergeBatchClusters, FoldsClustersOfOneTopicIntoWeightedRecords) {
    static const struct {
        const char* name;
        std::vector<Json> clusters;
        const char* merged;  // the merged list's JSON text
    } kCases[] = {
        {"one cluster keeps its integers and gains frequency and texts",
         {cluster("Login", 7, {3})},
         "[{\"topic\": \"Login\", \"issue_type\": \"Complaint\", \"criticality\": 7, \"urgency\": "
         "6, \"impact\": 4, "
         "\"users_affected_estimate\": 10, \"confidence\": 0.8, \"reasoning\": \"why Login\", "
         "\"recommended_action\": \"act\", \"feedback_indices\": [3], \"frequency\": 1, "
         "\"original_texts\": [\"row three\"]}]"},
        {"weighted means turn whole scores into doubles; users add up; lists join in input order",
         {cluster("Login", 8, {0, 1}, 0.9, 10), cluster("Login", 5, {4}, 0.5, 25)},
         "[{\"topic\": \"Login\", \"issue_type\": \"Complaint\", \"criticality\": 7.0, "
         "\"urgency\": 6.0, "
         "\"impact\": 4.0, \"users_affected_estimate\": 35, \"confidence\": 0.7, \"reasoning\": "
         "\"why Login\", "
         "\"recommended_action\": \"act\", \"feedback_indices\": [0, 1, 4], \"frequency\": 3, "
         "\"original_texts\": [\"row zero\", \"row one\", \"row four\"]}]"},
        {"indices outside the rows give no text; a cluster left without texts is dropped",
         {cluster("Billing", 9, {-1, 5}), cluster("Login", 2, {1, 5}),
          cluster("Billing", 3, Json::array())},
         "[{\"topic\": \"Login\", \"issue_type\": \"Complaint\", \"criticality\": 2, \"urgency\": "
         "6, \"impact\": 4, "
         "\"users_affected_estimate\": 10, \"confidence\": 0.8, \"reasoning\": \"why Login\", "
         "\"recommended_action\": \"act\", \"feedback_indices\": [1, 5], \"frequency\": 1, "
         "\"original_texts\": [\"row one\"]}]"},
    };
    for (const auto& c : kCases) {
        const Merge result = merge(c.clusters, kRows);
        // Comparing JSON text shows whether a score is 7 or 7.0, which a comparison of the numbers
        // could miss.
        EXPECT_EQ(to_json_text(to_json(result.merged)), c.merged) << c.name;
        EXPECT_EQ(result.failure, "") << c.name;
    }
}

TEST(MergeBatchClusters, KeysIgnoreCaseAndOuterWhiteSpaceAndKeepTheFirstTopicText) {
    // The fourth topic ends in a no-break space, which is trimmed like the tab. The last two
    // topics are split into two literals because a hex escape would otherwise take in the letters
    // b and e as further digits.
    const std::vector<Json> clusters = {cluster("Login Issues", 8, {0}),
                                     cluster("Crashes", 9, {1}),
                                     cluster(" login issues\t", 6, {2}),
                                     cluster("LOGIN ISSUES\xC2\xA0", 4, {3}),
                                     cluster("\xC3\x9C"
                                             "ber",
                                             1, {4}),
                                     cluster("\xC3\xBC"
                                             "BER",
                                             1, {4, 4})};
    const IssueClusters merged = merge(clusters, kRows).merged;
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].topic, "Login Issues");
    EXPECT_EQ(merged[0].frequency, 3);
    EXPECT_EQ(texts_of(merged, 0), (std::vector<std::string>{"row zero", "row two", "row three"}));
    // The output follows the first occurrence of each topic and not its size: Crashes with one row
    // stands before a topic with three.
    EXPECT_EQ(merged[1].topic, "Crashes");
    EXPECT_EQ(merged[2].topic,
              "\xC3\x9C"
              "ber");
    // Full Unicode lower-casing; a row named twice counts twice.
    EXPECT_EQ(texts_of(merged, 2), (std::vector<std::string>{"row four", "row four", "row four"}));
}

// Each new value is averaged with the mean so far: 0.9 and 0.7 give 0.8, then 0.8 and 0.5 give
// 0.65. A plain mean would be 0.7.
TEST(MergeBatchClusters, ConfidenceIsARunningMeanThatFavoursTheLatest) {
    const IssueClusters merged =
        merge({cluster("A", 5, {0}, 0.9), cluster("A", 5, {1}, 0.7), cluster("A", 5, {2}, 0.5)}, kRows).merged;
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_DOUBLE_EQ(*merged[0].confidence, 0.65);  // 0.9/4 + 0.7/4 + 0.5/2
    EXPECT_EQ(merged[0].frequency, 3);
    EXPECT_EQ(merged[0].users_affected_estimate, Number(30));
}

// The two topics differ only in case, so they really are folded together. The push_back on the
// result would show up in the input if both shared one index list.
TEST(MergeBatchClusters, LeavesItsInputAlone) {
    const IssueClusters clusters = records_of({cluster("A", 8, {0}), cluster("a", 2, {1})});
    const IssueClusters before = clusters;
    IssueClusters merged = merge_batch_clusters(clusters, kRows);
    merged[0].feedback_indices->push_back(4);
    EXPECT_EQ(clusters, before);
}

// In the last case the users are added up with a range check, so the sum is reported and does not
// wrap to a negative number.
TEST(MergeBatchClusters, AClusterItCannotMergeFailsTheMergeByName) {
    Json without_topic = cluster("A", 5, {0});
    without_topic.erase("topic");
    const struct {
        const char* name;
        std::vector<Json> clusters;
        const char* line;
    } kCases[] = {
        {"a cluster without topic",
         {cluster("A", 5, {0}), without_topic},
         "the cluster has no 'topic'"},
        {"a score that is not a number",
         {cluster("A", 5, {0}), cluster("A", "high", {1})},
         "the cluster's 'criticality' is not a number"},
        {"an index that is not a whole number",
         {cluster("A", 5, {0.5})},
         "the cluster's 'feedback_indices' holds 0.5, which is not a row index"},
        {"users affected beyond the 64-bit range",
         {cluster("A", 5, {0}, 0.8, INT64_MAX), cluster("A", 5, {1}, 0.8, 1)},
         "the sum 9223372036854775807 + 1 is too large"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(merge(c.clusters, kRows).failure, c.line) << c.name;
    }
    // No clusters is a valid input: the result is empty and nothing is thrown.
    const Merge empty = merge({}, kRows);
    EXPECT_TRUE(empty.merged.empty());
    EXPECT_EQ(empty.failure, "");
}

}  // namespace
}  // namespace vextora
