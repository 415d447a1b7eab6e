// The file operations: list, upload through the open dialog, analyse, delete; and the progress
// of the analyses that run inside analyze_file.
#include <chrono>
#include <filesystem>

#include "core/analysis.h"
#include "core/batch_jobs.h"
#include "core/cancellation.h"
#include "app/api.h"
#include "app/api/api_support.h"
#include "app/file_columns.h"
#include "core/data_loader.h"
#include "core/config.h"
#include "core/engines/engine_choice.h"
#include "core/console.h"
#include "core/storage/database.h"
#include "core/guard.h"
#include "core/language_notice.h"
#include "platform/file_io.h"
#include "core/stop_signal.h"
#include "core/topic_requests.h"

namespace fs = std::filesystem;

namespace vextora {

// The run's sink for one file: activities go to the bridge, progress is kept under the file id.
// A caller that watches the run (the team server's job worker) also hears of its progress.
class FileAnalysisSink final : public ActivitySink {
public:
    FileAnalysisSink(Api& api, std::string file_id,
                     const std::function<void(const AnalysisProgress&)>* on_progress = nullptr)
        : api_(api), file_id_(std::move(file_id)), on_progress_(on_progress) {}
    void log_activity(const Json& message) override { api_.log_activity(message); }
    void report_progress(const AnalysisProgress& progress) override {
        api_.progress_.record(file_id_, progress);
        if (on_progress_ != nullptr && *on_progress_) (*on_progress_)(progress);
    }

private:
    Api& api_;
    std::string file_id_;
    const std::function<void(const AnalysisProgress&)>* on_progress_;
};

// Registers a run of the window's for cancel_analysis, for as long as it lives.
class Api::RunningAnalysis {
public:
    RunningAnalysis(Api& api, const std::string& file_id) : api_(api), cancellation_(std::make_shared<Cancellation>()) {
        std::lock_guard lock(api_.running_mutex_);
        position_ = api_.running_.emplace(file_id, cancellation_);
    }
    RunningAnalysis(const RunningAnalysis&) = delete;
    RunningAnalysis& operator=(const RunningAnalysis&) = delete;
    ~RunningAnalysis() {
        std::lock_guard lock(api_.running_mutex_);
        api_.running_.erase(position_);
    }
    const Cancellation* cancellation() const { return cancellation_.get(); }

private:
    Api& api_;
    std::shared_ptr<Cancellation> cancellation_;
    std::multimap<std::string, std::shared_ptr<Cancellation>>::iterator position_;
};

namespace {

// The file's stored columns; a file registered before columns were stored has them detected now
// (from its copy) and kept. Nullopt when the copy cannot be read.
std::optional<StoredColumns> stored_columns_of(const FileRecord& file) {
    if (std::optional<StoredColumns> stored = load_file_columns(file.id)) return stored;
    StoredColumns detected;
    try {
        detected = detect_file_columns(file.filepath).columns;
    } catch (const std::exception& e) {
        print_line("Error reading the columns of " + file.filename + ": " + e.what());
        return std::nullopt;
    }
    save_file_columns(file.id, detected);
    return detected;
}

using api_support::error_result_on_failure;
using api_support::first_path;
using api_support::not_signed_in;
using api_support::status_cancelled;
using api_support::status_error;
using api_support::text_argument;

// The feedback files first; the two filters after it are the ones the dialog always offered.
const std::vector<std::string> kOpenFilters = {"Feedback files (*.csv, *.json)", "CSV files (*.csv)", "All files (*.*)"};

// Splits a file name into base and extension: the extension runs from the last dot to the end,
// and is empty when there is no dot or only dots lead the name.
std::pair<std::string, std::string> split_extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find_first_not_of('.') >= dot) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

long long seconds_since_epoch() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Copies the source into the uploads folder under its own name, or, when that is taken, under
// "{base}_{seconds}{ext}"; when even that is taken (a third upload within one second), a counter
// follows the seconds. An earlier copy is never overwritten. Returns the name used.
std::pair<std::string, fs::path> store_upload(const fs::path& source, const fs::path& uploads) {
    const std::string name = source.filename().string();
    std::error_code error;
    if (!fs::exists(uploads / name, error)) {
        try {
            copy_file_with_times(source, uploads / name);
            return {name, uploads / name};
        } catch (const fs::filesystem_error& e) {
            if (e.code() != std::errc::file_exists) throw;
        }
    }
    const auto [base, extension] = split_extension(name);
    const std::string stamped = base + "_" + std::to_string(seconds_since_epoch());
    for (int attempt = 1;; ++attempt) {
        const std::string candidate = (attempt == 1 ? stamped : stamped + "_" + std::to_string(attempt)) + extension;
        try {
            copy_file_with_times(source, uploads / candidate);
            return {candidate, uploads / candidate};
        } catch (const fs::filesystem_error& e) {
            if (e.code() != std::errc::file_exists || attempt >= 1000) throw;
        }
    }
}

// The members an analysis adds to a file of the list: when, with which engine, how many rows and
// what it found.
void add_analysis_members(Json& entry, const StoredAnalysis& analysis) {
    const RunMetrics& metrics = analysis.run.metrics;
    const EngineKind engine = engine_of_stored_name(metrics.engine);
    entry["analysed_at"] = analysis.run.finished_at;
    entry["engine"] = engine_name(engine);
    entry["engine_label"] = engine_label(engine);
    if (metrics.funnel) {
        entry["rows"] = metrics.funnel->rows;
        entry["texts_analysed"] = metrics.funnel->texts_analysed;
    }
    entry["issues"] = analysis.issues;
    entry["suggestions"] = analysis.suggestions;
}

// The upload's product, placed by its columns and name; nullopt, after saying why on the console,
// when it cannot be placed now (the next start places it).
std::optional<ProductPlacement> place_upload(
    const std::string& file_id, const std::string& filename,
    const std::optional<std::vector<std::string>>& columns) {
    return guarded("Error placing the file in a product", std::optional<ProductPlacement>(), [&] {
        return std::optional<ProductPlacement>(place_in_product(file_id, filename, columns));
    });
}

// "'april.csv' joins the product Browser feedback, after march.csv (the same columns, a like
// name); its columns take the roles set for march.csv."
std::string placement_sentence(const std::string& filename, const ProductPlacement& placement,
                               const std::string& reused_from) {
    std::string sentence = "'" + filename + "' ";
    sentence += placement.joined ? "joins the product " + placement.product.name +
                                       (placement.matched_filename.empty()
                                            ? std::string()
                                            : ", after " + placement.matched_filename +
                                                  " (the same columns, a like name)")
                                 : "starts the product " + placement.product.name;
    if (!reused_from.empty()) sentence += "; its columns take the roles set for " + reused_from;
    return sentence + ".";
}

// The file's product as the file list shows it.
void add_product_members(Json& entry, const std::string& file_id,
                         const std::unordered_map<std::string, ProductRef>& products) {
    if (const auto found = products.find(file_id); found != products.end()) {
        entry["product_id"] = found->second.id;
        entry["product"] = found->second.name;
    }
}

}  // namespace

