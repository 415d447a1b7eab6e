/*
 * Measures how alike two texts are by insertions and deletions alone: the longest common
 * subsequence (LCS) gives the distance m + n - 2 * LCS, and from that a ratio from 0 to 100. A
 * Pattern prepares bit masks for one text once, then runs other texts through them, 64 pattern
 * positions per machine word. Since that costs a step per character, there are cheaper tests on
 * character counts, whose distances never exceed the real one and so can only rule texts out.
 * CoarseCountsTable sweeps 32-bin counts of many texts, then checks the survivors on 64-bin
 * counts; HalfCounts adds a little order by counting the two halves of a text apart.
 */
#include "platform/indel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// With this set, the AVX2 and AVX-512 sweeps are compiled through target attributes and picked at
// run time, so the rest of the file needs no such instructions. Other builds with SSE2 get the
// SSE2 sweep, and the remaining ones the plain loop.
#define VEXTORA_X86_DISPATCH 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/unicode.h"

namespace vextora::indel {
namespace {

constexpr size_t kWordBits = 64;

// Bits 0..count-1 set.
std::uint64_t low_bits(size_t count) {
    // Shifting a 64-bit value by 64 is undefined, so a full word is answered apart. low_bits(6) is
    // 0b111111.
    return count >= kWordBits ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// Code points one at a time, from UTF-32 or from UTF-8.
class Utf32Source {
  public:
    explicit Utf32Source(std::u32string_view text) : text_(text) {}
    bool next(char32_t& cp) {
        if (i_ == text_.size()) return false;
        cp = text_[i_++];
        return true;
    }
    size_t left() const { return text_.size() - i_; }

  private:
    std::u32string_view text_;
    size_t i_ = 0;
};

class Utf8Source {
  public:
    explicit Utf8Source(std::string_view text) : text_(text) {}
    bool next(char32_t& cp) {
        if (i_ == text_.size()) return false;
        const auto byte = static_cast<unsigned char>(text_[i_]);
        // ASCII skips the decoder; for the rest, next_code_point moves i_ past the sequence it
        // read.
        if (byte < 0x80) {
            ++i_;
            cp = byte;
        } else {
            cp = unicode::next_code_point(text_, i_);
        }
        return true;
    }
    // At least the code points left.
    size_t left() const { return text_.size() - i_; }

  private:
    std::string_view text_;
    size_t i_ = 0;
};

}  // namespace

// The smallest LCS that reaches the threshold, or nullopt when even the whole shorter text in
// common would not. For lengths 4 and 6 and a threshold of 80 the estimate is 10 * 80 / 200 = 4,
// and an LCS of 3 gives only 60, so 4 is returned. At 90 the estimate is 5, more than the shorter
// text holds, hence nullopt. The final word lies with ratio_from_lcs, so rounding here cannot
// disagree with the ratios reported.
std::optional<size_t> min_lcs_for_ratio(size_t m, size_t n, double threshold) {
    const size_t most = std::min(m, n);
    // The ratio grows with the LCS: start from the algebraic answer and step to the exact one.
    const double estimate = std::ceil(static_cast<double>(m + n) * threshold / 200.0);
    // A negative double must not be cast to size_t, so it becomes 0 first. The cap of most + 1
    // stands for "out of reach" and keeps the LCS tried below at no more than the shorter length.
    size_t lcs = estimate <= 0.0 ? 0 : std::min(most + 1, static_cast<size_t>(estimate));
    while (lcs > 0 && ratio_from_lcs(m, n, lcs - 1) >= threshold) --lcs;
    while (lcs <= most && ratio_from_lcs(m, n, lcs) < threshold) ++lcs;
    if (lcs > most) return std::nullopt;
    return lcs;
}

// Needs lcs to be at most the shorter length, or the unsigned distance would wrap. Two empty texts
// count as equal, which also avoids dividing by zero.
double ratio_from_lcs(size_t m, size_t n, size_t lcs) {
    const size_t total = m + n;
    if (total == 0) return 100.0;
    const size_t distance = total - 2 * lcs;
    return (1.0 - static_cast<double>(distance) / static_cast<double>(total)) * 100.0;
}

// Builds one row of words_ words per distinct code point, with a bit set wherever the pattern has
// it: in "abca" the row of 'a' is 0b1001. ASCII rows are indexed directly; the others lie in the
// order of the sorted, duplicate-free other_code_points_, so the index found there is also the
// row's. An empty pattern still gets one word.
Pattern::Pattern(std::u32string_view text)
    : size_(text.size()), words_(std::max<size_t>(1, (text.size() + kWordBits - 1) / kWordBits)) {
    ascii_masks_.assign(128 * words_, 0);
    zero_masks_.assign(words_, 0);
    for (const char32_t cp : text) {
        if (cp >= 128) other_code_points_.push_back(cp);
    }
    std::sort(other_code_points_.begin(), other_code_points_.end());
    other_code_points_.erase(std::unique(other_code_points_.begin(), other_code_points_.end()),
                             other_code_points_.end());
    other_masks_.assign(other_code_points_.size() * words_, 0);
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t cp = text[i];
        std::uint64_t* row = nullptr;
        if (cp < 128) {
            row = &ascii_masks_[cp * words_];
        } else {
            // The search must succeed, since every code point from 128 up was collected above;
            // that is why the result is not checked.
            const auto it =
                std::lower_bound(other_code_points_.begin(), other_code_points_.end(), cp);
            row = &other_masks_[static_cast<size_t>(it - other_code_points_.begin()) * words_];
        }
        // Position 70 is bit 6 of word 1.
        row[i / kWordBits] |= std::uint64_t{1} << (i % kWordBits);
    }
}

// A code point that the pattern lacks gets the shared row of zeros, so the caller's loop needs no
// special case: a zero match leaves the LCS as it was. The pointer is into this Pattern's own
// storage.
const std::uint64_t* Pattern::masks_of(char32_t cp) const {
    if (cp < 128) return &ascii_masks_[cp * words_];
    const auto it = std::lower_bound(other_code_points_.begin(), other_code_points_.end(), cp);
    if (it == other_code_points_.end() || *it != cp) return zero_masks_.data();
    return &other_masks_[static_cast<size_t>(it - other_code_points_.begin()) * words_];
}

// The bit-vector LCS of Allison and Dix in Hyyro's form: bit i of `row` is cleared once the
// prefix of the other text has a common subsequence that ends at pattern position i and is
// longer than any ending before it; the LCS is the number of cleared bits. U = row & match
// never borrows in row - U, so only the addition carries from word to word.
//
// With `needed` above zero the loop gives up, returning a value below it, once the LCS so far
// plus one for every code point left (at most the bytes left) falls short of it.
//
// Patterns of up to four words keep the row in a fixed-size local array, which the compiler
// holds in registers; longer ones use memory.
template <size_t Words, class CodePoints>
size_t Pattern::lcs_in_words(CodePoints source, size_t needed) const {
    constexpr bool kFixed = Words > 0;
    std::array<std::uint64_t, kFixed ? Words : 1> fixed_row;
    std::vector<std::uint64_t> long_row;
    std::uint64_t* row = fixed_row.data();
    const size_t words = kFixed ? Words : words_;
    if (!kFixed) {
        long_row.resize(words);
        row = long_row.data();
    }
    // All ones means that nothing has been matched yet.
    std::fill(row, row + words, ~std::uint64_t{0});
    const auto lcs_so_far = [&] {
        size_t lcs = 0;
        for (size_t w = 0; w < words; ++w) {
            // The last word may be partly used: with 70 pattern positions, word 1 counts only its
            // lowest 6 bits.
            const size_t bits_in_word = std::min(kWordBits, size_ - w * kWordBits);
            lcs += static_cast<size_t>(std::popcount(~row[w] & low_bits(bits_in_word)));
        }
        return lcs;
    };
    size_t steps = 0;
    char32_t cp = 0;
    while (source.next(cp)) {
        // `words` equals words_ here, because lcs_of picks the instance by words_; a different
        // value would read the wrong rows.
        const std::uint64_t* match = cp < 128 ? &ascii_masks_[cp * words] : masks_of(cp);
        std::uint64_t carry = 0;
        for (size_t w = 0; w < words; ++w) {
            const std::uint64_t x = row[w];
            // Pattern "ab" against "ba", shown in four bits: 'b' has match 0010, so 1111 + 0010
            // wraps to 0001, and or-ed with 1111 - 0010 = 1101 gives 1101, one cleared bit. Then
            // 'a' has match 0001: 1101 + 0001 = 1110, or-ed with 1100 gives 1110. The cleared bit
            // has moved to an earlier position and the LCS stays 1.
            const std::uint64_t u = x & match[w];
            std::uint64_t sum = 0;
            const bool first = __builtin_add_overflow(x, u, &sum);
            const bool second = __builtin_add_overflow(sum, carry, &sum);
            // At most one of the two additions overflows: if the first did, its sum is at most
            // 2^64 - 2 and has room for the carry. The carry out of the last word is dropped.
            carry = static_cast<std::uint64_t>(first || second);
            row[w] = sum | (x - u);
        }
        // Counting bits costs more than a step, so it is done only every 32 code points. With 50
        // needed, 10 found and 30 left, at most 40 can be reached and the loop stops. Returning 0
        // is below any `needed` that gets here, since that is above zero.
        if (needed > 0 && (++steps & 31) == 0 && lcs_so_far() + source.left() < needed) return 0;
    }
    return lcs_so_far();
}

// Chooses the loop compiled for this number of words; 0 is the instance that takes the count from
// words_ at run time. An empty pattern has nothing in common with any text and returns before the
// loop.
template <class CodePoints>
size_t Pattern::lcs_of(const CodePoints& code_points, size_t needed) const {
    if (size_ == 0) return 0;
    switch (words_) {
        case 1:
            return lcs_in_words<1>(code_points, needed);
        case 2:
            return lcs_in_words<2>(code_points, needed);
        case 3:
            return lcs_in_words<3>(code_points, needed);
        case 4:
            return lcs_in_words<4>(code_points, needed);
        default:
            return lcs_in_words<0>(code_points, needed);
    }
}

size_t Pattern::lcs_length(std::u32string_view text) const {
    return lcs_of(Utf32Source(text), 0);
}

size_t Pattern::lcs_length(std::string_view utf8_text) const {
    return lcs_of(Utf8Source(utf8_text), 0);
}

// The early exit may replace the true LCS by 0, but only when it is below `needed`, so the answer
// is exact. A `needed` of 0 is met by every text.
bool Pattern::lcs_at_least(std::string_view utf8_text, size_t needed) const {
    return lcs_of(Utf8Source(utf8_text), needed) >= needed;
}

double Pattern::ratio(std::u32string_view text) const {
    return ratio_from_lcs(size_, text.size(), lcs_length(text));
}

// The LCS is the same whichever text comes first, so swapping changes only the cost.
size_t lcs_length(std::u32string_view a, std::u32string_view b) {
    // The shorter text as the pattern needs the fewest words per step.
    if (a.size() > b.size()) std::swap(a, b);
    return Pattern(a).lcs_length(b);
}

double ratio(std::u32string_view a, std::u32string_view b) {
    return ratio_from_lcs(a.size(), b.size(), lcs_length(a, b));
}

// Decoding first makes the lengths in the ratio count code points rather than bytes.
double ratio(std::string_view a, std::string_view b) {
    return ratio(std::u32string_view(unicode::to_code_points(a)),
                 std::u32string_view(unicode::to_code_points(b)));
}

namespace {

// Puts every code point into one of 64 bins: letters regardless of case in 0-25, digits in 26-35,
// the listed characters in 36-48, other ASCII in 49-51 and all else in 52-63. A tab (9) goes to 49
// + 9 % 3 = 49. Characters that share a bin can hide a difference but not invent one, so distances
// between counts remain lower bounds. kCoarseBin is laid out by these numbers and must change with
// them.
constexpr std::uint8_t bin_of(char32_t cp) {
    if (cp >= 'a' && cp <= 'z') return static_cast<std::uint8_t>(cp - 'a');
    if (cp >= 'A' && cp <= 'Z') return static_cast<std::uint8_t>(cp - 'A');
    if (cp >= '0' && cp <= '9') return static_cast<std::uint8_t>(26 + (cp - '0'));
    switch (cp) {
        case ' ':
            return 36;
        case '.':
            return 37;
        case ',':
            return 38;
        case '!':
            return 39;
        case '?':
            return 40;
        case '\'':
            return 41;
        case '-':
            return 42;
        case '$':
            return 43;
        case '%':
            return 44;
        case ':':
            return 45;
        case '/':
            return 46;
        case '(':
            return 47;
        case ')':
            return 48;
        default:
            break;
    }
    if (cp < 128) return static_cast<std::uint8_t>(49 + cp % 3);
    return static_cast<std::uint8_t>(52 + cp % 12);
}

}  // namespace

// Each insertion or deletion changes one count by one, so the summed differences of two texts'
// counts cannot exceed their edit distance: "abc" and "abd" differ by one in two bins, and their
// distance is 2.
CharacterCounts CharacterCounts::of(std::string_view utf8_text) {
    CharacterCounts counts;
    Utf8Source source(utf8_text);
    char32_t cp = 0;
    while (source.next(cp)) {
        std::uint8_t& bin = counts.bins[bin_of(cp)];
        // Stops at 255 instead of wrapping to 0, which would make similar long texts look far
        // apart. Capping both sides can only shrink their difference.
        if (bin < 255) ++bin;
    }
    return counts;
}

namespace {

// The coarse bin of each fine bin: the letters keep theirs.
constexpr std::uint8_t kCoarseBin[64] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
    13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,  // a-z
    26, 26, 26, 26, 26, 26, 26, 26, 26, 26,              // 0-9
    27,                                                  // blank
    28, 28, 28, 28,                                      // . , ! ?
    29, 29, 29, 29, 29, 29, 29, 29,                      // ' - $ % : / ( )
    30, 30, 30,                                          // other ASCII
    31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31,      // the rest
};

}  // namespace

