/*
 * Prints what an analysis would take before it is run, and lists or resumes the batch jobs still
 * open. The estimate is computed elsewhere and only formatted here, through small helpers for
 * counts, settings and durations. Both jobs commands begin with the same read, which ends the
 * command early when the jobs cannot be read or none is open. Resuming then takes the jobs one
 * after another under a single cancellation, which Ctrl-C triggers through a watcher that outlives
 * the loop.
 */
#include "cli/run_commands.h"

#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include "cli/interrupt.h"
#include "core/batch_jobs.h"
#include "core/cancellation.h"
#include "core/console.h"
#include "core/storage/database.h"

namespace vextora {
namespace {

// 1,240: thousands marked for reading.
std::string with_thousands(std::int64_t number) {
    // Built digit by digit: GCC 12 warns falsely (-Wrestrict) about an insert into the text.
    const std::string digits = std::to_string(number < 0 ? -number : number);
    std::string marked = number < 0 ? "-" : "";
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, itself included, are a multiple of
        // three: 1234567 gets one at i = 1 (6 left) and at i = 4 (3 left), giving 1,234,567. The i
        // > 0 test keeps 123456 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) marked += ',';
        marked += digits[i];
    }
    return marked;
}

// The number as written in the settings: 30, 7.5.
std::string setting_number(double value) {
    // Whole values print without a decimal part; the bound keeps the cast within the range of long
    // long.
    if (value == std::floor(value) && std::abs(value) < 1e15)
        return std::to_string(static_cast<long long>(value));
    // std::to_string writes six decimals: 7.5 becomes 7.500000, and dropping the trailing zeros
    // leaves 7.5.
    std::string text = std::to_string(value);
    while (!text.empty() && text.back() == '0') text.pop_back();
    return text;
}

// Reads the open jobs into `jobs`. Returns the command's exit status when there is nothing more
// to do (the jobs cannot be read, or none is open, each said), nullopt to go on.
std::optional<int> read_open_jobs(std::vector<StoredBatchJob>& jobs) {
    try {
        jobs = open_batch_jobs();
    } catch (const std::exception& e) {
        print_error_line(std::string("Error: ") + e.what());
        return 1;
    }
    if (jobs.empty()) {
        print_line("No open batch jobs.");
        return 0;
    }
    return std::nullopt;
}

// The language mix before the run: a whitelist that sets most texts aside is better known now
// than after the run.
void print_languages(const LanguageMix& mix) {
    if (mix.languages.empty()) return;
    std::string languages;
    for (const LanguageCount& language : mix.languages) {
        languages += (languages.empty() ? "" : ", ") + language.code + " " +
                     with_thousands(language.texts) + (language.analysed ? "" : " (set aside)");
    }
    print_line("Languages: " + languages);
    if (mix.worth_a_notice()) print_line(language_notice(mix));
}

}  // namespace

// Rounds to whole seconds before splitting, so 59.6 becomes 60 and reads "about 1 min 0 s", not 60
// s. From one hour up the seconds are dropped: 11130 is 3 h, 5 min and 30 s, and reads "about 3 h
// 5 min". Negative input counts as 0.
std::string describe_duration(double seconds) {
    const auto total = static_cast<long long>(std::llround(std::max(0.0, seconds)));
    const long long hours = total / 3600;
    const long long minutes = total % 3600 / 60;
    const long long rest = total % 60;
    if (hours > 0)
        return "about " + std::to_string(hours) + " h " + std::to_string(minutes) + " min";
    if (minutes > 0)
        return "about " + std::to_string(minutes) + " min " + std::to_string(rest) + " s";
    return "about " + std::to_string(rest) + " s";
}

