#include "platform/indel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/unicode.h"

namespace vextora::indel {
namespace {

// The LCS by the textbook table, to check the bit-parallel one against.
size_t table_lcs(const std::u32string& a, const std::u32string& b) {
    std::vector<size_t> previous(b.size() + 1, 0);
    std::vector<size_t> current(b.size() + 1, 0);
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            current[j] =
                a[i - 1] == b[j - 1] ? previous[j - 1] + 1 : std::max(previous[j], current[j - 1]);
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

std::string repeat(std::string_view piece, size_t times) {
    std::string out;
    for (size_t k = 0; k < times; ++k) out += piece;
    return out;
}

TEST(Indel, RatioOfHandComputedPairs) {
    static const struct {
        const char* name;
        std::string a;
        std::string b;
        double ratio;
    } kCases[] = {
        {"one letter changed", "the app crashes", "the app crashed",
         93.33333333333333},                                                   // lcs 14 of 15
        {"ending changed", "login fails", "login failed", 86.95652173913044},  // lcs 10, m+n 23
        {"two empty texts", "", "", 100.0},
        {"one empty text", "abc", "", 0.0},
        {"equal texts", "same words", "same words", 100.0},
        {"nothing in common", "abc", "xyz", 0.0},
        // Code points, not bytes: é is one character, so the pair differs by one of four.
        {"accented letter", "caf\xC3\xA9", "cafe", 75.0},
        {"ideographs", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE4\xBA\xBA", 66.66666666666667},
        {"emoji", "\xF0\x9F\x91\x8D ok", "ok", 66.66666666666667},
        // Beyond one 64-bit word, and beyond two.
        {"70 code points", repeat("a", 70), repeat("a", 69) + "b", 98.57142857142858},
        {"133 code points", repeat("x", 130) + "abc", repeat("x", 130) + "acb", 99.24812030075188},
        {"150 code points, non-ASCII", repeat("\xC3\xA9", 100) + repeat("a", 50),
         repeat("a", 50) + repeat("\xC3\xA9", 100), 66.66666666666667},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(ratio(std::string_view(c.a), std::string_view(c.b)), c.ratio) << c.name;
        EXPECT_EQ(ratio(std::string_view(c.b), std::string_view(c.a)), c.ratio)
            << c.name << " (swapped)";
    }
}

TEST(Indel, ValuesAtTheThresholdCompareExactly) {
    // lcs 9 of 10 and 10 gives (1 - 2/20) * 100, exactly 90 in this order of operations.
    EXPECT_EQ(ratio_from_lcs(10, 10, 9), 90.0);
    EXPECT_GE(ratio(std::string_view("abcdefghij"), std::string_view("abcdefghiz")), 90.0);
    EXPECT_GE(ratio(std::string_view("the app crashes"), std::string_view("the app crashed")),
              90.0);
    EXPECT_LT(ratio(std::string_view("login fails"), std::string_view("login failed")), 90.0);
}

TEST(Indel, BitParallelLcsAgreesWithTheTable) {
    std::mt19937 random(11);
    // A small alphabet with a non-ASCII letter, so that long common subsequences are likely.
    const std::u32string alphabet = U"abc \u00e9\u65e5";
    for (int round = 0; round < 400; ++round) {
        std::u32string a;
        std::u32string b;
        const size_t m = random() % 200;
        const size_t n = random() % 200;
        for (size_t k = 0; k < m; ++k) a += alphabet[random() % alphabet.size()];
        for (size_t k = 0; k < n; ++k) b += alphabet[random() % alphabet.size()];
        const size_t expected = table_lcs(a, b);
        ASSERT_EQ(lcs_length(a, b), expected) << "m=" << m << " n=" << n;
        const Pattern pattern(a);
        const std::string utf8 = unicode::to_utf8(b);
        ASSERT_EQ(pattern.lcs_length(std::string_view(utf8)), expected);
        // The early stop never changes the answer to "at least needed".
        for (const size_t needed : {size_t{1}, expected, expected + 1, std::min(m, n)}) {
            ASSERT_EQ(pattern.lcs_at_least(utf8, needed), expected >= needed)
                << "needed=" << needed;
        }
    }
}

TEST(Indel, MinimumLcsIsTheExactBoundary) {
    for (const double threshold :
         {-5.0, 0.0, 33.3, 50.0, 85.0, 90.0, 93.33333333333333, 95.0, 100.0}) {
        for (size_t m = 0; m <= 40; ++m) {
            for (size_t n = 0; n <= 40; ++n) {
                const auto needed = min_lcs_for_ratio(m, n, threshold);
                for (size_t lcs = 0; lcs <= std::min(m, n); ++lcs) {
                    const bool reaches = ratio_from_lcs(m, n, lcs) >= threshold;
                    ASSERT_EQ(reaches, needed.has_value() && lcs >= *needed)
                        << "m=" << m << " n=" << n << " lcs=" << lcs << " threshold=" << threshold;
                }
            }
        }
    }
    EXPECT_EQ(min_lcs_for_ratio(5, 5, 100.5), std::nullopt);
    EXPECT_EQ(min_lcs_for_ratio(0, 0, 100.0), size_t{0});
}

TEST(Indel, CharacterCountsNeverExceedTheDistance) {
    std::mt19937 random(5);
    const std::u32string alphabet = U"aAbz09 .,!'\u00e9\u00fc\u65e5\U0001F600";
    for (int round = 0; round < 300; ++round) {
        std::u32string a;
        std::u32string b;
        for (size_t k = random() % 90; k > 0; --k) a += alphabet[random() % alphabet.size()];
        for (size_t k = random() % 90; k > 0; --k) b += alphabet[random() % alphabet.size()];
        const std::string a8 = unicode::to_utf8(a);
        const std::string b8 = unicode::to_utf8(b);
        const size_t distance = a.size() + b.size() - 2 * table_lcs(a, b);
        const CharacterCounts ca = CharacterCounts::of(a8);
        const CharacterCounts cb = CharacterCounts::of(b8);
        ASSERT_LE(counts_distance(ca, cb), distance);
        ASSERT_LE(coarse_distance(CoarseCounts::of(ca), CoarseCounts::of(cb)),
                  counts_distance(ca, cb));
    }
    // Counts stop at 255 and stay a bound.
    const CharacterCounts many = CharacterCounts::of(repeat("e", 300));
    const CharacterCounts few = CharacterCounts::of(repeat("e", 10));
    EXPECT_EQ(counts_distance(many, few), 245u);
}

TEST(Indel, HalvesBoundNeverRulesOutAPairWithinReach) {
    std::mt19937 random(8);
    const std::u32string alphabet = U"abcde \u00e9.";
    size_t ruled_out = 0;
    for (int round = 0; round < 2000; ++round) {
        std::u32string a;
        for (size_t k = 1 + random() % 140; k > 0; --k) a += alphabet[random() % alphabet.size()];
        std::u32string b = a;
        // A near copy most of the time, so that the bound is tried close to its edge.
        for (size_t edits = random() % 12; edits > 0 && !b.empty(); --edits) {
            if (random() % 2 == 0)
                b.erase(random() % b.size(), 1);
            else
                b.insert(random() % (b.size() + 1), 1, alphabet[random() % alphabet.size()]);
        }
        if (random() % 8 == 0) std::shuffle(b.begin(), b.end(), random);
        const size_t distance = a.size() + b.size() - 2 * table_lcs(a, b);
        const HalfCounts halves(a);
        std::vector<std::uint8_t> bins;
        HalfCounts::append_bins(unicode::to_utf8(b), bins);
        ASSERT_EQ(bins.size(), b.size());
        const HalfCounts::Halves other = HalfCounts::Halves::of(bins.data(), bins.size());
        for (const size_t reach : {distance, distance + 1, distance + 7}) {
            ASSERT_TRUE(halves.within_reach(bins.data(), bins.size(), &other, reach))
                << "round " << round;
            ASSERT_TRUE(halves.within_reach(bins.data(), bins.size(), nullptr, reach))
                << "round " << round;
        }
        if (distance >= 4) {
            const bool with = halves.within_reach(bins.data(), bins.size(), &other, distance - 4);
            ASSERT_EQ(with, halves.within_reach(bins.data(), bins.size(), nullptr, distance - 4));
            ruled_out += !with;
        }
    }
    EXPECT_GT(ruled_out, 100u);  // and it does rule pairs out
}

TEST(Indel, SweepFindsExactlyTheEntriesWithinReach) {
    std::mt19937 random(3);
    CoarseCountsTable table;
    std::vector<CoarseCounts> coarse;
    std::vector<CharacterCounts> counts;
    for (int k = 0; k < 203; ++k) {  // not a multiple of the eight texts of a block
        std::string text;
        for (size_t c = 5 + random() % 20; c > 0; --c)
            text += static_cast<char>('a' + random() % 6);
        counts.push_back(CharacterCounts::of(text));
        coarse.push_back(CoarseCounts::of(counts.back()));
        table.push_back(coarse.back());
    }
    ASSERT_EQ(table.size(), coarse.size());
    const CharacterCounts query = CharacterCounts::of("abcabcddeeff");
    const CoarseCounts query_coarse = CoarseCounts::of(query);
    static const struct {
        size_t begin;
        size_t end;
    } kRanges[] = {{0, 203}, {0, 5}, {8, 16}, {96, 203}, {200, 203}, {104, 300}};
    for (const unsigned reach : {0u, 3u, 8u, 15u, 400u}) {
        for (const auto& range : kRanges) {
            std::vector<std::uint32_t> found{99999};  // results are appended after what is there
            table.find_within_reach(query_coarse, query, counts.data(), range.begin, range.end,
                                    reach, found);
            std::vector<std::uint32_t> expected{99999};
            for (std::uint32_t e = static_cast<std::uint32_t>(range.begin);
                 e < std::min<size_t>(range.end, 203); ++e) {
                if (coarse_distance(query_coarse, coarse[e]) <= reach &&
                    counts_distance(query, counts[e]) <= reach) {
                    expected.push_back(e);
                }
            }
            EXPECT_EQ(found, expected) << "reach " << reach << " from " << range.begin;
        }
    }
}

}  // namespace
}  // namespace vextora::indel
