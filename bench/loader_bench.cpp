// Feedback file loading: how fast a large CSV and JSON export is read and flattened.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench_support.h"
#include "core/data_loader.h"
#include "platform/json_text.h"

namespace {

// The bytes \xC3\xBC in the last entry are ü in UTF-8. The r after them is no hex digit and so
// ends the escape; a letter from a to f there would be read as part of it. Both generators pick by
// remainder of the array's size, so adding an entry changes the content of both files.
constexpr const char* kSnippets[] = {
    "The app crashes when I log in after the update",
    "Sync between my phone and the web loses entries, very annoying",
    "Dark mode text is unreadable on the reports page",
    "I was charged twice for my subscription, please refund",
    "Reports take forever to load",
    "Notifications arrive late or twice",
    "Please add a widget for the home screen",
    "Die App st\xC3\xBCrzt beim Anmelden ab",
};

// About `target_bytes` of CSV in the shape of a real export: an id, a date, a channel, a
// rating and the feedback text, a tenth of them quoted with commas, quotes or line breaks.
std::string make_csv(size_t target_bytes) {
    // The standard fixes the sequence of mt19937 but not that of its distributions, so a fixed
    // seed with a plain remainder gives the same rows on each run.
    std::mt19937 random(42);
    std::string csv = "review_id,date,channel,rating,feedback\n";
    // The size is tested before a row is added, so the text ends on a whole row, at the target or
    // slightly past it.
    for (size_t row = 0; csv.size() < target_bytes; ++row) {
        const std::string text = kSnippets[random() % std::size(kSnippets)];
        csv += "R-" + std::to_string(row) + ",2026-11-0" + std::to_string(1 + row % 9) + ",App Store," +
               std::to_string(1 + row % 5) + ",";
        switch (random() % 10) {
            // Within the quotes a doubled quote stands for one and the line break is data, so this
            // single record covers two physical lines.
            case 0: csv += "\"" + text + ", and \"\"more\"\"\nsecond line\"\n"; break;
            default: csv += text + "\n"; break;
        }
    }
    return csv;
}

std::string make_json(size_t target_bytes) {
    std::mt19937 random(7);
    std::string json = "[";
    for (size_t row = 0; json.size() < target_bytes; ++row) {
        vextora::Json object{{"ticket_id", "T-" + std::to_string(row)},
                             {"body", kSnippets[random() % std::size(kSnippets)]},
                             {"priority", static_cast<int>(row % 4)},
                             {"tags", vextora::Json::array({"login", "mobile"})}};
        if (row > 0) json += ", ";
        json += vextora::to_json_text(object);
    }
    return json + "]";
}

void measure(const char* label, const std::string& content, const std::filesystem::path& file) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded. The stopwatch starts afterwards, so writing is not timed.
    std::ofstream(file, std::ios::binary) << content;
    vextora::bench::Stopwatch stopwatch;
    const vextora::Table table = vextora::load_file(file.string());
    const auto texts = vextora::flatten_rows(table);
    const double seconds = stopwatch.seconds();
    const double megabytes = static_cast<double>(content.size()) / 1e6;
    std::printf("%-5s %7.1f MB  %9zu rows  %6.3f s  %7.1f MB/s  peak memory %.0f MiB\n", label, megabytes,
                texts.size(), seconds, megabytes / seconds, vextora::bench::peak_memory_mib());
}

}  // namespace

int main() {
    vextora::bench::TempFolder folder;
    const std::filesystem::path base(folder.path());
    measure("CSV", make_csv(100'000'000), base / "feedback.csv");
    measure("JSON", make_json(100'000'000), base / "feedback.json");
    return 0;
}
