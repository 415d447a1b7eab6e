/*
 * Builds a large synthetic analysis from a seed and writes it through the real storage.
 * make_export draws the facts of each row first, then shuffles the row numbers and cuts them into
 * issues, with one random generator running through all three steps. Adding, removing or moving a
 * draw therefore changes everything drawn after it. store_export takes such an export, registers a
 * file, places it in the product and saves the analysis under the id it was given.
 */
#include "stored_exports.h"

#include <algorithm>
#include <random>
#include <stdexcept>

#include "core/storage/database.h"
#include "feedback_generator.h"
#include "platform/json_text.h"

namespace vextora::bench {
namespace {

constexpr std::int64_t kFirstDay = 20'500;  // 2026-02-15
constexpr std::int64_t kDays = 90;

const char* const kSources[] = {"App Store", "Google Play", "Support ticket", "Survey"};
constexpr std::string_view kProduct = "Budgeting app";

}  // namespace

GeneratedExport make_export(std::uint64_t seed, size_t first_new_topic) {
    std::mt19937_64 random(seed);
    const std::vector<std::string> texts = generate_feedback_rows(kExportRows, seed);
    GeneratedExport data;
    data.facts.resize(kExportRows);
    for (size_t row = 0; row < kExportRows; ++row) {
        RowFacts& fact = data.facts[row];
        const std::int64_t day = kFirstDay + static_cast<std::int64_t>(random() % kDays);
        // A whole day plus a second within that day, so a date falls between the start of day
        // 20,500 and the last second of day 20,589.
        fact.date_seconds = day * 86'400 + static_cast<std::int64_t>(random() % 86'400);
        fact.date = "2026-03-01";  // the text is shown, never parsed
        fact.rating = static_cast<double>(1 + random() % 5);
        fact.source = kSources[random() % 4];
        fact.row_id = "R-" + std::to_string(seed) + "-" + std::to_string(row);
    }
    // Issues take consecutive slices of this shuffled list, so each row belongs to exactly one
    // issue and an issue's rows lie scattered over the file.
    std::vector<size_t> order(kExportRows);
    for (size_t i = 0; i < kExportRows; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    size_t next = 0;
    for (size_t c = 0; c < kExportIssues && next < kExportRows; ++c) {
        // An issue takes 10 to 90 rows, capped at what is left. The last one takes the whole
        // remainder, so no row stays without an issue; if the rows run out sooner, the loop ends
        // with fewer issues.
        const size_t size = c + 1 == kExportIssues
                                ? kExportRows - next
                                : std::min(kExportRows - next, 10 + random() % 81);
        std::vector<std::int64_t> indices;
        std::vector<std::string> members;
        for (size_t k = 0; k < size; ++k) {
            indices.push_back(static_cast<std::int64_t>(order[next]));
            members.push_back(texts[order[next]]);
            ++next;
        }
        // With first_new_topic at 1,800, issue 1,799 keeps topic 1799 and issue 1,800 becomes
        // topic 11800.
        const size_t topic = c < first_new_topic ? c : c + 10'000;
        const bool suggestion = c % 10 == 9;
        // Values in a braced list are evaluated from left to right, so the order of these fields
        // is also the order of the draws.
        Json record{
            {"topic", "Topic " + std::to_string(topic) + " of the budgeting app"},
            {"issue_type", suggestion ? "Feature Suggestion" : "Complaint"},
            {"criticality", 1 + random() % 10},
            {"urgency", 1 + random() % 10},
            {"impact", 1 + random() % 10},
            {"users_affected_estimate", random() % 500},
            {"confidence", 0.5 + static_cast<double>(random() % 50) / 100.0},
            {"reasoning",
             "Many users describe this failure after the latest update; it blocks their daily "
             "work, support tickets grow every week and the reviews mention it by name."},
            {"recommended_action",
             "Reproduce the failure on the versions named, fix it and tell the users "
             "who reported it."},
            {"feedback_indices", indices},
            {"frequency", static_cast<std::int64_t>(size)},
            {"original_texts", members},
            {"priority_score", random() % 101},
            {"category", random() % 4 == 0 ? "Immediate Action Required" : "Quick Wins"}};
        data.clusters.push_back(issue_cluster_from_json(record));
    }
    return data;
}

std::string store_export(const std::string& name, GeneratedExport data) {
    const std::optional<std::string> file_id = add_file(name, "/nowhere/" + name);
    if (!file_id) throw std::runtime_error("the file " + name + " could not be registered");
    RunMetrics metrics;
    metrics.file_id = *file_id;
    metrics.engine = "gemini";
    // Both exports in one product, the later placed after the earlier: the dashboard compares
    // them.
    place_in_product(*file_id, name, std::nullopt, kProduct);
    if (!save_analysis_results(*file_id, data.clusters, metrics, data.facts,
                               Registration::required))
        throw std::runtime_error("the analysis of " + name + " could not be stored");
    return *file_id;
}

}  // namespace vextora::bench