Json Api::get_files() {
    if (!signed_in()) return Json::array();
    return guarded("Error in get_files", Json::array(), [] {
        const std::unordered_map<std::string, FileDetails> details = file_details();
        std::unordered_map<std::string, StoredAnalysis> analyses;
        for (StoredAnalysis& analysis : stored_analyses()) {
            if (analysis.uploaded_name) analyses.emplace(analysis.run.metrics.file_id, std::move(analysis));
        }
        const std::unordered_map<std::string, ProductRef> products = products_by_file();
        Json files = Json::array();
        for (const FileRecord& file : vextora::get_files()) {
            // The registration's members first, as they always were; what the list shows after them.
            Json entry = to_json(file);
            if (const auto found = details.find(file.id); found != details.end()) {
                if (found->second.rows) entry["rows"] = *found->second.rows;
                if (!found->second.last_failure.empty()) entry["last_failure"] = found->second.last_failure;
            }
            if (const auto found = analyses.find(file.id); found != analyses.end()) {
                add_analysis_members(entry, found->second);
            }
            add_product_members(entry, file.id, products);
            files.push_back(std::move(entry));
        }
        return files;
    });
}

Json Api::get_command_line_analyses() {
    if (!signed_in()) return Json::array();
    return guarded("Error in get_command_line_analyses", Json::array(), [] {
        const std::unordered_map<std::string, ProductRef> products = products_by_file();
        Json list = Json::array();
        for (const StoredAnalysis& analysis : stored_analyses()) {
            if (analysis.uploaded_name) continue;
            Json entry{{"file_id", analysis.run.metrics.file_id}, {"filename", analysis.run.metrics.file_name}};
            add_analysis_members(entry, analysis);
            add_product_members(entry, analysis.run.metrics.file_id, products);
            list.push_back(std::move(entry));
        }
        return list;
    });
}

