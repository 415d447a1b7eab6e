/*
 * Holds what one analysis run needs from start to end: its settings, engine, sleeper, request
 * sender and a record of what happened. begin() must come first, because the engine choice, the
 * cache key and the sender all read the settings it loads. The engine and sleeper come from the
 * environment when it supplies them and are otherwise made on first use. RequestCaches writes what
 * was sent and cached into the run's record, even when sending ends in an exception. contain_run
 * wraps the run, turns every way it can end into a RunOutcome and reads that record to say what
 * was kept.
 */
#include <array>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "core/analysis_run.h"
#include "core/cancellation.h"
#include "core/config.h"
#include "core/console.h"
#include "core/engines/gemini_engine.h"
#include "core/engines/local_engine.h"
#include "core/engines/openai_engine.h"
#include "core/guard.h"
#include "core/rate_limiter.h"
#include "core/stop_signal.h"
#include "platform/diagnostics.h"
#include "platform/http.h"
#include "platform/time_stamp.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

// Waits for real; wakes early, and ends the run, when the program stops or the run is cancelled.
class RealSleeper final : public Sleeper {
  public:
    explicit RealSleeper(const Cancellation* cancellation) : cancellation_(cancellation) {}

    // Without a cancellation, only the program's stop can cut the wait short. With one, a wait cut
    // short may mean either, so the stop is asked about first: when both hold, the run ends as
    // stopped, not as cancelled.
    void sleep_for_seconds(double seconds) override {
        if (cancellation_ == nullptr) {
            if (!sleep_unless_stopped(seconds)) throw AnalysisStopped{};
            return;
        }
        if (!cancellation_->sleep_unless_cancelled(seconds)) {
            if (stop_requested()) throw AnalysisStopped{};
            throw AnalysisCancelled{};
        }
    }

  private:
    const Cancellation* cancellation_;
};

}  // namespace

std::string one_decimal(double value) {
    std::array<char, 64> buffer{};
    // snprintf cuts a text longer than 63 characters and still terminates it, so a huge value
    // cannot overrun the buffer.
    std::snprintf(buffer.data(), buffer.size(), "%.1f", value);
    return buffer.data();
}

// Reasons that end in a full stop already (a service's message often does) do not get a second.
std::string as_sentence(std::string text) {
    // The empty check must come first, since back() on an empty string is undefined; an empty text
    // becomes a lone full stop.
    if (text.empty() || (text.back() != '.' && text.back() != '!' && text.back() != '?')) text += '.';
    return text;
}

// Clusters pile up over several calls, but `partial` is replaced, so it describes the last answers
// added.
void RunResults::add(EngineAnswers answers) {
    clusters.reserve(clusters.size() + answers.clusters.size());
    for (IssueCluster& cluster : answers.clusters) clusters.push_back(std::move(cluster));
    partial = std::move(answers.partial);
}

// The name is taken from the member filepath_, because the parameter has been moved from by then.
// Members are initialised in the order the class declares them, so filepath_ must stay declared
// before name_.
RunContext::RunContext(std::string filepath, std::string file_id, const RunReporter& report,
                       const RunEnvironment& environment, const RunOptions& options)
    : filepath_(std::move(filepath)),
      file_id_(std::move(file_id)),
      name_(fs::path(filepath_).filename().string()),
      report_(report),
      environment_(environment),
      options_(options) {}

void RunContext::begin() {
    settings_ = config::reload_settings();
    if (!options_.settings.empty()) {
        // The run's own settings go into a copy and win over loaded values with the same key; the
        // loaded object itself stays unchanged for anyone else who holds it.
        Settings pinned = *settings_;
        for (const auto& [key, value] : options_.settings) pinned.values.insert_or_assign(key, value);
        settings_ = std::make_shared<const Settings>(std::move(pinned));
    }
    start_ = wall_clock_seconds();
    report_.activity("System started analysis on " + name_ + ".");
    // The run goes on with the values in use; the user learns which lines were not taken.
    for (const Settings::Refused& refused : settings_->refused) note(refused.sentence);
    engine_ = choose_engine(*settings_, options_.engine);
    // A mode given in the run's options wins over the ANALYSIS_MODE setting.
    mode_ = parse_analysis_mode(options_.mode ? *options_.mode : settings_->text(ANALYSIS_MODE));
}

