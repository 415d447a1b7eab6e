#include "core/deduplication.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/settings.h"
#include "platform/indel.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

class Deduplication : public ::testing::Test {
  protected:
    Settings settings_;
};

FeedbackItem item(std::string cleaned, std::vector<size_t> rows) {
    FeedbackItem made;
    made.original_indices = std::move(rows);
    made.original_text = "raw " + cleaned;
    made.hash = generate_hash(cleaned);
    made.cleaned_text = std::move(cleaned);
    made.language = "en";
    return made;
}

std::vector<FeedbackItem> items_of(const std::vector<std::string>& texts) {
    std::vector<FeedbackItem> items;
    for (size_t k = 0; k < texts.size(); ++k) items.push_back(item(texts[k], {k}));
    return items;
}

// The first-fit scan as it is meant: each item against every distinct item in order, equality
// first, then the ratio.
DeduplicationResult plain_first_fit(const std::vector<FeedbackItem>& items, double threshold) {
    DeduplicationResult result;
    std::vector<std::u32string> distinct_texts;
    for (const FeedbackItem& it : items) {
        const std::u32string text = unicode::to_code_points(it.cleaned_text);
        const indel::Pattern pattern(text);
        size_t match = distinct_texts.size();
        for (size_t j = 0; j < distinct_texts.size(); ++j) {
            if (result.deduplicated_items[j].cleaned_text == it.cleaned_text ||
                pattern.ratio(distinct_texts[j]) >= threshold) {
                match = j;
                break;
            }
        }
        if (match == distinct_texts.size()) {
            result.deduplicated_items.push_back(DistinctItem{it.original_text,
                                                             it.cleaned_text,
                                                             it.original_indices,
                                                             {it.hash},
                                                             it.original_indices.size(),
                                                             it.language});
            distinct_texts.push_back(text);
            continue;
        }
        DistinctItem& joined = result.deduplicated_items[match];
        joined.original_indices.insert(joined.original_indices.end(), it.original_indices.begin(),
                                       it.original_indices.end());
        joined.hashes.push_back(it.hash);
        joined.frequency += it.original_indices.size();
        result.duplicate_count += it.original_indices.size();
    }
    return result;
}

void expect_same(const DeduplicationResult& actual, const DeduplicationResult& expected,
                 const std::string& name) {
    ASSERT_EQ(actual.deduplicated_items.size(), expected.deduplicated_items.size()) << name;
    EXPECT_EQ(actual.duplicate_count, expected.duplicate_count) << name;
    for (size_t j = 0; j < expected.deduplicated_items.size(); ++j) {
        const DistinctItem& a = actual.deduplicated_items[j];
        const DistinctItem& e = expected.deduplicated_items[j];
        ASSERT_EQ(a.cleaned_text, e.cleaned_text) << name << " item " << j;
        ASSERT_EQ(a.representative_text, e.representative_text) << name << " item " << j;
        ASSERT_EQ(a.original_indices, e.original_indices) << name << " item " << j;
        ASSERT_EQ(a.hashes, e.hashes) << name << " item " << j;
        ASSERT_EQ(a.frequency, e.frequency) << name << " item " << j;
    }
}

// Feedback-like texts over a small vocabulary: complaints built from a few parts, and many
// copies of earlier ones with a typo, a word more or less, or the very same text. Some are
// longer than 64 and 128 code points; some hold non-ASCII letters.
std::vector<FeedbackItem> generated_items(size_t count, unsigned seed) {
    static const char* const kSubjects[] = {"the app",
                                            "sync",
                                            "the widget",
                                            "login",
                                            "the r\xC3\xA9sum\xC3\xA9 export",
                                            "dark mode",
                                            "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E search"};
    static const char* const kProblems[] = {"crashes",      "is slow",
                                            "fails",        "loses my entries",
                                            "looks broken", "shows the wrong totals",
                                            "never loads"};
    static const char* const kTails[] = {
        "", " since the update", " every morning on my phone",
        " when i open the reports screen after a restart of the whole device",
        // One text over two lines; the parentheses tell clang the missing comma is meant.
        (" and support has not answered my three tickets from last month about it "
         "so i am really thinking about cancelling my subscription now")};
    std::mt19937 random(seed);
    std::vector<std::string> texts;
    std::vector<FeedbackItem> items;
    for (size_t k = 0; k < count; ++k) {
        std::string text;
        if (!texts.empty() && random() % 100 < 45) {
            text = texts[random() % texts.size()];
            switch (random() % 4) {
                case 0:
                    break;  // the same cleaned text again
                case 1:
                    text.insert(random() % text.size(), 1, 'x');
                    break;
                case 2:
                    text.erase(random() % text.size(), 1);
                    break;
                default:
                    text += " again";
                    break;
            }
            // Keep it valid UTF-8: cut or insert only between whole code points.
            if (unicode::find_invalid_utf8(text)) text = texts[random() % texts.size()];
        } else {
            text = std::string(kSubjects[random() % std::size(kSubjects)]) + " " +
                   kProblems[random() % std::size(kProblems)] +
                   kTails[random() % std::size(kTails)];
        }
        texts.push_back(text);
        std::vector<size_t> rows{k * 2};
        if (random() % 5 == 0) rows.push_back(k * 2 + 1);
        items.push_back(item(text, rows));
    }
    return items;
}