// The coarse bin of every ASCII character, looked up rather than worked out in the loops below.
constexpr std::array<std::uint8_t, 128> kAsciiCoarseBin = [] {
    std::array<std::uint8_t, 128> table{};
    for (char32_t c = 0; c < 128; ++c) table[c] = kCoarseBin[bin_of(c)];
    return table;
}();

inline std::uint8_t coarse_bin_of(char32_t cp) {
    // Every code point from 128 up ends in coarse bin 31, since its fine bin is 52 or higher.
    return cp < 128 ? kAsciiCoarseBin[cp] : kCoarseBin[bin_of(cp)];
}

// Counts the characters before and after the middle separately; with an odd length the right half
// has the extra one. within_reach later sets these halves against possible splits of another text.
HalfCounts::HalfCounts(std::u32string_view text) : length_(text.size()), middle_(text.size() / 2) {
    for (size_t k = 0; k < text.size(); ++k)
        ++(k < middle_ ? left_ : right_)[coarse_bin_of(text[k])];
}

// Adds one byte per code point and does not clear `bins`, so several texts can follow one another
// in the same vector.
void HalfCounts::append_bins(std::string_view utf8_text, std::vector<std::uint8_t>& bins) {
    Utf8Source source(utf8_text);
    char32_t cp = 0;
    while (source.next(cp)) bins.push_back(coarse_bin_of(cp));
}

