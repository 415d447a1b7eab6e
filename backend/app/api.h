// The bridge `Api`: the thin facade that the desktop window's pages talk to. Every operation
// takes its arguments as the JSON values the page passed (null when absent) and returns a JSON
// value; none lets a failure out: each prints one console line and returns its fallback. The work
// is done by the services behind it (the activity log, the dashboard query, the exports, the
// analysis run and storage), which the command line uses as well.
//
// The team server keeps one bridge per signed-in account, signed in from the start, all writing
// to one activity log and naming their account in it.
//
// Thread-safety: the web-view host calls operations from several worker threads at once, and
// the analysis run logs through the same object. The activity log, the recent-exports list and
// the progress board each hold the mutex that guards them; the sign-in mark is atomic.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/activity_log.h"
#include "app/analysis_progress.h"
#include "app/exports.h"
#include "app/sign_in.h"
#include "core/analysis.h"
#include "core/cancellation.h"
#include "core/issue_cluster.h"
#include "platform/json_text.h"

namespace vextora {

struct StoredBatchJob;

// What the bridge needs of its window: the host's native dialogs. Both answer as the host
// does: a list of paths, one path as text, or null, an empty list or empty text when the user
// cancelled.
class BridgeWindow {
public:
    virtual ~BridgeWindow() = default;
    virtual Json open_file_dialog(const std::vector<std::string>& filters) = 0;
    virtual Json save_file_dialog(const std::string& suggested_name, const std::vector<std::string>& filters) = 0;
    // Opens the file with the desktop's default application, or, with show_folder, shows it in
    // its folder. Throws with the desktop's reason when it cannot.
    virtual void open_path(const std::string& path, bool show_folder) = 0;
};

class Api final : public ActivitySink {
public:
    // Logs "System initialized at {time}", which creates the data directory and the log file.
    Api();
    // A bridge of the team server for one account, which the server has signed in: signed in
    // from the start and never signed out (logout ends nothing here; the server ends its
    // sessions), its activities written to the shared log with {"user": account} beside them.
    // Logs nothing at construction.
    Api(std::shared_ptr<ActivityLog> shared_log, std::string account);
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;

    // The window the dialogs open on; set once, right after the window exists.
    void set_window(BridgeWindow* window) { window_.store(window); }

    // What analyses run with; tests hand in a fake model or a sleeper that does not wait.
    // Set before the first call.
    void set_run_environment(const RunEnvironment& environment) { run_environment_ = environment; }

    // The operations offered to the page, and a call of one of them by name with the page's
    // arguments (a JSON array; missing arguments are null). An unknown name gives null.
    static const std::vector<std::string>& page_operations();
    Json call(const std::string& operation, const Json& arguments);
    // An answer as the page receives it: its JSON text and, where the text was made once for many
    // callers, the same compressed with gzip (else null).
    struct AnswerText {
        std::shared_ptr<const std::string> json;
        std::shared_ptr<const std::string> gzipped;
    };
    // call() with the answer as text. The dashboard's refresh (get_dashboard_view) of an analysis
    // that has not changed is the text made for the refresh before, whichever account asked
    // (app/dashboard_pages.h).
    AnswerText call_as_text(const std::string& operation, const Json& arguments);

    // Sign-in and activity log.
    Json login(const Json& username, const Json& password);
    void log_activity(const Json& message) override;
    Json get_activities();
    Json clear_activities();
    bool log_custom_activity(const Json& message);
    // First run: true while no account exists; the first account made from the window.
    bool needs_first_account();
    Json create_first_account(const Json& username, const Json& password);
    // Ends this window's sign-in: every guarded operation refuses again until the next one.
    // Always true.
    bool logout();
    // {"username"} of this window's sign-in, or an empty map before one.
    Json get_signed_in_user();
    // Seconds a sign-in under this name must still wait after repeated failures (0: none).
    Json get_sign_in_wait(const Json& username);

    // Settings.
    Json get_settings();
    Json save_settings(const Json& settings);