// Kept twice on purpose: the activity shows the line at once, and the record lets contain_run put
// it into the outcome's notes.
void RunContext::note(const std::string& line) {
    record_.notes.push_back(line);
    report_.activity(line);
}

void RunContext::check_stop() const {
    // Asked before the cancel, so a run that is both stopped and cancelled ends as stopped, in the
    // same order as RealSleeper.
    if (stop_requested()) throw AnalysisStopped{};
    if (options_.cancellation != nullptr && options_.cancellation->cancelled()) throw AnalysisCancelled{};
}

Sleeper& RunContext::sleeper() {
    if (environment_.sleeper != nullptr) return *environment_.sleeper;
    // Made once and kept in the context, so the reference stays valid for as long as the context
    // lives, including inside a RequestSender.
    if (!own_sleeper_) own_sleeper_ = std::make_unique<RealSleeper>(options_.cancellation);
    return *own_sleeper_;
}

AnalysisEngine& RunContext::engine() {
    if (environment_.engine != nullptr) return *environment_.engine;
    if (own_engine_) return *own_engine_;
    http::Limits limits;
    // The window closed, or the run was cancelled, mid-request.
    limits.abandon = [cancellation = options_.cancellation] {
        return stop_requested() || (cancellation != nullptr && cancellation->cancelled());
    };
    switch (engine_.kind) {
        case EngineKind::local:
            own_engine_ = std::make_unique<LocalEngine>();
            break;
        case EngineKind::openai:
            own_engine_ = std::make_unique<OpenAiEngine>(std::move(limits));
            break;
        case EngineKind::gemini:
            own_engine_ = std::make_unique<GeminiEngine>(std::move(limits));
            break;
    }
    return *own_engine_;
}

std::string RunContext::cache_key_of(const std::string& hash) const {
    return cache_key(engine_.kind, settings_->text(OPENAI_MODEL), hash);
}

// Gemini, and a model server whose address is not this computer's own. A name that merely
// begins like a loopback address (127.0.0.1.example.com) is somewhere else.
bool RunContext::sends_out() const {
    // Decides whether texts are redacted: a local engine, or an openai engine at a loopback
    // address, gives false, and every other choice counts as sending out.
    if (engine_.kind == EngineKind::local) return false;
    if (engine_.kind == EngineKind::openai) return !http::is_loopback_address(settings_->text(OPENAI_BASE_URL));
    return true;
}

// Personal data is replaced before a text leaves the computer, unless REDACT_PERSONAL_DATA is
// false.
bool RunContext::redacts() const {
    // Only the exact text "false" turns redaction off; any other value leaves it on.
    return sends_out() && settings_->text(REDACT_PERSONAL_DATA) != "false";
}

RequestSender RunContext::make_sender(std::string unit) {
    const long long parallel = settings_->whole_number(MAX_PARALLEL_REQUESTS);
    // Checked before the cast below, where -1 would turn into a huge unsigned number.
    if (parallel < 1) throw std::invalid_argument("MAX_PARALLEL_REQUESTS must be 1 or more, not " + std::to_string(parallel));
    RequestSender::Pacing pacing;
    pacing.parallel = static_cast<size_t>(parallel);
    if (parallel > 1) {
        pacing.per_minute = settings_->decimal_number(REQUESTS_PER_MINUTE);
        // Written as a negated comparison so that NaN is refused too. The limiter divides 60 by
        // this rate, so 0 must not reach it.
        if (!(pacing.per_minute > 0)) throw std::invalid_argument("REQUESTS_PER_MINUTE must be above 0");
        // One limiter per service: the Gemini key's quota, or the OpenAI-compatible server's.
        const std::string service = engine_.kind == EngineKind::openai ? "openai " + settings_->text(OPENAI_BASE_URL)
                                                                       : std::string(engine_name(engine_.kind));
        pacing.limiter =
            environment_.rate_limiter != nullptr ? environment_.rate_limiter : &shared_rate_limiter(service);
    }
    // The sender keeps references to the engine and sleeper and calls back through `this`, so the
    // context must outlive it and stay where it is.
    return RequestSender(engine(), sleeper(), report_, [this] { check_stop(); }, pacing, std::move(unit));
}

// One writer per worker, so threads never share one. `count` must match the one later given to
// send_all: 3 requests with 8 allowed in parallel make 3 writers, and a larger count could bring
// worker numbers past the end.
RequestCaches::RequestCaches(const RequestSender& sender, size_t count) {
    for (size_t w = 0; w < sender.workers(count); ++w) writers_.push_back(std::make_unique<CacheWriter>());
}