TEST_F(Deduplication, SameResultAsThePlainFirstFitScan) {
    static const struct {
        const char* threshold;
        size_t items;
    } kCases[] = {
        {"0", 1500},  {"50", 1500},  {"85", 5000},  {"90", 5000},
        {"95", 1500}, {"100", 1500}, {"101", 1500},
    };
    for (const auto& c : kCases) {
        settings_ = settings_.with(DUPLICATE_SIMILARITY_THRESHOLD, c.threshold);
        const std::vector<FeedbackItem> items = generated_items(c.items, 17);
        expect_same(deduplicate_feedbacks(items, settings_), plain_first_fit(items, std::stod(c.threshold)),
                    std::string("threshold ") + c.threshold);
    }
}

TEST_F(Deduplication, ManyDistinctTextsGoThroughEveryBatchTheSame) {
    // Thousands of distinct cleaned texts, so that the search runs in several batches and on
    // several threads.
    std::vector<std::string> texts;
    std::mt19937 random(29);
    for (int k = 0; k < 4600; ++k) {
        std::string text;
        for (size_t w = 3 + random() % 8; w > 0; --w)
            text += std::string(1 + random() % 6, static_cast<char>('a' + random() % 12)) + " ";
        if (k > 0 && random() % 4 == 0) text = texts[random() % texts.size()] + "z";
        texts.push_back(text);
    }
    const std::vector<FeedbackItem> items = items_of(texts);
    expect_same(deduplicate_feedbacks(items, settings_), plain_first_fit(items, 90.0), "4600 texts");
}

TEST_F(Deduplication, MergesAtTheDefaultThreshold) {
    const DeduplicationResult result = deduplicate_feedbacks(
        items_of({"the app crashes", "login fails", "the app crashed", "login failed"}), settings_);
    ASSERT_EQ(result.deduplicated_items.size(), 3u);  // 93.33 merges, 86.96 does not
    EXPECT_EQ(result.deduplicated_items[0].original_indices, (std::vector<size_t>{0, 2}));
    EXPECT_EQ(result.deduplicated_items[0].representative_text, "raw the app crashes");
    EXPECT_EQ(result.deduplicated_items[2].cleaned_text, "login failed");
    EXPECT_EQ(result.duplicate_count, 1u);
}

TEST_F(Deduplication, EqualTextsAlwaysMergeAndRowsAreCounted) {
    settings_ = settings_.with(DUPLICATE_SIMILARITY_THRESHOLD, "101");
    std::vector<FeedbackItem> items{item("the app crashes", {4}), item("the app crashed", {1}),
                                    item("the app crashes", {0, 7, 9})};
    const DeduplicationResult result = deduplicate_feedbacks(items, settings_);
    ASSERT_EQ(result.deduplicated_items.size(), 2u);
    const DistinctItem& first = result.deduplicated_items[0];
    EXPECT_EQ(first.original_indices, (std::vector<size_t>{4, 0, 7, 9}));  // not sorted
    EXPECT_EQ(first.hashes, (std::vector<std::string>{items[0].hash, items[0].hash}));
    EXPECT_EQ(first.frequency, 4u);
    EXPECT_EQ(result.duplicate_count, 3u);
    EXPECT_EQ(items[0].original_indices, (std::vector<size_t>{4}));  // the input is not changed
}