    // Files. Each entry of get_files holds the registration's members (id, filename, filepath,
    // status, created_at) and, where known, "rows" (read at upload), "last_failure" (why the last
    // analysis failed) and the latest analysis's "analysed_at" (UTC), "engine", "engine_label",
    // "texts_analysed", "issues" and "suggestions".
    Json get_files();
    // The analyses that `vextora analyze` stored, which no upload holds, newest first: [{"file_id",
    // "filename", "analysed_at", "engine", "engine_label", "rows", "texts_analysed", "issues",
    // "suggestions"}]. Their results open like an upload's through the dashboard queries.
    Json get_command_line_analyses();
    Json upload_csv();
    // What upload_csv does with the file the user chose in the dialog, for a file that came
    // another way (the team server's upload): checked, copied into the uploads folder under its
    // own name, registered, placed in a product. The same answers.
    Json upload_path(const std::string& chosen);
    // `mode` ("batches" or "topics"; null: the setting ANALYSIS_MODE) is what a model engine
    // reads in this run.
    Json analyze_file(const Json& file_id, const Json& mode = nullptr);
    Json delete_file(const Json& file_id);
    // Products. Every upload belongs to one; get_files and get_command_line_analyses give each
    // file's "product_id" and "product". get_products: [{"id", "name", "created_at", "files"}] by
    // name. The others answer {"status": "success"} (create_product also "product": {"id",
    // "name"}) or {"status": "error", "message"}: a name another product has, an unknown product.
    Json get_products();
    Json create_product(const Json& name);
    Json rename_product(const Json& product_id, const Json& name);
    Json merge_products(const Json& product_id, const Json& into_product_id);
    Json move_file_to_product(const Json& file_id, const Json& product_id);
    // {"file_id", "stage", "batch", "batches", "percent"} of the analysis reported last, or
    // {"stage": "idle"} while none runs.
    Json get_analysis_progress();
    // The file's columns, each with the role in use, the role detected and three sample values:
    // [{"name", "role", "detected_role", "samples", "confirmed"}] in the file's column order ([] on
    // failure).
    Json get_file_columns(const Json& file_id);
    // Sets the roles of the named columns ({"column name": "role"}; the others keep theirs) and
    // marks them confirmed; every later analysis of the file reads them. {"status": "success"} or
    // {"status": "error", "message"}.
    Json set_file_columns(const Json& file_id, const Json& roles);
    // The languages of the texts the file's columns make (with `roles` applied when it is a map,
    // as set_file_columns would, nothing stored), judged on its first rows as a run judges them:
    // {"status": "success", "rows", "rows_read", "judged", "set_aside", "percent_set_aside",
    // "whitelist", "languages": [{"code", "texts", "analysed"}], "notice"} or {"status": "error",
    // "message"}.
    Json get_language_mix(const Json& file_id, const Json& roles = nullptr);
    // The file's latest finished analysis: {"file_id", "engine", "engine_label", "analysed_at" (UTC),
    // "failed_batches", "texts_not_analysed", "first_failure"}, or an empty map when it has none.
    Json get_analysis_info(const Json& file_id);
    // Cancels the file's analysis under way (or the wait for its batch job): it stops at its next
    // wait or request, the answers received so far stay in the cache, the file keeps its earlier
    // results and its status becomes "cancelled". {"status": "success"}, or {"status": "error",
    // "message"} when no analysis of the file runs.
    Json cancel_analysis(const Json& file_id);
    // What an analysis of the file would take at the current settings, nothing sent:
    // {"status": "success", "texts", "distinct_texts", "cached", "texts_to_send", "requests",
    // "input_tokens", "expected_seconds", "parallel_requests", "requests_per_minute", "engine",
    // "file_bytes", "batch_job_suggested"} with the same file in topics mode beside it ("mode" of
    // the settings, "topics", "topics_cached", "topic_requests", "topic_input_tokens",
    // "topic_expected_seconds"), or {"status": "error", "message"}.
    Json estimate_analysis(const Json& file_id);
    // The file's analysis sent to Gemini as one batch job, waited for and stored as analyze_file
    // does; the same answers, and {"status": "cancelled", "message", "batch_job"} when the wait
    // was cancelled while the job goes on at the service.
    Json analyze_file_as_batch_job(const Json& file_id, const Json& mode = nullptr);
    // analyze_file (or, with as_batch_job, analyze_file_as_batch_job) for a caller that watches
    // the run: each progress report is also handed to `on_progress`, on the run's thread. The
    // team server's job worker keeps them where every page can read them.
    Json analyze_file_observed(const Json& file_id, const Json& mode, bool as_batch_job,
                               const std::function<void(const AnalysisProgress&)>& on_progress);
    // Waits for the open batch jobs of the uploaded files, one after another, and stores their
    // results: {"status": "success", "jobs": [{"file_id", "status"}...]} (an empty list when none
    // is open), or {"status": "error", "message"}.
    Json resume_batch_jobs();
    // Waits for the open batch job of this file and stores its results, as resume_batch_jobs does
    // for each, reporting its progress to `on_progress` as analyze_file_observed does (the team
    // server's job worker). {"status": "error", "message"} when the file has no open job.
    Json collect_batch_job_observed(const Json& file_id,
                                    const std::function<void(const AnalysisProgress&)>& on_progress);

    // Dashboard queries. get_dashboard answers everything one refresh of the page needs from a
    // single load of the file's clusters; the single queries stay for the pages that ask for one.
    Json get_dashboard(const Json& filter_params = nullptr);
    Json get_kpi(const Json& filter_params = nullptr);
    Json get_matrix(const Json& filter_params = nullptr);
    Json get_issues(const Json& filter_params = nullptr);
    Json get_suggestions(const Json& filter_params = nullptr);
    bool mark_issue_status(const Json& issue_id, const Json& status);
    Json get_clusters_detail(const Json& filter_params = nullptr);
    Json get_sentiment(const Json& filter_params = nullptr);
    Json get_trend(const Json& filter_params = nullptr);
    Json get_recommendations(const Json& filter_params = nullptr);
    // What one refresh of the dashboard page shows, its original texts left out (DashboardQuery::page).
    Json get_dashboard_view(const Json& filter_params = nullptr);
    // The same as text, kept for an unchanged analysis; "{}" (not compressed) where
    // get_dashboard_view answers an empty map.
    AnswerText get_dashboard_view_text(const Json& filter_params = nullptr);
    // The file's issues' mentions per day or week ("day", "week" or "auto"; null is "auto") under
    // the filter's other members: {"period", "buckets", "totals", "last_quarter_from", "series":
    // [{"id", "topic", "counts", "state"}]} (DashboardQuery::issue_trends).
    Json get_issue_trends(const Json& file_id, const Json& period = nullptr, const Json& filter_params = nullptr);
    // One issue's original texts under the filter, with their rows' facts, or null
    // (DashboardQuery::issue_texts).
    Json get_issue_texts(const Json& issue_id, const Json& filter_params = nullptr);

