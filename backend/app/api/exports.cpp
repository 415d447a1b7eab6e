// The exports of the dashboard through the save dialog, and the list of recent exports. The
// reports themselves are written by the exports service.
#include <filesystem>

#include "app/api.h"
#include "app/api/api_support.h"
#include "app/csv_exports.h"
#include "app/dashboard_query.h"
#include "app/exports.h"
#include "core/guard.h"
#include "core/storage/database.h"
#include "platform/pdf.h"
#include "platform/time_stamp.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

using api_support::error_result_on_failure;
using api_support::first_path;
using api_support::not_signed_in;
using api_support::status_cancelled;
using api_support::status_error;

// The recent-exports list keeps this many entries, across restarts.
constexpr size_t kRecentExportsKept = 50;

// Gives both the result of an export and the entries of get_recent_exports their shape, so a key
// renamed here changes what the page reads in both places.
Json to_json(const ExportRecord& record) {
    return Json{{"filename", record.filename},
                {"path", record.path},
                {"type", record.type},
                {"time", record.time},
                {"count", record.count}};
}

// The export kinds keep pointers to these two lists, so they must live as long as the program
// does.
const std::vector<std::string> kReportFilters = {"PDF Files (*.pdf)", "All Files (*.*)"};
const std::vector<std::string> kDataFilters = {"CSV Files (*.csv)", "All Files (*.*)"};

}  // namespace

fs::path Api::_generate_pdf_report(const IssueClusters& records, const std::string& path,
                                   const ReportSource& source) {
    // The choice is made at each call, and both branches receive the same path. Callers must go by
    // the returned path, not by the one they passed in.
    if (!pdf::available()) return _generate_text_report(records, path, source);
    return write_pdf_report(records, path, source);
}

fs::path Api::_generate_text_report(const IssueClusters& records, const std::string& path,
                                    const ReportSource& source) {
    // The note is logged only after the write returns, so a report that throws leaves no line
    // saying it was exported.
    const fs::path written = write_text_report(records, path, source);
    log_activity("Note: " + std::string(pdf::kWriterComponent) + " not installed. Exported as text to " +
                 written.string());
    return written;
}

// What tells the two exports apart.
struct Api::ExportKind {
    const char* failure_line;    // "{failure_line}: {e}" on the console
    // Also the file name in export_into_folder, so two exports of the same kind into one folder
    // aim at the same path.
    const char* suggested_name;  // in the save dialog
    // Not owned: points at one of the filter lists above.
    const std::vector<std::string>* filters;
    const char* type;            // of the recent-exports entry
    const char* activity;        // "{activity} {path written}"
    const char* success_message;
    // Writes the records to the chosen path (reopened: one flag per record); returns the path
    // really written.
    fs::path (*write)(Api& api, const IssueClusters& records, const std::vector<bool>& reopened,
                      const std::string& path);
};

// The dialog opens only when export_to_destination asks for a destination, after the session and
// the records are checked, so nobody picks a file name for an export with no data. A missing
// window gives an empty path, which ends as a cancelled export.
Json Api::export_through_dialog(const ExportKind& kind, const Json& filter_params) {
    return export_to_destination(kind, filter_params, [&]() -> std::string {
        // Loaded once, so the pointer tested for null is the same one that is used.
        BridgeWindow* window = window_.load();
        if (window == nullptr) return "";
        return first_path(window->save_file_dialog(kind.suggested_name, *kind.filters));
    });
}

// The way without a dialog: "export_csv" with the folder /data writes to /data/Vextora_Data.csv.
// The operation is looked up before the session is checked, so an unknown name gets its own error
// even when signed out.
Json Api::export_into_folder(const std::string& operation, const Json& filter_params, const fs::path& folder) {
    const ExportKind* kind = export_kind(operation);
    if (kind == nullptr) return status_error("Not an export: " + operation);
    return export_to_destination(*kind, filter_params,
                                 [&] { return (folder / kind->suggested_name).string(); });
}

// The shared path of all exports. The order matters: the records are fetched before the
// destination is asked for, and the file is written before the activity and the recent entry that
// name it. The callback runs at most once, and an empty string from it means cancelled.
Json Api::export_to_destination(const ExportKind& kind, const Json& filter_params,
                                const std::function<std::string()>& choose_destination) {
    if (!signed_in()) return not_signed_in();
    // Nothing is logged or listed for a failed export.
    return error_result_on_failure(kind.failure_line, [&]() -> Json {
        // What the dashboard shows under the filter: its status, dates, ratings, source and words.
        std::vector<bool> reopened;
        const IssueClusters records =
            DashboardQuery(read_dashboard_filter(filter_params)).export_records(&reopened);
        // The writers of the report and of the texts call records.front(), which is undefined on
        // an empty set, so this return must stay ahead of kind.write.
        if (records.empty()) return status_error("No data to export");
        const std::string destination = choose_destination();
        if (destination.empty()) return status_cancelled();

        // Made absolute because the recent list outlives this process and its working directory:
        // "out.csv" chosen while in /data is kept as /data/out.csv, and open_export later compares
        // that exact string.
        const fs::path written = fs::absolute(kind.write(*this, records, reopened, destination));
        log_activity(std::string(kind.activity) + " " + written.string());
        // Filled by position, so the order must follow the fields of ExportRecord. The count is
        // the number of records in the export set, not of lines in the file; the cast is needed
        // because braces refuse the narrowing from size_t.
        const ExportRecord record{written.filename().string(), written.string(), kind.type, local_time_stamp(),
                                  static_cast<std::int64_t>(records.size())};
        remember_export(record, kRecentExportsKept);
        const Json entry = to_json(record);
        return Json{{"status", "success"},
                    {"export", entry},
                    {"filename", entry["filename"]},
                    {"message", kind.success_message}};
    });
}

