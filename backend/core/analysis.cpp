#include "core/analysis.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/analysis_run.h"
#include "core/console.h"
#include "core/engines/model_answer.h"
#include "core/language_notice.h"
#include "core/request_sender.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

// The engine's answers about the distinct texts: the local engine's at once; a model's batch by
// batch, or topic by topic in topics mode.
EngineAnswers ask_engine(RunContext& run, const std::vector<DistinctItem>& items) {
    if (const std::string& announcement = run.engine_choice().announcement; !announcement.empty()) {
        print_line(announcement);
        run.report().activity(announcement);
    }
    EngineAnswers answers;
    if (run.engine_choice().kind == EngineKind::local) {
        answers = ask_locally(run, items);
    } else if (run.mode() == AnalysisMode::topics) {
        TopicPlan plan = plan_topics(run, items);
        answers = ask_about_topics(run, plan, items);
    } else {
        answers = ask_in_batches(run, make_batches(run, items));
    }
    note_redactions(run, answers);
    return answers;
}

// The whole run, stage by stage.
bool run_stages(RunContext& run) {
    run.begin();
    std::optional<FileTexts> file = read_texts(run);
    if (!file) return false;
    CacheLookup cached = look_up_cache(run, std::move(file->preprocessed.valid_items));
    RunResults results;
    results.clusters = std::move(cached.answered);
    results.duplicates_merged = cached.answered_duplicates;
    if (!cached.new_items.empty()) {
        // The distinct texts go before the results are stored: a run of a 50 MB cell would
        // otherwise hold it twice more meanwhile.
        const DistinctTexts distinct = merge_near_duplicates(run, std::move(cached.new_items));
        results.add(ask_engine(run, distinct.items));
        results.duplicates_merged += distinct.duplicates_merged;
        results.tokens_sent = distinct.tokens();
    }
    return store_results(run, *file, std::move(results));
}

}  // namespace

RunOutcome run_analysis_with_notes(const std::string& filepath, const std::string& file_id, ActivitySink* api_ref,
                                   const RunEnvironment& environment, const RunOptions& options) {
    const RunReporter report(api_ref);
    std::optional<RunContext> run;
    return contain_run(filepath, report, run, [&] {
        run.emplace(filepath, file_id, report, environment, options);
        return run_stages(*run);
    });
}

bool run_analysis(const std::string& filepath, const std::string& file_id, ActivitySink* api_ref,
                  const RunEnvironment& environment, const RunOptions& options) {
    const RunOutcome outcome = run_analysis_with_notes(filepath, file_id, api_ref, environment, options);
    for (const std::string& note : outcome.notes) print_line(note);
    return outcome.stored;
}

double estimated_run_seconds(std::int64_t requests, std::int64_t parallel_requests, double requests_per_minute,
                             double answer_seconds) {
    if (requests <= 0) return 0.0;
    const auto n = static_cast<double>(requests);
    if (parallel_requests <= 1) return n * (answer_seconds + kPauseAfterBatch);
    // Side by side: no faster than the rate lets them start, nor than the answers come back with
    // as many at once as allowed.
    const double spacing = 60.0 / requests_per_minute;
    const double rounds = std::ceil(n / static_cast<double>(parallel_requests));
    return std::max((n - 1.0) * spacing + answer_seconds, rounds * answer_seconds);
}