TEST_F(Deduplication, ThresholdEdges) {
    const std::vector<std::string> texts{"abcdefghij", "abcdefghiz", "abcdefghij",
                                         "something else entirely"};
    static const struct {
        const char* threshold;
        size_t distinct;
    } kCases[] = {
        {"100", 3},                     // equal texts only
        {"100.5", 3},                   // equal texts through the equality test
        {"90", 2},                      // a ratio of exactly 90 reaches 90
        {"90.0000001", 3}, {" 0 ", 1},  // everything joins the first item
        {"-3e1", 1},
    };
    for (const auto& c : kCases) {
        settings_ = settings_.with(DUPLICATE_SIMILARITY_THRESHOLD, c.threshold);
        EXPECT_EQ(deduplicate_feedbacks(items_of(texts), settings_).deduplicated_items.size(), c.distinct)
            << c.threshold;
    }
}

TEST_F(Deduplication, FirstFitWithoutChaining) {
    settings_ = settings_.with(DUPLICATE_SIMILARITY_THRESHOLD, "80");
    // B is within reach of A; C is within reach of B but not of A, so C starts its own item.
    // D is within reach of both A and C and joins A, the earlier one.
    const DeduplicationResult result =
        deduplicate_feedbacks(items_of({"aaaaaaaaaa", "aaaaaaaabb", "aaaaaabbbb", "aaaaaaabab"}), settings_);
    ASSERT_EQ(result.deduplicated_items.size(), 2u);
    EXPECT_EQ(result.deduplicated_items[0].original_indices, (std::vector<size_t>{0, 1, 3}));
    EXPECT_EQ(result.deduplicated_items[1].cleaned_text, "aaaaaabbbb");
}

TEST_F(Deduplication, OrderDecidesTheRepresentative) {
    const auto forward = deduplicate_feedbacks(items_of({"the app crashes", "the app crashed"}), settings_);
    const auto backward = deduplicate_feedbacks(items_of({"the app crashed", "the app crashes"}), settings_);
    EXPECT_EQ(forward.deduplicated_items[0].cleaned_text, "the app crashes");
    EXPECT_EQ(backward.deduplicated_items[0].cleaned_text, "the app crashed");
}

TEST_F(Deduplication, ComparesCodePointsNotBytes) {
    // Four code points, one different: 75 over code points, 66.67 over UTF-8 bytes.
    settings_ = settings_.with(DUPLICATE_SIMILARITY_THRESHOLD, "70");
    EXPECT_EQ(deduplicate_feedbacks(items_of({"caf\xC3\xA9", "cafe"}), settings_).deduplicated_items.size(),
              1u);
}

// The most memory the process has held since the last call, in bytes (Linux's peak resident
// set size, which writing 5 to clear_refs resets to the present size); nullopt where the
// system does not allow the reset.
std::optional<size_t> peak_memory_since_last_call() {
    size_t peak = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) peak = std::stoul(line.substr(6)) * 1024;
    }
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.flush();
    if (!reset || peak == 0) return std::nullopt;
    return peak;
}

TEST_F(Deduplication, ALongTextCostsMemoryForItselfNotForEveryLengthUpToIt) {
    std::string long_text;
    while (long_text.size() < 10'000'000) long_text += "the app crashes when i open the reports page. ";
    const std::vector<FeedbackItem> items{item("the app crashes on login", {0}), item(long_text, {1}),
                                          item("the app crashes on login!", {2}), item(long_text, {3})};
    if (!peak_memory_since_last_call()) GTEST_SKIP() << "the peak memory cannot be reset here";
    const std::optional<size_t> before = peak_memory_since_last_call();
    const DeduplicationResult result = deduplicate_feedbacks(items, settings_);
    const std::optional<size_t> after = peak_memory_since_last_call();

    ASSERT_EQ(result.deduplicated_items.size(), 2u);
    EXPECT_EQ(result.deduplicated_items[0].original_indices, (std::vector<size_t>{0, 2}));
    EXPECT_EQ(result.deduplicated_items[1].original_indices, (std::vector<size_t>{1, 3}));
    // A place for every length up to ten million took 1.4 GB; the text's own share is a byte
    // per code point.
    ASSERT_TRUE(before && after);
    EXPECT_LT(*after - std::min(*after, *before), size_t{200} << 20);
}

TEST_F(Deduplication, EmptyInputAndBadThreshold) {
    const DeduplicationResult empty = deduplicate_feedbacks({}, settings_);
    EXPECT_TRUE(empty.deduplicated_items.empty());
    EXPECT_EQ(empty.duplicate_count, 0u);
    settings_ = settings_.with(DUPLICATE_SIMILARITY_THRESHOLD, "ninety");
    EXPECT_THROW(deduplicate_feedbacks({}, settings_), std::invalid_argument);
    EXPECT_THROW(deduplicate_feedbacks(items_of({"a text"}), settings_), std::invalid_argument);
}

}  // namespace
}  // namespace vextora
