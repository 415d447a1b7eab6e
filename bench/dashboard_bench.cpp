// The dashboard's refresh for a large file, through the bridge as the page calls it: an export
// of 100,000 dated, rated rows in 2,000 issues, compared with the export uploaded before it (as
// large, most issues the same), each answer written out as the JSON text the page receives.
// The first refresh after an analysis parses the stored records; the ones after it (a filter,
// a status marked, the period changed) find them parsed.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/api.h"
#include "bench_support.h"
#include "core/storage/database.h"
#include "feedback_generator.h"

namespace {

using vextora::IssueCluster;
using vextora::IssueClusters;
using vextora::Json;
using vextora::RowFacts;
using vextora::bench::Stopwatch;

constexpr size_t kRows = 100'000;
constexpr size_t kIssues = 2'000;
constexpr std::int64_t kFirstDay = 20'500;  // 2026-02-15
constexpr std::int64_t kDays = 90;

const char* const kSources[] = {"App Store", "Google Play", "Support ticket", "Survey"};

// An analysis as a run stores it: issues of 10 to 90 rows (50 on average), topics that the
// next export mostly shares, a reasoning and an action of a few sentences.
struct Export {
    IssueClusters clusters;
    std::vector<RowFacts> facts;
};

Export make_export(std::uint64_t seed, size_t first_new_topic) {
    std::mt19937_64 random(seed);
    const std::vector<std::string> texts = vextora::bench::generate_feedback_rows(kRows, seed);
    Export data;
    data.facts.resize(kRows);
    for (size_t row = 0; row < kRows; ++row) {
        RowFacts& fact = data.facts[row];
        const std::int64_t day = kFirstDay + static_cast<std::int64_t>(random() % kDays);
        fact.date_seconds = day * 86'400 + static_cast<std::int64_t>(random() % 86'400);
        fact.date = "2026-03-01";  // the text is shown, never parsed
        fact.rating = static_cast<double>(1 + random() % 5);
        fact.source = kSources[random() % 4];
        fact.row_id = "R-" + std::to_string(seed) + "-" + std::to_string(row);
    }
    std::vector<size_t> order(kRows);
    for (size_t i = 0; i < kRows; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    size_t next = 0;
    for (size_t c = 0; c < kIssues && next < kRows; ++c) {
        const size_t size =
            c + 1 == kIssues ? kRows - next : std::min(kRows - next, 10 + random() % 81);
        std::vector<std::int64_t> indices;
        std::vector<std::string> members;
        for (size_t k = 0; k < size; ++k) {
            indices.push_back(static_cast<std::int64_t>(order[next]));
            members.push_back(texts[order[next]]);
            ++next;
        }
        const size_t topic = c < first_new_topic ? c : c + 10'000;
        const bool suggestion = c % 10 == 9;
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
        data.clusters.push_back(vextora::issue_cluster_from_json(record));
    }
    return data;
}

std::string store(const std::string& name, Export data) {
    const std::string file_id = *vextora::add_file(name, "/nowhere/" + name);
    vextora::RunMetrics metrics;
    metrics.file_id = file_id;
    metrics.engine = "gemini";
    vextora::save_analysis_results(file_id, data.clusters, metrics, data.facts,
                                   vextora::Registration::required);
    return file_id;
}

struct Figures {
    std::vector<double> ms;
    size_t bytes = 0;
};

// Calls each operation with its arguments and writes each answer out as the page receives it.
template <class Calls>
double timed(vextora::Api& api, const Calls& calls, size_t& bytes) {
    Stopwatch watch;
    bytes = 0;
    for (const auto& [operation, arguments] : calls)
        bytes += vextora::to_json_text(api.call(operation, arguments)).size();
    return watch.seconds() * 1000.0;
}

void report(const char* name, std::vector<double> ms, size_t bytes) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s median %7.1f ms  min %7.1f  max %7.1f  (%zu runs, %.1f MB answered)\n", name,
                ms[ms.size() / 2], ms.front(), ms.back(), ms.size(),
                static_cast<double>(bytes) / 1e6);
}

}  // namespace

int main() {
    vextora::bench::TempFolder folder;
    vextora::bench::use_as_app_root(folder);
    vextora::update_default_user("admin", "bench password");

    Stopwatch build_watch;
    store("export-january.csv", make_export(1, kIssues));
    const std::string file_id = store("export-february.csv", make_export(2, kIssues * 9 / 10));
    std::printf("stored two exports of %zu rows and %zu issues each in %.1f s\n", kRows, kIssues,
                build_watch.seconds());

    vextora::Api api;
    api.login("admin", "bench password");
    const Json filter{{"file_id", file_id}};
    using Calls = std::vector<std::pair<std::string, Json>>;
    const Calls refresh = {{"get_dashboard_view", Json::array({filter})},
                           {"get_recent_exports", Json::array()}};
    size_t bytes = 0;

    std::vector<double> cold{timed(api, refresh, bytes)};
    report("first refresh (both analyses parsed)", cold, bytes);

    constexpr int kRuns = 15;
    std::vector<double> warm;
    for (int i = 0; i < kRuns; ++i) warm.push_back(timed(api, refresh, bytes));
    report("refresh (get_dashboard_view + exports)", warm, bytes);

    const Json narrowed{{"file_id", file_id},
                        {"rating_max", 2},
                        {"source", "App Store"},
                        {"search", "crash"},
                        {"date_from", "2026-03-01"}};
    std::vector<double> filtered;
    for (int i = 0; i < kRuns; ++i)
        filtered.push_back(
            timed(api, Calls{{"get_dashboard_view", Json::array({narrowed})}}, bytes));
    report("refresh under four row filters", filtered, bytes);

    const std::string issue_id = api.get_dashboard_view(filter)["issue_cards"][0]["id"];
    std::vector<double> marked;
    for (int i = 0; i < kRuns; ++i) {
        api.mark_issue_status(issue_id, i % 2 == 0 ? "resolved" : "pending");
        marked.push_back(timed(api, refresh, bytes));
    }
    report("refresh after a status is marked", marked, bytes);

    std::vector<double> trends;
    for (int i = 0; i < kRuns; ++i) {
        trends.push_back(timed(api,
                               Calls{{"get_issue_trends",
                                      Json::array({file_id, i % 2 == 0 ? "week" : "day", filter})}},
                               bytes));
    }
    report("get_issue_trends alone (period changed)", trends, bytes);

    std::vector<double> texts;
    for (int i = 0; i < kRuns; ++i)
        texts.push_back(
            timed(api, Calls{{"get_issue_texts", Json::array({issue_id, filter})}}, bytes));
    report("get_issue_texts of the top issue", texts, bytes);

    std::vector<double> everything;
    for (int i = 0; i < 3; ++i)
        everything.push_back(timed(api, Calls{{"get_dashboard", Json::array({filter})}}, bytes));
    report("get_dashboard (every record with its texts)", everything, bytes);
    std::printf("peak memory %.0f MiB\n", vextora::bench::peak_memory_mib());
    return 0;
}
