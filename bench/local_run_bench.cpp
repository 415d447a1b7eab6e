// A whole analysis on the built-in local engine, end to end as `vextora analyze` runs it (load,
// preprocessing, near-duplicate merging, the engine, merging, scoring, storing), on 10,000 and
// 100,000 generated rows: wall time, processor time and peak memory.
//   bench_local_run            both sizes
//   bench_local_run 100000     one size
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/analysis.h"
#include "core/console.h"
#include "feedback_generator.h"
#include "platform/language_id.h"

namespace {

double processor_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace

int main(int argc, char** argv) {
    vextora::prepare_language_identifier();
    vextora::bench::TempFolder folder;
    vextora::bench::use_as_app_root(folder);
    vextora::move_console_to_standard_error();  // the run's own lines are not the benchmark's output

    std::vector<size_t> sizes = {10'000, 100'000};
    if (argc > 1) sizes = {static_cast<size_t>(std::strtoull(argv[1], nullptr, 10))};
    vextora::RunOptions options;
    options.engine = "local";
    for (const size_t rows : sizes) {
        const std::filesystem::path file = std::filesystem::path(folder.path()) / ("feedback-" + std::to_string(rows) + ".csv");
        vextora::bench::write_feedback_csv(file, rows, 7);
        const double processor_start = processor_seconds();
        vextora::bench::Stopwatch stopwatch;
        const bool ok = vextora::run_analysis(file.string(), "bench-" + std::to_string(rows), nullptr, {}, options);
        std::printf("local engine, end to end  %7zu rows  %s  wall %6.2f s  cpu %6.2f s  peak %5.0f MiB\n", rows,
                    ok ? "ok" : "FAILED", stopwatch.seconds(), processor_seconds() - processor_start,
                    vextora::bench::peak_memory_mib());
    }
    return 0;
}
