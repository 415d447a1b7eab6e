// The similarity ratio of two texts over Unicode code points: 100 * (1 - d / (m + n)), where d
// is the Indel distance (insertions and deletions only), from a bit-parallel LCS; and bounds
// on d from character counts that rule most pairs out first. Free functions are stateless and
// the types are immutable once built: all safe from several threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vextora::indel {

// The ratio from the two lengths and the length of their longest common subsequence, in
// exactly this floating-point order: (1.0 - double(d) / double(m + n)) * 100.0 with
// d = m + n - 2 * lcs, and 100 for two empty texts. Every ratio of this module goes through
// here, so a value at a threshold compares the same wherever it was computed.
double ratio_from_lcs(size_t m, size_t n, size_t lcs);

// The smallest LCS length at which two texts of m and n code points reach `threshold`
// (ratio_from_lcs(m, n, lcs) >= threshold), found with the same arithmetic; nullopt when not
// even equal texts would (a threshold above 100).
std::optional<size_t> min_lcs_for_ratio(size_t m, size_t n, double threshold);

// Length of the longest common subsequence of two code-point sequences.
size_t lcs_length(std::u32string_view a, std::u32string_view b);

// The similarity ratio, from 0 to 100.
double ratio(std::u32string_view a, std::u32string_view b);
// The same over the code points of two valid UTF-8 texts (never over their bytes).
double ratio(std::string_view a, std::string_view b);

// One text prepared for comparison with many others: a bit mask per distinct code point, one
// 64-bit word per 64 code points of the text. Building costs one pass over the text; each
// comparison then costs one pass over the other text per word.
class Pattern {
  public:
    explicit Pattern(std::u32string_view text);

    size_t size() const { return size_; }
    // Length of the longest common subsequence of the pattern and `text`.
    size_t lcs_length(std::u32string_view text) const;
    // The same for the code points of a valid UTF-8 text, decoded on the way.
    size_t lcs_length(std::string_view utf8_text) const;
    // Whether the LCS with a valid UTF-8 text is at least `needed`; stops as soon as the rest
    // of the text could no longer make up the difference.
    bool lcs_at_least(std::string_view utf8_text, size_t needed) const;
    double ratio(std::u32string_view text) const;

  private:
    const std::uint64_t* masks_of(char32_t code_point) const;
    template <class CodePoints>
    size_t lcs_of(const CodePoints& code_points, size_t needed) const;
    template <size_t Words, class CodePoints>
    size_t lcs_in_words(CodePoints source, size_t needed) const;

    size_t size_ = 0;
    size_t words_ = 0;
    // ASCII code points: 128 rows of words_ masks each.
    std::vector<std::uint64_t> ascii_masks_;
    // Other code points, sorted, with their rows in other_masks_.
    std::vector<char32_t> other_code_points_;
    std::vector<std::uint64_t> other_masks_;
    std::vector<std::uint64_t> zero_masks_;
};

// How often each character occurs in a text, in 64 bins: one each for a-z, 0-9, the blank and
// common marks, the other characters sharing the rest; counts stop at 255. Every Indel edit
// changes one bin by one, so the bin-wise distance of two texts' counts never exceeds their
// Indel distance: a bound that rules out most pairs of unrelated texts for a few instructions.
struct CharacterCounts {
    alignas(16) std::array<std::uint8_t, 64> bins{};

    static CharacterCounts of(std::string_view utf8_text);
};

// Sum over the bins of |a - b|: at most the Indel distance of the two texts.
unsigned counts_distance(const CharacterCounts& a, const CharacterCounts& b);

// The same counts in 32 coarser bins: a-z one each, then the digits, the blank, sentence marks,
// other marks, other ASCII and the rest. Nearly as strong a bound, in half the bytes, which
// matters when a text is swept against every distinct item of its lengths.
struct CoarseCounts {
    alignas(32) std::array<std::uint8_t, 32> bins{};

    static CoarseCounts of(const CharacterCounts& counts);
};

unsigned coarse_distance(const CoarseCounts& a, const CoarseCounts& b);

// A text's character counts (the 32 coarse bins) on either side of its middle. For any split
// of one text, an optimal alignment splits the other text somewhere, and the Indel distance is
// at least the count distance of the two left parts plus that of the two right parts: the
// least of these over the splits the alignment can reach is a bound that also sees where
// characters stand, which rules out many texts that have the same characters in another order.
class HalfCounts {
  public:
    explicit HalfCounts(std::u32string_view text);

    // The counts of another text's two halves (split at length / 2), kept with the text so
    // that the bound starts from them; exact for texts of up to kMaxLength code points.
    struct Halves {
        static constexpr size_t kMaxLength = 510;
        std::array<std::uint8_t, 32> left{};
        std::array<std::uint8_t, 32> right{};
        static Halves of(const std::uint8_t* bins, size_t length);
    };

    // Whether the bound for another text, given by the coarse bin of each of its code points
    // (and its halves' counts, when it has no more than Halves::kMaxLength), stays within
    // `reach`; false means the Indel distance is certainly above `reach`.
    bool within_reach(const std::uint8_t* other_bins, size_t other_length,
                      const Halves* other_halves, size_t reach) const;

    // Appends the coarse bin of each code point of a valid UTF-8 text.
    static void append_bins(std::string_view utf8_text, std::vector<std::uint8_t>& bins);

  private:
    size_t length_ = 0;
    size_t middle_ = 0;
    std::array<int, 32> left_{};
    std::array<int, 32> right_{};
};

// The coarse counts of many texts laid out for sweeping them: eight texts to a block, and in a
// block each quarter of the 32 bins of the eight side by side, so that one SIMD instruction
// compares a quarter of eight texts' counts at once and three additions finish the sums.
// Append-only; reading is safe from several threads while nothing is appended.
class CoarseCountsTable {
  public:
    void push_back(const CoarseCounts& counts);
    size_t size() const { return size_; }

    // Appends to `positions` the position of every entry in [begin, end) (begin a multiple of
    // eight) whose coarse counts, and then fine counts (counts[position]), are within `reach`
    // of the query's. Uses the widest SIMD instructions of the processor (AVX-512, AVX2 or
    // SSE2), chosen once.
    void find_within_reach(const CoarseCounts& query_coarse, const CharacterCounts& query_counts,
                           const CharacterCounts* counts, size_t begin, size_t end, unsigned reach,
                           std::vector<std::uint32_t>& positions) const;

    struct alignas(64) Block {
        std::uint8_t quarters[4][8][8];  // [quarter of the bins][text][bin within the quarter]
    };

  private:
    std::vector<Block> blocks_;
    size_t size_ = 0;
};

}  // namespace vextora::indel
