// One very long cell: a CSV export whose one record holds 50 MB of text among ordinary rows,
// through loading, preprocessing and near-duplicate merging, with the time and the peak memory
// after each stage. Memory should follow the number of texts, not the longest of them.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/data_loader.h"
#include "core/deduplication.h"
#include "core/preprocessing.h"
#include "core/settings.h"

namespace {

constexpr size_t kCellBytes = 50'000'000;
constexpr size_t kOrdinaryRows = 2'000;

constexpr const char* kWords[] = {
    "the",     "app",   "crashes", "when",    "i",       "log",    "in",      "after", "update",
    "sync",    "loses", "my",      "entries", "dark",    "mode",   "reports", "page",  "slow",
    "charged", "twice", "refund",  "please",  "support", "widget", "again"};

// Ordinary rows, then the long cell (words and sentence marks, quoted for its commas), then
// more ordinary rows.
void write_file(const std::filesystem::path& path) {
    std::mt19937 random(11);
    const auto sentence = [&](size_t words) {
        std::string text;
        for (size_t w = 0; w < words; ++w) {
            if (w > 0) text += ' ';
            text += kWords[random() % std::size(kWords)];
        }
        return text;
    };
    std::ofstream out(path, std::ios::binary);
    out << "id,feedback\n";
    for (size_t row = 0; row < kOrdinaryRows / 2; ++row)
        out << row << "," << sentence(6 + random() % 12) << "\n";
    std::string cell;
    cell.reserve(kCellBytes + 200);
    while (cell.size() < kCellBytes)
        cell += sentence(4 + random() % 20) + (random() % 3 == 0 ? ", " : ". ");
    out << "long,\"" << cell << "\"\n";
    cell = std::string();
    for (size_t row = kOrdinaryRows / 2; row < kOrdinaryRows; ++row) {
        out << row << "," << sentence(6 + random() % 12) << "\n";
    }
}

void print_stage(const char* stage, const vextora::bench::Stopwatch& stopwatch,
                 const std::string& note) {
    std::printf("%-26s %7.3f s  peak memory %6.0f MiB  %s\n", stage, stopwatch.seconds(),
                vextora::bench::peak_memory_mib(), note.c_str());
    std::fflush(stdout);
}

}  // namespace

int main() {
    vextora::bench::TempFolder folder;
    const std::filesystem::path file = std::filesystem::path(folder.path()) / "long_cell.csv";
    write_file(file);
    std::printf("%.1f MB file, one cell of %.1f MB among %zu ordinary rows\n",
                static_cast<double>(std::filesystem::file_size(file)) / 1e6, kCellBytes / 1e6,
                kOrdinaryRows);

    const vextora::bench::Stopwatch total;
    vextora::bench::Stopwatch stage;
    const std::vector<std::string> rows = vextora::flatten_rows(vextora::load_file(file.string()));
    print_stage("loading and flattening", stage, std::to_string(rows.size()) + " rows");

    stage = {};
    const vextora::PreprocessResult preprocessed =
        vextora::preprocess_feedbacks(rows, vextora::Settings{});
    print_stage("preprocessing", stage, std::to_string(preprocessed.valid_items.size()) + " items");

    stage = {};
    const vextora::DeduplicationResult merged =
        vextora::deduplicate_feedbacks(preprocessed.valid_items, vextora::Settings{});
    print_stage("near-duplicate merging", stage,
                std::to_string(merged.deduplicated_items.size()) + " distinct items");
    print_stage("all three", total, "");
    return 0;
}