    // Exports of one file's issues and suggestions, through the save dialog: a PDF report (a
    // text report in a build without the PDF writer) and a CSV data file; each success puts an
    // ExportEntry at the head of the recent-exports list, which the database keeps (the newest 50).
    Json export_dashboard(const Json& filter_params = nullptr);
    Json export_csv(const Json& filter_params = nullptr);
    // The texts CSV beside the data CSV: one row per original text with its issue's rank, topic
    // and status and its row's date, rating, source and reference (app/csv_exports.h).
    Json export_texts_csv(const Json& filter_params = nullptr);
    Json get_recent_exports();
    // An export operation ("export_dashboard", "export_csv", "export_texts_csv") written into
    // `folder` under the name the save dialog would suggest, in place of the dialog: the team
    // server's exports, which the browser then downloads. The same answers; an unknown operation
    // is an error result.
    Json export_into_folder(const std::string& operation, const Json& filter_params,
                            const std::filesystem::path& folder);
    // Opens a file of the recent-exports list (or, with show_folder true, its folder) on the
    // desktop; any other path is refused. {"status": "success"} or {"status": "error", "message"}.
    Json open_export(const Json& path, const Json& show_folder);

    // Internal: the report of the records at `path`, with what `source` tells of their file (its
    // name, rows' facts and latest analysis); each returns the path it wrote. The PDF report
    // hands over to the text report when the build has no PDF writer. The text report turns a
    // final ".pdf" into ".txt" and logs a note naming the missing writer. Both throw on failure.
    std::filesystem::path _generate_pdf_report(const IssueClusters& records,
                                               const std::string& path,
                                               const ReportSource& source = {});
    std::filesystem::path _generate_text_report(const IssueClusters& records,
                                                const std::string& path,
                                                const ReportSource& source = {});

    // Internal: the settings file writer, and the dashboard filter as a file id and a status.
    void _set_env_value(const std::string& key, const std::string& value);
    std::pair<std::optional<std::string>, std::optional<std::string>> _extract_params(const Json& filter_params);

    void report_progress(const AnalysisProgress& progress) override;

private:
    friend class FileAnalysisSink;

    bool signed_in() const { return signed_in_.load(); }
    void sign_in_as(const std::string& username);

    // One export: the records the filter selects, the destination (`choose_destination` answers
    // it, or "" when the user cancelled), the file, the activity, and the entry at the head of the
    // recent-exports list.
    struct ExportKind;
    static const ExportKind* export_kind(std::string_view operation);
    Json export_through_dialog(const ExportKind& kind, const Json& filter_params);
    Json export_to_destination(const ExportKind& kind, const Json& filter_params,
                               const std::function<std::string()>& choose_destination);

    // Logs with the account of a team server's bridge beside the message and `details`.
    void log_with_details(const Json& message, Json details);

    // One dashboard view of the filter's file, contained: a failure prints "{failure_line}: {e}"
    // and gives the fallback.
    template <class View>
    Json dashboard_view(const char* failure_line, Json fallback, const Json& filter_params, View&& view,
                        bool compared = false);

    std::atomic<BridgeWindow*> window_{nullptr};
    RunEnvironment run_environment_;
    std::atomic<bool> signed_in_{false};
    std::mutex signed_in_user_mutex_;  // guards signed_in_user_
    std::string signed_in_user_;       // the name this window signed in with
    SignInThrottle sign_in_throttle_;
    // The team server's account of this bridge; empty in the window. Set at construction.
    const std::string served_account_;

    std::shared_ptr<ActivityLog> activity_log_;

    AnalysisProgressBoard progress_;

    // The run behind analyze_file, analyze_file_as_batch_job and resume_batch_jobs.
    enum class RunKind { interactive, batch_job };
    Json analyze_file_with(const Json& file_id, RunKind kind, const Json& mode,
                           const StoredBatchJob* job = nullptr,
                           const std::function<void(const AnalysisProgress&)>* on_progress = nullptr);

    // The analyses under way in this window, by file id, for cancel_analysis. A registration
    // lasts as long as its run.
    class RunningAnalysis;
    std::mutex running_mutex_;  // guards running_
    std::multimap<std::string, std::shared_ptr<Cancellation>> running_;
};

// The dashboard page's address: a file:// address of frontend/index.html under the asset root.
std::string dashboard_address();

}  // namespace vextora
