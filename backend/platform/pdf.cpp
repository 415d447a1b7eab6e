/*
 * Turns a list of spacers, paragraphs and drawings into a PDF held in memory, then hands the bytes
 * over in one step for writing to disk. Pango breaks text into lines and cairo paints them; one
 * Writer carries a cursor down the page and starts a new page when the next line or drawing does
 * not fit. Elements kept with their successor are measured first, so that the page break falls
 * before the group. Lengths are in points with y growing downwards, and errors from cairo, Pango
 * or the input leave as exceptions before the target path is touched.
 */
#include "platform/pdf.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <tuple>

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include "platform/file_io.h"

namespace vextora::pdf {
namespace {

constexpr double kPi = std::numbers::pi;

// clang-format off
struct SurfaceDeleter { void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); } };
struct CairoDeleter { void operator()(cairo_t* c) const { cairo_destroy(c); } };
// Serves both PangoContext and PangoLayout, which are GObjects. unique_ptr skips the deleter for a
// null pointer, so an unset holder never reaches g_object_unref.
struct GObjectDeleter { void operator()(void* o) const { g_object_unref(o); } };
struct FontDescriptionDeleter { void operator()(PangoFontDescription* f) const { pango_font_description_free(f); } };
struct AttrListDeleter { void operator()(PangoAttrList* a) const { pango_attr_list_unref(a); } };
struct IterDeleter { void operator()(PangoLayoutIter* i) const { pango_layout_iter_free(i); } };
// For strings that GLib or Pango allocates and hands over; they must go back to g_free, not to
// delete.
struct GFreeDeleter { void operator()(void* p) const { g_free(p); } };
struct GErrorDeleter { void operator()(GError* e) const { g_error_free(e); } };
struct MetricsDeleter { void operator()(PangoFontMetrics* m) const { pango_font_metrics_unref(m); } };
// clang-format on

using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;
using ContextPtr = std::unique_ptr<PangoContext, GObjectDeleter>;
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectDeleter>;
using FontDescriptionPtr = std::unique_ptr<PangoFontDescription, FontDescriptionDeleter>;
using AttrListPtr = std::unique_ptr<PangoAttrList, AttrListDeleter>;
using IterPtr = std::unique_ptr<PangoLayoutIter, IterDeleter>;
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using MetricsPtr = std::unique_ptr<PangoFontMetrics, MetricsDeleter>;

// The one place where a cairo status becomes an exception.
void check(cairo_status_t status) {
    // A cairo object keeps its first error and ignores later drawing, so one check after a batch
    // of calls is enough to notice a failure in any of them.
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(status));
}

double from_pango(int units) {
    return static_cast<double>(units) / PANGO_SCALE;
}

// Pango counts in 1/1024 point: 7.5 pt becomes 7680. Rounds to the nearest unit instead of cutting
// off, so that values such as 0.1 lose as little as possible.
int to_pango(double points) {
    return static_cast<int>(std::lround(points * PANGO_SCALE));
}

// Channels run from 0 to 1, as cairo takes them.
struct Rgb {
    double red = 0;
    double green = 0;
    double blue = 0;
};

// Reads exactly "#rrggbb", in either letter case, and throws std::invalid_argument on anything
// else. "#94a3b8" gives red 9 * 16 + 4 = 148, and 148 / 255 is about 0.58.
Rgb parse_colour(const std::string& text) {
    const auto hex = [&](size_t at) -> double {
        int value = 0;
        for (size_t i = at; i < at + 2; ++i) {
            const char c = text[i];
            int digit = 0;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                throw std::invalid_argument("not a colour of the form #rrggbb: " + text);
            }
            value = value * 16 + digit;
        }
        return value / 255.0;
    };
    // The length must be tested before hex runs, because hex indexes the text without a bounds
    // check of its own.
    if (text.size() != 7 || text[0] != '#')
        throw std::invalid_argument("not a colour of the form #rrggbb: " + text);
    return Rgb{hex(1), hex(3), hex(5)};
}

// `what` names the text in the error message. GLib also rejects a NUL byte inside the given
// length, which matters because the text is later passed on as a C string that would end there.
void check_utf8(const std::string& text, const char* what) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        throw std::invalid_argument(std::string(what) + " is not valid UTF-8");
    }
}