// Splits at length / 2, the same place from which within_reach starts moving; the two must agree.
// Longer texts get all zeros, and within_reach tests the same length limit before it uses them.
HalfCounts::Halves HalfCounts::Halves::of(const std::uint8_t* bins, size_t length) {
    Halves halves;
    if (length > kMaxLength) return halves;  // not used for such texts
    for (size_t k = 0; k < length; ++k) ++(k < length / 2 ? halves.left : halves.right)[bins[k]];
    return halves;
}

// False proves that more than `reach` insertions and deletions are needed; true means only that
// the counts do not rule the text out. Any alignment cuts the other text somewhere opposite this
// text's middle, and the count differences of the two pairs of halves add up to no more than its
// edits. So the text is rejected when no possible cut brings that sum down to `reach`.
bool HalfCounts::within_reach(const std::uint8_t* other_bins, size_t other_length,
                              const Halves* other_halves, size_t reach) const {
    // With d edits, of which (d - (n - m)) / 2 deletions and (d + (n - m)) / 2 insertions, the
    // other text's split lies within those of the middle.
    const long long difference =
        static_cast<long long>(other_length) - static_cast<long long>(length_);
    const long long limit = static_cast<long long>(reach);
    if (difference > limit || -difference > limit) return false;
    const long long middle = static_cast<long long>(middle_);
    // Deletions before the middle pull the cut back and insertions push it on. For lengths 10 and
    // 12 with a reach of 4, at most 1 deletion and 3 insertions fit, so the cut lies between 5 - 1
    // = 4 and 5 + 3 = 8.
    const size_t first = static_cast<size_t>(std::max(0LL, middle - (limit - difference) / 2));
    const size_t last = static_cast<size_t>(
        std::min(static_cast<long long>(other_length), middle + (limit + difference) / 2));
    const size_t split = std::min(first, other_length);
    // Differences of this text's halves and the other's, split before `split`.
    std::array<int, 32> left = left_;
    std::array<int, 32> right = right_;
    if (other_halves != nullptr && other_length <= Halves::kMaxLength) {
        // From the other text's own middle, a few characters across.
        for (size_t b = 0; b < 32; ++b) {
            left[b] -= other_halves->left[b];
            right[b] -= other_halves->right[b];
        }
        for (size_t at = other_length / 2; at > split;) {
            --at;
            // The arrays hold this text's count minus the other's, so a character leaving the
            // other's left half raises `left` and lowers `right`. For an other text of length 12
            // and a split of 4, only characters 5 and 4 are moved rather than all 12 recounted.
            ++left[other_bins[at]];
            --right[other_bins[at]];
        }
        for (size_t at = other_length / 2; at < split; ++at) {
            --left[other_bins[at]];
            ++right[other_bins[at]];
        }
    } else {
        for (size_t k = 0; k < split; ++k) --left[other_bins[k]];
        for (size_t k = split; k < other_length; ++k) --right[other_bins[k]];
    }
    long long distance = 0;
    for (size_t b = 0; b < 32; ++b) distance += std::abs(left[b]) + std::abs(right[b]);
    // Move the split one character at a time; only that character's bin changes, so the sum
    // changes by two at most: give up once the splits left cannot bring it within reach.
    for (size_t j = split;; ++j) {
        if (distance <= limit) return true;
        // The current split has been judged before this line, so `last` itself is tried too.
        // Testing j >= last first keeps last - j from wrapping and other_bins[j] within the text.
        if (j >= last || distance - 2 * static_cast<long long>(last - j) > limit) return false;
        const std::uint8_t b = other_bins[j];
        // Takes the bin's old share out of the sum before the move and adds the new one after it,
        // which spares summing all 32 bins again.
        distance -= std::abs(left[b]) + std::abs(right[b]);
        --left[b];
        ++right[b];
        distance += std::abs(left[b]) + std::abs(right[b]);
    }
}