AnalysisEstimate estimate_analysis(const std::string& filepath, const RunOptions& options) {
    // The run's stages, without their console lines and without a sink: nothing leaves the
    // computer and nothing is stored. Batch mode's figures first, whatever the mode.
    const ConsoleLineCapture silence;
    const RunReporter report(nullptr);
    const RunEnvironment environment;
    RunOptions in_batches = options;
    in_batches.mode = std::string(analysis_mode_name(AnalysisMode::batches));
    RunContext run(filepath, "", report, environment, in_batches);
    run.begin();
    std::optional<FileTexts> file = read_texts(run);
    if (!file) throw FileNotFoundError("File " + filepath + " not found.");
    AnalysisEstimate estimate;
    estimate.texts = static_cast<std::int64_t>(file->texts.size());
    estimate.distinct_texts = static_cast<std::int64_t>(file->preprocessed.valid_items.size());
    estimate.languages = language_mix_of(file->preprocessed.stats, run.settings());
    estimate.mode = std::string(analysis_mode_name(
        parse_analysis_mode(options.mode ? *options.mode : run.settings().text(ANALYSIS_MODE))));
    // Topics mode looks its topics up in the cache later; the same items go there.
    const std::vector<FeedbackItem> items = file->preprocessed.valid_items;
    CacheLookup cached = look_up_cache(run, std::move(file->preprocessed.valid_items));
    estimate.cached = static_cast<std::int64_t>(cached.answered_items);
    estimate.engine = std::string(engine_name(run.engine_choice().kind));
    estimate.parallel_requests = run.settings().whole_number(MAX_PARALLEL_REQUESTS);
    estimate.requests_per_minute = run.settings().decimal_number(REQUESTS_PER_MINUTE);
    if (estimate.parallel_requests < 1) throw std::invalid_argument("MAX_PARALLEL_REQUESTS must be 1 or more");
    if (!(estimate.requests_per_minute > 0)) throw std::invalid_argument("REQUESTS_PER_MINUTE must be above 0");
    // The local engine asks no service: no requests, no tokens sent.
    if (run.engine_choice().kind == EngineKind::local) {
        if (!cached.new_items.empty())
            estimate.texts_to_send =
                static_cast<std::int64_t>(merge_near_duplicates(run, std::move(cached.new_items)).items.size());
        return estimate;
    }
    const bool redact = run.redacts();
    if (!cached.new_items.empty()) {
        const DistinctTexts distinct = merge_near_duplicates(run, std::move(cached.new_items));
        estimate.texts_to_send = static_cast<std::int64_t>(distinct.items.size());
        const std::vector<Batch> batches = make_batches(run, distinct.items);
        estimate.requests = static_cast<std::int64_t>(batches.size());
        double tokens = 0.0;
        for (const Batch& batch : batches) {
            const RedactedBatch sent = redact ? redact_batch(batch) : RedactedBatch{};
            tokens += static_cast<double>(unicode::length(build_prompt(engine_texts_of(batch, redact ? &sent.texts : nullptr)))) / 4.0;
        }
        estimate.input_tokens = static_cast<std::int64_t>(std::trunc(tokens));
    }
    estimate.expected_seconds = estimated_run_seconds(estimate.requests, estimate.parallel_requests,
                                                      estimate.requests_per_minute, kAssumedAnswerSeconds);

    // Topics mode: every distinct text grouped (the cache answers whole topics, not texts), the
    // topics' cache looked up, the requests made.
    if (!items.empty()) {
        const DistinctTexts distinct = merge_near_duplicates(run, items);
        const TopicPlan plan = plan_topics(run, distinct.items);
        estimate.topics = static_cast<std::int64_t>(plan.topics.size());
        estimate.topics_cached = static_cast<std::int64_t>(plan.topics.size() - plan.to_ask.size());
        estimate.topic_requests = static_cast<std::int64_t>(plan.requests.size());
        double tokens = 0.0;
        for (size_t r = 0; r < plan.requests.size(); ++r) {
            std::vector<std::string> sent;
            RedactionCounts counts;
            tokens += static_cast<double>(unicode::length(build_prompt(
                          topic_request_texts(plan, distinct.items, r, redact ? &sent : nullptr, &counts)))) /
                      4.0;
        }
        estimate.topic_input_tokens = static_cast<std::int64_t>(std::trunc(tokens));
    }
    estimate.topic_expected_seconds = estimated_run_seconds(estimate.topic_requests, estimate.parallel_requests,
                                                            estimate.requests_per_minute, kAssumedAnswerSeconds);
    return estimate;
}

}  // namespace vextora
