#include "app/exports.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/shown_values.h"
#include "core/config.h"
#include "core/engines/engine_choice.h"
#include "core/priority.h"
#include "core/storage/database.h"
#include "platform/file_io.h"
#include "platform/json_text.h"
#include "platform/pdf.h"
#include "platform/time_stamp.h"
#include "platform/unicode.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

// A text member that is there and not empty; nothing otherwise.
std::optional<std::string> shown_if_present(const std::optional<std::string>& member) {
    if (!member || member->empty()) return std::nullopt;
    return member;
}

// "2026-10-02 · ★ 1 · App Store": what is known of a row besides its text, as the page shows it.
std::string facts_line(const RowFacts& fact) {
    std::vector<std::string> parts;
    if (fact.date) parts.push_back(*fact.date);
    if (fact.rating) parts.push_back("\u2605 " + rating_text(*fact.rating));
    if (fact.source) parts.push_back(*fact.source);
    std::string line;
    for (const std::string& part : parts) line += (line.empty() ? "" : " \u00b7 ") + part;
    return line;
}

// A review can run to pages: a quoted text keeps its first 240 characters, two or three lines of
// the PDF's quote style, cut after a whole word when one ends in the last third.
constexpr size_t kQuoteLength = 240;

// The text on one line (every run of white space, line breaks included, as one blank) and cut to
// kQuoteLength characters with an ellipsis.
std::string quote_text(std::string_view text) {
    std::u32string line;
    bool blank = false;
    for (size_t i = 0; i < text.size();) {
        const char32_t c = unicode::next_code_point(text, i);
        if (unicode::is_white_space(c)) {
            blank = !line.empty();
            continue;
        }
        if (blank) line.push_back(U' ');
        blank = false;
        line.push_back(c);
    }
    if (line.size() > kQuoteLength) {
        size_t cut = line.rfind(U' ', kQuoteLength);
        if (cut == std::u32string::npos || cut < kQuoteLength * 2 / 3) cut = kQuoteLength;
        line.resize(cut);
        while (!line.empty() && (line.back() == U' ' || line.back() == U',' || line.back() == U';'))
            line.pop_back();
        line += U"\u2026";
    }
    return unicode::to_utf8(line);
}

// A record's original text as the reports quote it, with the facts of its row when known.
struct Quote {
    std::string text;   // “...”, on one line and cut
    std::string facts;  // "2026-10-02 · ★ 1 · App Store", or empty
};

// The reports quote up to three original texts of each record: enough to hear the customers'
// words, few enough to keep a record to a third of a page.
constexpr size_t kQuotesPerRecord = 3;

// What both reports say about the export set and each record, in the report's order.
struct ReportEntry {
    std::string heading;  // "{rank}. {topic} (Score: {score}/100)"
    std::string details;  // "Category: ... | Frequency: ... | AI Confidence: ...%"
    std::string status;   // as the page names it: "Open", "In progress", "Resolved", "Dismissed"
    bool closed = false;  // resolved or dismissed: nothing is left to do
    std::optional<std::string> reasoning;
    std::optional<std::string> recommended_action;
    std::vector<Quote> quotes;  // at most kQuotesPerRecord
    size_t texts = 0;           // the record's original texts in all
};

// One dot of the priority matrix: an issue's urgency and impact (0 to 10) and its band.
struct MatrixPoint {
    double urgency = 5;
    double impact = 5;
    PriorityBand band = PriorityBand::low;
};

// One bar of the mentions chart.
struct MentionBar {
    std::string label;  // "{rank}. {topic}", the rank of the report's list
    std::int64_t mentions = 0;
    PriorityBand band = PriorityBand::low;
};

// The dashboard lists its 8 highest-priority issues; the chart shows the same ones.
constexpr size_t kChartedIssues = 8;

struct ReportContent {
    std::int64_t total = 0;
    size_t count = 0;
    size_t high = 0;
    std::vector<std::string> source_lines;  // the file, its dates, the engine; those known
    std::optional<std::string> funnel;
    std::vector<MatrixPoint> matrix;  // the issues (suggestions are not on the dashboard's charts)
    std::vector<MentionBar> bars;     // the highest-priority issues, highest first
    std::vector<ReportEntry> entries;
};

const std::vector<std::string> kNoTexts;
const std::vector<std::int64_t> kNoRows;