// Added up in wider integers and then capped at 255, as several fine bins can exceed a byte
// together: ten digit bins of 30 make 300. Merging and capping only shrink differences, so the
// coarse distance is at most the fine one and a coarse sweep drops nothing that the fine counts
// would keep.
CoarseCounts CoarseCounts::of(const CharacterCounts& counts) {
    CoarseCounts coarse;
    unsigned sums[32] = {};
    for (size_t b = 0; b < counts.bins.size(); ++b) sums[kCoarseBin[b]] += counts.bins[b];
    for (size_t b = 0; b < 32; ++b)
        coarse.bins[b] = static_cast<std::uint8_t>(std::min(sums[b], 255u));
    return coarse;
}

#if defined(__SSE2__) || defined(VEXTORA_X86_DISPATCH)

namespace {

// The sum of |a - b| over 16 bytes.
inline unsigned sad16(__m128i a, __m128i b) {
    // The instruction leaves one sum per 8 bytes, in the low 16 bits of each 64-bit half; at most
    // 8 * 255 = 2040, so it fits. Word 4 is the start of the upper half.
    const __m128i sums = _mm_sad_epu8(a, b);
    return static_cast<unsigned>(_mm_cvtsi128_si32(sums)) +
           static_cast<unsigned>(_mm_extract_epi16(sums, 4));
}

inline __m128i load16(const std::uint8_t* bytes) {
    // An aligned load: the address must be a multiple of 16, or the program may fault.
    return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
}

}  // namespace

