// The exports of one file's results: the PDF report (the text report in its place in a build
// without the PDF writer), the CSV data file, and the list of recent exports. Both exports show
// the file's issues followed by its suggestions.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>

#include "app/api.h"
#include "app/api/api_support.h"
#include "core/config.h"
#include "core/storage/database.h"
#include "platform/csv_writer.h"
#include "platform/file_io.h"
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

const std::vector<std::string> kReportFilters = {"PDF Files (*.pdf)", "All Files (*.*)"};
const std::vector<std::string> kDataFilters = {"CSV Files (*.csv)", "All Files (*.*)"};
constexpr double kHighPriority = 70;

const std::vector<std::string> kCsvColumns = {"Topic",
                                              "Issue Type",
                                              "Category",
                                              "Priority Score",
                                              "Frequency",
                                              "Criticality",
                                              "Urgency",
                                              "Impact",
                                              "AI Confidence",
                                              "Reasoning",
                                              "Recommended Action",
                                              "Status",
                                              "Feedback IDs",
                                              "Original Texts"};

// A member, or the default when the record lacks it (a present member is used as it is).
Json member_or(const ClusterRecord& record, const char* key, Json fallback) {
    const auto found = record.find(key);
    return found == record.end() ? std::move(fallback) : *found;
}

double score_of(const ClusterRecord& record) {
    return number_member_or(record, "priority_score", 0.0);
}

// The confidence as a whole percentage, truncated toward zero: 0.57 gives 56.
long long confidence_percent(const ClusterRecord& record) {
    return static_cast<long long>(std::trunc(number_member_or(record, "confidence", 0.95) * 100.0));
}

// A text member that is there and not empty, as it is shown; nothing otherwise.
std::optional<std::string> shown_if_present(const ClusterRecord& record, const char* key) {
    const auto found = record.find(key);
    if (found == record.end() || found->is_null()) return std::nullopt;
    std::string text = display_text(*found);
    if (text.empty()) return std::nullopt;
    return text;
}

// The file's issues in store order, then its suggestions in store order.
ClusterRecords export_set(const std::optional<std::string>& file_id,
                          const std::optional<std::string>& status) {
    ClusterRecords records = load_clusters(file_id, status);
    for (auto& suggestion : load_clusters(file_id, status, /*suggestions_only=*/true)) {
        records.push_back(std::move(suggestion));
    }
    return records;
}

// Highest score first; equal scores keep their export-set order, so issues come first.
std::vector<const ClusterRecord*> ranked(const ClusterRecords& records) {
    std::vector<std::pair<double, const ClusterRecord*>> scored;
    for (const auto& record : records) scored.emplace_back(score_of(record), &record);
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<const ClusterRecord*> order;
    for (const auto& [score, record] : scored) order.push_back(record);
    return order;
}

// What both reports say about the export set and each record, in the report's order.
struct ReportEntry {
    std::string heading;  // "{rank}. {topic} (Score: {score}/100)"
    std::string details;  // "Category: ... | Frequency: ... | AI Confidence: ...%"
    std::optional<std::string> reasoning;
    std::optional<std::string> recommended_action;
};

struct ReportContent {
    std::string total;  // the frequencies added as the records hold them (integer or double)
    size_t count = 0;
    size_t high = 0;
    std::vector<ReportEntry> entries;
};

ReportContent report_content(const ClusterRecords& records) {
    ReportContent content;
    Json total = 0;
    for (const auto& record : records) {
        total = add_numbers(total, member_or(record, "frequency", 1));
        if (score_of(record) >= kHighPriority) ++content.high;
    }
    content.total = display_text(total);
    content.count = records.size();
    size_t rank = 0;
    for (const ClusterRecord* record : ranked(records)) {
        ReportEntry entry;
        entry.heading =
            std::to_string(++rank) + ". " + display_text(member_or(*record, "topic", "Unknown")) +
            " (Score: " + display_text(member_or(*record, "priority_score", 0)) + "/100)";
        entry.details = "Category: " + display_text(member_or(*record, "category", "N/A")) +
                        " | Frequency: " + display_text(member_or(*record, "frequency", 1)) +
                        " | AI Confidence: " + std::to_string(confidence_percent(*record)) + "%";
        entry.reasoning = shown_if_present(*record, "reasoning");
        entry.recommended_action = shown_if_present(*record, "recommended_action");
        content.entries.push_back(std::move(entry));
    }
    return content;
}

struct ReportStyles {
    pdf::ParagraphStyle title = pdf::title_style();
    pdf::ParagraphStyle heading = pdf::heading2_style();
    pdf::ParagraphStyle body = pdf::body_text_style();
    pdf::ParagraphStyle small = pdf::body_text_style();

