#include "core/batch_jobs.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/analysis_run.h"
#include "core/console.h"
#include "core/engines/gemini_batch.h"
#include "core/engines/model_answer.h"
#include "platform/crypto.h"

namespace vextora {
namespace {

// Pauses between two looks at a job: a job takes minutes to hours, so the first look comes soon
// and the later ones no more than once a minute.
constexpr double kFirstPoll = 5.0;
constexpr double kPollGrowth = 1.5;
constexpr double kLongestPoll = 60.0;

// The run prepared up to what it sends: its texts, the cache's answers, the distinct texts and
// either their batches or, in topics mode, the plan of their topics. Made in place and never
// moved: the batches point into the distinct texts.
struct PreparedRun {
    std::optional<FileTexts> file;
    RunResults results;  // the cache's answers, and the figures of the texts to send
    DistinctTexts distinct;
    std::vector<Batch> batches;
    std::optional<TopicPlan> plan;
    EngineAnswers answers;  // filled as the job's answers are taken in
};

// What a batch job sends for a run and how its answers come back in: the prompts as they leave
// the computer, each keyed by its own hash (after a restart the run prepares them again and finds
// each one's answer by its prompt); `take` maps and caches answer i, throwing on an answer that
// does not fit; `fail` notes request i as not answered.
struct JobWork {
    std::vector<BatchJobRequest> requests;
    std::function<void(size_t, const std::string&, CacheWriter&)> take;
    std::function<void(size_t, const std::string&)> fail;
};

BatchJobRequest keyed(std::string prompt) {
    std::string key = crypto::sha256_hex(prompt);
    return BatchJobRequest{std::move(key), std::move(prompt)};
}

// The run's batches (batch mode).
JobWork batch_work(RunContext& run, PreparedRun& prepared) {
    JobWork work;
    const bool redact = run.redacts();
    EngineAnswers& answers = prepared.answers;
    for (const Batch& batch : prepared.batches) {
        RedactedBatch sent;
        if (redact) {
            sent = redact_batch(batch);
            answers.redacted += sent.counts;
            answers.sent_out = true;
        }
        work.requests.push_back(keyed(build_prompt(engine_texts_of(batch, redact ? &sent.texts : nullptr))));
    }
    const size_t count = prepared.batches.size();
    work.take = [&run, &prepared](size_t b, const std::string& text, CacheWriter& cache) {
        MappedAnswer mapped = map_answer(parse_batch_analysis(text), prepared.batches[b],
                                         [&run](const std::string& hash) { return run.cache_key_of(hash); });
        cache.save(mapped.cache_entries);
        prepared.answers.partial.texts_not_analysed += mapped.rows_not_named;
        for (IssueCluster& cluster : mapped.clusters) prepared.answers.clusters.push_back(std::move(cluster));
    };
    work.fail = [&run, &prepared, count](size_t b, const std::string& failure) {
        print_line("Error processing batch " + std::to_string(b + 1) + ": " + failure);
        note_failed_batch(run, prepared.batches[b], b + 1, count, failure, prepared.answers.partial);
    };
    return work;
}

// The requests of the run's topics (topics mode).
JobWork topic_work(RunContext& run, PreparedRun& prepared) {
    JobWork work;
    const bool redact = run.redacts();
    TopicPlan& plan = *prepared.plan;
    for (size_t r = 0; r < plan.requests.size(); ++r) {
        std::vector<std::string> sent;
        RedactionCounts counts;
        work.requests.push_back(keyed(build_prompt(
            topic_request_texts(plan, prepared.distinct.items, r, redact ? &sent : nullptr, &counts))));
        prepared.answers.redacted += counts;
        prepared.answers.sent_out = prepared.answers.sent_out || redact;
    }
    work.take = [&plan](size_t r, const std::string& text, CacheWriter& cache) {
        give_answers(plan, r, take_topic_answer(plan, r, parse_batch_analysis(text), cache));
    };
    work.fail = [&run, &prepared](size_t r, const std::string& failure) {
        print_line("Error processing request " + std::to_string(r + 1) + ": " + failure);
        note_failed_request(run, *prepared.plan, prepared.distinct.items, r, failure, prepared.answers.partial);
    };
    return work;
}

// The settings that decide which texts a run sends and how it groups them into batches.
constexpr const Setting* kBatchShapingSettings[] = {&FEEDBACK_COLUMNS,
                                                    &MIN_FEEDBACK_LENGTH,
                                                    &IGNORED_PHRASES,
                                                    &LANGUAGE_WHITELIST,
                                                    &DUPLICATE_SIMILARITY_THRESHOLD,
                                                    &BATCH_SIZE,
                                                    &REDACT_PERSONAL_DATA,
                                                    &ANALYSIS_MODE};

BatchJobChoices choices_of(const RunContext& run) {
    BatchJobChoices choices;
    choices.columns = run.options().columns;
    for (const Setting* setting : kBatchShapingSettings) {
        // The mode the run took, also when --mode chose it.
        choices.settings.emplace_back(
            setting->key, setting == &ANALYSIS_MODE ? std::string(analysis_mode_name(run.mode()))
                                                    : run.settings().text(*setting));
    }
    return choices;
}

// The options of a job picked up again: those it was sent with, where it kept them.
RunOptions options_of(const StoredBatchJob& job, RunOptions options) {
    if (!job.choices) return options;
    options.columns = job.choices->columns;
    options.settings = job.choices->settings;
    return options;
}

// Prepares the run up to what it sends: its batches, or in topics mode its topics' requests.
// False when the file was not found (reported, the record's failure set) or when the cache
// answered everything (nothing to send).
bool prepare(RunContext& run, PreparedRun& prepared) {
    run.begin();
    prepared.file = read_texts(run);
    if (!prepared.file) return false;
    if (run.engine_choice().kind != EngineKind::gemini) {
        throw std::invalid_argument(
            "a batch job is sent to Gemini: set GEMINI_API_KEY and ANALYSIS_ENGINE to "
            "gemini or auto");
    }
    CacheLookup cached = look_up_cache(run, std::move(prepared.file->preprocessed.valid_items));
    prepared.results.clusters = std::move(cached.answered);
    prepared.results.duplicates_merged = cached.answered_duplicates;
    if (cached.new_items.empty()) return false;
    prepared.distinct = merge_near_duplicates(run, std::move(cached.new_items));
    prepared.results.duplicates_merged += prepared.distinct.duplicates_merged;
    prepared.results.tokens_sent = prepared.distinct.tokens();
    if (run.mode() == AnalysisMode::topics) {
        prepared.plan = plan_topics(run, prepared.distinct.items);
        if (prepared.plan->requests.empty()) {
            place_topics(*prepared.plan, prepared.distinct.items, prepared.answers);
            prepared.results.add(std::move(prepared.answers));
            return false;
        }
        return true;
    }
    prepared.batches = make_batches(run, prepared.distinct.items);
    return !prepared.batches.empty();
}

JobWork work_of(RunContext& run, PreparedRun& prepared) {
    return prepared.plan ? topic_work(run, prepared) : batch_work(run, prepared);
}

// What a prepared run that sends nothing stores: the cache's answers.
bool store_prepared(RunContext& run, PreparedRun& prepared) {
    return store_results(run, *prepared.file, std::move(prepared.results));
}

std::string with_plural(std::int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Asks the service about the job until it has finished, then takes its answers in.
bool wait_and_collect(RunContext& run, const std::string& name, const JobWork& work, PreparedRun& prepared) {
    const std::vector<BatchJobRequest>& requests = work.requests;
    Sleeper& sleeper = run.sleeper();
    double pause = kFirstPoll;
    BatchJobStatus status;
    for (;;) {
        run.check_stop();
        status = get_gemini_batch_job(run.settings(), name);
        update_batch_job(name, batch_job_state_name(status.state), status.requests_done);
        AnalysisProgress progress;
        progress.stage = "waiting_for_job";
        progress.job = name;
        progress.requests =
            status.requests > 0 ? status.requests : static_cast<std::int64_t>(requests.size());
        progress.requests_done = status.requests_done;
        run.report().progress(progress);
        if (is_finished(status.state)) break;
        sleeper.sleep_for_seconds(pause);
        pause = std::min(pause * kPollGrowth, kLongestPoll);
    }

    const size_t count = requests.size();
    const std::string state(batch_job_state_name(status.state));
    // Answers that belong to no batch of this run: the file, or what shapes its batches, is not
    // what the job was sent with. Paid answers are never thrown away: the job stays open with the
    // reason, and nothing is taken in.
    size_t unmatched = 0;
    for (const auto& entry : status.answers) {
        const std::string& key = entry.first;
        const bool matched =
            std::any_of(requests.begin(), requests.end(),
                        [&key](const BatchJobRequest& request) { return request.key == key; });
        if (!matched) ++unmatched;
    }
    if (unmatched > 0) {
        const std::string reason =
            with_plural(static_cast<std::int64_t>(unmatched), "answer", "answers") + " of " +
            std::to_string(status.answers.size()) + " match no batch of " + run.name() +
            " as it reads now (the file, or the answers cached since, changed after the job was "
            "sent)";
        note_batch_job_failure(name, reason);
        run.record().failure = "batch job " + name + " was not collected: " + reason;
        const std::string line = "Batch job " + name + " was not collected: " + reason +
                                 ". It stays open with its answers; nothing was stored.";
        print_line(line);
        run.report().activity(line);
        return false;
    }
    std::int64_t answered = 0;
    CacheWriter cache;
    for (size_t b = 0; b < count; ++b) {
        const auto found = status.answers.find(requests[b].key);
        std::string failure;
        if (found == status.answers.end()) {
            failure = status.state == BatchJobState::succeeded
                          ? "the job holds no answer to this batch"
                          : "the batch job " + state + " before it was answered";
        } else if (!found->second.text) {
            failure = found->second.failure;
        } else {
            try {
                work.take(b, *found->second.text, cache);
                ++answered;
                continue;
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }
        work.fail(b, failure);
    }
    if (prepared.plan) place_topics(*prepared.plan, prepared.distinct.items, prepared.answers);
    prepared.answers.partial.batches = count;
    run.record().sent.cached_keys = cache.saved_keys();
    if (status.state != BatchJobState::succeeded) {
        std::string line = "Batch job " + name + " " + state;
        if (!status.failure.empty()) line += ": " + status.failure;
        line = as_sentence(line) + " " + std::to_string(answered) + " of " +
               with_plural(static_cast<std::int64_t>(count), "request", "requests") +
               (answered == 1 ? " was" : " were") + " answered" +
               (answered > 0 ? "; their answers are kept." : ".");
        print_line(line);
        run.report().activity(line);
    }
    close_batch_job(name, state);
    note_redactions(run, prepared.answers);
    prepared.results.add(std::move(prepared.answers));
    return store_prepared(run, prepared);
}

// Cancelling the wait leaves the job running at the service and open here.
RunOutcome keep_job_open_on_cancel(RunOutcome outcome, const std::string& name) {
    if (!outcome.cancelled || name.empty()) return outcome;
    outcome.batch_job = name;
    outcome.notes.erase(std::remove_if(outcome.notes.begin(), outcome.notes.end(),
                                       [](const std::string& note) {
                                           return note.find(" cancelled. ") != std::string::npos;
                                       }),
                        outcome.notes.end());
    outcome.notes.push_back(
        "Stopped waiting for batch job " + name +
        "; the service goes on with it. Run `vextora jobs --resume` to collect its answers.");
    return outcome;
}

}  // namespace

RunOutcome run_as_batch_job(const std::string& filepath, const std::string& file_id,
                            ActivitySink* sink, const RunEnvironment& environment,
                            const RunOptions& options) {
    const RunReporter report(sink);
    std::optional<RunContext> run;
    std::optional<PreparedRun> prepared;
    std::string name;
    RunOutcome outcome = contain_run(filepath, report, run, [&] {
        run.emplace(filepath, file_id, report, environment, options);
        prepared.emplace();
        if (!prepare(*run, *prepared)) return run->record().failure.empty() && store_prepared(*run, *prepared);
        const JobWork work = work_of(*run, *prepared);
        const std::vector<BatchJobRequest>& requests = work.requests;
        run->check_stop();
        AnalysisProgress submitting;
        submitting.stage = "submitting";
        report.progress(submitting);
        name = submit_gemini_batch_job(run->settings(), "vextora " + run->name(), requests,
                                       environment.max_inline_job_bytes > 0
                                           ? environment.max_inline_job_bytes
                                           : kMaxInlineJobBytes);
        save_batch_job(StoredBatchJob{name, file_id, std::filesystem::absolute(filepath).string(),
                                      "pending", static_cast<std::int64_t>(requests.size()), 0, "",
                                      choices_of(*run), ""});
        const std::string line =
            "Submitted batch job " + name + " with " +
            with_plural(static_cast<std::int64_t>(requests.size()), "request", "requests") +
            ". If the program stops before it is answered, `vextora jobs --resume` collects it.";
        print_line(line);
        report.activity(line);
        return wait_and_collect(*run, name, work, *prepared);
    });
    return keep_job_open_on_cancel(std::move(outcome), name);
}

RunOutcome resume_batch_job(const StoredBatchJob& job, ActivitySink* sink,
                            const RunEnvironment& environment, const RunOptions& options) {
    const RunReporter report(sink);
    const RunOptions sent_with = options_of(job, options);  // outlives the run, which refers to it
    std::optional<RunContext> run;
    std::optional<PreparedRun> prepared;
    RunOutcome outcome = contain_run(job.filepath, report, run, [&] {
        run.emplace(job.filepath, job.file_id, report, environment, sent_with);
        prepared.emplace();
        if (!prepare(*run, *prepared)) {
            // A file that is gone may come back: the job keeps its answers until it does.
            if (!run->record().failure.empty()) {
                note_batch_job_failure(job.name, run->record().failure);
                return false;
            }
            // The cache now answers all of the file: the job has nothing to add.
            close_batch_job(job.name, job.state);
            return store_prepared(*run, *prepared);
        }
        print_line("Picking up batch job " + job.name + " for " + run->name() + "...");
        const JobWork work = work_of(*run, *prepared);
        return wait_and_collect(*run, job.name, work, *prepared);
    });
    return keep_job_open_on_cancel(std::move(outcome), job.name);
}

}  // namespace vextora
