/*
 * Reduces file names to the words that tell products apart, so that two exports can be matched and
 * a product named. Both the comparison and the display name go through name_stem, which splits a
 * name into lower-case letter runs and drops the export words. The column key is separate and
 * works on headers alone.
 */
#include "core/product_names.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "platform/indel.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

// Words that tell one export of a product from the next, never what the product is.
constexpr std::string_view kExportWords[] = {
    "january",   "february", "march",     "april",    "may",    "june",     "july",    "august",
    "september", "october",  "november",  "december", "jan",    "feb",      "mar",     "apr",
    "jun",       "jul",      "aug",       "sep",      "sept",   "oct",      "nov",     "dec",
    "monday",    "tuesday",  "wednesday", "thursday", "friday", "saturday", "sunday",  "week",
    "weekly",    "month",    "monthly",   "daily",    "year",   "quarter",  "q",       "h",
    "export",    "exports",  "exported",  "data",     "final",  "copy",     "new",     "old",
    "latest",    "v",        "version",   "part",     "batch",  "update",   "updated", "before",
    "after",     "release",  "pre",       "post",     "from",   "to"};

// Expects a lower-case word and compares it whole: "may" is dropped while "maybe" stays.
bool is_export_word(std::string_view word) {
    return std::find(std::begin(kExportWords), std::end(kExportWords), word) !=
           std::end(kExportWords);
}

// The name's runs of letters, lower-cased; digits, marks and blanks part them.
std::vector<std::string> letter_runs(std::string_view name) {
    std::vector<std::string> runs;
    std::string run;
    for (size_t i = 0; i < name.size();) {
        const char32_t c = unicode::next_code_point(name, i);
        if (unicode::is_letter(c)) {
            unicode::append_utf8(run, c);
        } else if (!run.empty()) {
            runs.push_back(unicode::to_lower(run));
            run.clear();
        }
    }
    // A name that ends in a letter has no following mark to close its last run.
    if (!run.empty()) runs.push_back(unicode::to_lower(run));
    return runs;
}

}  // namespace

std::string name_stem(std::string_view filename) {
    // "Acme_Reviews_Q3_2026.csv" loses folder and extension here, then splits into acme, reviews
    // and q, and ends as "acme reviews".
    const std::string name = std::filesystem::path(std::string(filename)).stem().string();
    std::string stem;
    for (const std::string& word : letter_runs(name)) {
        if (is_export_word(word)) continue;
        if (!stem.empty()) stem += ' ';
        stem += word;
    }
    return stem;
}

bool similar_file_names(std::string_view a, std::string_view b) {
    const std::string first = name_stem(a);
    const std::string second = name_stem(b);
    // Also true for two empty stems, such as those of "january.csv" and "2026-02.csv".
    if (first == second) return true;
    if (first.empty() || second.empty()) return false;
    return indel::ratio(first, second) >= kSimilarNameRatio;
}

std::string product_name_from(std::string_view filename) {
    const std::string stem = name_stem(filename);
    if (!stem.empty()) return unicode::capitalise_first(stem);
    // Nothing was left but export words, digits and marks, so the name stays as written:
    // "export_2026.csv" gives "export_2026".
    const std::string name = std::filesystem::path(std::string(filename)).stem().string();
    return name.empty() ? std::string(filename) : name;
}

std::string header_key(std::vector<std::string> columns) {
    // Sorting gives the same columns in another order the same key; the list is a copy, so the
    // caller's order stays.
    std::sort(columns.begin(), columns.end());
    std::string key;
    for (size_t i = 0; i < columns.size(); ++i) {
        // Without the separator, "ab", "c" and "a", "bc" would share one key.
        if (i > 0) key += '\x1f';
        key += columns[i];
    }
    return key;
}

}  // namespace vextora