    ReportStyles() {
        title.name = "CustomTitle";
        title.font_size = 20;
        title.space_after = 20;
        title.text_colour = "#0ea5e9";
        heading.name = "CustomHeading";
        heading.font_size = 14;
        heading.space_before = 16;
        heading.space_after = 8;
        heading.text_colour = "#1e293b";
        body.name = "CustomBody";
        body.font_size = 10;
        body.space_after = 4;
        body.leading = 14;
        small.name = "CustomSmall";
        small.font_size = 9;
        small.leading = 12;
        small.text_colour = "#64748b";
    }
};

// A4 with half an inch on every side: the 20 pt title then stands on one line.
pdf::PageLayout report_page() {
    pdf::PageLayout page;
    page.top_margin = 36;
    page.bottom_margin = 36;
    page.left_margin = 36;
    page.right_margin = 36;
    return page;
}

constexpr const char* kReportTitle = "Vextora \u2014 AI Feedback Analysis Report";

std::vector<pdf::Element> report_elements(const ReportContent& content, const std::string& time) {
    const ReportStyles styles;
    std::vector<pdf::Element> elements;
    const auto paragraph = [&](const pdf::ParagraphStyle& style, std::vector<pdf::Run> runs,
                               bool keep_with_next = false) {
        elements.emplace_back(pdf::Paragraph{std::move(runs), style, keep_with_next});
    };
    const auto text = [](std::string value) { return pdf::Run{std::move(value)}; };

    paragraph(styles.title, {text(kReportTitle)});
    paragraph(styles.small, {text("Generated on " + time)});
    elements.emplace_back(pdf::Spacer{20});
    paragraph(styles.heading, {text("Executive Summary")});
    paragraph(styles.body, {text("Total feedback items analyzed: " + content.total)});
    paragraph(styles.body, {text("Clusters identified: " + std::to_string(content.count))});
    paragraph(styles.body, {text("High priority issues: " + std::to_string(content.high))});
    elements.emplace_back(pdf::Spacer{12});
    paragraph(styles.heading, {text("Priority Issues")});
    for (const ReportEntry& entry : content.entries) {
        // A record's lines stay together on one page.
        const bool has_reasoning = entry.reasoning.has_value();
        const bool has_action = entry.recommended_action.has_value();
        paragraph(styles.body, {pdf::Run{entry.heading, /*bold=*/true}}, /*keep_with_next=*/true);
        paragraph(styles.small, {text(entry.details)}, has_reasoning || has_action);
        if (has_reasoning) {
            paragraph(styles.small,
                      {pdf::Run{"Why this matters:", false, /*italic=*/true},
                       text(" " + *entry.reasoning)},
                      has_action);
        }
        if (has_action) {
            paragraph(styles.small, {pdf::Run{"Recommended action:", false, /*italic=*/true},
                                     text(" " + *entry.recommended_action)});
        }
        elements.emplace_back(pdf::Spacer{8});
    }
    return elements;
}

std::vector<std::string> text_report_lines(const ReportContent& content, const std::string& time) {
    const std::string equals(60, '=');
    const std::string rule(60, '-');
    std::vector<std::string> lines = {
        equals,
        "VEXTORA \u2014 AI FEEDBACK ANALYSIS REPORT",
        "Generated: " + time,
        equals,
        "",
        "Total Feedback Items: " + content.total,
        "Clusters Identified: " + std::to_string(content.count),
        "High Priority Issues: " + std::to_string(content.high),
        "",
        rule,
        "PRIORITY ISSUES",
        rule,
    };
    for (const ReportEntry& entry : content.entries) {
        lines.emplace_back("");
        lines.push_back(entry.heading);
        lines.push_back("   " + entry.details);
        if (entry.reasoning) lines.push_back("   Why this matters: " + *entry.reasoning);
        if (entry.recommended_action)
            lines.push_back("   Recommended action: " + *entry.recommended_action);
        lines.emplace_back(40, '-');
    }
    return lines;
}

// A member as a CSV field: texts as text, numbers as the record holds them, anything else in
// its JSON text form.
CsvField csv_field(const Json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) return value.get<double>();
    return display_text(value);
}

std::string joined(const Json& list, std::string_view separator) {
    if (!list.is_array()) return display_text(list);
    std::string text;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) text += separator;
        text += display_text(list[i]);
    }
    return text;
}