unsigned counts_distance(const CharacterCounts& a, const CharacterCounts& b) {
    unsigned total = 0;
    for (size_t k = 0; k < 64; k += 16) total += sad16(load16(&a.bins[k]), load16(&b.bins[k]));
    return total;
}

unsigned coarse_distance(const CoarseCounts& a, const CoarseCounts& b) {
    return sad16(load16(&a.bins[0]), load16(&b.bins[0])) +
           sad16(load16(&a.bins[16]), load16(&b.bins[16]));
}

namespace {

using Block = CoarseCountsTable::Block;
using Sweep = void (*)(const std::uint64_t* query, const Block* blocks, size_t begin, size_t end,
                       unsigned reach, std::vector<std::uint32_t>& positions);

// Appends the positions of the set bits of `within` (one bit per text of the block at `first`),
// leaving out those at or beyond `end`.
inline void append_within(unsigned within, size_t first, size_t end,
                          std::vector<std::uint32_t>& positions) {
    // The last block may be partly filled, and its spare slots could pass the comparison too. With
    // `first` 16 and `end` 21 only the lowest 5 bits are kept.
    if (end - first < 8) within &= (1u << (end - first)) - 1;
    while (within != 0) {
        positions.push_back(
            static_cast<std::uint32_t>(first + static_cast<unsigned>(__builtin_ctz(within))));
        // Clears the lowest set bit, so positions are appended in ascending order.
        within &= within - 1;
    }
}

// A block holds eight texts, with their 32 bins cut into four quarters of 8 bytes; the same
// quarter of all eight lies side by side, so one load covers neighbouring texts. `begin` must be a
// multiple of 8, here and in the wider sweeps, because bit 0 of a block's result is taken to be
// the text at `first`.
void sweep_sse2(const std::uint64_t* query, const Block* blocks, size_t begin, size_t end,
                unsigned reach, std::vector<std::uint32_t>& positions) {
    __m128i q[4];
    for (size_t g = 0; g < 4; ++g) q[g] = _mm_set1_epi64x(static_cast<long long>(query[g]));
    for (size_t first = begin; first < end; first += 8) {
        const Block& block = blocks[first / 8];
        unsigned within = 0;
        // Two texts at a time: each 64-bit half of a sum belongs to one text.
        for (size_t pair = 0; pair < 4; ++pair) {
            __m128i sums = _mm_setzero_si128();
            for (size_t g = 0; g < 4; ++g) {
                sums = _mm_add_epi64(sums, _mm_sad_epu8(load16(block.quarters[g][2 * pair]), q[g]));
            }
            within |= static_cast<unsigned>(static_cast<unsigned>(_mm_cvtsi128_si32(sums)) <= reach)
                      << (2 * pair);
            // Reading 16 bits is enough: a whole sum is at most 32 * 255 = 8160.
            within |=
                static_cast<unsigned>(static_cast<unsigned>(_mm_extract_epi16(sums, 4)) <= reach)
                << (2 * pair + 1);
        }
        append_within(within, first, end, positions);
    }
}

#if defined(VEXTORA_X86_DISPATCH)

// Four texts at a time, one 64-bit lane each.
__attribute__((target("avx2"))) void sweep_avx2(const std::uint64_t* query, const Block* blocks,
                                                size_t begin, size_t end, unsigned reach,
                                                std::vector<std::uint32_t>& positions) {
    __m256i q[4];
    for (size_t g = 0; g < 4; ++g) q[g] = _mm256_set1_epi64x(static_cast<long long>(query[g]));
    const __m256i limit = _mm256_set1_epi64x(static_cast<long long>(reach));
    for (size_t first = begin; first < end; first += 8) {
        const Block& block = blocks[first / 8];
        unsigned within = 0;
        for (size_t half = 0; half < 2; ++half) {
            __m256i sums = _mm256_setzero_si256();
            for (size_t g = 0; g < 4; ++g) {
                const __m256i bytes = _mm256_load_si256(
                    reinterpret_cast<const __m256i*>(block.quarters[g][4 * half]));
                sums = _mm256_add_epi64(sums, _mm256_sad_epu8(bytes, q[g]));
            }
            // AVX2 compares 64-bit lanes only for "greater", so this finds the texts beyond reach,
            // one sign bit per lane, and the next line inverts them.
            const unsigned over = static_cast<unsigned>(
                _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(sums, limit))));
            within |= (~over & 0xFu) << (4 * half);
        }
        append_within(within, first, end, positions);
    }
}

