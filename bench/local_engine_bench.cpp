// Speed and memory of the local analysis engine on generated feedback: 10,000 and 100,000 rows,
// exact repeats collapsed into distinct texts with their frequency, cleaned and identified as
// the pipeline does before an engine sees them; then 10,000 rows with one 1 MB text among them.
// Prints wall time, processor time and the process's peak resident memory.
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/engines/local_engine.h"
#include "feedback_generator.h"
#include "platform/language_id.h"
#include "core/preprocessing.h"

namespace {

double processor_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Distinct texts of the rows, in order of first appearance, each with its row count; blank
// rows are dropped as the pipeline drops them.
std::vector<vextora::LocalText> distinct_texts(const std::vector<std::string>& rows) {
    std::map<std::string, size_t> position;
    std::vector<vextora::LocalText> texts;
    for (const std::string& row : rows) {
        const auto [found, added] = position.emplace(row, texts.size());
        if (!added) {
            ++texts[found->second].frequency;
            continue;
        }
        std::string cleaned = vextora::clean_text(row);
        if (cleaned.empty()) {
            position.erase(found);
            continue;
        }
        const std::string language = vextora::identify_language(cleaned);
        texts.push_back({row, std::move(cleaned), language, 1});
    }
    return texts;
}

void run(const char* name, const std::vector<vextora::LocalText>& texts, size_t rows) {
    const double memory_before = vextora::bench::peak_memory_mib();
    const double cpu_start = processor_seconds();
    const vextora::bench::Stopwatch watch;
    const auto clusters = vextora::analyze_locally(texts);
    const double wall = watch.seconds();
    const double cpu = processor_seconds() - cpu_start;
    size_t other = 0;
    if (!clusters.empty() && clusters.back().topic == vextora::kOtherFeedbackTopic)
        other = clusters.back().members.size();
    std::printf(
        "%-22s %7zu rows %7zu texts  %3zu clusters (%5zu texts in Other)  wall %6.2f s  cpu %6.2f s"
        "  peak %6.0f MiB (before %5.0f MiB)\n",
        name, rows, texts.size(), clusters.size(), other, wall, cpu,
        vextora::bench::peak_memory_mib(), memory_before);
}

}  // namespace

int main(int argc, char** argv) {
    vextora::prepare_language_identifier();
    const bool show = argc > 1 && std::string(argv[1]) == "--show";
    for (const size_t rows : {size_t{10'000}, size_t{100'000}}) {
        const auto texts = distinct_texts(vextora::bench::generate_feedback_rows(rows, 42));
        run("generated feedback", texts, rows);
        if (show && rows == 10'000) {
            for (const auto& cluster : vextora::analyze_locally(texts)) {
                std::printf("  %-38s %-10s c%-2d u%-2d i%-2d users %6lld conf %.2f texts %zu\n",
                            cluster.topic.c_str(), cluster.issue_type.c_str(), cluster.criticality,
                            cluster.urgency, cluster.impact,
                            static_cast<long long>(cluster.users_affected_estimate),
                            cluster.confidence, cluster.members.size());
            }
        }
    }
    auto texts = distinct_texts(vextora::bench::generate_feedback_rows(10'000, 7));
    std::string long_text;
    while (long_text.size() < (1u << 20))
        long_text += "The export to PDF stops halfway and the app crashes again. ";
    texts.push_back({long_text, vextora::clean_text(long_text), "en", 1});
    run("with one 1 MB text", texts, 10'001);
    return 0;
}
