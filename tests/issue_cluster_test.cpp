/*
 * Checks how a cluster record moves between its typed form and JSON text, and how its numbers add
 * up. A sample record feeds the first two tests, which write it out and reduce it to its cache
 * form. The later ones start from text instead: they parse it, then either write it back for
 * comparison or expect a failure that names the member.
 */
#include "core/issue_cluster.h"

#include <gtest/gtest.h>

namespace vextora {
namespace {

// The index list is unsorted and holds 2 twice, so code that sorted it or dropped repeats would
// show. criticality comes from an integer and confidence from a double, hence 8 but 1.0 in the
// text.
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
    cluster.feedback_indices = std::vector<std::int64_t>{2, 0, 2};
    return cluster;
}

TEST(IssueCluster, AnAnswersTenFieldsComeOutInSchemaOrderWithTheirNumberKinds) {
    const Json json = to_json(model_cluster());
    std::vector<std::string_view> keys;
    // keys holds views, not copies, so json has to stay alive until the comparison is done.
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    // With both ends given, a missing or surplus key fails as well as a swapped one.
    EXPECT_TRUE(std::equal(keys.begin(), keys.end(), kIssueClusterFields.begin(), kIssueClusterFields.end()));
    EXPECT_EQ(to_json_text(json),
              "{\"topic\": \"Caf\\u00e9 payments\", \"issue_type\": \"Complaint\", \"criticality\": 8, "
              "\"urgency\": 7, \"impact\": 6, \"users_affected_estimate\": 30, \"confidence\": 1.0, "
              "\"reasoning\": \"Card payments fail at checkout.\", \"recommended_action\": \"Fix the "
              "card form.\", "
              "\"feedback_indices\": [2, 0, 2]}");
}

TEST(IssueCluster, CacheFormKeepsTheTenFieldsWithoutIndicesAndNothingElse) {
    IssueCluster scored = model_cluster();
    // Fills fields beyond the ten, so that the cache form has something to drop.
    scored.frequency = 3;
    scored.priority_score = 72;
    scored.id = "x";
    const IssueCluster cached = cache_form(scored);
    EXPECT_EQ(cached.feedback_indices, std::vector<std::int64_t>{});
    EXPECT_EQ(to_json_text(to_json(cached)).find("frequency"), std::string::npos);
    // An emptied index list still counts as an answered field.
    EXPECT_FALSE(missing_answer_field(cached).has_value());
    // The indices go from the result only; the record passed in keeps its own.
    EXPECT_EQ(scored.feedback_indices, (std::vector<std::int64_t>{2, 0, 2}));
}

TEST(IssueCluster, JsonTextReadsBackWithTheSameMembersOrderAndNumberKinds) {
    static const struct {
        const char* name;
        const char* text;
    } kCases[] = {
        {"merged scores stay doubles, a single part's stay integers",
         "{\"topic\": \"Login\", \"criticality\": 7.0, \"urgency\": 7, \"impact\": "
         "5.666666666666667, "
         "\"confidence\": 0.85, \"feedback_indices\": [3, 1], \"frequency\": 2}"},
        {"tiny and huge doubles in exponent form", "{\"users_affected_estimate\": 1e+16, \"confidence\": 1e-05}"},
        {"members after id keep their place", "{\"topic\": \"A\", \"id\": \"x\", \"status\": \"pending\"}"},
        {"escaped text and empty lists", "{\"topic\": \"\\u00fcber \\ud83d\\ude80\", \"original_texts\": []}"},
        {"members of another version are kept", "{\"topic\": \"A\", \"sentiment\": \"sad\", \"id\": \"x\"}"},
    };
    for (const auto& c : kCases) {
        // Comparing text with text catches a 7.0 that returns as 7, which a comparison of values
        // could let pass.
        EXPECT_EQ(to_json_text(to_json(parse_issue_cluster(c.text))), c.text) << c.name;
    }
}

TEST(IssueCluster, AMemberOfTheWrongKindIsRefusedByName) {
    static const struct {
        const char* text;
        const char* failure;
    } kCases[] = {
        {"[1, 2]", "a cluster record must be a JSON object"},
        {"{\"criticality\": \"high\"}", "the cluster's 'criticality' is not a number"},
        {"{\"topic\": 5}", "the cluster's 'topic' is not a text"},
        {"{\"issue_type\": null}", "the cluster's 'issue_type' is not a text"},
        {"{\"frequency\": 2.5}", "the cluster's 'frequency' is not a whole number"},
        {"{\"feedback_indices\": [1, \"2\"]}", "the cluster's 'feedback_indices' holds \"2\", which is not a row index"},
    };
    for (const auto& c : kCases) {
        try {
            parse_issue_cluster(c.text);
            // Reached only when parsing threw nothing; without it an accepted record would pass
            // unnoticed.
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.failure) << c.text;
        }
    }
    EXPECT_THROW(parse_issue_cluster("{\"topic\": "), std::runtime_error);
}

TEST(IssueCluster, WholeSumsOverflowLoudlyAndMixedSumsAreFractions) {
    EXPECT_EQ(Number(10) + Number(25), Number(35));
    EXPECT_EQ(Number(1) + Number(0.5), Number(1.5));
    // The sum has no 64-bit value, so it must throw rather than wrap to a negative number.
    EXPECT_THROW(Number(INT64_MAX) + Number(1), std::overflow_error);
    // Everything after topic is absent; the first gap in field order is the one named.
    EXPECT_EQ(missing_answer_field(parse_issue_cluster("{\"topic\": \"A\"}")), "issue_type");
}

}  // namespace
}  // namespace vextora