// "File: …", "Feedback from {earliest} to {latest}" (of the dates of the records' rows) and
// "Analysed with {engine}", each when known.
std::vector<std::string> source_lines(const IssueClusters& records, const ReportSource& source) {
    std::vector<std::string> lines;
    if (source.filename && !source.filename->empty()) lines.push_back("File: " + *source.filename);
    std::optional<std::string> earliest;
    std::optional<std::string> latest;
    for (const IssueCluster& record : records) {
        for (const std::int64_t row :
             record.feedback_indices ? *record.feedback_indices : kNoRows) {
            const auto found = source.row_facts.find(row);
            if (found == source.row_facts.end() || !found->second.date) continue;
            const std::string& date = *found->second.date;  // YYYY-MM-DD sorts as text
            if (!earliest || date < *earliest) earliest = date;
            if (!latest || date > *latest) latest = date;
        }
    }
    if (earliest) {
        lines.push_back(*earliest == *latest ? "Feedback from " + *earliest
                                             : "Feedback from " + *earliest + " to " + *latest);
    }
    if (source.latest_run) {
        lines.push_back("Analysed with " + std::string(engine_label(
                                               engine_of_stored_name(source.latest_run->engine))));
    }
    return lines;
}

std::vector<Quote> quotes_of(const IssueCluster& record, const ReportSource& source) {
    std::vector<Quote> quotes;
    const std::vector<std::string>& texts =
        record.original_texts ? *record.original_texts : kNoTexts;
    const std::vector<std::int64_t>& rows =
        record.feedback_indices ? *record.feedback_indices : kNoRows;
    for (size_t k = 0; k < texts.size() && quotes.size() < kQuotesPerRecord; ++k) {
        const std::string text = quote_text(texts[k]);
        if (text.empty()) continue;
        Quote quote{"\u201c" + text + "\u201d", ""};
        // Text k belongs to row k of the record, as on the page.
        if (k < rows.size()) {
            const auto found = source.row_facts.find(rows[k]);
            if (found != source.row_facts.end()) quote.facts = facts_line(found->second);
        }
        quotes.push_back(std::move(quote));
    }
    return quotes;
}

ReportContent report_content(const IssueClusters& records, const ReportSource& source) {
    ReportContent content;
    for (const IssueCluster& record : records) {
        content.total += shown_frequency(record);
        if (is_high_priority(shown_score(record))) ++content.high;
    }
    content.count = records.size();
    content.source_lines = source_lines(records, source);
    if (source.latest_run && source.latest_run->funnel)
        content.funnel = describe_funnel(*source.latest_run->funnel);
    size_t rank = 0;
    for (const IssueCluster* record : in_rank_order(records)) {
        ReportEntry entry;
        ++rank;
        const std::string topic = record->topic.value_or("Unknown");
        entry.heading = std::to_string(rank) + ". " + topic +
                        " (Score: " + std::to_string(record->priority_score.value_or(0)) + "/100)";
        entry.details = "Category: " + record->category.value_or("N/A") +
                        " | Frequency: " + std::to_string(shown_frequency(*record)) +
                        " | AI Confidence: " + std::to_string(shown_confidence_percent(*record)) + "%";
        const std::string status = shown_status(*record);
        entry.status = status_word(status);
        entry.closed = status == "resolved" || status == "dismissed";
        entry.reasoning = shown_if_present(record->reasoning);
        entry.recommended_action = shown_if_present(record->recommended_action);
        entry.quotes = quotes_of(*record, source);
        entry.texts = record->original_texts ? record->original_texts->size() : 0;
        content.entries.push_back(std::move(entry));

        if (is_suggestion(*record)) continue;
        const PriorityBand band = priority_band(shown_score(*record));
        content.matrix.push_back(MatrixPoint{record->urgency ? record->urgency->value() : 5,
                                             record->impact ? record->impact->value() : 5, band});
        if (content.bars.size() < kChartedIssues) {
            content.bars.push_back(
                MentionBar{std::to_string(rank) + ". " + topic, shown_frequency(*record), band});
        }
    }
    return content;
}

// The text with no-break spaces, so that a quote's date, rating and source wrap as one piece.
std::string unbroken(const std::string& text) {
    std::string result;
    for (const char c : text) result += c == ' ' ? std::string("\u00a0") : std::string(1, c);
    return result;
}

