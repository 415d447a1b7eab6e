// A deterministic generator of realistic feedback rows for benchmarks: app-store reviews,
// survey answers and support tickets about a budgeting and habit app, with the repeats,
// near-duplicates, typos, punctuation runs, contractions, foreign-language rows and noise rows
// of a real export. Pure functions of their arguments: safe from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vextora::bench {

// `count` row texts (one feedback text per row, as a single-column export gives them); the
// same count and seed always give the same rows, on every platform. Roughly: 6% noise rows
// (blank, "ok", "!!!", emoji), 3% rows in German, French, Spanish, Portuguese or Italian,
// 9% exact repeats of an earlier row and 8% near-duplicates of one (a typo, another case,
// punctuation runs, a contraction written out), earlier complaints more often than later
// ones; the rest new texts of one to four sentences from about 55 complaint, request and
// praise patterns with their slots filled, a few of them long support tickets, with
// contractions, typographic apostrophes, punctuation runs, typos and odd white space.
// About 128 bytes a row on average.
std::vector<std::string> generate_feedback_rows(size_t count, std::uint64_t seed);

// Those rows as a one-column CSV export ("feedback", every text quoted) at `path`.
void write_feedback_csv(const std::filesystem::path& path, size_t count, std::uint64_t seed);

}  // namespace vextora::bench