Json Api::upload_csv() {
    if (!signed_in()) return not_signed_in();
    return error_result_on_failure("Upload error", [&]() -> Json {
        BridgeWindow* window = window_.load();
        if (window == nullptr) return status_error("No window reference");
        const std::string chosen = first_path(window->open_file_dialog(kOpenFilters));
        if (chosen.empty()) return status_cancelled();
        return upload_path(chosen);
    });
}

Json Api::upload_path(const std::string& chosen) {
    if (!signed_in()) return not_signed_in();
    return error_result_on_failure("Upload error", [&]() -> Json {
        // Before anything is opened or created: a named pipe would wait for a writer and a
        // device such as /dev/zero would copy without end.
        require_regular_file(chosen);
        // A file that cannot be read (not UTF-8, a quote never closed) is refused now, with the
        // reader's message, rather than accepted as ready to analyse; its columns are detected
        // for the user to confirm. Any other kind of file is copied as it is, and the analysis
        // says why it cannot read it.
        std::optional<DetectedFile> detected;
        try {
            detected = detect_file_columns(chosen);
        } catch (const UnsupportedFormatError&) {
        }
        // A file with nothing to read would only fail at its analysis; the user hears why now.
        if (detected) {
            if (std::string why = nothing_to_analyse(*detected); !why.empty()) {
                log_activity("Upload of '" + fs::path(chosen).filename().string() +
                             "' refused: " + why);
                return status_error(std::move(why));
            }
        }

        const fs::path uploads = DATA_DIR() / "uploads";
        fs::create_directories(uploads);
        const auto [filename, destination] = store_upload(fs::path(chosen), uploads);
        const auto file_id = add_file(filename, destination.string());
        if (!file_id) return status_error("Failed to register file in database");
        const std::optional<ProductPlacement> placement =
            place_upload(*file_id, filename,
                         detected ? std::optional(column_names(detected->columns)) : std::nullopt);
        std::string reused_from;
        if (detected) {
            StoredColumns columns = detected->columns;
            // An export with the header of the product's earlier one reads its columns as that one
            // did.
            if (placement && !placement->same_header_file_id.empty()) {
                if (const std::optional<StoredColumns> earlier =
                        load_file_columns(placement->same_header_file_id)) {
                    columns = with_roles_of(std::move(columns), *earlier);
                    const std::optional<FileRecord> earlier_file =
                        get_file_by_id(placement->same_header_file_id);
                    reused_from =
                        earlier_file ? earlier_file->filename : placement->same_header_file_id;
                }
            }
            save_file_columns(*file_id, columns);
            set_file_row_count(*file_id, detected->rows);
        }
        log_activity("Uploaded file '" + filename + "' (id=" + file_id->substr(0, 8) + "). Ready for analysis.");
        Json uploaded{{"status", "success"}, {"file_id", *file_id}, {"filename", filename}};
        if (placement) {
            log_activity(placement_sentence(filename, *placement, reused_from));
            uploaded["product_id"] = placement->product.id;
            uploaded["product"] = placement->product.name;
        }
        return uploaded;
    });
}