// "Original texts:" or, when the record has more than are quoted, "Original texts (3 of 12):".
std::string quotes_label(const ReportEntry& entry) {
    if (entry.texts <= entry.quotes.size()) return "Original texts:";
    return "Original texts (" + std::to_string(entry.quotes.size()) + " of " +
           std::to_string(entry.texts) + "):";
}

constexpr const char* kInk = "#1e293b";
constexpr const char* kMuted = "#64748b";
constexpr const char* kFaint = "#94a3b8";
constexpr const char* kRule = "#cbd5e1";

// The page's colours: the priority bands of the matrix and the statuses of the issue cards.
const char* band_colour(PriorityBand band) {
    switch (band) {
        case PriorityBand::critical:
            return "#dc2626";
        case PriorityBand::high:
            return "#f97316";
        case PriorityBand::medium:
            return "#eab308";
        case PriorityBand::low:
            break;
    }
    return "#94a3b8";
}

const char* status_colour(const std::string& label) {
    if (label == "Open") return kInk;
    if (label == "In progress") return "#b45309";
    if (label == "Resolved") return "#15803d";
    return "#475569";
}

struct ReportStyles {
    pdf::ParagraphStyle title = pdf::title_style();
    pdf::ParagraphStyle heading = pdf::heading2_style();
    pdf::ParagraphStyle body = pdf::body_text_style();
    pdf::ParagraphStyle small = pdf::body_text_style();
    pdf::ParagraphStyle quote = pdf::body_text_style();

    ReportStyles() {
        title.name = "CustomTitle";
        title.font_size = 20;
        title.space_after = 20;
        title.text_colour = "#0ea5e9";
        heading.name = "CustomHeading";
        heading.font_size = 14;
        heading.space_before = 16;
        heading.space_after = 8;
        heading.text_colour = kInk;
        body.name = "CustomBody";
        body.font_size = 10;
        body.space_after = 4;
        body.leading = 14;
        small.name = "CustomSmall";
        small.font_size = 9;
        small.leading = 12;
        small.text_colour = kMuted;
        // The customers' words, indented under their label.
        quote.name = "CustomQuote";
        quote.font_size = 8.5;
        quote.leading = 11.5;
        quote.space_before = 2;
        quote.left_indent = 12;
        quote.text_colour = "#334155";
    }
};

constexpr const char* kReportTitle = "Vextora \u2014 AI Feedback Analysis Report";

// A4 with half an inch on every side: the 20 pt title then stands on one line. The foot of
// every page names the report, its file and the page, for a page that travels on its own.
pdf::PageLayout report_page(const ReportSource& source) {
    pdf::PageLayout page;
    page.top_margin = 36;
    page.bottom_margin = 36;
    page.left_margin = 36;
    page.right_margin = 36;
    page.footer = kReportTitle;
    if (source.filename && !source.filename->empty()) page.footer += " \u00b7 " + *source.filename;
    return page;
}

// The shapes of one drawing, added in drawing order.
class Sketch {
  public:
    void line(pdf::Point from, pdf::Point to, const char* colour, double width,
              bool dashed = false) {
        shapes_.emplace_back(pdf::Line{from, to, colour, width, dashed});
    }
    void box(pdf::Point top_left, double width, double height, const char* fill,
             double corner = 0) {
        shapes_.emplace_back(pdf::Rectangle{.top_left = top_left,
                                            .width = width,
                                            .height = height,
                                            .fill = fill,
                                            .corner_radius = corner});
    }
    void outline(pdf::Point top_left, double width, double height, const char* colour) {
        shapes_.emplace_back(pdf::Rectangle{.top_left = top_left,
                                            .width = width,
                                            .height = height,
                                            .stroke = colour,
                                            .stroke_width = 0.75});
    }
    void dot(pdf::Point centre, double radius, const char* colour, double opacity = 1) {
        shapes_.emplace_back(pdf::Circle{.centre = centre,
                                         .radius = radius,
                                         .fill = colour,
                                         .fill_opacity = opacity,
                                         .stroke = colour,
                                         .stroke_width = 0.6});
    }
    void label(pdf::Point at, std::string text, double size, const char* colour, bool bold = false,
               pdf::Anchor anchor = pdf::Anchor::start, double max_width = 0) {
        shapes_.emplace_back(pdf::Label{.at = at,
                                        .text = std::move(text),
                                        .font_size = size,
                                        .bold = bold,
                                        .colour = colour,
                                        .anchor = anchor,
                                        .max_width = max_width});
    }
    // A quadrant's name: bold and faint, on a patch of `ground` that hides the dots under it.
    void tag(pdf::Point at, std::string text, const char* ground,
             pdf::Anchor anchor = pdf::Anchor::start) {
        shapes_.emplace_back(pdf::Label{.at = at,
                                        .text = std::move(text),
                                        .font_size = 7.5,
                                        .bold = true,
                                        .colour = kFaint,
                                        .anchor = anchor,
                                        .background = ground});
    }
    void upward_label(pdf::Point at, std::string text, double size, const char* colour) {
        shapes_.emplace_back(pdf::Label{.at = at,
                                        .text = std::move(text),
                                        .font_size = size,
                                        .bold = true,
                                        .colour = colour,
                                        .anchor = pdf::Anchor::middle,
                                        .turned_upwards = true});
    }
    std::vector<pdf::Shape> take() { return std::move(shapes_); }

