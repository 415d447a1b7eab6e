// Column role detection: its cost on a large export is bounded by the sampled rows, so a
// million-row file costs as much as a five-thousand-row one.
#include <cstdio>
#include <string>

#include "bench_support.h"
#include "core/column_roles.h"
#include "core/data_loader.h"

namespace {

constexpr const char* kSnippets[] = {
    "The app crashes when I log in after the update",
    "Sync between my phone and the web loses entries, very annoying",
    "Dark mode text is unreadable on the reports page",
    "I was charged twice for my subscription, please refund",
    "Die App st\xC3\xBCrzt beim Anmelden ab",
};
constexpr const char* kChannels[] = {"App Store", "Google Play", "Survey", "Email"};

std::string make_csv(size_t rows) {
    std::string csv = "review_id,date,channel,rating,userName,feedback\n";
    for (size_t row = 0; row < rows; ++row) {
        csv += "R-" + std::to_string(100000 + row) + ",2026-10-" + std::to_string(10 + row % 20) +
               "," + kChannels[row % 4] + "," + std::to_string(1 + row % 5) + ",User " +
               std::to_string(row % 997) + "," + kSnippets[row % 5] + " (" + std::to_string(row) +
               ")\n";
    }
    return csv;
}

}  // namespace

int main() {
    for (const size_t rows : {5'000ul, 1'000'000ul}) {
        const vextora::Table table = vextora::read_csv(make_csv(rows), "bench.csv");
        vextora::bench::Stopwatch stopwatch;
        const auto profiles = vextora::detect_column_roles(table);
        const double seconds = stopwatch.seconds();
        std::string roles;
        for (const auto& profile : profiles) {
            roles += " " + profile.name + "=" + std::string(vextora::role_name(profile.role));
        }
        std::printf("%8zu rows: %.1f ms;%s\n", rows, seconds * 1e3, roles.c_str());
    }
    return 0;
}
