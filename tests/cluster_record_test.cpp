/*
 * Turns one filled IssueCluster into its ordered JSON record and checks the exact text, the copy
 * made for the cache, and the way back from text to record. Field order and the difference between
 * 7 and 7.0 are part of the format, so the tests compare whole strings and not just parsed values.
 */
#include "core/cluster_record.h"

#include <gtest/gtest.h>

#include "core/engines/gemini_engine.h"

namespace vextora {
namespace {

// The indices are unsorted and repeat 2, which shows that answer_form neither sorts nor removes
// duplicates. The confidence is a whole number held as a double, so it must print as 1.0 and not
// as 1.
IssueCluster model_cluster() {
    IssueCluster cluster;
    cluster.topic = "Caf\xC3\xA9 payments";
    cluster.issue_type = "Complaint";
    cluster.criticality = 8;
    cluster.urgency = 7;
    cluster.impact = 6;
    cluster.users_affected_estimate = 30;
    cluster.confidence = 1.0;
    cluster.reasoning = "Card payments fail at checkout.";
    cluster.recommended_action = "Fix the card form.";
    cluster.feedback_indices = {2, 0, 2};
    return cluster;
}

TEST(ClusterRecord, AnswerFormHoldsTheTenFieldsInSchemaOrderWithTheirNumberKinds) {
    const ClusterRecord record = answer_form(model_cluster());
    // The views borrow the record's key strings, so the record has to outlive this vector.
    std::vector<std::string_view> keys;
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    // With both end iterators given, std::equal also compares the lengths, so a missing or an
    // extra field fails as well as a swapped one.
    EXPECT_TRUE(std::equal(keys.begin(), keys.end(), kIssueClusterFields.begin(),
                           kIssueClusterFields.end()));
    EXPECT_EQ(
        to_json_text(record),
        "{\"topic\": \"Caf\\u00e9 payments\", \"issue_type\": \"Complaint\", \"criticality\": 8, "
        "\"urgency\": 7, \"impact\": 6, \"users_affected_estimate\": 30, \"confidence\": 1.0, "
        "\"reasoning\": \"Card payments fail at checkout.\", \"recommended_action\": \"Fix the "
        "card form.\", "
        "\"feedback_indices\": [2, 0, 2]}");
}

TEST(ClusterRecord, CacheFormIsACopyWithoutIndices) {
    const ClusterRecord answer = answer_form(model_cluster());
    ClusterRecord cached = cache_form(answer);
    EXPECT_EQ(cached["feedback_indices"], Json::array());
    EXPECT_EQ(std::prev(cached.end()).key(), "feedback_indices");  // kept in its place
    // Changing the cached copy must leave the answer as it was, in its text as well as in its
    // list.
    cached["reasoning"] = "changed";
    EXPECT_EQ(answer["feedback_indices"], Json::array({2, 0, 2}));
    EXPECT_EQ(answer["reasoning"], "Card payments fail at checkout.");

    // A copy owns its lists: the run sets row indices on a copy of a cached record.
    ClusterRecord run_form = cached;
    run_form["feedback_indices"].push_back(41);
    EXPECT_EQ(cached["feedback_indices"], Json::array());
}

TEST(ClusterRecord, JsonTextReadsBackWithTheSameMembersOrderAndNumberKinds) {
    static const struct {
        const char* name;
        const char* text;
    } kCases[] = {
        {"merged scores stay doubles, a single part's stay integers",
         "{\"topic\": \"Login\", \"criticality\": 7.0, \"urgency\": 7, \"impact\": "
         "5.666666666666667, "
         "\"confidence\": 0.85, \"feedback_indices\": [3, 1], \"frequency\": 2}"},
        {"tiny and huge doubles in exponent form",
         "{\"confidence\": 1e-05, \"users_affected_estimate\": 1e+16}"},
        {"members after id keep their place",
         "{\"topic\": \"A\", \"id\": \"x\", \"status\": \"pending\"}"},
        {"escaped text and empty lists",
         "{\"topic\": \"\\u00fcber \\ud83d\\ude80\", \"original_texts\": []}"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(to_json_text(parse_cluster_record(c.text)), c.text) << c.name;
    }
    // Valid JSON that is not an object is refused in the same way as text that breaks off.
    EXPECT_THROW(parse_cluster_record("[1, 2]"), std::runtime_error);
    EXPECT_THROW(parse_cluster_record("{\"topic\": "), std::runtime_error);
}

}  // namespace
}  // namespace vextora
