// The dashboard's refresh for a large file, through the bridge as the page calls it: an export
// of 100,000 dated, rated rows in 2,000 issues, compared with the export uploaded before it (as
// large, most issues the same), each answer written out as the JSON text the page receives.
// The first refresh after an analysis parses the stored records; the ones after it (a filter,
// a status marked, the period changed) find them parsed.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/api.h"
#include "bench_support.h"
#include "core/storage/database.h"
#include "stored_exports.h"

namespace {

using vextora::Json;
using vextora::bench::kExportIssues;
using vextora::bench::kExportRows;
using vextora::bench::Stopwatch;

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
    vextora::bench::store_export("export-january.csv", vextora::bench::make_export(1, kExportIssues));
    const std::string file_id = vextora::bench::store_export(
        "export-february.csv", vextora::bench::make_export(2, kExportIssues * 9 / 10));
    std::printf("stored two exports of %zu rows and %zu issues each in %.1f s\n", kExportRows,
                kExportIssues, build_watch.seconds());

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