// Eight texts at a time, one 64-bit lane each.
__attribute__((target("avx512f,avx512bw"))) void sweep_avx512(
    const std::uint64_t* query, const Block* blocks, size_t begin, size_t end, unsigned reach,
    std::vector<std::uint32_t>& positions) {
    __m512i q[4];
    for (size_t g = 0; g < 4; ++g) q[g] = _mm512_set1_epi64(static_cast<long long>(query[g]));
    const __m512i limit = _mm512_set1_epi64(static_cast<long long>(reach));
    for (size_t first = begin; first < end; first += 8) {
        const Block& block = blocks[first / 8];
        // One register takes a whole quarter, all eight texts of the block; the load needs 64-byte
        // alignment.
        __m512i sums = _mm512_sad_epu8(_mm512_load_si512(block.quarters[0]), q[0]);
        sums = _mm512_add_epi64(sums, _mm512_sad_epu8(_mm512_load_si512(block.quarters[1]), q[1]));
        sums = _mm512_add_epi64(sums, _mm512_sad_epu8(_mm512_load_si512(block.quarters[2]), q[2]));
        sums = _mm512_add_epi64(sums, _mm512_sad_epu8(_mm512_load_si512(block.quarters[3]), q[3]));
        const unsigned within = _mm512_cmple_epu64_mask(sums, limit);
        if (within != 0) append_within(within, first, end, positions);
    }
}

