/*
 * Runs create_semantic_batches on short texts and checks which items land in which batch, and in
 * what order. The batches hold pointers into the item vector, so each test that looks inside them
 * keeps the vector alive, and positions() can turn the pointers back into input positions. The
 * grouped cases follow one model: items are grouped by dominant term, the groups are laid end to
 * end, and that line is cut by the batch size. Other cases cover a single batch, the fallback to
 * input order, and refused sizes.
 */
#include "core/batching.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/config.h"
#include "support/temp_app_root.h"

namespace vextora {
namespace {

class Batching : public ::testing::Test {
  protected:
    testing::TempAppRoot root_;
};

// Item k records its own position k, and the "raw " prefix keeps its first field different from
// the cleaned text.
std::vector<DistinctItem> items_of(const std::vector<std::string>& cleaned_texts) {
    std::vector<DistinctItem> items;
    for (size_t k = 0; k < cleaned_texts.size(); ++k) {
        items.push_back(DistinctItem{"raw " + cleaned_texts[k], cleaned_texts[k], {k}, {"h"}, 1, "en"});
    }
    return items;
}

// Each batch as the input positions of its items.
std::vector<std::vector<size_t>> positions(const std::vector<Batch>& batches,
                                           const std::vector<DistinctItem>& items) {
    std::vector<std::vector<size_t>> out;
    for (const Batch& batch : batches) {
        auto& row = out.emplace_back();
        // The subtraction gives an index only because each pointer refers to an element of this
        // same vector.
        for (const DistinctItem* item : batch)
            row.push_back(static_cast<size_t>(item - items.data()));
    }
    return out;
}

TEST_F(Batching, GroupsByDominantTermLargestFirst) {
    // Labels: crash, login, crash, price, crash, login, misc, crash, login, price.
    const std::vector<DistinctItem> items =
        items_of({"crash", "login", "crash!", "price", "the crash", "login again",
                  "it is what it is", "crash crash", "my login", "price?"});
    // The groups are crash 0, 2, 4, 7, then login 1, 5, 8, then price 3, 9, then misc 6. Cutting
    // the joined line after every fourth item lets price 3 share a batch with the logins.
    const auto batches = create_semantic_batches(items, 4);
    EXPECT_EQ(positions(batches, items),
              (std::vector<std::vector<size_t>>{{0, 2, 4, 7}, {1, 5, 8, 3}, {9, 6}}));
}

TEST_F(Batching, GroupOrderBySizeThenFirstOccurrence) {
    static const struct {
        const char* name;
        std::vector<std::string> texts;
        long long size;
        std::vector<std::vector<size_t>> batches;
    } kCases[] = {
        {"a larger group that starts later comes first",
         {"alpha", "beta", "beta", "beta"},
         2,
         {{1, 2}, {3, 0}}},
        {"equal sizes keep their first occurrence",
         {"yak", "zebra", "zebra", "yak"},
         3,
         {{0, 3, 1}, {2}}},
        {"the word misc joins the texts without terms",
         {"misc", "yak", "!!!", "yak", "of the"},
         2,
         {{0, 2}, {4, 1}, {3}}},
    };
    for (const auto& c : kCases) {
        const std::vector<DistinctItem> items = items_of(c.texts);
        EXPECT_EQ(positions(create_semantic_batches(items, c.size), items), c.batches) << c.name;
    }
}

TEST_F(Batching, FiftyItemsAreOneBatchFiftyOneAreGrouped) {
    std::vector<std::string> texts(50, "yak");
    // Text that the vectoriser refuses: one batch is made without it, so nothing is printed.
    texts[7] = "broken \xFF";
    const std::vector<DistinctItem> fifty = items_of(texts);
    ::testing::internal::CaptureStdout();
    const auto one = create_semantic_batches(fifty, Settings{});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].size(), 50u);
    EXPECT_EQ(one[0][7], &fifty[7]);

    std::vector<std::string> more(50, "yak");
    // Zebra stands first in the input, so plain slices would leave it in the first batch; grouping
    // moves it behind the fifty yaks.
    more.insert(more.begin(), "zebra");
    const std::vector<DistinctItem> fifty_one = items_of(more);
    const auto two = create_semantic_batches(fifty_one, Settings{});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].size(), 50u);
    EXPECT_EQ(two[0][0], &fifty_one[1]);
    EXPECT_EQ(two[1], (Batch{&fifty_one[0]}));
}

TEST_F(Batching, FallsBackToSlicesWhenTheVectoriserFails) {
    const std::vector<DistinctItem> items =
        items_of({"crash", "login", "broken \xFF", "crash", "price"});
    ::testing::internal::CaptureStdout();
    const auto batches = create_semantic_batches(items, 2);
    // The message counts texts from one, so index 2 is text 3, but bytes from zero: "broken "
    // fills bytes 0 to 6.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Error during semantic batching, falling back to sequential batching: text 3 is not "
              "valid UTF-8 "
              "(byte 7)\n");
    EXPECT_EQ(positions(batches, items), (std::vector<std::vector<size_t>>{{0, 1}, {2, 3}, {4}}));
}

TEST_F(Batching, BatchSizeSetting) {
    const std::vector<DistinctItem> items = items_of({"crash", "login", "crash"});
    const Settings two = Settings{}.with(BATCH_SIZE, " 2 ");
    EXPECT_EQ(positions(create_semantic_batches(items, two), items),
              (std::vector<std::vector<size_t>>{{0, 2}, {1}}));

    const Settings fraction = Settings{}.with(BATCH_SIZE, "2.0");
    EXPECT_THROW(create_semantic_batches(items, fraction), std::invalid_argument);
    // An empty input does not excuse a bad setting.
    EXPECT_THROW(create_semantic_batches({}, fraction), std::invalid_argument);
    // An explicit size wins, and the setting is not read at all.
    EXPECT_EQ(create_semantic_batches(items, 5).size(), 1u);

    // No batch can hold fewer than one item.
    EXPECT_THROW(create_semantic_batches(items, Settings{}.with(BATCH_SIZE, "0")), std::invalid_argument);
    EXPECT_THROW(create_semantic_batches(items, -1), std::invalid_argument);
}

TEST_F(Batching, EmptyInputGivesNoBatches) {
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(create_semantic_batches({}, Settings{}).empty());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace vextora
