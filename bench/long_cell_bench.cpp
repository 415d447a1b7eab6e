// One very long cell: a CSV export whose one record holds 50 MB of text among ordinary rows,
// through loading, preprocessing and near-duplicate merging, with the time and the peak memory
// after each stage. Memory should follow the number of texts, not the longest of them.
//   bench_long_cell          the three stages
//   bench_long_cell run      the whole analysis on the local engine instead, as `vextora
//                            analyze` runs it (a process of its own, so its peak is its own)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/analysis.h"
#include "core/console.h"
#include "platform/language_id.h"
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

int main(int argc, char** argv) {
    vextora::bench::TempFolder folder;
    const std::filesystem::path file = std::filesystem::path(folder.path()) / "long_cell.csv";
    write_file(file);
    if (argc > 1 && std::string(argv[1]) == "run") {
        vextora::prepare_language_identifier();
        vextora::bench::use_as_app_root(folder);
        vextora::move_console_to_standard_error();
        vextora::RunOptions options;
        options.engine = "local";
        const vextora::bench::Stopwatch stopwatch;
        const bool ok = vextora::run_analysis(file.string(), "long-cell", nullptr, {}, options);
        print_stage(ok ? "whole analysis (local)" : "whole analysis FAILED", stopwatch, "");
        return ok ? 0 : 1;
    }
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
