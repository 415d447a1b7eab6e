#include "latencies.h"

#include <algorithm>
#include <cmath>

namespace vextora::bench {
namespace {

// The nearest-rank percentile of sorted values: the smallest value at or above that share.
double percentile(const std::vector<double>& sorted, double share) {
    const auto rank = static_cast<size_t>(std::ceil(share * static_cast<double>(sorted.size())));
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

LatencySummary summarize(std::vector<double> ms) {
    LatencySummary summary;
    if (ms.empty()) return summary;
    std::sort(ms.begin(), ms.end());
    summary.count = ms.size();
    summary.p50_ms = percentile(ms, 0.50);
    summary.p95_ms = percentile(ms, 0.95);
    summary.p99_ms = percentile(ms, 0.99);
    summary.max_ms = ms.back();
    return summary;
}

}  // namespace vextora::bench