Json Api::analyze_file(const Json& file_id, const Json& mode) {
    return analyze_file_with(file_id, RunKind::interactive, mode);
}

Json Api::analyze_file_as_batch_job(const Json& file_id, const Json& mode) {
    return analyze_file_with(file_id, RunKind::batch_job, mode);
}

Json Api::analyze_file_observed(const Json& file_id, const Json& mode, bool as_batch_job,
                                const std::function<void(const AnalysisProgress&)>& on_progress) {
    return analyze_file_with(file_id, as_batch_job ? RunKind::batch_job : RunKind::interactive, mode, nullptr,
                             &on_progress);
}

Json Api::resume_batch_jobs() {
    if (!signed_in()) return not_signed_in();
    return error_result_on_failure("Batch job error", [&]() -> Json {
        Json jobs = Json::array();
        for (const StoredBatchJob& job : open_batch_jobs()) {
            // The command line's jobs are for the command line to pick up.
            if (!get_file_by_id(job.file_id)) continue;
            {
                // Already waited for by a run of this window (a page that was reloaded).
                std::lock_guard lock(running_mutex_);
                if (running_.count(job.file_id) > 0) continue;
            }
            const Json result = analyze_file_with(Json(job.file_id), RunKind::batch_job, nullptr, &job);
            jobs.push_back(Json{{"file_id", job.file_id}, {"status", result.value("status", "error")}});
        }
        return Json{{"status", "success"}, {"jobs", std::move(jobs)}};
    });
}

Json Api::collect_batch_job_observed(const Json& file_id,
                                     const std::function<void(const AnalysisProgress&)>& on_progress) {
    if (!signed_in()) return not_signed_in();
    return error_result_on_failure("Batch job error", [&]() -> Json {
        const std::string id = text_argument(file_id, "file_id");
        for (const StoredBatchJob& job : open_batch_jobs()) {
            if (job.file_id == id) return analyze_file_with(file_id, RunKind::batch_job, nullptr, &job, &on_progress);
        }
        return status_error("No batch job of this file is waiting to be collected.");
    });
}

Json Api::analyze_file_with(const Json& file_id, RunKind kind, const Json& mode,
                            const StoredBatchJob* job,
                            const std::function<void(const AnalysisProgress&)>* on_progress) {
    if (!signed_in()) return not_signed_in();
    return error_result_on_failure("Analyze error", [&]() -> Json {
        const auto file = get_file_by_id(text_argument(file_id, "file_id"));
        if (!file) return status_error("File not found");
        // A mode the page names is checked before anything is marked as running.
        std::optional<std::string> run_mode;
        if (!mode.is_null()) {
            run_mode = std::string(analysis_mode_name(parse_analysis_mode(text_argument(mode, "mode"))));
        }
        log_activity("Starting analysis of '" + file->filename + "'...");
        update_file_status(file->id, "analyzing");
        FileAnalysisSink sink(*this, file->id, on_progress);
        AnalysisProgress starting;
        starting.stage = "loading";
        sink.report_progress(starting);
        const RunningAnalysis running(*this, file->id);
        RunOptions options;
        options.registered_file = true;
        options.cancellation = running.cancellation();
        options.mode = run_mode;
        if (const std::optional<StoredColumns> columns = stored_columns_of(*file)) {
            options.columns = column_request_of(*columns);
        }
        const RunOutcome outcome =
            job != nullptr                ? resume_batch_job(*job, &sink, run_environment_, options)
            : kind == RunKind::batch_job ? run_as_batch_job(file->filepath, file->id, &sink, run_environment_, options)
                                         : run_analysis_with_notes(file->filepath, file->id, &sink, run_environment_, options);
        for (const std::string& note : outcome.notes) print_line(note);
        progress_.clear(file->id);
        if (outcome.cancelled && !outcome.batch_job.empty()) {
            update_file_status(file->id, "cancelled");
            return Json{{"status", "cancelled"},
                        {"batch_job", outcome.batch_job},
                        {"message", "Stopped waiting for the batch job of " + file->filename +
                                        ". The service goes on with it; the next time the window opens, its answers "
                                        "are collected."}};
        }
        if (outcome.cancelled) {
            // The earlier results stay; the status says the last run did not finish.
            update_file_status(file->id, "cancelled");
            return Json{{"status", "cancelled"},
                        {"message", "The analysis of " + file->filename +
                                        " was cancelled. Answers received before the cancel are kept for the next "
                                        "run; the file keeps its earlier results."}};
        }
        if (outcome.stored) {
            // Results stored with texts left out say how many, beside the result the page always had.
            return Json{{"status", "success"},
                        {"message", "Analysis complete for " + file->filename},
                        {"failed_batches", outcome.partial.failed_batches},
                        {"texts_not_analysed", outcome.partial.texts_not_analysed}};
        }
        if (outcome.file_deleted) return status_error("The file was deleted during its analysis.");
        // A run cut short because the program is closing keeps "analyzing", like a run that the
        // end of the process interrupts.
        if (!stop_requested()) record_analysis_failure(file->id, outcome.failure);
        Json failed = status_error("Analysis pipeline failed. Check console.");
        if (!outcome.failure.empty()) failed["reason"] = outcome.failure;  // for the page's banner
        return failed;
    });
}

