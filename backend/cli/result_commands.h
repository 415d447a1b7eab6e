// The commands that read stored analyses: summary, top-issues, export-report and export-texts of
// one analysis, and the list of every analysis (files). Called from the command line's dispatch on
// the main thread; each returns the process's exit status.
#pragma once

#include <cstddef>
#include <string>

namespace vextora {

enum class OutputFormat { text, json };

// Which stored analysis a result command shows, and how.
struct ResultRequest {
    std::string file_id;  // empty: the analysis that finished last
    OutputFormat format = OutputFormat::text;
    size_t limit = 5;  // top-issues: how many
};

// Print the analysis's summary or its top issues; write its report. 0, or 1 after saying why
// (no analysis stored, an unknown file id, a record that cannot be shown, a file not written).
int summary_command(const ResultRequest& request);
int top_issues_command(const ResultRequest& request);
int export_report_command(const ResultRequest& request, const std::string& output);
// Writes the analysis's texts CSV (app/csv_exports.h) to `output`, as the window's "Export texts".
int export_texts_command(const ResultRequest& request, const std::string& output);

// Every stored analysis, newest first: file id, file name, when (UTC), engine, texts and issues.
// 0, or 1 when the database cannot be read.
int files_command(OutputFormat format);

}  // namespace vextora