  private:
    std::vector<pdf::Shape> shapes_;
};

// The geometry of the overview, in points: two panels side by side, the priority matrix on the
// left and the mentions of the top issues on the right, over one legend of the bands.
constexpr double kPanelGap = 26;
constexpr double kPanelTop = 36;     // below each panel's title and caption
constexpr double kPlotHeight = 176;  // the matrix's square of urgency by impact, and the bars
constexpr double kOverviewHeight = 262;
constexpr const char* kActNowGround = "#fef2f2";  // the one quadrant that stands out

void draw_panel_title(Sketch& sketch, double x, const std::string& title,
                      const std::string& caption) {
    sketch.label({x, 10}, title, 10, kInk, /*bold=*/true);
    sketch.label({x, 23}, caption, 7.5, kMuted);
}

// Urgency across and impact up, from 0 to 10 as the dashboard shows them, with the page's
// quadrant names; one dot per issue, the highest bands drawn last so that they stay on top.
void draw_matrix(Sketch& sketch, const std::vector<MatrixPoint>& points, double width) {
    draw_panel_title(sketch, 0, "Priority matrix", "Urgency across, impact up; one dot per issue");
    const double left = 26;
    const double top = kPanelTop;
    const double right = width - 4;
    const double bottom = top + kPlotHeight;
    const double plot_width = right - left;
    const double mid_x = left + plot_width / 2;
    const double mid_y = top + kPlotHeight / 2;
    const auto x_of = [&](double urgency) {
        return left + std::clamp(urgency, 0.0, 10.0) / 10 * plot_width;
    };
    const auto y_of = [&](double impact) {
        return bottom - std::clamp(impact, 0.0, 10.0) / 10 * kPlotHeight;
    };

    sketch.box({mid_x, top}, right - mid_x, mid_y - top, kActNowGround);
    for (int tick = 0; tick <= 10; tick += 2) {
        const std::string value = std::to_string(tick);
        sketch.label({x_of(tick), bottom + 10}, value, 7, kMuted, false, pdf::Anchor::middle);
        sketch.label({left - 4, y_of(tick) + 2.5}, value, 7, kMuted, false, pdf::Anchor::end);
        if (tick > 0 && tick < 10) {
            sketch.line({x_of(tick), bottom}, {x_of(tick), bottom + 2.5}, kRule, 0.6);
            sketch.line({left - 2.5, y_of(tick)}, {left, y_of(tick)}, kRule, 0.6);
        }
    }
    sketch.line({mid_x, top}, {mid_x, bottom}, kRule, 0.75, /*dashed=*/true);
    sketch.line({left, mid_y}, {right, mid_y}, kRule, 0.75, /*dashed=*/true);
    sketch.outline({left, top}, plot_width, kPlotHeight, kRule);
    sketch.label({mid_x, bottom + 22}, "Urgency", 8, "#475569", true, pdf::Anchor::middle);
    sketch.upward_label({8, mid_y}, "Impact", 8, "#475569");

    for (const PriorityBand band :
         {PriorityBand::low, PriorityBand::medium, PriorityBand::high, PriorityBand::critical}) {
        for (const MatrixPoint& point : points) {
            if (point.band != band) continue;
            sketch.dot({x_of(point.urgency), y_of(point.impact)}, 3.6, band_colour(band), 0.75);
        }
    }
    // The quadrants' names over the dots, each on its quadrant's ground.
    sketch.tag({left + 5, top + 11}, "Plan", "#ffffff");
    sketch.tag({right - 5, top + 11}, "Act now", kActNowGround, pdf::Anchor::end);
    sketch.tag({left + 5, bottom - 5}, "Watch", "#ffffff");
    sketch.tag({right - 5, bottom - 5}, "Quick fixes", "#ffffff", pdf::Anchor::end);
}

