#include "core/request_sender.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "core/analysis.h"
#include "core/console.h"
#include "core/rate_limiter.h"
#include "core/run_reporter.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

// What one request brought back, handed from the thread that asked to the one that delivers.
struct Outcome {
    std::vector<std::string> lines;  // its console lines, in the order they came
    std::optional<std::string> failure;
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
    std::vector<std::optional<Outcome>> done(count);
    std::exception_ptr failure;
    const auto worker = [&](size_t w) {
        for (;;) {
            size_t i = 0;
            {
                std::lock_guard lock(mutex);
                if (failure || next >= count) return;
                i = next++;
            }
            std::optional<Outcome> outcome;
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

bool is_busy(const std::exception& failure) {
    if (const auto* service = dynamic_cast<const ServiceError*>(&failure)) return service->is_busy();
    const std::string description = failure.what();
    return description.find("429") != std::string::npos ||
           description.find("Too Many Requests") != std::string::npos ||
           unicode::to_lower(description).find("quota") != std::string::npos ||
           description.find("503") != std::string::npos || description.find("Unavailable") != std::string::npos;
}

double busy_wait_seconds(const std::exception& failure, size_t attempt) {
    if (const auto* service = dynamic_cast<const ServiceError*>(&failure);
        service != nullptr && service->retry_delay()) {
        return std::chrono::duration<double>(*service->retry_delay()).count();
    }
    return kBusyWaits[attempt - 1];
}

std::string whole_seconds(double seconds) {
    return std::to_string(static_cast<long long>(std::ceil(seconds)));
}

RequestSender::RequestSender(AnalysisEngine& engine, Sleeper& sleeper, const RunReporter& report,
                             std::function<void()> check_stop, Pacing pacing, std::string unit)
    : engine_(engine),
      sleeper_(sleeper),
      report_(report),
      check_stop_(std::move(check_stop)),
      pacing_(pacing),
      unit_(std::move(unit)) {}

size_t RequestSender::workers(size_t count) const {
    return std::max<size_t>(1, std::min(pacing_.parallel, count));
}

void RequestSender::send_all(size_t count, const Handlers& handlers) {
    if (pacing_.parallel > 1) {
        send_side_by_side(count, handlers);
    } else {
        send_one_at_a_time(count, handlers);
    }
}

std::string RequestSender::say_failed(const std::exception& failure, size_t number) const {
    const std::string description = failure.what();
    print_line(std::string(is_busy(failure) ? "Failed to process " : "Error processing ") + unit_ +
               " " + std::to_string(number) + ": " + description);
    return description;
}

void RequestSender::say_busy(double wait, size_t number, size_t count, size_t done,
                             size_t attempt) const {
    print_line("API busy. Waiting " + whole_seconds(wait) + "s...");
    AnalysisProgress busy;
    busy.stage = "analyzing";
    busy.batch = number;
    busy.batches = count;
    busy.batches_done = done;
    busy.busy_wait_seconds = wait;
    busy.attempt = attempt + 1;
    busy.attempts = kAttempts;
    report_.progress(busy);
}

// Each request's line printed as it starts; a busy answer waited out on the run's sleeper; a
// pause after every request.
void RequestSender::send_one_at_a_time(size_t count, const Handlers& handlers) {
    for (size_t i = 0; i < count; ++i) {
        const size_t number = i + 1;
        check_stop_();
        report_.stage("analyzing", number, count, i);
        print_line(handlers.line(i));
        const std::vector<EngineText> texts = handlers.texts(i);
        for (size_t attempt = 1; attempt <= kAttempts; ++attempt) {
            check_stop_();
            BatchAnalysisResult answer;
            try {
                answer = engine_.analyze_feedback_batch(texts);
            } catch (const std::exception& e) {
                // A request abandoned for a cancel or the program's end is no failure of it.
                check_stop_();
                if (!is_busy(e) || attempt == kAttempts) {
                    const std::string description = say_failed(e, number);
                    handlers.deliver(i, &description);
                    break;
                }
                const double wait = busy_wait_seconds(e, attempt);
                say_busy(wait, number, count, i, attempt);
                sleeper_.sleep_for_seconds(wait);
                report_.stage("analyzing", number, count, i);
                continue;
            }
            handlers.answered(0, i, answer);
            handlers.deliver(i, nullptr);
            break;
        }
        sleeper_.sleep_for_seconds(kPauseAfterBatch);
    }
}

// Up to `parallel` requests at once, their starts spaced by the limiter; each request's lines
// captured on its thread and printed when it is handed on.
void RequestSender::send_side_by_side(size_t count, const Handlers& handlers) {
    RateLimiter& limiter = *pacing_.limiter;
    const size_t threads = workers(count);
    std::atomic<size_t> latest_started{0};
    size_t requests_done = 0;  // guarded by run_in_order's lock: only deliver changes it

    const auto report_started = [&](size_t number) {
        size_t latest = latest_started.load();
        while (latest < number && !latest_started.compare_exchange_weak(latest, number)) {
        }
        report_.stage("analyzing", std::max(latest, number), count, 0);
    };

    const auto work = [&](size_t w, size_t i) {
        const size_t number = i + 1;
        Outcome outcome;
        ConsoleLineCapture capture;
        print_line(handlers.line(i));
        const std::vector<EngineText> texts = handlers.texts(i);
        for (size_t attempt = 1; attempt <= kAttempts; ++attempt) {
            check_stop_();
            // The limiter spaces the starts; after a busy answer it holds every start back.
            if (const double wait = limiter.reserve(pacing_.per_minute); wait > 0)
                sleeper_.sleep_for_seconds(wait);
            check_stop_();
            report_started(number);
            BatchAnalysisResult answer;
            try {
                answer = engine_.analyze_feedback_batch(texts);
            } catch (const std::exception& e) {
                check_stop_();
                if (!is_busy(e) || attempt == kAttempts) {
                    outcome.failure = say_failed(e, number);
                    break;
                }
                // The whole process waits.
                const double hold = busy_wait_seconds(e, attempt);
                limiter.hold_for(hold);
                say_busy(hold, number, count, 0, attempt);
                continue;
            }
            handlers.answered(w, i,
                              answer);  // cached now, whatever happens to the requests before it
            break;
        }
        outcome.lines = capture.take();
        return outcome;
    };

    const auto deliver = [&](size_t i, Outcome outcome) {
        for (const std::string& line : outcome.lines) print_line(line);
        handlers.deliver(i, outcome.failure ? &*outcome.failure : nullptr);
        ++requests_done;
        report_.stage("analyzing", std::max(latest_started.load(), i + 1), count, requests_done);
    };
    run_in_order(count, threads, work, deliver);
}

}  // namespace vextora