CacheWriter& RequestCaches::writer_of(size_t worker) {
    // Each call counts as one answered request, so call it once per answer. Workers may do so at
    // the same time.
    ++answered_;
    return *writers_[worker];
}

void RequestCaches::send_all(RequestSender& sender, size_t count, const RequestSender::Handlers& handlers,
                             SentRecord& record) {
    // Runs on both ways out, because a cancelled run still has to report its answered count, and a
    // deleted file needs the list of keys to remove. send_all has ended its threads by then, so
    // the writers are no longer changing.
    const auto remember = [&] {
        record.answered = answered_.load();
        for (const auto& writer : writers_)
            record.cached_keys.insert(record.cached_keys.end(), writer->saved_keys().begin(),
                                      writer->saved_keys().end());
    };
    try {
        sender.send_all(count, handlers);
    } catch (...) {
        remember();
        throw;
    }
    remember();
}

void note_redactions(RunContext& run, const EngineAnswers& answers) {
    if (!answers.sent_out) return;
    const std::string counts = describe_counts(answers.redacted);
    run.note("Personal data replaced before sending: " + (counts.empty() ? "none found" : counts) + ".");
}

// `run` may still be empty when `body` throws early, so each use of it is checked. The catch-all
// stays last, for whatever the named endings do not cover.
RunOutcome contain_run(const std::string& filepath, const RunReporter& report, std::optional<RunContext>& run,
                       const std::function<bool()>& body) {
    RunOutcome outcome;
    const std::string name = fs::path(filepath).filename().string();
    try {
        outcome.stored = body();
    } catch (const AnalysisStopped&) {
        print_line("Analysis of " + filepath + " stopped: the program is closing.");
    } catch (const AnalysisCancelled&) {
        outcome.cancelled = true;
        outcome.failure = "the analysis was cancelled";
        std::string kept = "Nothing had been sent yet.";
        if (run && run->record().sent.requests > 0) {
            const SentRecord& sent = run->record().sent;
            // Gives "2 of 5 batches were answered before the cancel; their answers are cached for
            // the next run."
            const std::string units = std::string(sent.unit) + (std::string(sent.unit) == "batch" ? "es" : "s");
            kept = std::to_string(sent.answered) + " of " + std::to_string(sent.requests) + " " + units + " " +
                   (sent.answered == 1 ? "was" : "were") + " answered before the cancel" +
                   (sent.answered > 0 ? "; their answers are cached for the next run." : ".");
        }
        const std::string line = "Analysis of " + name + " cancelled. " + kept + " The file keeps its earlier results.";
        outcome.notes.push_back(line);
        report.activity(line);
    } catch (const FileDeleted&) {
        outcome.file_deleted = true;
        print_line("Analysis of " + filepath + " stopped: the file was deleted.");
        report.activity("Analysis of " + name + " stopped: the file was deleted. Nothing of it was stored.");
        // The answers cached for this run belong to a file that has gone.
        if (run) {
            guarded("Error deleting cached feedback", [&] { delete_cached_feedback(run->record().sent.cached_keys); });
        }
    } catch (const StageFailure& failure) {
        outcome.failure = failure.stage + ": " + failure.description;
        print_line(failure.line);
        report.activity("Analysis of " + name + " failed while " + failure.stage + ": " + failure.description +
                        ". The file keeps its earlier results.");
    } catch (...) {
        const std::string description = current_exception_description();
        outcome.failure = description;
        print_line("Critical error in run_analysis: " + description);
        print_error_line("run_analysis failed with " + current_exception_type_name() + ": " + description);
        report.activity("Critical error: " + description);
    }
    if (run) {
        RunRecord& record = run->record();
        // A failure caught above takes precedence; the record's own fills in when none was set,
        // also after a body that returned normally.
        if (outcome.failure.empty()) outcome.failure = record.failure;
        // The run's own notes first (what it read, what it sent), then what the cancel kept.
        std::vector<std::string> notes = std::move(record.notes);
        notes.insert(notes.end(), outcome.notes.begin(), outcome.notes.end());
        outcome.notes = std::move(notes);
        outcome.partial = record.partial;
    }
    return outcome;
}

}  // namespace vextora