// Tries the widest sweep first. The AVX-512 one needs both features, BW for the byte differences
// and F for the rest; SSE2 belongs to every x86-64 processor and needs no test.
Sweep best_sweep() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512f"))
        return sweep_avx512;
    if (__builtin_cpu_supports("avx2")) return sweep_avx2;
    return sweep_sse2;
}

#else

Sweep best_sweep() {
    return sweep_sse2;
}

#endif

}  // namespace

#else

namespace {

// Subtracts the smaller byte from the larger, so no negative value enters the unsigned total.
template <size_t N>
unsigned bytes_distance(const std::uint8_t* a, const std::uint8_t* b) {
    unsigned total = 0;
    for (size_t k = 0; k < N; ++k) total += a[k] > b[k] ? a[k] - b[k] : b[k] - a[k];
    return total;
}

}  // namespace

unsigned counts_distance(const CharacterCounts& a, const CharacterCounts& b) {
    return bytes_distance<64>(a.bins.data(), b.bins.data());
}

unsigned coarse_distance(const CoarseCounts& a, const CoarseCounts& b) {
    return bytes_distance<32>(a.bins.data(), b.bins.data());
}

namespace {

using Block = CoarseCountsTable::Block;
using Sweep = void (*)(const std::uint64_t* query, const Block* blocks, size_t begin, size_t end,
                       unsigned reach, std::vector<std::uint32_t>& positions);

// Handles one text at a time, finding its block by e / 8 and its slot by e % 8, so `begin` may be
// any position here. It reports the same texts as the vector sweeps, in the same order.
void sweep_plain(const std::uint64_t* query, const Block* blocks, size_t begin, size_t end,
                 unsigned reach, std::vector<std::uint32_t>& positions) {
    std::uint8_t query_bytes[4][8];
    std::memcpy(query_bytes, query, sizeof query_bytes);
    for (size_t e = begin; e < end; ++e) {
        const Block& block = blocks[e / 8];
        unsigned total = 0;
        for (size_t g = 0; g < 4; ++g)
            total += bytes_distance<8>(block.quarters[g][e % 8], query_bytes[g]);
        if (total <= reach) positions.push_back(static_cast<std::uint32_t>(e));
    }
}

Sweep best_sweep() {
    return sweep_plain;
}

}  // namespace

