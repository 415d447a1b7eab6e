// The last stage of a run: the clusters merged, scored and stored with the run's figures, and the
// results printed.
#include <cmath>

#include "core/analysis_run.h"
#include "core/clustering.h"
#include "core/console.h"
#include "core/funnel.h"
#include "core/guard.h"
#include "core/language_notice.h"
#include "core/reports.h"
#include "core/scoring.h"
#include "platform/diagnostics.h"
#include "platform/time_stamp.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

// Calls body and hands back what it returns, if anything. Any other failure leaves as
// StageFailure: line text "Error saving clusters" and description "disk full" give "Error saving
// clusters: disk full", followed by the stage and the bare description.
template <class Body>
auto run_stage(const char* line_text, const char* stage, Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (const AnalysisStopped&) {
        // A stop or a cancellation is no failure of the stage, so both keep their type. These
        // handlers must stay before the catch-all, which would turn them into StageFailure.
        throw;
    } catch (const AnalysisCancelled&) {
        throw;
    } catch (...) {
        const std::string description = current_exception_description();
        throw StageFailure{std::string(line_text) + ": " + description, stage, description};
    }
}

// Four characters to a token: an estimate, not a count. Before: every row of the file; after:
// the distinct texts that went to the engine (none when the cache answered everything).
RunMetrics estimate_tokens(const std::string& file_id, const std::vector<std::string>& texts, double tokens_after) {
    // The percentage comes from the uncut sums: 1000 characters make 250 tokens before, and with
    // 100 after, the reduction is (250 - 100) / 250 * 100 = 60. The stored counts are cut to whole
    // numbers separately.
    double tokens_before = 0.0;
    for (const auto& text : texts) tokens_before += static_cast<double>(unicode::length(text)) / 4.0;
    // Texts without a single character leave nothing to divide by and keep 100 percent. The lower
    // bound of 0 prevents a negative saving when the tokens after exceed those before.
    double reduction = 100.0;
    if (tokens_before > 0) reduction = std::max(0.0, (tokens_before - tokens_after) / tokens_before * 100.0);
    RunMetrics metrics;
    metrics.file_id = file_id;
    metrics.tokens_before = static_cast<std::int64_t>(std::trunc(tokens_before));
    metrics.tokens_after = static_cast<std::int64_t>(std::trunc(tokens_after));
    metrics.reduction_percent = reduction;
    return metrics;
}

// A run that stored results but left texts out says so, after its own lines.
void note_incomplete(RunContext& run, const PartialResult& partial) {
    if (partial.complete()) return;
    std::string line = "Analysis incomplete: ";
    if (partial.failed_batches > 0) {
        line += std::to_string(partial.failed_batches) + " of " + std::to_string(partial.batches) + " batches failed; ";
    }
    // With 2 of 5 batches failed and 40 texts left over, the line reads "Analysis incomplete: 2 of
    // 5 batches failed; 40 texts were not analysed", then the advice to run again.
    line += std::to_string(partial.texts_not_analysed) +
            (partial.texts_not_analysed == 1 ? " text was" : " texts were") + " not analysed";
    if (partial.failed_batches == 0) line += ": the model placed them in no issue";
    line += ". Run the analysis again to retry them; answered batches are cached.";
    run.record().notes.push_back(line);
    // Cuts off the opening by its length, so this literal must match the one the line starts with.
    std::string activity =
        "Analysis of " + run.name() + " is incomplete: " + line.substr(std::string("Analysis incomplete: ").size());
    if (!partial.first_failure.empty()) activity += " The first failure: " + partial.first_failure;
    run.report().activity(activity);
}

// A whitelist that sets aside more than a fifth of the texts is said after the funnel, where the
// user reads the run's numbers, and not only counted in them.
void note_languages_set_aside(RunContext& run, const PreprocessStats& stats) {
    if (const std::optional<std::string> notice = language_notice_of(stats, run.settings())) run.note(*notice);
}

}  // namespace

