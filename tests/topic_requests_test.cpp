#include "core/topic_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/preprocessing.h"

namespace vextora {
namespace {

SampledTopic topic_with(std::vector<size_t> members, std::vector<size_t> samples,
                        std::vector<size_t> nearest) {
    SampledTopic topic;
    topic.members = std::move(members);
    topic.samples = std::move(samples);
    topic.nearest_sample = std::move(nearest);
    topic.represented.assign(topic.samples.size(), 1);
    return topic;
}

IssueCluster cluster_of(std::string topic, std::vector<std::int64_t> indices) {
    IssueCluster cluster;
    cluster.topic = std::move(topic);
    cluster.feedback_indices = std::move(indices);
    return cluster;
}

TEST(TopicRequests, WholeTopicsArePackedWithinTheBudget) {
    const std::vector<SampledTopic> topics = {
        topic_with({0, 1, 2}, {0, 1, 2}, {0, 1, 2}),           // 3 texts
        topic_with({3, 4}, {3, 4}, {0, 1}),                    // 2
        topic_with({5, 6, 7, 8}, {5, 6, 7, 8}, {0, 1, 2, 3}),  // 4: not beside the first two
        topic_with({9}, {9}, {0}),
    };
    const std::vector<size_t> tokens(10, 10);
    const auto requests = pack_topic_requests(topics, tokens, RequestBudget{5, 1000});
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].topics, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(requests[1].topics, (std::vector<size_t>{2, 3}));
    // Each prompt line names its topic and sample, in order.
    EXPECT_EQ(requests[0].texts,
              (std::vector<std::pair<size_t, size_t>>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}}));
    // A token budget cuts too, and a topic larger than the budget still gets a request.
    const auto by_tokens = pack_topic_requests(topics, tokens, RequestBudget{100, 30});
    ASSERT_EQ(by_tokens.size(), 4u);
    EXPECT_EQ(by_tokens[2].topics, (std::vector<size_t>{2}));
}

// The model may keep a topic whole, split it, or leave a sample out; members follow their
// nearest sample, and those whose sample was left out are misfits.
TEST(TopicRequests, AnswersSplitTopicsAndLeaveMisfits) {
    const std::vector<SampledTopic> topics = {
        topic_with({0, 1, 2, 3, 4, 5}, {0, 3, 5}, {0, 0, 0, 1, 1, 2}),
        topic_with({6, 7, 8}, {6, 8}, {0, 0, 1}),
    };
    const std::vector<size_t> tokens(9, 10);
    const auto requests = pack_topic_requests(topics, tokens, RequestBudget{});
    ASSERT_EQ(requests.size(), 1u);
    // Prompt lines: 0-2 are topic 0's samples, 3-4 topic 1's.
    BatchAnalysisResult answer;
    answer.clusters = {cluster_of("Login fails", {0, 1}), cluster_of("Password reset", {4}),
                       cluster_of("Both", {2, 3}), cluster_of("Nonsense", {17})};
    const auto by_topic = answers_by_topic(requests[0], answer);
    ASSERT_EQ(by_topic.size(), 2u);
    ASSERT_EQ(by_topic[0].size(), 2u);  // "Login fails" (samples 0, 1) and "Both" (sample 2)
    EXPECT_EQ(*by_topic[0][0].feedback_indices, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(*by_topic[0][1].feedback_indices, (std::vector<std::int64_t>{2}));
    ASSERT_EQ(by_topic[1].size(), 2u);  // "Password reset" (sample 1) and "Both" (sample 0)
    EXPECT_EQ(*by_topic[1][0].topic, "Password reset");
    EXPECT_EQ(*by_topic[1][0].feedback_indices, (std::vector<std::int64_t>{1}));

    std::vector<size_t> misfits;
    const IssueClusters placed = place_members(topics[0], by_topic[0], misfits);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(*placed[0].feedback_indices, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(*placed[1].feedback_indices, (std::vector<std::int64_t>{5}));
    EXPECT_TRUE(misfits.empty());

    // Topic 1 answered without its first sample: the members nearest it are misfits.
    BatchAnalysisResult partial;
    partial.clusters = {cluster_of("Password reset", {4})};
    const auto only_second = answers_by_topic(requests[0], partial);
    EXPECT_TRUE(only_second[0].empty());
    const IssueClusters second = place_members(topics[1], only_second[1], misfits);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(*second[0].feedback_indices, (std::vector<std::int64_t>{8}));
    EXPECT_EQ(misfits, (std::vector<size_t>{6, 7}));
}

TEST(TopicRequests, ModesAndCacheKeys) {
    EXPECT_EQ(parse_analysis_mode("batches"), AnalysisMode::batches);
    EXPECT_EQ(parse_analysis_mode("topics"), AnalysisMode::topics);
    EXPECT_THROW(parse_analysis_mode("Topics"), std::invalid_argument);
    EXPECT_THROW(parse_analysis_mode(""), std::invalid_argument);
    const std::string key = topic_cache_key({"a", "b"}, "gemini");
    EXPECT_EQ(key, topic_cache_key({"a", "b"}, "gemini"));
    EXPECT_NE(key, topic_cache_key({"b", "a"}, "gemini"));
    EXPECT_NE(key, topic_cache_key({"a", "b"}, "openai llama3"));
    EXPECT_EQ(key.rfind("topic:", 0), 0u);
}

// The local engine's samples: the central members first, then the different ones, within the
// budget; every member follows a sample, and the samples' rows add up to the topic's.
TEST(TopicSamples, CentralThenDifferentWithinTheBudget) {
    std::vector<std::string> owned;
    for (int i = 0; i < 40; ++i)
        owned.push_back("The app crashes at checkout when I pay with my card, attempt " +
                        std::string(i % 2 ? "again" : "today"));
    for (int i = 0; i < 10; ++i)
        owned.push_back("Checkout crashes and the payment page is blank " +
                        std::string(i % 2 ? "now" : "again"));
    for (int i = 0; i < 30; ++i)
        owned.push_back("Please add a dark mode for the night, my eyes hurt " +
                        std::string(i % 2 ? "a lot" : "badly"));
    std::vector<std::string> cleaned;
    for (const std::string& text : owned) cleaned.push_back(clean_text(text));
    std::vector<LocalTextView> texts;
    for (size_t i = 0; i < owned.size(); ++i)
        texts.push_back({owned[i], cleaned[i], "en", 1 + i % 3});
    const auto topics = sample_topics(texts, SampleBudget{6, 3000});
    ASSERT_GE(topics.size(), 2u);
    std::set<size_t> seen;
    for (const SampledTopic& topic : topics) {
        EXPECT_GE(topic.samples.size(), 1u);
        EXPECT_LE(topic.samples.size(), 6u);
        ASSERT_EQ(topic.nearest_sample.size(), topic.members.size());
        size_t rows = 0, represented = 0;
        for (const size_t m : topic.members) {
            EXPECT_TRUE(seen.insert(m).second) << m << " is in two topics";
            rows += texts[m].frequency;
        }
        for (const size_t r : topic.represented) represented += r;
        EXPECT_EQ(represented, rows);
        for (const size_t sample : topic.samples)
            EXPECT_TRUE(std::binary_search(topic.members.begin(), topic.members.end(), sample));
    }
    EXPECT_EQ(seen.size(), texts.size());
    // A token budget of one short text still gives one sample.
    const auto tight = sample_topics(texts, SampleBudget{6, 1});
    for (const SampledTopic& topic : tight) EXPECT_EQ(topic.samples.size(), 1u);
}

}  // namespace
}  // namespace vextora