// Every run's text escaped, so that only the program's own <b>, <i> and <span> are read as
// markup.
std::string markup_of(const std::vector<Run>& runs) {
    std::string markup;
    for (const Run& run : runs) {
        check_utf8(run.text, "paragraph text");
        const GCharPtr escaped(
            g_markup_escape_text(run.text.data(), static_cast<gssize>(run.text.size())));
        if (run.colour) {
            // The result is dropped on purpose; the call is there to throw. Without it a quote in
            // the colour could end the attribute and change the markup around it.
            parse_colour(*run.colour);  // only "#rrggbb" reaches the markup
            markup += "<span foreground=\"" + *run.colour + "\">";
        }
        if (run.bold) markup += "<b>";
        if (run.italic) markup += "<i>";
        markup += escaped.get();
        // Tags close in the reverse order of opening; Pango's markup parser rejects tags that
        // overlap.
        if (run.italic) markup += "</i>";
        if (run.bold) markup += "</b>";
        if (run.colour) markup += "</span>";
    }
    return markup;
}

// Justified text is left-aligned here and stretched by the separate justify setting in lay_out, so
// a line that is not stretched, such as the last one, starts at the left.
PangoAlignment pango_alignment(Alignment alignment) {
    switch (alignment) {
        case Alignment::centre:
            return PANGO_ALIGN_CENTER;
        case Alignment::right:
            return PANGO_ALIGN_RIGHT;
        case Alignment::left:
        case Alignment::justify:
            break;
    }
    return PANGO_ALIGN_LEFT;
}

// One paragraph broken into lines for the frame's width.
struct LaidOutParagraph {
    LayoutPtr layout;
    int lines = 0;
    double baseline = 0;  // from the top of a line
    double height = 0;    // all lines, without the spaces around
};

// The ascent and descent of the fonts of paragraph styles, each asked of Pango once: the
// question shapes a sample text and took 7 % of a 2,000-issue report when asked per paragraph.
class FontMetrics {
  public:
    // Both in points, measured away from the baseline: ascent upwards, descent downwards.
    struct Extent {
        double ascent = 0;
        double descent = 0;
    };

    // The reference stays valid while this object lives, since adding to a std::map does not move
    // its entries and nothing is removed.
    const Extent& of(PangoContext* context, const ParagraphStyle& style,
                     const PangoFontDescription* font) {
        // The key holds everything that lay_out puts into the font description: family, weight and
        // size. A further font property set there has to join the key as well, or styles that
        // differ only in it would share one measurement.
        const Key key{style.font_family, style.bold, style.font_size};
        auto found = known_.find(key);
        if (found == known_.end()) {
            const MetricsPtr metrics(pango_context_get_metrics(context, font, nullptr));
            found =
                known_
                    .emplace(key, Extent{from_pango(pango_font_metrics_get_ascent(metrics.get())),
                                         from_pango(pango_font_metrics_get_descent(metrics.get()))})
                    .first;
        }
        return found->second;
    }

  private:
    using Key = std::tuple<std::string, bool, double>;
    std::map<Key, Extent> known_;
};