// Returns a pointer to a static built on the first call, so callers may keep it and must not free
// it; null means an unknown operation. The writers are lambdas without captures, since only those
// convert to the plain function pointer in ExportKind.
const Api::ExportKind* Api::export_kind(std::string_view operation) {
    // In a build without the PDF writer the text report stands in, and the activity, the entry
    // and the result name the file that was really written.
    static const ExportKind kReport{"Export PDF error",
                                    "Vextora_Report.pdf",
                                    &kReportFilters,
                                    "PDF",
                                    "Exported PDF report to",
                                    "PDF report generated successfully!",
                                    [](Api& api, const IssueClusters& records,
                                       const std::vector<bool>&, const std::string& path) {
                                        // The export set is never empty here, and all of it is one
                                        // file's.
                                        return api._generate_pdf_report(
                                            records, path, report_source(records.front().file_id));
                                    }};
    static const ExportKind kData{
        "Export CSV error",
        "Vextora_Data.csv",
        &kDataFilters,
        "CSV",
        "Exported CSV data to",
        "CSV data exported successfully!",
        [](Api&, const IssueClusters& records, const std::vector<bool>&, const std::string& path) {
            // The row facts are loaded once, for the file of the first record. The empty map keeps
            // front() from being called on an empty set.
            write_csv_data(records, path, records.empty() ? std::unordered_map<std::int64_t, RowFacts>{}
                                                          : load_row_facts(records.front().file_id));
            return fs::path(path);
        }};
    static const ExportKind kTexts{"Export texts error",
                                   "Vextora_Texts.csv",
                                   &kDataFilters,
                                   "CSV",
                                   "Exported the texts CSV to",
                                   "Texts exported successfully!",
                                   [](Api&, const IssueClusters& records,
                                      const std::vector<bool>& reopened, const std::string& path) {
                                       // The one kind that uses the reopened flags; they pair with
                                       // the records by position, so neither may be sorted or
                                       // filtered alone.
                                       write_texts_csv(records, reopened, path,
                                                       load_row_facts(records.front().file_id));
                                       return fs::path(path);
                                   }};
    if (operation == "export_dashboard") return &kReport;
    if (operation == "export_csv") return &kData;
    if (operation == "export_texts_csv") return &kTexts;
    return nullptr;
}

Json Api::export_dashboard(const Json& filter_params) {
    // Dereferenced without a null check, here and in the two exports below, so these names must
    // match the ones export_kind compares with.
    return export_through_dialog(*export_kind("export_dashboard"), filter_params);
}

Json Api::export_csv(const Json& filter_params) { return export_through_dialog(*export_kind("export_csv"), filter_params); }

Json Api::export_texts_csv(const Json& filter_params) {
    return export_through_dialog(*export_kind("export_texts_csv"), filter_params);
}

Json Api::get_recent_exports() {
    // An array even when signed out or on a failure, so the page can loop over the result without
    // checking for an error object.
    if (!signed_in()) return Json::array();
    return guarded("Error reading recent exports", Json::array(), [] {
        Json list = Json::array();
        for (const ExportRecord& record : recent_exports()) {
            Json entry = to_json(record);
            // Worked out at each call and not stored, so it follows the disk; a folder now
            // standing at that path counts as missing.
            entry["exists"] = fs::is_regular_file(record.path);  // moved or deleted since
            list.push_back(std::move(entry));
        }
        return list;
    });
}

Json Api::open_export(const Json& path, const Json& show_folder) {
    if (!signed_in()) return not_signed_in();
    return error_result_on_failure("Open export error", [&]() -> Json {
        const std::string wanted = api_support::text_argument(path, "path");
        // Only a file this program exported: the page must never get to launch anything else.
        bool listed = false;
        // An exact comparison of strings: /data/./a.csv does not match a listed /data/a.csv. The
        // page has to send back the path as get_recent_exports gave it, and an export that has
        // dropped off the list can no longer be opened from here.
        for (const ExportRecord& record : recent_exports()) listed = listed || record.path == wanted;
        if (!listed) return status_error("Not a recent export: " + wanted);
        if (!fs::is_regular_file(wanted)) return status_error(wanted + " was moved or deleted.");
        BridgeWindow* window = window_.load();
        if (window == nullptr) return status_error("No window reference");
        // The type is tested first because get<bool>() throws on other JSON types; null or the
        // string "true" therefore counts as false.
        window->open_path(wanted, show_folder.is_boolean() && show_folder.get<bool>());
        return Json{{"status", "success"}};
    });
}

}  // namespace vextora