int print_estimate(const std::string& file, const RunOptions& options) {
    AnalysisEstimate estimate;
    try {
        estimate = estimate_analysis(file, options);
    } catch (const std::exception& e) {
        print_error_line(std::string("Error: ") + e.what());
        return 1;
    }
    print_line("Estimate for " + std::filesystem::path(file).filename().string() +
               " (nothing was sent or stored):");
    print_line("Texts: " + with_thousands(estimate.texts) + " rows; " +
               with_thousands(estimate.distinct_texts) + " distinct texts pass the filters");
    print_line("Distinct texts already in the cache: " + with_thousands(estimate.cached));
    // The local engine sends nothing, so the lines on tokens, time and topics mode are left out;
    // the languages are printed on both paths.
    if (estimate.engine == "local") {
        print_line("Requests: none; the built-in local engine analyses " +
                   with_thousands(estimate.texts_to_send) + " texts on this computer");
        print_languages(estimate.languages);
        return 0;
    }
    print_line("Requests: " + with_thousands(estimate.requests) + " (" +
               with_thousands(estimate.texts_to_send) +
               " texts to send after merging near-duplicates)");
    print_line("Input tokens: about " + with_thousands(estimate.input_tokens) +
               " (four characters to a token)");
    // The limit per minute is named only with more than one request at a time, as in "4 requests
    // at once, at most 30 a minute".
    std::string pace = estimate.parallel_requests <= 1
                           ? "one request at a time"
                           : std::to_string(estimate.parallel_requests) +
                                 " requests at once, at most " +
                                 setting_number(estimate.requests_per_minute) + " a minute";
    print_line("Expected time: " + describe_duration(estimate.expected_seconds) + " (" + pace +
               ", " + setting_number(kAssumedAnswerSeconds) + " s an answer)");
    // Topics mode beside it: the model reads a sample of each topic instead of every text.
    const auto counted = [](std::int64_t count, const char* one, const char* many) {
        return with_thousands(count) + " " + (count == 1 ? one : many);
    };
    print_line(std::string("In topics mode") + (estimate.mode == "topics" ? " (the mode of this run)" : "") + ": " +
               counted(estimate.topics, "topic", "topics") + " (" + with_thousands(estimate.topics_cached) +
               " in the cache), " + counted(estimate.topic_requests, "request", "requests") + ", about " +
               with_thousands(estimate.topic_input_tokens) + " input tokens, " +
               describe_duration(estimate.topic_expected_seconds));
    print_languages(estimate.languages);
    return 0;
}

int list_jobs_command() {
    std::vector<StoredBatchJob> jobs;
    if (const std::optional<int> status = read_open_jobs(jobs)) return *status;
    for (const StoredBatchJob& job : jobs) {
        print_line(job.name + "  " + std::filesystem::path(job.filepath).filename().string() +
                   "  " + job.state + "  " + with_thousands(job.requests_done) + " of " +
                   with_thousands(job.requests) + " requests done  submitted " + job.submitted_at +
                   " UTC  file id " + job.file_id);
        if (!job.last_failure.empty()) print_line("  not collected: " + job.last_failure);
    }
    print_line("Run `vextora jobs --resume` to wait for them and store their results.");
    return 0;
}

int resume_jobs_command() {
    std::vector<StoredBatchJob> jobs;
    if (const std::optional<int> status = read_open_jobs(jobs)) return *status;
    // Declared before the watcher, which keeps a reference to it: locals are destroyed in reverse
    // order, so the watcher thread is joined while the cancellation still exists.
    Cancellation cancellation;
    // Made before any job is resumed, because threads started later inherit the blocked SIGINT;
    // one started earlier could still take the signal, whose default action ends the process.
    const InterruptCancels interrupt(cancellation);
    RunOptions options;
    options.cancellation = &cancellation;
    bool all_stored = true;
    for (const StoredBatchJob& job : jobs) {
        const RunOutcome outcome = resume_batch_job(job, nullptr, {}, options);
        if (outcome.stored) print_line("Results stored under file id " + job.file_id + ".");
        for (const std::string& note : outcome.notes) print_line(note);
        // The notes are printed first, so what the stopped run had to say is not lost; the jobs
        // after it are not touched.
        if (outcome.cancelled) return kCancelledStatus;
        // One job without stored results makes the status 1 but does not stop the ones after it.
        all_stored = all_stored && outcome.stored;
    }
    return all_stored ? 0 : 1;
}

}  // namespace vextora