// Breaks one paragraph into lines without drawing it, so its height is known before a page is
// chosen. The result does not depend on the position on the page, which lets Writer measure early
// and draw later from the same layout.
LaidOutParagraph lay_out(PangoContext* context, FontMetrics& metrics, const Paragraph& paragraph,
                         double width) {
    const ParagraphStyle& style = paragraph.style;
    LaidOutParagraph result;
    result.layout.reset(pango_layout_new(context));
    PangoLayout* layout = result.layout.get();

    // The font description, the attributes and the parsed text are locals that end with this call;
    // the layout holds its own copy or reference of each.
    const FontDescriptionPtr font(pango_font_description_new());
    pango_font_description_set_family(font.get(), style.font_family.c_str());
    pango_font_description_set_weight(font.get(),
                                      style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_size(font.get(), to_pango(style.font_size));
    pango_layout_set_font_description(layout, font.get());
    // At least one point is left when the indent uses up the width, because Pango takes a negative
    // width as "do not wrap".
    pango_layout_set_width(layout, to_pango(std::max(width - style.left_indent, 1.0)));
    // Breaks between words, and inside a word only when it is too long for a line of its own.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, pango_alignment(style.alignment));
    pango_layout_set_justify(layout, style.alignment == Alignment::justify);

    const std::string markup = markup_of(paragraph.runs);
    PangoAttrList* parsed_attributes = nullptr;
    char* parsed_text = nullptr;
    GError* raw_error = nullptr;
    // Splits the markup into plain text and attributes. The zero means that no character marks an
    // accelerator. On failure only the error is set, and it belongs to the caller, hence the
    // holder before the throw.
    if (!pango_parse_markup(markup.c_str(), static_cast<int>(markup.size()), 0, &parsed_attributes,
                            &parsed_text, nullptr, &raw_error)) {
        const GErrorPtr error(raw_error);
        throw std::runtime_error(std::string("Pango could not read the paragraph: ") +
                                 error->message);
    }
    const AttrListPtr attributes(parsed_attributes);
    const GCharPtr text(parsed_text);
    pango_layout_set_text(layout, text.get(), -1);
    pango_layout_set_attributes(layout, attributes.get());

    // Every line is exactly one leading tall, with its baseline where the paragraph's own font
    // puts it, whatever fallback fonts (CJK, emoji) the line holds. Pango's own line height
    // grows when runs of fonts with other ascents share a line.
    const FontMetrics::Extent& extent = metrics.of(context, style, font.get());
    const double ascent = extent.ascent;
    const double descent = extent.descent;
    // Shares the spare room equally above and below the font. With leading 14, ascent 10 and
    // descent 3 the baseline lies (14 - 10 - 3) / 2 + 10 = 10.5 below the line's top. Leading
    // smaller than the font gives a negative share and moves the baseline up.
    result.baseline = (style.leading - ascent - descent) / 2 + ascent;
    // Pango reports one line even for empty text, so an empty paragraph still takes up one
    // leading.
    result.lines = pango_layout_get_line_count(layout);
    result.height = result.lines * style.leading;
    return result;
}

// Appends cairo's output to a string, so that the file is written in one step at the end.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    // The closure is the string whose address was given to cairo_pdf_surface_create_for_stream; it
    // must stay at that address until the surface is finished.
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// For a paragraph either its own flag or its style's is enough. A spacer never starts a group,
// though kept_group_height counts spacers that lie within one.
bool kept_with_next(const Element& element) {
    if (const auto* drawing = std::get_if<Drawing>(&element)) return drawing->keep_with_next;
    if (const auto* paragraph = std::get_if<Paragraph>(&element)) {
        return paragraph->keep_with_next || paragraph->style.keep_with_next;
    }
    return false;
}

// Sets the source colour, and the alpha when it is below one.
void set_source(cairo_t* cairo, const std::string& colour, double opacity = 1) {
    // Throws on a malformed colour before cairo's state is changed. An opacity below zero is
    // raised to zero, and one of 1 or more takes the opaque branch.
    const Rgb rgb = parse_colour(colour);
    if (opacity < 1) {
        cairo_set_source_rgba(cairo, rgb.red, rgb.green, rgb.blue, std::max(opacity, 0.0));
    } else {
        cairo_set_source_rgb(cairo, rgb.red, rgb.green, rgb.blue);
    }
}

// Fills and then strokes the current path, each when asked for; the path is used up.
void paint_path(cairo_t* cairo, const std::optional<std::string>& fill, double fill_opacity,
                const std::optional<std::string>& stroke, double stroke_width) {
    if (fill) {
        set_source(cairo, *fill, fill_opacity);
        // cairo_fill discards the path, so the preserving form is needed when the outline is still
        // to be stroked. The opacity applies to the fill alone; the stroke is opaque.
        if (stroke) {
            cairo_fill_preserve(cairo);
        } else {
            cairo_fill(cairo);
        }
    }
    if (stroke) {
        set_source(cairo, *stroke);
        cairo_set_line_width(cairo, stroke_width);
        cairo_stroke(cairo);
    }
    // Matters when neither fill nor stroke is given: the path would otherwise stay and be painted
    // along with the next shape.
    cairo_new_path(cairo);
}

// The paragraph at an index of the document, broken into lines.
using LineUp = std::function<const LaidOutParagraph&(size_t)>;

// Owns the PDF surface and the cursor for one document. Call write, then finish once; finish
// releases the cairo objects and moves the bytes out, so nothing can be drawn afterwards.
class Writer {
  public:
    Writer(const PageLayout& page, const std::string& title)
        : page_(page),
          surface_(
              cairo_pdf_surface_create_for_stream(append_bytes, &bytes_, page.width, page.height)) {
        // cairo returns a surface in an error state instead of a null pointer, so the status has
        // to be asked for, here and for the context below.
        check(cairo_surface_status(surface_.get()));
        cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_TITLE, title.c_str());
        cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_CREATOR, "Vextora");
        cairo_.reset(cairo_create(surface_.get()));
        check(cairo_status(cairo_.get()));
        context_.reset(pango_cairo_create_context(cairo_.get()));
        y_ = page_.top_margin;
    }
    // The surface holds the address of bytes_, so a copied Writer would have a surface that still
    // writes into the first one's string.
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    double frame_width() const { return page_.frame_width(); }
    double frame_height() const { return page_.frame_height(); }
    PangoContext* context() { return context_.get(); }

    void write(const std::vector<Element>& elements) {
        // A paragraph is broken into lines when it is reached, or earlier when a kept paragraph
        // before it needs its height, and let go once drawn: a long document holds only a few
        // layouts at a time.
        std::map<size_t, LaidOutParagraph> laid_out;
        // Call it only for an index that holds a paragraph; std::get throws for the other kinds.
        // The reference lasts until that index is erased, and later additions to the map leave it
        // valid.
        const LineUp line_up = [&](size_t i) -> const LaidOutParagraph& {
            auto found = laid_out.find(i);
            if (found == laid_out.end()) {
                found = laid_out
                            .emplace(i, lay_out(context(), font_metrics_,
                                                std::get<Paragraph>(elements[i]), frame_width()))
                            .first;
            }
            return found->second;
        };
        for (size_t i = 0; i < elements.size(); ++i) {
            if (const auto* spacer = std::get_if<Spacer>(&elements[i])) {
                add_space(spacer->height);
                continue;
            }
            if (kept_with_next(elements[i])) {
                // A heading of one 20 pt line with 6 pt after it, followed by three lines of 14
                // pt, needs 20 + 6 + 42 = 68. If the whole group is taller than a page, only the
                // first line of the last paragraph is asked for: 20 + 6 + 14 = 40.
                double kept = kept_group_height(elements, line_up, i, /*whole_last=*/true);
                if (kept > frame_height()) {
                    kept = kept_group_height(elements, line_up, i, /*whole_last=*/false);
                }
                // With a limit of 792 and the cursor at 740, a group of 68 would reach 808, so the
                // page ends here. A group too tall for an empty page starts where it is, since a
                // break would not make it fit.
                if (!at_top() && y_ + kept > bottom_limit() && kept <= frame_height()) new_page();
            }
            if (const auto* drawing = std::get_if<Drawing>(&elements[i])) {
                draw(*drawing);
                continue;
            }
            draw(std::get<Paragraph>(elements[i]), line_up(i));
            // Only now is the layout unneeded: measuring a group may have made it several elements
            // ago, and draw was still using the reference.
            laid_out.erase(i);
        }
    }

    // Ends the document; returns its bytes and the number of pages.
    std::pair<std::string, int> finish() {
        // The footer needs the live cairo context, so it comes first. The contexts are then
        // released before the surface is finished. Finishing emits the last page, for which no
        // cairo_show_page is called, and the rest of the file into bytes_; only after that may the
        // string be moved out.
        draw_footer();
        context_.reset();
        cairo_.reset();
        cairo_surface_finish(surface_.get());
        check(cairo_surface_status(surface_.get()));
        surface_.reset();
        return {std::move(bytes_), pages_};
    }

  private:
    bool at_top() const { return !page_has_content_; }
    double bottom_limit() const { return page_.height - page_.bottom_margin; }

    // The footer is drawn when a page ends, before its number is counted up. Resetting
    // page_has_content_ makes the callers drop space above the first element of the new page.
    void new_page() {
        draw_footer();
        cairo_show_page(cairo_.get());
        check(cairo_status(cairo_.get()));
        ++pages_;
        y_ = page_.top_margin;
        page_has_content_ = false;
    }

    // A space that does not fit fills the page and is not carried over to the next one, which
    // begins only when something is drawn on it.
    void add_space(double height) {
        // Space at the top of a page is dropped. Elsewhere the cursor stops at the limit: from 780
        // with 40 pt of space and a limit of 792 it goes to 792.
        if (at_top()) return;
        y_ = std::min(y_ + height, bottom_limit());
    }

    // The height that must fit below the cursor for an element kept with what follows: the
    // chain of kept elements with the spaces between them, and the element that ends the chain,
    // whole or only its first line (a drawing is always whole).
    static double kept_group_height(const std::vector<Element>& elements, const LineUp& line_up,
                                    size_t first, bool whole_last) {
        double height = 0;
        for (size_t i = first; i < elements.size(); ++i) {
            // True while the chain goes on. The first element always counts as kept, because the
            // caller has tested it. The document's last element ends the chain even if it is
            // marked as kept, as nothing follows it.
            const bool more =
                i == first || (kept_with_next(elements[i]) && i + 1 < elements.size());
            if (const auto* spacer = std::get_if<Spacer>(&elements[i])) {
                height += spacer->height;
                continue;
            }
            if (const auto* drawing = std::get_if<Drawing>(&elements[i])) {
                // The space before counts even for an element that would land at the top of a
                // page, where draw leaves it out, so the sum may be larger than the room used but
                // not smaller.
                height += drawing->space_before + drawing->height;
                if (!more) return height;
                height += drawing->space_after;
                continue;
            }
            const auto& style = std::get<Paragraph>(elements[i]).style;
            height += style.space_before;
            if (more) {
                height += line_up(i).height + style.space_after;
                continue;
            }
            return height + (whole_last ? line_up(i).height : style.leading);
        }
        // Reached when the list ends without a closing element: the first element is the last one,
        // or only spacers follow the chain.
        return height;
    }

    // Draws line by line, so a paragraph may continue over several pages. The layout must be the
    // one made for this paragraph, since its lines and baseline are used as they are.
    void draw(const Paragraph& paragraph, const LaidOutParagraph& laid_out) {
        const ParagraphStyle& style = paragraph.style;
        if (!at_top()) y_ += style.space_before;
        const Rgb colour = parse_colour(style.text_colour);
        const IterPtr iter(pango_layout_get_iter(laid_out.layout.get()));
        do {
            // With a limit of 792, a line of 14 at 780 would end at 794 and moves to the next
            // page. The at_top test lets a line taller than the frame be drawn anyway instead of
            // leaving a blank page before it.
            if (!at_top() && y_ + style.leading > bottom_limit()) new_page();
            PangoRectangle logical{};
            pango_layout_iter_get_line_extents(iter.get(), nullptr, &logical);
            cairo_set_source_rgb(cairo_.get(), colour.red, colour.green, colour.blue);
            cairo_move_to(cairo_.get(),
                          page_.left_margin + style.left_indent + from_pango(logical.x),
                          y_ + laid_out.baseline);
            pango_cairo_show_layout_line(cairo_.get(),
                                         pango_layout_iter_get_line_readonly(iter.get()));
            check(cairo_status(cairo_.get()));
            y_ += style.leading;
            page_has_content_ = true;
        } while (pango_layout_iter_next_line(iter.get()));
        // May carry the cursor past the bottom limit; the next line or drawing then fails its test
        // and starts a new page, which resets the cursor.
        y_ += style.space_after;
    }

    // A drawing is never split: it moves to a new page as a whole, which also drops the space
    // before it. One taller than the frame would fit on no page and is refused.
    void draw(const Drawing& drawing) {
        if (drawing.height > frame_height()) {
            throw std::invalid_argument("a drawing of " + std::to_string(drawing.height) +
                                        " pt is taller than the page's frame");
        }
        if (!at_top()) y_ += drawing.space_before;
        if (!at_top() && y_ + drawing.height > bottom_limit()) new_page();
        cairo_t* cairo = cairo_.get();
        cairo_save(cairo);
        // Shapes use coordinates from the drawing's top left corner. The save and restore around
        // them keep this shift away from what follows. Nothing is clipped: the height only
        // reserves room and moves the cursor.
        cairo_translate(cairo, page_.left_margin, y_);
        for (const Shape& shape : drawing.shapes) {
            std::visit([&](const auto& one) { draw_shape(one); }, shape);
            check(cairo_status(cairo));
        }
        cairo_restore(cairo);
        y_ += drawing.height + drawing.space_after;
        page_has_content_ = true;
    }

    void draw_footer() {
        // Without a footer text the page number is left out too.
        if (page_.footer.empty()) return;
        // Halfway up the bottom margin: with a margin of 50 the baseline is 25 pt above the page's
        // lower edge. The coordinates are those of the page, so this must not run inside a
        // drawing's shift.
        const double baseline = page_.height - page_.bottom_margin / 2;
        const Label page_number{.at = {page_.width - page_.right_margin, baseline},
                                .text = "Page " + std::to_string(pages_),
                                .font_size = 7.5,
                                .colour = "#94a3b8",
                                .anchor = Anchor::end};
        Label footer = page_number;
        footer.at.x = page_.left_margin;
        footer.text = page_.footer;
        footer.anchor = Anchor::start;
        footer.max_width = frame_width() - 60;  // clear of the page number
        draw_shape(footer);
        draw_shape(page_number);
        check(cairo_status(cairo_.get()));
    }

    void draw_shape(const Line& line) {
        cairo_t* cairo = cairo_.get();
        set_source(cairo, line.colour);
        cairo_set_line_width(cairo, line.width);
        // A single value gives dashes and gaps of the same length: a width of 0.5 has 2 pt of
        // each. A dashed line needs a width above zero, as cairo rejects a pattern of zeros and
        // the check after the shape then throws.
        const double dash = line.width * 4;
        cairo_set_dash(cairo, &dash, line.dashed ? 1 : 0, 0);
        cairo_move_to(cairo, line.from.x, line.from.y);
        cairo_line_to(cairo, line.to.x, line.to.y);
        cairo_stroke(cairo);
        // The dash pattern is part of cairo's state; left set, it would also break up the outlines
        // of later circles and rectangles in the drawing.
        cairo_set_dash(cairo, nullptr, 0, 0);
    }

    void draw_shape(const Circle& circle) {
        cairo_t* cairo = cairo_.get();
        // Starts a fresh path piece, so cairo does not join an earlier current point to the arc
        // with a line.
        cairo_new_sub_path(cairo);
        cairo_arc(cairo, circle.centre.x, circle.centre.y, circle.radius, 0, 2 * kPi);
        paint_path(cairo, circle.fill, circle.fill_opacity, circle.stroke, circle.stroke_width);
    }

    void draw_shape(const Rectangle& box) {
        cairo_t* cairo = cairo_.get();
        const double x = box.top_left.x;
        const double y = box.top_left.y;
        // The radius goes up to half the shorter side: a box of 40 by 10 with radius 8 gets 5,
        // which rounds its short ends fully. Width and height must not be negative, since
        // std::clamp needs its lower bound not to exceed the upper.
        const double r = std::clamp(box.corner_radius, 0.0, std::min(box.width, box.height) / 2);
        if (r <= 0) {
            cairo_rectangle(cairo, x, y, box.width, box.height);
        } else {
            cairo_new_sub_path(cairo);
            // The corners run clockwise from the top right, as angles grow clockwise when y points
            // down. cairo adds the straight sides by joining each arc to the end of the one
            // before.
            cairo_arc(cairo, x + box.width - r, y + r, r, -kPi / 2, 0);
            cairo_arc(cairo, x + box.width - r, y + box.height - r, r, 0, kPi / 2);
            cairo_arc(cairo, x + r, y + box.height - r, r, kPi / 2, kPi);
            cairo_arc(cairo, x + r, y + r, r, kPi, 3 * kPi / 2);
            cairo_close_path(cairo);
        }
        paint_path(cairo, box.fill, 1, box.stroke, box.stroke_width);
    }

    // Places one line of text with its baseline at label.at; the anchor says whether that point is
    // the start, middle or end of the text.
    void draw_shape(const Label& label) {
        check_utf8(label.text, "label text");
        const LayoutPtr layout(pango_layout_new(context()));
        const FontDescriptionPtr font(pango_font_description_new());
        pango_font_description_set_family(font.get(), label.font_family.c_str());
        pango_font_description_set_weight(font.get(),
                                          label.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_size(font.get(), to_pango(label.font_size));
        pango_layout_set_font_description(layout.get(), font.get());
        // Keeps line breaks in the text from starting new lines, so the label has one baseline to
        // place.
        pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
        // Ellipsizing works only with a width set. Zero or less means no limit, and the text is
        // then drawn in full.
        if (label.max_width > 0) {
            pango_layout_set_width(layout.get(), to_pango(label.max_width));
            pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
        }
        pango_layout_set_text(layout.get(), label.text.c_str(), -1);

        PangoRectangle logical{};
        pango_layout_get_extents(layout.get(), nullptr, &logical);
        const double width = from_pango(logical.width);
        // How far the text moves back from the point: a text 30 wide moves by 0, 15 or 30 for
        // start, middle or end.
        const double shift = label.anchor == Anchor::middle ? width / 2
                             : label.anchor == Anchor::end  ? width
                                                            : 0;
        cairo_t* cairo = cairo_.get();
        cairo_save(cairo);
        // The origin moves to the anchor point before the turn, so the label rotates about that
        // point, and the offsets below work the same for level and upward text.
        cairo_translate(cairo, label.at.x, label.at.y);
        if (label.turned_upwards) cairo_rotate(cairo, -kPi / 2);
        // Pango draws a layout from its top, so the top is set one baseline distance above the
        // point; the baseline then falls on it.
        const double top = -from_pango(pango_layout_get_baseline(layout.get()));
        // Must come before the text, which it would otherwise cover. The box is 1.5 pt larger than
        // the text on each side.
        if (label.background) {
            constexpr double kPadding = 1.5;
            cairo_rectangle(cairo, -shift - kPadding, top + from_pango(logical.y) - kPadding,
                            width + 2 * kPadding, from_pango(logical.height) + 2 * kPadding);
            paint_path(cairo, label.background, 1, std::nullopt, 0);
        }
        set_source(cairo, label.colour);
        cairo_move_to(cairo, -shift - from_pango(logical.x), top);
        pango_cairo_show_layout(cairo, layout.get());
        cairo_restore(cairo);
    }

    PageLayout page_;
    std::string bytes_;  // declared before the surface that writes into it
    SurfacePtr surface_;
    CairoPtr cairo_;
    ContextPtr context_;
    FontMetrics font_metrics_;
    double y_ = 0;  // top of the next line, from the top of the page
    // Tells an untouched page from one that has been drawn on. The cursor alone cannot, as an
    // element of no height would leave it at the top margin.
    bool page_has_content_ = false;
    // The number of the page being drawn, starting at 1, so it is also the page count at the end;
    // a document without elements has one page.
    int pages_ = 1;
};

}  // namespace

bool available() {
    return true;
}

// Returns the number of pages. Everything that can fail in layout or drawing happens before the
// file is written, so a bad colour, invalid text or an oversized drawing leaves the path
// untouched.
int write_pdf(const std::filesystem::path& path, const std::vector<Element>& elements,
              const PageLayout& layout, const std::string& title) {
    if (layout.width <= layout.left_margin + layout.right_margin ||
        layout.height <= layout.top_margin + layout.bottom_margin) {
        throw std::invalid_argument("the margins leave no room on the page");
    }
    Writer writer(layout, title);
    writer.write(elements);
    const auto [bytes, pages] = writer.finish();
    using std::filesystem::perms;
    // The owner may read and write the file, everyone else may only read it.
    write_file_atomically(
        path, bytes,
        perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    return pages;
}

}  // namespace vextora::pdf
