// The batches of a run sent side by side (MAX_PARALLEL_REQUESTS above 1): up to that many are
// with the model at once, their starts spaced by the service's rate limiter. Whatever the order
// in which the answers come back, the run takes them in batch order: each batch's console lines
// are printed together, its clusters appended and its failure noted once every batch before it
// is done, so the stored results are those of the run that sends one batch after another. Each
// batch's cache entries are committed as soon as that batch is answered.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/analysis_run.h"
#include "core/cancellation.h"
#include "core/console.h"
#include "core/rate_limiter.h"
#include "core/stop_signal.h"

namespace vextora {
namespace {

// What one batch brought back, handed from the thread that asked to the run.
struct BatchOutcome {
    std::vector<std::string> lines;      // its console lines, in the order they came
    std::optional<MappedAnswer> mapped;  // answered; its cache entries are stored already
    std::string failure;                 // given up: why
    RedactionCounts redacted;
    bool sent_out = false;
};

// Runs work(worker, i) for every i below count on `threads` threads, and deliver(i, outcome) in
// order of i, each as soon as i and every index before it are done. deliver runs under one lock,
// never twice at once, on whichever thread completed the run of indices. The first failure (of
// either) stops the handing out of indices; the other threads finish the piece they hold, and the
// failure is thrown here once all of them have ended.
template <class Work, class Deliver>
void run_in_order(size_t count, size_t threads, Work&& work, Deliver&& deliver) {
    std::mutex mutex;  // guards everything below
    size_t next = 0;
    size_t delivered = 0;
    std::vector<std::optional<BatchOutcome>> done(count);
    std::exception_ptr failure;
    const auto worker = [&](size_t w) {
        for (;;) {
            size_t i = 0;
            {
                std::lock_guard lock(mutex);
                if (failure || next >= count) return;
                i = next++;
            }
            std::optional<BatchOutcome> outcome;
            try {
                outcome = work(w, i);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure) failure = std::current_exception();
                return;
            }
            std::lock_guard lock(mutex);
            done[i] = std::move(outcome);
            try {
                while (!failure && delivered < count && done[delivered]) {
                    deliver(delivered, std::move(*done[delivered]));
                    done[delivered].reset();
                    ++delivered;
                }
            } catch (...) {
                if (!failure) failure = std::current_exception();
                return;
            }
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (size_t w = 1; w < threads; ++w) helpers.emplace_back(worker, w);
    worker(0);
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

void AnalysisRun::analyze_side_by_side(AnalysisEngine& engine, size_t parallel) {
    const double per_minute = settings_->decimal_number(REQUESTS_PER_MINUTE);
    if (!(per_minute > 0)) throw std::invalid_argument("REQUESTS_PER_MINUTE must be above 0");
    // One limiter per service: the Gemini key's quota, or the OpenAI-compatible server's.
    const std::string service = engine_.kind == EngineKind::openai
                                    ? "openai " + settings_->text(OPENAI_BASE_URL)
                                    : std::string(engine_name(engine_.kind));
    RateLimiter& limiter = environment_.rate_limiter != nullptr ? *environment_.rate_limiter
                                                                : shared_rate_limiter(service);
    Sleeper& waits = sleeper();
    const size_t count = batches_.size();
    const size_t threads = std::min(parallel, count);
    const bool redact = redacts();
    std::vector<std::unique_ptr<CacheWriter>> caches;  // one per thread
    for (size_t w = 0; w < threads; ++w) caches.push_back(std::make_unique<CacheWriter>());
    std::atomic<size_t> latest_started{0};
    // Batches answered and cached, delivered or not: what a cancelled run kept.
    std::atomic<size_t> cached_batches{0};
    size_t batches_done = 0;  // guarded by run_in_order's lock: only deliver changes it

    const auto report_started = [&](size_t number, size_t done_so_far) {
        size_t latest = latest_started.load();
        while (latest < number && !latest_started.compare_exchange_weak(latest, number)) {
        }
        report_.stage("analyzing", std::max(latest, number), count, done_so_far);
    };

    const auto work = [&](size_t w, size_t i) {
        const Batch& batch = batches_[i];
        const size_t number = i + 1;
        BatchOutcome outcome;
        ConsoleLineCapture capture;
        print_line("Analyzing semantic batch " + std::to_string(number) + "/" +
                   std::to_string(count) + " (size: " + std::to_string(batch.size()) + ")...");
        RedactedBatch sent;
        if (redact) sent = redact_batch(batch);
        outcome.redacted = sent.counts;
        outcome.sent_out = redact;
        const std::vector<EngineText> texts =
            engine_texts_of(batch, redact ? &sent.texts : nullptr);
        for (size_t attempt = 1; attempt <= kAttempts; ++attempt) {
            check_stop();
            // The limiter spaces the starts; after a busy answer it holds every start back.
            if (const double wait = limiter.reserve(per_minute); wait > 0)
                waits.sleep_for_seconds(wait);
            check_stop();
            report_started(number, 0);
            BatchAnalysisResult answer;
            try {
                answer = engine.analyze_feedback_batch(texts);
            } catch (const std::exception& e) {
                // A request abandoned for a cancel or the program's end is no failure of the batch.
                check_stop();
                const std::string description = e.what();
                if (!is_busy(e)) {
                    print_line("Error processing batch " + std::to_string(number) + ": " +
                               description);
                    outcome.failure = description;
                    break;
                }
                if (attempt == kAttempts) {
                    print_line("Failed to process batch " + std::to_string(number) + ": " +
                               description);
                    outcome.failure = description;
                    break;
                }
                // The whole process waits.
                const double hold = busy_wait_seconds(e, attempt);
                limiter.hold_for(hold);
                print_line("API busy. Waiting " + whole_seconds(hold) + "s...");
                AnalysisProgress busy;
                busy.stage = "analyzing";
                busy.batch = number;
                busy.batches = count;
                busy.busy_wait_seconds = hold;
                busy.attempt = attempt + 1;
                busy.attempts = kAttempts;
                report_.progress(busy);
                continue;
            }
            MappedAnswer mapped = map_answer(
                answer, batch, [this](const std::string& hash) { return cache_key_of(hash); });
            caches[w]->save(
                mapped.cache_entries);  // committed now, whatever happens to the batches before it
            ++cached_batches;
            outcome.mapped = std::move(mapped);
            break;
        }
        outcome.lines = capture.take();
        return outcome;
    };

    const auto deliver = [&](size_t i, BatchOutcome outcome) {
        for (const std::string& line : outcome.lines) print_line(line);
        redacted_ += outcome.redacted;
        sent_out_ = sent_out_ || outcome.sent_out;
        if (outcome.mapped) {
            partial_.texts_not_analysed += outcome.mapped->rows_not_named;
            for (IssueCluster& cluster : outcome.mapped->clusters)
                run_clusters_.push_back(std::move(cluster));
            ++batches_answered_;
        } else {
            note_failed_batch(batches_[i], i + 1, count, outcome.failure);
        }
        ++batches_done;
        report_.stage("analyzing", std::max(latest_started.load(), i + 1), count, batches_done);
    };

    const auto remember_cached_keys = [&] {
        cached_keys_.clear();
        for (const auto& cache : caches) {
            cached_keys_.insert(cached_keys_.end(), cache->saved_keys().begin(),
                                cache->saved_keys().end());
        }
    };
    try {
        run_in_order(count, threads, work, deliver);
    } catch (...) {
        remember_cached_keys();
        // A batch answered after one still under way is cached though never delivered; the
        // cancel's note counts it with the others.
        batches_answered_ = cached_batches.load();
        throw;
    }
    remember_cached_keys();
    partial_.batches = count;
}

}  // namespace vextora
