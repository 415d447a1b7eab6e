// Preprocessing, near-duplicate merging and semantic batching on generated feedback: rows per
// second for each stage at 10k, 100k and 1M rows, near-duplicate merging of 50,000 and
// 1,000,000 items, TF-IDF over 1,000,000 texts, the language identifier with and without the
// raised top pad, and the peak memory.
//   bench_pipeline          everything (a few minutes)
//   bench_pipeline quick    up to 100k rows and 50,000 items
//   bench_pipeline million  only the 1,000,000 items
// Each figure comes with the processor time it took (both threads together), which shows how
// much of the two cores the stage had.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/batching.h"
#include "bench_support.h"
#include "core/settings.h"
#include "core/deduplication.h"
#include "feedback_generator.h"
#include "platform/language_id.h"
#include "platform/tfidf.h"
#include "core/preprocessing.h"

namespace {

using vextora::bench::Stopwatch;

// Processor time of the whole process so far, every thread included.
double processor_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// A stopwatch that also notes the processor time.
class Timing {
public:
    double seconds() const { return wall_.seconds(); }
    double processor_seconds_since() const { return processor_seconds() - processor_start_; }

private:
    Stopwatch wall_;
    double processor_start_ = processor_seconds();
};

constexpr std::uint64_t kSeed = 20261215;

void print_figure(const char* what, size_t count, const char* unit, const Timing& timing,
                  const std::string& note = "") {
    const double seconds = timing.seconds();
    std::printf("%-34s %9zu %-6s %8.3f s (cpu %7.3f s) %10.0f %s/s  peak %5.0f MiB  %s\n", what,
                count, unit, seconds, timing.processor_seconds_since(),
                static_cast<double>(count) / seconds, unit, vextora::bench::peak_memory_mib(),
                note.c_str());
    std::fflush(stdout);
}

std::string percent(size_t part, size_t whole) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f%% distinct",
                  100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

// Texts the identifier has not seen, timed one by one.
double identification_seconds(const std::vector<std::string>& texts) {
    Stopwatch stopwatch;
    size_t english = 0;
    for (const std::string& text : texts) english += vextora::identify_language(text) == "en";
    const double seconds = stopwatch.seconds();
    if (english == 0) std::printf("(no English text identified)\n");
    return seconds;
}

void measure_language_identifier() {
    std::vector<std::string> texts = vextora::bench::generate_feedback_rows(3000, kSeed + 1);
    for (std::string& text : texts) text = vextora::clean_text(text);
    // Before the top pad is raised, as glibc starts.
    const double plain = identification_seconds(texts);
    vextora::prepare_language_identifier();
    for (std::string& text : texts) text += " .";  // new texts, so that nothing is warm
    const double padded = identification_seconds(texts);
    std::printf(
        "%-34s %9zu texts %6.1f us/text without the top pad, %.1f us/text with it (%.0fx)\n",
        "language identifier", texts.size(), plain * 1e6 / static_cast<double>(texts.size()),
        padded * 1e6 / static_cast<double>(texts.size()), plain / padded);
}

std::vector<vextora::FeedbackItem> first_items(size_t wanted, size_t rows_to_generate) {
    const std::vector<std::string> rows =
        vextora::bench::generate_feedback_rows(rows_to_generate, kSeed + 2);
    vextora::PreprocessResult result = vextora::preprocess_feedbacks(rows, vextora::Settings{});
    if (result.valid_items.size() > wanted) result.valid_items.resize(wanted);
    return std::move(result.valid_items);
}

void measure_merging(const std::vector<vextora::FeedbackItem>& items) {
    Timing stopwatch;
    const vextora::DeduplicationResult merged = vextora::deduplicate_feedbacks(items, vextora::Settings{});
    print_figure("near-duplicate merging", items.size(), "items", stopwatch,
                 percent(merged.deduplicated_items.size(), items.size()));
}

void measure_tfidf(const std::vector<vextora::FeedbackItem>& items) {
    std::vector<std::string_view> texts;
    for (const vextora::FeedbackItem& item : items) texts.emplace_back(item.cleaned_text);
    Timing stopwatch;
    const vextora::Tfidf tfidf(texts);
    size_t labelled = 0;
    for (size_t i = 0; i < texts.size(); ++i) labelled += tfidf.dominant_term(i).has_value();
    print_figure("TF-IDF fit and dominant terms", texts.size(), "texts", stopwatch,
                 std::to_string(labelled) + " with a term");
}

void measure_pipeline(size_t rows_count) {
    const std::vector<std::string> rows = vextora::bench::generate_feedback_rows(rows_count, kSeed);
    const std::string size = std::to_string(rows_count / 1000) + "k rows: ";

    Timing preprocessing;
    const vextora::PreprocessResult preprocessed = vextora::preprocess_feedbacks(rows, vextora::Settings{});
    print_figure((size + "preprocessing").c_str(), rows.size(), "rows", preprocessing,
                 std::to_string(preprocessed.valid_items.size()) + " items");

    Timing merging;
    const vextora::DeduplicationResult merged =
        vextora::deduplicate_feedbacks(preprocessed.valid_items, vextora::Settings{});
    print_figure((size + "near-duplicate merging").c_str(), rows.size(), "rows", merging,
                 std::to_string(preprocessed.valid_items.size()) + " items, " +
                     percent(merged.deduplicated_items.size(), preprocessed.valid_items.size()));

    Timing batching;
    const std::vector<vextora::Batch> batches =
        vextora::create_semantic_batches(merged.deduplicated_items, 50);
    print_figure((size + "semantic batching").c_str(), rows.size(), "rows", batching,
                 std::to_string(merged.deduplicated_items.size()) + " distinct items, " +
                     std::to_string(batches.size()) + " batches");
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "quick") == 0;
    const bool million_only = argc > 1 && std::strcmp(argv[1], "million") == 0;
    // Figures at the default settings, whatever the environment says.
    if (!million_only) {
        measure_language_identifier();
        for (const size_t rows : {size_t{10'000}, size_t{100'000}, size_t{1'000'000}}) {
            if (quick && rows > 100'000) break;
            measure_pipeline(rows);
        }
        measure_merging(first_items(50'000, 65'000));
    }
    if (!quick) {
        const std::vector<vextora::FeedbackItem> million = first_items(1'000'000, 1'300'000);
        measure_merging(million);
        measure_tfidf(million);
    }
    return 0;
}