// Returns true once the results are stored, and false when there are no clusters, with the reason
// in the record's failure. A stop, a failed stage or a deleted file leaves as an exception before
// the closing lines are printed.
bool store_results(RunContext& run, const FileTexts& file, RunResults results) {
    const PreprocessStats& stats = file.preprocessed.stats;
    const RunReporter& report = run.report();
    // Set before the early return, so that a run that stores nothing still records what was left
    // out.
    run.record().partial = results.partial;
    if (results.clusters.empty()) {
        print_line("No feedback processed successfully.");
        std::string& failure = run.record().failure;
        // The first reason that applies wins: a failed batch, then filters that left no valid
        // text, and last a model that named no issue.
        if (!results.partial.first_failure.empty()) {
            failure = "no batch was answered; the first failure: " + results.partial.first_failure;
        } else if (stats.valid_count == 0) {
            failure = "no text passed the filters";
        } else {
            failure = "the model placed no text in an issue";
        }
        report.activity("Analysis of " + run.name() + " stored nothing: " + as_sentence(failure) +
                        " The file keeps its earlier results.");
        note_languages_set_aside(run, stats);
        return false;
    }

    report.stage("merging");
    print_line("Merging clusters across batches...");
    IssueClusters clusters = run_stage("Exception in clustering", "merging clusters",
                                       [&] { return merge_batch_clusters(results.clusters, file.texts); });
    // Frees the unmerged clusters before scoring and storing; the other members of results are
    // still read below.
    results.clusters = IssueClusters{};
    report.stage("scoring");
    print_line("Applying priority scoring logic...");
    run_stage("Exception in scoring", "scoring", [&] { score_clusters(clusters); });

    report.stage("storing");
    RunMetrics metrics = estimate_tokens(run.file_id(), file.texts, results.tokens_sent);
    metrics.duplicates_merged = static_cast<std::int64_t>(results.duplicates_merged);
    metrics.engine = std::string(engine_name(run.engine_choice().kind));
    metrics.file_name = run.name();
    Funnel funnel = funnel_of(stats, dropped_languages(stats, run.settings()));
    funnel.duplicates_merged = static_cast<std::int64_t>(results.duplicates_merged);
    // Frequencies of 12 and 3 in issues and 5 in a suggestion add 15 and 5 to the two counts; a
    // cluster without a frequency adds 0.
    for (const IssueCluster& cluster : clusters) {
        (is_suggestion(cluster) ? funnel.texts_in_suggestions : funnel.texts_in_issues) += cluster.frequency.value_or(0);
    }
    metrics.funnel = funnel;
    metrics.partial = results.partial;
    // Taken before the save, because the figure is stored with the results; the time of storing is
    // not in it.
    metrics.run_seconds = wall_clock_seconds() - run.started();
    const double reduction = metrics.reduction_percent;
    run.check_stop();  // a window that closed meanwhile keeps the file's earlier results
    const Registration registration =
        run.options().registered_file ? Registration::required : Registration::not_required;
    CarriedStatuses carried;
    const bool saved = run_stage("Error saving clusters", "storing the results", [&] {
        return save_analysis_results(run.file_id(), clusters, metrics, file.facts, registration, &carried);
    });
    // Thrown outside run_stage, so that it reaches the caller as FileDeleted and not as a
    // StageFailure.
    if (!saved) throw FileDeleted{};

    print_line("Analysis complete. Results saved to DB. Tokens reduced by " + one_decimal(reduction) + "%");
    report.activity("Analysis complete for " + run.name() + ". Optimization saved " + one_decimal(reduction) +
                    "% tokens.");
    if (carried.triaged > 0) report.activity(carried.sentence(run.name()));
    print_top_issues(clusters);
    note_incomplete(run, results.partial);
    run.note("The numbers of this analysis: " + describe_funnel(funnel) + ".");
    note_languages_set_aside(run, stats);
    report.stage("done");
    return true;
}

}  // namespace vextora
