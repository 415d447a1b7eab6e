#include "app/exports.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/shown_values.h"
#include "core/config.h"
#include "core/storage/database.h"
#include "platform/csv_writer.h"
#include "platform/file_io.h"
#include "platform/json_text.h"
#include "platform/pdf.h"
#include "platform/time_stamp.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

const std::vector<std::string> kCsvColumns = {"Topic",         "Issue Type",         "Category",     "Priority Score",
                                              "Frequency",     "Criticality",        "Urgency",      "Impact",
                                              "AI Confidence", "Reasoning",          "Recommended Action",
                                              "Status",        "Feedback IDs",       "Original Texts",
                                              // The rows' facts, after the columns the export always had.
                                              "Dates",         "Ratings",            "Sources",      "References"};

// A text member that is there and not empty; nothing otherwise.
std::optional<std::string> shown_if_present(const std::optional<std::string>& member) {
    if (!member || member->empty()) return std::nullopt;
    return member;
}

// Highest score first; equal scores keep their export-set order, so issues come first.
std::vector<const IssueCluster*> ranked(const IssueClusters& records) {
    std::vector<const IssueCluster*> order;
    order.reserve(records.size());
    for (const IssueCluster& record : records) order.push_back(&record);
    std::stable_sort(order.begin(), order.end(),
                     [](const IssueCluster* a, const IssueCluster* b) { return shown_score(*a) > shown_score(*b); });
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
    std::int64_t total = 0;
    size_t count = 0;
    size_t high = 0;
    std::vector<ReportEntry> entries;
};

ReportContent report_content(const IssueClusters& records) {
    ReportContent content;
    for (const IssueCluster& record : records) {
        content.total += shown_frequency(record);
        if (is_high_priority(shown_score(record))) ++content.high;
    }
    content.count = records.size();
    size_t rank = 0;
    for (const IssueCluster* record : ranked(records)) {
        ReportEntry entry;
        entry.heading = std::to_string(++rank) + ". " + record->topic.value_or("Unknown") +
                        " (Score: " + std::to_string(record->priority_score.value_or(0)) + "/100)";
        entry.details = "Category: " + record->category.value_or("N/A") +
                        " | Frequency: " + std::to_string(shown_frequency(*record)) +
                        " | AI Confidence: " + std::to_string(shown_confidence_percent(*record)) + "%";
        entry.reasoning = shown_if_present(record->reasoning);
        entry.recommended_action = shown_if_present(record->recommended_action);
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
    paragraph(styles.body, {text("Total feedback items analyzed: " + std::to_string(content.total))});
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
        "Total Feedback Items: " + std::to_string(content.total),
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

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string text;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) text += separator;
        text += texts[i];
    }
    return text;
}

CsvField csv_number(const std::optional<Number>& member) {
    if (!member) return std::int64_t{0};
    if (member->is_whole()) return member->whole();
    return member->value();
}

std::string rating_text(double rating) {
    const std::string text = format_double(rating);
    return text.ends_with(".0") ? text.substr(0, text.size() - 2) : text;
}

CsvRow csv_row(const IssueCluster& record, const std::unordered_map<std::int64_t, RowFacts>& facts) {
    std::vector<std::string> indices;
    std::vector<std::string> dates;
    std::vector<std::string> ratings;
    std::vector<std::string> sources;
    std::vector<std::string> references;
    bool any_fact = false;
    for (const std::int64_t index : record.feedback_indices.value_or(std::vector<std::int64_t>{})) {
        indices.push_back(std::to_string(index));
        const auto found = facts.find(index);
        const RowFacts fact = found != facts.end() ? found->second : RowFacts{};
        any_fact = any_fact || !fact.empty();
        dates.push_back(fact.date.value_or(""));
        ratings.push_back(fact.rating ? rating_text(*fact.rating) : "");
        sources.push_back(fact.source.value_or(""));
        references.push_back(fact.row_id.value_or(""));
    }
    if (!any_fact) dates.clear(), ratings.clear(), sources.clear(), references.clear();
    return {
        record.topic.value_or(""),
        record.issue_type.value_or(""),
        record.category.value_or(""),
        record.priority_score.value_or(0),
        shown_frequency(record),
        csv_number(record.criticality),
        csv_number(record.urgency),
        csv_number(record.impact),
        std::to_string(shown_confidence_percent(record)) + "%",
        record.reasoning.value_or(""),
        record.recommended_action.value_or(""),
        shown_status(record),
        joined(indices, ", "),
        joined(record.original_texts.value_or(std::vector<std::string>{}), " | "),
        joined(dates, ", "),
        joined(ratings, ", "),
        joined(sources, ", "),
        joined(references, ", "),
    };
}

}  // namespace

IssueClusters export_set(const std::optional<std::string>& file_id, const std::optional<std::string>& status) {
    IssueClusters records = load_clusters(file_id, status);
    for (IssueCluster& suggestion : load_clusters(file_id, status, /*suggestions_only=*/true)) {
        records.push_back(std::move(suggestion));
    }
    return records;
}

fs::path write_pdf_report(const IssueClusters& records, const fs::path& path) {
    const ReportContent content = report_content(records);
    pdf::write_pdf(path, report_elements(content, local_time_stamp()), report_page(), kReportTitle);
    return path;
}

fs::path write_text_report(const IssueClusters& records, const fs::path& path) {
    const ReportContent content = report_content(records);
    // Lines joined by the system's line end, with none after the last.
    std::string text;
    const std::vector<std::string> lines = text_report_lines(content, local_time_stamp());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += LINE_END;
        text += lines[i];
    }
    const std::string chosen = path.string();
    const fs::path written = chosen.ends_with(".pdf") ? fs::path(chosen.substr(0, chosen.size() - 4) + ".txt") : path;
    using std::filesystem::perms;
    write_file_atomically(written, text, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    return written;
}

void write_csv_data(const IssueClusters& records, const fs::path& path,
                    const std::unordered_map<std::int64_t, RowFacts>& facts) {
    std::vector<CsvRow> rows;
    rows.reserve(records.size());
    for (const IssueCluster& record : records) rows.push_back(csv_row(record, facts));
    write_csv_file(path, kCsvColumns, rows);
}

}  // namespace vextora
