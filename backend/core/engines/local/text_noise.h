// What in a feedback text is not the customer's own words, for the local engine to leave out of
// its features, labels and cues: redaction marks ("XXXX", "xx/xx/xxxx"), numbers, ids and hashes,
// web and e-mail addresses, and template text that many texts share word for word (a company's
// reply, a form's trailer, a narrative's stock sentences).
// Boilerplate is immutable once built; everything here is safe to call from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vextora::local {

// Whether a lower-case word is a mark or a code rather than a word: a run of the letter x
// ("xx", "xxxx": redaction marks), anything with a digit ("7am", "v2", "137", a hash), or a run
// of over 30 code points (glued ids and addresses).
bool is_mark_or_code(std::string_view word);

// The text with web addresses, e-mail addresses, phone, card and account numbers blanked out
// (each replaced by one space); unchanged when it holds none.
std::string without_addresses(std::string_view text);

// Runs of words that many texts share exactly. The text is cut into tokens at spaces (the
// engine's texts have their white space collapsed) with punctuation at either end of a token
// ignored; every run of kShingleWords tokens is hashed, and a run held by at least
// max(kLeastTexts, kLeastShare of the texts) distinct texts is boilerplate: customers who write
// in their own words do not repeat ten words in a row by the dozen, a reply template does.
// Likewise, in texts made of several cells (" | " between a row's columns), a cell of one to four
// words that recurs, numbers aside, in kLeastCellShare of the multi-cell texts is a column's
// category ("Windows 11", "Version 137.0.1 (64-bit)", "Resolved"), not a customer's words.
class Boilerplate {
  public:
    static constexpr size_t kShingleWords = 10;
    static constexpr size_t kLeastTexts = 5;
    static constexpr double kLeastShare = 0.01;
    static constexpr double kLeastCellShare = 0.05;
    static constexpr size_t kLongestCell = 4;

    Boilerplate() = default;
    // Counts the runs of all texts.
    explicit Boilerplate(const std::vector<std::string_view>& texts);

    // The byte ranges [begin, end) of the text covered by boilerplate runs, ascending and
    // disjoint; none when the run has no boilerplate.
    std::vector<std::pair<size_t, size_t>> spans(std::string_view text) const;

    bool empty() const { return frequent_.empty() && frequent_cells_.empty(); }

  private:
    std::unordered_set<std::uint64_t> frequent_;
    std::unordered_set<std::uint64_t> frequent_cells_;
};

}  // namespace vextora::local