Json Api::delete_file(const Json& file_id) {
    if (!signed_in()) return not_signed_in();
    return error_result_on_failure("Delete file error", [&]() -> Json {
        const auto file = get_file_by_id(text_argument(file_id, "file_id"));
        if (!file) return status_error("File not found");
        if (!vextora::delete_file(file->id)) return status_error("Could not delete file");
        log_activity("Deleted analyzed file '" + file->filename + "'.");
        return Json{{"status", "success"}, {"message", "File deleted"}};
    });
}

void Api::report_progress(const AnalysisProgress& progress) { progress_.record("", progress); }

Json Api::get_file_columns(const Json& file_id) {
    if (!signed_in()) return Json::array();
    return guarded("Error in get_file_columns", Json::array(), [&] {
        const auto file = get_file_by_id(text_argument(file_id, "file_id"));
        if (!file) return Json::array();
        const std::optional<StoredColumns> columns = stored_columns_of(*file);
        return columns ? columns_to_json(*columns) : Json::array();
    });
}

Json Api::set_file_columns(const Json& file_id, const Json& roles) {
    if (!signed_in()) return not_signed_in();
    return error_result_on_failure("Column error", [&]() -> Json {
        const auto file = get_file_by_id(text_argument(file_id, "file_id"));
        if (!file) return status_error("File not found");
        const std::optional<StoredColumns> stored = stored_columns_of(*file);
        if (!stored) return status_error("The file's columns could not be read");
        const StoredColumns chosen = apply_roles(*stored, roles);
        save_file_columns(file->id, chosen);
        log_activity("Columns of '" + file->filename + "' confirmed: " + describe_roles(chosen) + ".");
        return Json{{"status", "success"}};
    });
}

Json Api::get_language_mix(const Json& file_id, const Json& roles) {
    if (!signed_in()) return not_signed_in();
    return error_result_on_failure("Language mix error", [&]() -> Json {
        const auto file = get_file_by_id(text_argument(file_id, "file_id"));
        if (!file) return status_error("File not found");
        std::optional<StoredColumns> columns = stored_columns_of(*file);
        if (!columns) return status_error("The file's columns could not be read");
        // The roles the page shows, confirmed or not yet.
        if (roles.is_object() && !roles.empty()) columns = apply_roles(*columns, roles);
        const FileLanguages languages =
            languages_of_file(file->filepath, *columns, *config::reload_settings());
        Json result{
            {"status", "success"}, {"rows", languages.rows}, {"rows_read", languages.rows_read}};
        const Json mix = to_json(languages.mix);
        for (auto member = mix.begin(); member != mix.end(); ++member)
            result[member.key()] = member.value();
        return result;
    });
}