CsvRow csv_row(const ClusterRecord& record) {
    return {
        csv_field(member_or(record, "topic", "")),
        csv_field(member_or(record, "issue_type", "")),
        csv_field(member_or(record, "category", "")),
        csv_field(member_or(record, "priority_score", 0)),
        csv_field(member_or(record, "frequency", 1)),
        csv_field(member_or(record, "criticality", 0)),
        csv_field(member_or(record, "urgency", 0)),
        csv_field(member_or(record, "impact", 0)),
        std::to_string(confidence_percent(record)) + "%",
        csv_field(member_or(record, "reasoning", "")),
        csv_field(member_or(record, "recommended_action", "")),
        csv_field(member_or(record, "status", "pending")),
        joined(member_or(record, "feedback_indices", Json::array()), ", "),
        joined(member_or(record, "original_texts", Json::array()), " | "),
    };
}

}  // namespace

fs::path Api::_generate_pdf_report(const ClusterRecords& records, const std::string& path) {
    if (!pdf::available()) return _generate_text_report(records, path);
    const ReportContent content = report_content(records);
    pdf::write_pdf(path, report_elements(content, local_time_stamp()), report_page(), kReportTitle);
    return path;
}

fs::path Api::_generate_text_report(const ClusterRecords& records, const std::string& path) {
    const ReportContent content = report_content(records);
    // Lines joined by the system's line end, with none after the last.
    std::string text;
    const std::vector<std::string> lines = text_report_lines(content, local_time_stamp());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += LINE_END;
        text += lines[i];
    }
    const std::string written =
        path.ends_with(".pdf") ? path.substr(0, path.size() - 4) + ".txt" : path;
    using std::filesystem::perms;
    write_file_atomically(
        written, text,
        perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    log_activity("Note: " + std::string(pdf::kWriterComponent) +
                 " not installed. Exported as text to " + written);
    return written;
}

// What tells the two exports apart.
struct Api::ExportKind {
    const char* failure_line;    // "{failure_line}: {e}" on the console
    const char* suggested_name;  // in the save dialog
    const std::vector<std::string>* filters;
    const char* type;            // of the recent-exports entry
    const char* activity;        // "{activity} {path written}"
    const char* success_message;
    // Writes the records to the chosen path; returns the path really written.
    fs::path (*write)(Api& api, const ClusterRecords& records, const std::string& path);
};

Json Api::export_through_dialog(const ExportKind& kind, const Json& filter_params) {
    if (!signed_in()) return not_signed_in();
    // Nothing is logged or listed for a failed export.
    return error_result_on_failure(kind.failure_line, [&]() -> Json {
        const auto [file_id, status] = _extract_params(filter_params);
        const ClusterRecords records = export_set(file_id, status);
        if (records.empty()) return status_error("No data to export");
        BridgeWindow* window = window_.load();
        if (window == nullptr) return status_cancelled();
        const std::string destination =
            first_path(window->save_file_dialog(kind.suggested_name, *kind.filters));
        if (destination.empty()) return status_cancelled();

        const fs::path written = kind.write(*this, records, destination);
        log_activity(std::string(kind.activity) + " " + written.string());
        const Json entry{{"filename", written.filename().string()},
                         {"path", written.string()},
                         {"type", kind.type},
                         {"time", local_time_stamp()},
                         {"count", records.size()}};
        {
            std::lock_guard lock(recent_exports_mutex_);
            recent_exports_.insert(recent_exports_.begin(), entry);
        }
        return Json{{"status", "success"},
                    {"export", entry},
                    {"filename", entry["filename"]},
                    {"message", kind.success_message}};
    });
}

Json Api::export_dashboard(const Json& filter_params) {
    // In a build without the PDF writer the text report stands in, and the activity, the entry
    // and the result name the file that was really written.
    static const ExportKind kReport{
        "Export PDF error", "Vextora_Report.pdf", &kReportFilters, "PDF", "Exported PDF report to",
        "PDF report generated successfully!",
        [](Api& api, const ClusterRecords& records, const std::string& path) {
            return api._generate_pdf_report(records, path);
        }};
    return export_through_dialog(kReport, filter_params);
}

Json Api::export_csv(const Json& filter_params) {
    static const ExportKind kData{
        "Export CSV error", "Vextora_Data.csv", &kDataFilters, "CSV", "Exported CSV data to",
        "CSV data exported successfully!",
        [](Api&, const ClusterRecords& records, const std::string& path) {
            std::vector<CsvRow> rows;
            rows.reserve(records.size());
            for (const auto& record : records) rows.push_back(csv_row(record));
            write_csv_file(path, kCsvColumns, rows);
            return fs::path(path);
        }};
    return export_through_dialog(kData, filter_params);
}

Json Api::get_recent_exports() {
    if (!signed_in()) return Json::array();
    std::lock_guard lock(recent_exports_mutex_);
    Json list = Json::array();
    for (const auto& entry : recent_exports_) list.push_back(entry);
    return list;
}

}  // namespace vextora
