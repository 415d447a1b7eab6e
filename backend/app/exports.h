// The reports of one file's results: the PDF report (the text report in its place in a build
// without the PDF writer) and the text report (app/csv_exports.h writes the spreadsheets). Both
// rank the file's issues and suggestions together; they tell where the feedback came from and,
// in the PDF, draw the priority matrix and the mentions of the top issues. Stateless: every call
// writes its own file, so calls on several threads at once are safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/feedback_columns.h"
#include "core/issue_cluster.h"
#include "core/run_metrics.h"

namespace vextora {

// The export set: the file's issues in store order, then its suggestions in store order, of the
// status when one is given. Empty without a file id.
IssueClusters export_set(const std::optional<std::string>& file_id, const std::optional<std::string>& status);

// What the reports tell of the file besides its records: its name, the facts of its rows by row
// index (the dates of the records' rows and the date, rating and source beside each quoted text)
// and its latest analysis (the engine and the funnel). Each part is empty when unknown.
struct ReportSource {
    std::optional<std::string> filename;
    std::unordered_map<std::int64_t, RowFacts> row_facts;
    std::optional<RunMetrics> latest_run;
};

// The file's name, row facts and latest run from the database; all empty for an empty id. A
// lookup that fails prints its line and leaves its part empty: the report is still written.
ReportSource report_source(std::string_view file_id);

// Writes the PDF report of the records to `path` (replacing a file there whole) and returns the
// path written. Throws on failure. Without the PDF writer in the build it throws as well; see
// write_text_report.
std::filesystem::path write_pdf_report(const IssueClusters& records,
                                       const std::filesystem::path& path,
                                       const ReportSource& source = {});

// Writes the same report as UTF-8 text, without the charts; a path ending in ".pdf" is written
// with ".txt" instead. Returns the path written. Throws on failure.
std::filesystem::path write_text_report(const IssueClusters& records,
                                        const std::filesystem::path& path,
                                        const ReportSource& source = {});

}  // namespace vextora