// One bar per issue, its length the issue's mentions against the most mentioned of them, under
// the issue's rank and topic with the number at the right.
void draw_mentions(Sketch& sketch, const std::vector<MentionBar>& bars, size_t issues, double x,
                   double width) {
    const std::string caption = issues > bars.size()
                                    ? "The " + std::to_string(bars.size()) +
                                          " highest-priority issues; bar length = mentions"
                                    : "Issues by priority; bar length = mentions";
    draw_panel_title(sketch, x, "Mentions per issue", caption);
    std::int64_t most = 1;
    for (const MentionBar& bar : bars) most = std::max(most, bar.mentions);
    const double pitch = kPlotHeight / static_cast<double>(kChartedIssues);
    for (size_t i = 0; i < bars.size(); ++i) {
        const MentionBar& bar = bars[i];
        const double row = kPanelTop + static_cast<double>(i) * pitch;
        sketch.label({x, row + 9}, bar.label, 8, kInk, false, pdf::Anchor::start, width - 36);
        sketch.label({x + width, row + 9}, std::to_string(bar.mentions), 8, kInk, true,
                     pdf::Anchor::end);
        sketch.box({x, row + 12.5}, width, 6.5, "#f1f5f9", 2);
        const double length =
            std::max(3.0, width * static_cast<double>(bar.mentions) / static_cast<double>(most));
        sketch.box({x, row + 12.5}, length, 6.5, band_colour(bar.band), 2);
    }
}

// The four bands with their colours, spread evenly across the drawing under both panels.
void draw_legend(Sketch& sketch, double width) {
    const PriorityBand bands[] = {PriorityBand::critical, PriorityBand::high, PriorityBand::medium,
                                  PriorityBand::low};
    const double slot = 104;
    double x = (width - slot * 4) / 2 + 10;
    const double y = kOverviewHeight - 4;
    for (const PriorityBand band : bands) {
        sketch.dot({x, y - 2.6}, 3.2, band_colour(band));
        sketch.label({x + 7, y}, std::string(band_label(band)), 7.5, "#475569");
        x += slot;
    }
}

pdf::Drawing overview_drawing(const ReportContent& content, double width) {
    Sketch sketch;
    const double panel = (width - kPanelGap) / 2;
    draw_matrix(sketch, content.matrix, panel);
    draw_mentions(sketch, content.bars, content.matrix.size(), panel + kPanelGap, panel);
    draw_legend(sketch, width);
    return pdf::Drawing{
        .height = kOverviewHeight, .shapes = sketch.take(), .space_before = 2, .space_after = 4};
}