#endif

void CoarseCountsTable::push_back(const CoarseCounts& counts) {
    // Every eighth text opens a new block: the text at position 10 goes into slot 2 of block 1.
    if (size_ % 8 == 0) blocks_.emplace_back();
    Block& block = blocks_.back();
    for (size_t g = 0; g < 4; ++g)
        std::memcpy(block.quarters[g][size_ % 8], &counts.bins[8 * g], 8);
    ++size_;
}

// Appends the positions in [begin, end) whose coarse and fine counts are both within reach,
// ascending, and leaves what `positions` already held. `counts` must be indexed like this table,
// with the fine counts of the text pushed at the same position. A text kept may still be further
// away in real edits, as the counts ignore order.
void CoarseCountsTable::find_within_reach(const CoarseCounts& query_coarse,
                                          const CharacterCounts& query_counts,
                                          const CharacterCounts* counts, size_t begin, size_t end,
                                          unsigned reach,
                                          std::vector<std::uint32_t>& positions) const {
    // The processor is asked once, on the first call; the initialisation of a local static is
    // thread-safe.
    static const Sweep sweep = best_sweep();
    std::uint64_t query[4];
    std::memcpy(query, query_coarse.bins.data(), sizeof query);
    const size_t first = positions.size();
    sweep(query, blocks_.data(), begin, std::min(end, size_), reach, positions);
    // The fine counts for the few that pass the coarse ones, fetched a few ahead: they are
    // scattered over the table.
    constexpr size_t kAhead = 4;
    for (size_t k = first; k < std::min(positions.size(), first + kAhead); ++k) {
        __builtin_prefetch(&counts[positions[k]]);
    }
    size_t kept = first;
    for (size_t k = first; k < positions.size(); ++k) {
        if (k + kAhead < positions.size()) __builtin_prefetch(&counts[positions[k + kAhead]]);
        if (counts_distance(query_counts, counts[positions[k]]) <= reach) {
            // Survivors are packed to the front in place; `kept` never passes k, so no position is
            // overwritten before it is read.
            positions[kept++] = positions[k];
        }
    }
    positions.resize(kept);
}

}  // namespace vextora::indel