Json Api::get_analysis_info(const Json& file_id) {
    if (!signed_in()) return Json::object();
    return guarded("Error in get_analysis_info", Json::object(), [&] {
        const std::string id = text_argument(file_id, "file_id");
        const std::optional<StoredRun> run = latest_run_of(id);
        if (!run) return Json::object();
        const EngineKind engine = engine_of_stored_name(run->metrics.engine);
        const PartialResult& partial = run->metrics.partial;
        return Json{{"file_id", id},
                    {"engine", engine_name(engine)},
                    {"engine_label", engine_label(engine)},
                    {"analysed_at", run->finished_at},
                    {"failed_batches", partial.failed_batches},
                    {"texts_not_analysed", partial.texts_not_analysed},
                    {"first_failure", partial.first_failure}};
    });
}

Json Api::cancel_analysis(const Json& file_id) {
    if (!signed_in()) return not_signed_in();
    return error_result_on_failure("Cancel error", [&]() -> Json {
        const std::string id = text_argument(file_id, "file_id");
        size_t cancelled = 0;
        {
            std::lock_guard lock(running_mutex_);
            const auto [first, last] = running_.equal_range(id);
            for (auto entry = first; entry != last; ++entry, ++cancelled) entry->second->cancel();
        }
        if (cancelled == 0) return status_error("No analysis of this file is running.");
        const auto file = get_file_by_id(id);
        log_activity("Cancel requested for the analysis of '" + (file ? file->filename : id) + "'.");
        return Json{{"status", "success"}};
    });
}

Json Api::estimate_analysis(const Json& file_id) {
    if (!signed_in()) return not_signed_in();
    return error_result_on_failure("Estimate error", [&]() -> Json {
        const auto file = get_file_by_id(text_argument(file_id, "file_id"));
        if (!file) return status_error("File not found");
        RunOptions options;
        if (const std::optional<StoredColumns> columns = stored_columns_of(*file)) {
            options.columns = column_request_of(*columns);
        }
        const AnalysisEstimate estimate = vextora::estimate_analysis(file->filepath, options);
        const auto bytes = static_cast<std::int64_t>(fs::file_size(file->filepath));
        const double threshold_mb = config::current_settings()->decimal_number(BATCH_JOB_MIN_FILE_MB);
        return Json{{"status", "success"},
                    {"texts", estimate.texts},
                    {"distinct_texts", estimate.distinct_texts},
                    {"cached", estimate.cached},
                    {"texts_to_send", estimate.texts_to_send},
                    {"requests", estimate.requests},
                    {"input_tokens", estimate.input_tokens},
                    {"expected_seconds", estimate.expected_seconds},
                    {"parallel_requests", estimate.parallel_requests},
                    {"requests_per_minute", estimate.requests_per_minute},
                    {"engine", estimate.engine},
                    {"mode", estimate.mode},
                    {"topics", estimate.topics},
                    {"topics_cached", estimate.topics_cached},
                    {"topic_requests", estimate.topic_requests},
                    {"topic_input_tokens", estimate.topic_input_tokens},
                    {"topic_expected_seconds", estimate.topic_expected_seconds},
                    {"file_bytes", bytes},
                    // Batch jobs are Gemini's, and worth their hours only for a large file.
                    {"batch_job_suggested", estimate.engine == "gemini" && estimate.requests > 0 &&
                                                static_cast<double>(bytes) >= threshold_mb * 1e6},
                    // What LANGUAGE_WHITELIST would set aside, before the run.
                    {"languages", to_json(estimate.languages)}};
    });
}

Json Api::get_analysis_progress() {
    if (!signed_in()) return Json{{"stage", "idle"}};
    return progress_.latest();
}

}  // namespace vextora