std::vector<pdf::Element> report_elements(const ReportContent& content, const std::string& time,
                                          const pdf::PageLayout& page) {
    const ReportStyles styles;
    std::vector<pdf::Element> elements;
    const auto paragraph = [&](const pdf::ParagraphStyle& style, std::vector<pdf::Run> runs,
                               bool keep_with_next = false) {
        elements.emplace_back(pdf::Paragraph{std::move(runs), style, keep_with_next});
    };
    const auto text = [](std::string value) { return pdf::Run{std::move(value)}; };
    const auto label = [](std::string value) {
        return pdf::Run{std::move(value), false, /*italic=*/true};
    };

    paragraph(styles.title, {text(kReportTitle)});
    paragraph(styles.small, {text("Generated on " + time)});
    elements.emplace_back(pdf::Spacer{20});
    paragraph(styles.heading, {text("Executive Summary")});
    paragraph(styles.body, {text("Total feedback items analyzed: " + std::to_string(content.total))});
    paragraph(styles.body, {text("Clusters identified: " + std::to_string(content.count))});
    paragraph(styles.body, {text("High priority issues: " + std::to_string(content.high))});
    if (!content.source_lines.empty() || content.funnel) {
        paragraph(styles.heading, {text("Data Source")});
        for (const std::string& line : content.source_lines) paragraph(styles.body, {text(line)});
        if (content.funnel) paragraph(styles.small, {text(*content.funnel)});
    }
    if (!content.matrix.empty()) {
        paragraph(styles.heading, {text("Priority Overview")});
        elements.emplace_back(overview_drawing(content, page.frame_width()));
    }
    elements.emplace_back(pdf::Spacer{12});
    paragraph(styles.heading, {text("Priority Issues")});
    for (const ReportEntry& entry : content.entries) {
        // A record's lines stay together on one page. A resolved or dismissed record is greyed,
        // its status plain beside the category, so that it does not read as work still to do.
        const bool has_reasoning = entry.reasoning.has_value();
        const bool has_action = entry.recommended_action.has_value();
        const bool has_quotes = !entry.quotes.empty();
        paragraph(styles.body,
                  {pdf::Run{entry.heading, /*bold=*/true, false,
                            entry.closed ? std::optional<std::string>(kMuted) : std::nullopt}},
                  /*keep_with_next=*/true);
        paragraph(styles.small,
                  {text("Status: "),
                   pdf::Run{entry.status, /*bold=*/true, false, status_colour(entry.status)},
                   text(" | " + entry.details)},
                  has_reasoning || has_action || has_quotes);
        if (has_reasoning) {
            paragraph(styles.small, {label("Why this matters:"), text(" " + *entry.reasoning)},
                      has_action || has_quotes);
        }
        if (has_action) {
            paragraph(styles.small,
                      {label("Recommended action:"), text(" " + *entry.recommended_action)},
                      has_quotes);
        }
        if (has_quotes) {
            paragraph(styles.small, {label(quotes_label(entry))}, true);
            for (size_t k = 0; k < entry.quotes.size(); ++k) {
                const Quote& quote = entry.quotes[k];
                std::vector<pdf::Run> runs = {pdf::Run{quote.text, false, /*italic=*/true}};
                if (!quote.facts.empty()) {
                    runs.push_back(
                        pdf::Run{"  " + unbroken("\u2014 " + quote.facts), false, false, kMuted});
                }
                paragraph(styles.quote, std::move(runs), k + 1 < entry.quotes.size());
            }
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
    };
    if (!content.source_lines.empty() || content.funnel) {
        lines.insert(lines.end(), content.source_lines.begin(), content.source_lines.end());
        if (content.funnel) lines.push_back(*content.funnel);
        lines.emplace_back("");
    }
    lines.insert(lines.end(), {rule, "PRIORITY ISSUES", rule});
    for (const ReportEntry& entry : content.entries) {
        lines.emplace_back("");
        lines.push_back(entry.heading);
        lines.push_back("   Status: " + entry.status);
        lines.push_back("   " + entry.details);
        if (entry.reasoning) lines.push_back("   Why this matters: " + *entry.reasoning);
        if (entry.recommended_action)
            lines.push_back("   Recommended action: " + *entry.recommended_action);
        if (!entry.quotes.empty()) {
            lines.push_back("   " + quotes_label(entry));
            for (const Quote& quote : entry.quotes) {
                lines.push_back("     " + quote.text +
                                (quote.facts.empty() ? "" : " \u2014 " + quote.facts));
            }
        }
        lines.emplace_back(40, '-');
    }
    return lines;
}

}  // namespace

IssueClusters export_set(const std::optional<std::string>& file_id, const std::optional<std::string>& status) {
    IssueClusters records = load_clusters(file_id, status);
    for (IssueCluster& suggestion : load_clusters(file_id, status, /*suggestions_only=*/true)) {
        records.push_back(std::move(suggestion));
    }
    return records;
}

ReportSource report_source(std::string_view file_id) {
    ReportSource source;
    if (file_id.empty()) return source;
    if (const std::optional<FileRecord> file = get_file_by_id(file_id))
        source.filename = file->filename;
    source.row_facts = load_row_facts(file_id);
    if (std::optional<StoredRun> run = latest_run_of(file_id))
        source.latest_run = std::move(run->metrics);
    return source;
}

fs::path write_pdf_report(const IssueClusters& records, const fs::path& path,
                          const ReportSource& source) {
    const ReportContent content = report_content(records, source);
    const pdf::PageLayout page = report_page(source);
    pdf::write_pdf(path, report_elements(content, local_time_stamp(), page), page, kReportTitle);
    return path;
}

fs::path write_text_report(const IssueClusters& records, const fs::path& path,
                           const ReportSource& source) {
    const ReportContent content = report_content(records, source);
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

}  // namespace vextora
