// A small document writer over cairo and Pango: paragraphs of bold, italic and coloured runs in
// named styles, vertical spaces and drawings of vector shapes, flowed over A4 pages and written as
// one PDF file. Documents are plain values that the caller builds; each write_pdf call owns its
// own surface and layouts, so calls on several threads at once are safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vextora::pdf {

// 210 mm by 297 mm, in points.
inline constexpr double kA4Width = 595.2755905511812;
inline constexpr double kA4Height = 841.8897637795277;

// What the program names when a build lacks the writer.
inline constexpr std::string_view kWriterComponent = "cairo and Pango";

// False in a build made without cairo and Pango; write_pdf then throws.
bool available();

enum class Alignment { left, centre, right, justify };

// Sizes and spaces in points. The leading is the distance from one baseline to the next, kept
// exactly whatever fonts a line falls back to (CJK, emoji). Space before a paragraph is dropped
// at the top of a page.
struct ParagraphStyle {
    std::string name;
    // A Pango family list: Liberation Sans (Helvetica's measures), else DejaVu Sans; characters
    // that neither has (CJK, emoji) come from the fonts fontconfig finds for them.
    std::string font_family = "Liberation Sans, DejaVu Sans";
    bool bold = false;
    double font_size = 10;
    double leading = 12;
    double space_before = 0;
    double space_after = 0;
    // From the frame's left edge; the lines are that much narrower.
    double left_indent = 0;
    std::string text_colour = "#000000";  // "#rrggbb"
    Alignment alignment = Alignment::left;
    // Starts a new page rather than leave this paragraph last on one, away from what follows:
    // a chain of kept paragraphs goes with the whole paragraph that ends it, or with its first
    // line when the whole would not fit on one page.
    bool keep_with_next = false;
};

// The standard styles that a document's own styles derive from: bold 18 pt on 22, centred;
// bold 14 pt on 18, kept with what follows; 10 pt on 12.
inline ParagraphStyle title_style() {
    return ParagraphStyle{.name = "Title",
                          .bold = true,
                          .font_size = 18,
                          .leading = 22,
                          .space_after = 6,
                          .alignment = Alignment::centre};
}
inline ParagraphStyle heading2_style() {
    return ParagraphStyle{.name = "Heading2",
                          .bold = true,
                          .font_size = 14,
                          .leading = 18,
                          .space_before = 12,
                          .space_after = 6,
                          .keep_with_next = true};
}
inline ParagraphStyle body_text_style() {
    return ParagraphStyle{.name = "BodyText", .font_size = 10, .leading = 12, .space_before = 6};
}

// A stretch of text with one emphasis. The text is taken literally: characters that Pango's
// markup would read as tags ("<b>", "&amp;") are shown as they are.
struct Run {
    std::string text;
    bool bold = false;
    bool italic = false;
    std::optional<std::string> colour = {};  // "#rrggbb"; the style's text colour when absent
};

struct Paragraph {
    std::vector<Run> runs;
    ParagraphStyle style;
    // Kept with what follows, as a style with keep_with_next would be; for one paragraph only.
    bool keep_with_next = false;
};

struct Spacer {
    double height = 0;
};

// The shapes of a drawing, in points from the drawing's top-left corner (y grows downwards).
// Colours are "#rrggbb"; an absent fill or stroke is not drawn. Every member has a default, so
// that a designated initialiser names only what it sets.
struct Point {
    double x = 0;
    double y = 0;
};

struct Line {
    Point from = {};
    Point to = {};
    std::string colour = "#000000";
    double width = 1;
    bool dashed = false;  // dashes as long as the gaps, four times the width
};

struct Circle {
    Point centre = {};
    double radius = 3;
    std::optional<std::string> fill = {};
    double fill_opacity = 1;  // 0 to 1: overlapping dots stay visible
    std::optional<std::string> stroke = {};
    double stroke_width = 1;
};

struct Rectangle {
    Point top_left = {};
    double width = 0;
    double height = 0;
    std::optional<std::string> fill = {};
    std::optional<std::string> stroke = {};
    double stroke_width = 1;
    double corner_radius = 0;  // at most half the shorter side
};

// Where a label's point lies on its line of text: at its start, middle or end.
enum class Anchor { start, middle, end };

// One line of text. `at` is on the baseline; a label turned upwards reads from bottom to top
// with its baseline on the vertical through `at`.
struct Label {
    Point at = {};
    std::string text = {};  // taken literally and kept on one line
    double font_size = 8;
    bool bold = false;
    std::string colour = "#000000";
    Anchor anchor = Anchor::start;
    // A longer text is cut and ends in an ellipsis; 0 leaves it whole.
    double max_width = 0;
    bool turned_upwards = false;
    std::string font_family = "Liberation Sans, DejaVu Sans";
    // A box of this colour behind the text, 1.5 pt wider on every side, so that the text stays
    // readable over the shapes drawn before it.
    std::optional<std::string> background = {};
};

using Shape = std::variant<Line, Circle, Rectangle, Label>;

// A picture of a fixed height across the frame's width (PageLayout::frame_width), placed like a
// paragraph and never split over pages: it starts a new page when it does not fit below what
// came before. Shapes are drawn in order, later ones over earlier ones.
struct Drawing {
    double height = 0;
    std::vector<Shape> shapes = {};
    double space_before = 0;  // dropped at the top of a page, as a paragraph's
    double space_after = 0;
    bool keep_with_next = false;
};

using Element = std::variant<Paragraph, Spacer, Drawing>;

struct PageLayout {
    double width = kA4Width;
    double height = kA4Height;
    double top_margin = 72;
    double bottom_margin = 72;
    double left_margin = 72;
    double right_margin = 72;
    // A line at the foot of every page, in the middle of the bottom margin, with the page's
    // number at the right; nothing when empty.
    std::string footer = {};

    double frame_width() const { return width - left_margin - right_margin; }
    double frame_height() const { return height - top_margin - bottom_margin; }
};

// Lays the elements out top to bottom, breaking pages between lines, and replaces the file at
// `path` with the PDF (written beside it and renamed over it, so a failure leaves an earlier
// file whole). `title` becomes the document's title in its properties. Returns the number of
// pages. Throws std::runtime_error with cairo's, Pango's or the system's message, and
// std::invalid_argument for a colour that is not "#rrggbb", text that is not UTF-8 or a drawing
// taller than the frame.
int write_pdf(const std::filesystem::path& path, const std::vector<Element>& elements,
              const PageLayout& layout, const std::string& title);

}  // namespace vextora::pdf
