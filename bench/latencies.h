// Latencies gathered by the load benchmarks and their summary: percentiles by the nearest rank.
// A value type; not shared between threads.
#pragma once

#include <cstddef>
#include <vector>

namespace vextora::bench {

struct LatencySummary {
    size_t count = 0;
    double p50_ms = 0;
    double p95_ms = 0;
    double p99_ms = 0;
    double max_ms = 0;
};

// The summary of the latencies (in milliseconds); all zero for none.
LatencySummary summarize(std::vector<double> ms);

}  // namespace vextora::bench
