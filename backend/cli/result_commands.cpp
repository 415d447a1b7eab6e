/*
 * Answers the commands that read analyses already stored, as text, indented JSON or an exported
 * file. The commands about one analysis first settle which one is meant, the requested id or the
 * latest, and load its clusters; when there is none, the reason is printed and the status is 1.
 * Summary, top issues and report then share one wrapper that turns an exception while showing into
 * status 1, while the texts export queries again with the settled id. The list of analyses takes
 * no id and matches each analysis with its product by file id.
 */
#include "cli/result_commands.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/csv_exports.h"
#include "app/dashboard_query.h"
#include "core/console.h"
#include "core/engines/engine_choice.h"
#include "core/reports.h"
#include "core/storage/database.h"
#include "platform/json_text.h"

namespace vextora {
namespace {

constexpr const char* kNoResults = "No analysis results yet. Run 'vextora analyze FILE' first.";

// The file id and stored clusters of the chosen analysis, issues and suggestions in the order
// they were stored; nullopt, after printing why, when there is none.
std::optional<std::pair<std::string, IssueClusters>> chosen_analysis(
    const std::string& requested_file_id) {
    // An empty id means the latest analysis, which may itself be missing; a given id is not
    // checked until its clusters are loaded.
    const std::optional<std::string> file_id = requested_file_id.empty()
                                                   ? latest_analysis_file_id()
                                                   : std::optional<std::string>(requested_file_id);
    if (!file_id) {
        print_line(kNoResults);
        return std::nullopt;
    }
    // No separate lookup tells whether the id exists: an empty load is taken as nothing stored
    // under it.
    IssueClusters clusters = load_all_clusters(*file_id);
    if (clusters.empty()) {
        // A mistyped id is not the same as nothing analysed yet.
        print_line(requested_file_id.empty()
                       ? std::string(kNoResults)
                       : "No analysis stored under file id " + requested_file_id + ".");
        return std::nullopt;
    }
    return std::pair{*file_id, std::move(clusters)};
}

// Drops the id and moves the clusters out of the local pair, for callers that need nothing else.
std::optional<IssueClusters> stored_results(const std::string& requested_file_id) {
    std::optional<std::pair<std::string, IssueClusters>> chosen =
        chosen_analysis(requested_file_id);
    if (!chosen) return std::nullopt;
    return std::move(chosen->second);
}

// Runs `show` on the chosen analysis's clusters; a record that cannot be shown ends in status 1.
template <typename Show>
int with_stored_results(const std::string& file_id, Show show) {
    // Loading stays outside the try: an exception from it passes to the caller, and only those
    // thrown by show are reported here.
    const std::optional<IssueClusters> clusters = stored_results(file_id);
    if (!clusters) return 1;
    try {
        show(*clusters);
    } catch (const std::exception& e) {
        print_error_line(std::string("Error: ") + e.what());
        return 1;
    }
    return 0;
}

// The upload's name wins whenever it is present, even if empty; the recorded file name comes next,
// and the bracketed text stands in when that is empty.
std::string name_of(const StoredAnalysis& analysis) {
    if (analysis.uploaded_name) return *analysis.uploaded_name;
    return analysis.run.metrics.file_name.empty() ? "(name not recorded)"
                                                  : analysis.run.metrics.file_name;
}

// A question mark where the run recorded no funnel, so an unknown count is not mistaken for 0; the
// JSON list gives null in that case.
std::string texts_of(const StoredAnalysis& analysis) {
    const auto& funnel = analysis.run.metrics.funnel;
    return funnel ? std::to_string(funnel->texts_analysed) : "?";
}

}  // namespace

int summary_command(const ResultRequest& request) {
    return with_stored_results(request.file_id, [&](const IssueClusters& clusters) {
        if (request.format == OutputFormat::json) {
            print_line(to_json_text_indented(summary_json(clusters), 2, "\n"));
        } else {
            print_summary(clusters);
        }
    });
}

int top_issues_command(const ResultRequest& request) {
    return with_stored_results(request.file_id, [&](const IssueClusters& clusters) {
        if (request.format == OutputFormat::json) {
            print_line(to_json_text_indented(top_issues_json(clusters, request.limit), 2, "\n"));
        } else {
            print_top_issues(clusters, request.limit);
        }
    });
}

int export_report_command(const ResultRequest& request, const std::string& output) {
    return with_stored_results(
        request.file_id, [&](const IssueClusters& clusters) { export_report(clusters, output); });
}

int export_texts_command(const ResultRequest& request, const std::string& output) {
    const std::optional<std::pair<std::string, IssueClusters>> chosen =
        chosen_analysis(request.file_id);
    if (!chosen) return 1;
    try {
        DashboardFilter whole_analysis;
        // Uses the settled id, since request.file_id is empty when the latest analysis was meant.
        // The other filter fields keep their defaults.
        whole_analysis.file_id = chosen->first;
        std::vector<bool> reopened;
        // export_records is handed reopened to fill, so it has to run before the CSV is written
        // from both.
        const IssueClusters records = DashboardQuery(whole_analysis).export_records(&reopened);
        write_texts_csv(records, reopened, output, load_row_facts(chosen->first));
    } catch (const std::exception& e) {
        print_error_line(std::string("Error: ") + e.what());
        return 1;
    }
    print_line("Texts exported successfully to " + output);
    return 0;
}

int files_command(OutputFormat format) {
    std::vector<StoredAnalysis> analyses;
    try {
        analyses = stored_analyses();
    } catch (const std::exception& e) {
        print_error_line(std::string("Error: ") + e.what());
        return 1;
    }
    const std::unordered_map<std::string, ProductRef> products = products_by_file();
    // nullopt for an analysis whose file has no product: null in the JSON, and no product part in
    // the text line.
    const auto product_of_analysis =
        [&](const StoredAnalysis& analysis) -> std::optional<std::string> {
        const auto found = products.find(analysis.run.metrics.file_id);
        return found != products.end() ? std::optional<std::string>(found->second.name)
                                       : std::nullopt;
    };
    // With no analyses the JSON branch still prints an empty array, so a program reading it gets
    // valid JSON; the text branch prints the hint instead. Both return 0, unlike the commands
    // above, which give 1 when nothing is stored.
    if (format == OutputFormat::json) {
        Json list = Json::array();
        for (const StoredAnalysis& analysis : analyses) {
            const auto& funnel = analysis.run.metrics.funnel;
            list.push_back(Json{
                {"file_id", analysis.run.metrics.file_id},
                {"filename", name_of(analysis)},
                {"analysed_at", analysis.run.finished_at},
                {"engine", engine_name(engine_of_stored_name(analysis.run.metrics.engine))},
                {"uploaded", analysis.uploaded_name.has_value()},
                {"texts_analysed", funnel ? Json(funnel->texts_analysed) : Json(nullptr)},
                {"issues", analysis.issues},
                {"suggestions", analysis.suggestions},
                {"product", product_of_analysis(analysis) ? Json(*product_of_analysis(analysis))
                                                          : Json(nullptr)}});
        }
        print_line(to_json_text_indented(list, 2, "\n"));
        return 0;
    }
    if (analyses.empty()) {
        print_line(kNoResults);
        return 0;
    }
    for (const StoredAnalysis& analysis : analyses) {
        print_line(
            analysis.run.metrics.file_id + "  " + name_of(analysis) + "  " +
            analysis.run.finished_at + " UTC  " +
            std::string(engine_name(engine_of_stored_name(analysis.run.metrics.engine))) + "  " +
            texts_of(analysis) + " texts  " + std::to_string(analysis.issues) + " issues" +
            (product_of_analysis(analysis) ? "  product: " + *product_of_analysis(analysis) : ""));
    }
    return 0;
}

}  // namespace vextora
