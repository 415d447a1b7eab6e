#include "platform/pdf.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include "platform/file_io.h"

namespace vextora::pdf {
namespace {

// clang-format off
struct SurfaceDeleter { void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); } };
struct CairoDeleter { void operator()(cairo_t* c) const { cairo_destroy(c); } };
struct GObjectDeleter { void operator()(void* o) const { g_object_unref(o); } };
struct FontDescriptionDeleter { void operator()(PangoFontDescription* f) const { pango_font_description_free(f); } };
struct AttrListDeleter { void operator()(PangoAttrList* a) const { pango_attr_list_unref(a); } };
struct IterDeleter { void operator()(PangoLayoutIter* i) const { pango_layout_iter_free(i); } };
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
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(status));
}

double from_pango(int units) {
    return static_cast<double>(units) / PANGO_SCALE;
}

int to_pango(double points) {
    return static_cast<int>(std::lround(points * PANGO_SCALE));
}

struct Rgb {
    double red = 0;
    double green = 0;
    double blue = 0;
};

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
    if (text.size() != 7 || text[0] != '#')
        throw std::invalid_argument("not a colour of the form #rrggbb: " + text);
    return Rgb{hex(1), hex(3), hex(5)};
}

// Every run's text escaped, so that only the program's own <b> and <i> are read as markup.
std::string markup_of(const std::vector<Run>& runs) {
    std::string markup;
    for (const Run& run : runs) {
        if (!g_utf8_validate(run.text.data(), static_cast<gssize>(run.text.size()), nullptr)) {
            throw std::invalid_argument("paragraph text is not valid UTF-8");
        }
        const GCharPtr escaped(
            g_markup_escape_text(run.text.data(), static_cast<gssize>(run.text.size())));
        if (run.bold) markup += "<b>";
        if (run.italic) markup += "<i>";
        markup += escaped.get();
        if (run.italic) markup += "</i>";
        if (run.bold) markup += "</b>";
    }
    return markup;
}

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

LaidOutParagraph lay_out(PangoContext* context, const Paragraph& paragraph, double width) {
    const ParagraphStyle& style = paragraph.style;
    LaidOutParagraph result;
    result.layout.reset(pango_layout_new(context));
    PangoLayout* layout = result.layout.get();

    const FontDescriptionPtr font(pango_font_description_new());
    pango_font_description_set_family(font.get(), style.font_family.c_str());
    pango_font_description_set_weight(font.get(),
                                      style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_size(font.get(), to_pango(style.font_size));
    pango_layout_set_font_description(layout, font.get());
    pango_layout_set_width(layout, to_pango(width));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, pango_alignment(style.alignment));
    pango_layout_set_justify(layout, style.alignment == Alignment::justify);

    const std::string markup = markup_of(paragraph.runs);
    PangoAttrList* parsed_attributes = nullptr;
    char* parsed_text = nullptr;
    GError* raw_error = nullptr;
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
    const MetricsPtr metrics(pango_context_get_metrics(context, font.get(), nullptr));
    const double ascent = from_pango(pango_font_metrics_get_ascent(metrics.get()));
    const double descent = from_pango(pango_font_metrics_get_descent(metrics.get()));
    result.baseline = (style.leading - ascent - descent) / 2 + ascent;
    result.lines = pango_layout_get_line_count(layout);
    result.height = result.lines * style.leading;
    return result;
}

// Appends cairo's output to a string, so that the file is written in one step at the end.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

bool kept_with_next(const Paragraph& paragraph) {
    return paragraph.keep_with_next || paragraph.style.keep_with_next;
}

// The paragraph at an index of the document, broken into lines.
using LineUp = std::function<const LaidOutParagraph&(size_t)>;

class Writer {
  public:
    Writer(const PageLayout& page, const std::string& title)
        : page_(page),
          surface_(
              cairo_pdf_surface_create_for_stream(append_bytes, &bytes_, page.width, page.height)) {
        check(cairo_surface_status(surface_.get()));
        cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_TITLE, title.c_str());
        cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_CREATOR, "Vextora");
        cairo_.reset(cairo_create(surface_.get()));
        check(cairo_status(cairo_.get()));
        context_.reset(pango_cairo_create_context(cairo_.get()));
        y_ = page_.top_margin;
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    double frame_width() const { return page_.width - page_.left_margin - page_.right_margin; }
    double frame_height() const { return page_.height - page_.top_margin - page_.bottom_margin; }
    PangoContext* context() { return context_.get(); }

    void write(const std::vector<Element>& elements) {
        // A paragraph is broken into lines when it is reached, or earlier when a kept paragraph
        // before it needs its height, and let go once drawn: a long document holds only a few
        // layouts at a time.
        std::map<size_t, LaidOutParagraph> laid_out;
        const LineUp line_up = [&](size_t i) -> const LaidOutParagraph& {
            auto found = laid_out.find(i);
            if (found == laid_out.end()) {
                found = laid_out
                            .emplace(i, lay_out(context(), std::get<Paragraph>(elements[i]),
                                                frame_width()))
                            .first;
            }
            return found->second;
        };
        for (size_t i = 0; i < elements.size(); ++i) {
            if (const auto* spacer = std::get_if<Spacer>(&elements[i])) {
                add_space(spacer->height);
                continue;
            }
            const auto& paragraph = std::get<Paragraph>(elements[i]);
            if (kept_with_next(paragraph)) {
                double kept = kept_group_height(elements, line_up, i, /*whole_last=*/true);
                if (kept > frame_height()) {
                    kept = kept_group_height(elements, line_up, i, /*whole_last=*/false);
                }
                if (!at_top() && y_ + kept > bottom_limit() && kept <= frame_height()) new_page();
            }
            draw(paragraph, line_up(i));
            laid_out.erase(i);
        }
    }

    // Ends the document; returns its bytes and the number of pages.
    std::pair<std::string, int> finish() {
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

    void new_page() {
        cairo_show_page(cairo_.get());
        check(cairo_status(cairo_.get()));
        ++pages_;
        y_ = page_.top_margin;
        page_has_content_ = false;
    }

    // A space that does not fit fills the page and is not carried over to the next one, which
    // begins only when something is drawn on it.
    void add_space(double height) {
        if (at_top()) return;
        y_ = std::min(y_ + height, bottom_limit());
    }

    // The height that must fit below the cursor for a paragraph kept with what follows: the
    // chain of kept paragraphs with the spaces between them, and the paragraph that ends the
    // chain, whole or only its first line.
    static double kept_group_height(const std::vector<Element>& elements, const LineUp& line_up,
                                    size_t first, bool whole_last) {
        double height = 0;
        for (size_t i = first; i < elements.size(); ++i) {
            if (const auto* spacer = std::get_if<Spacer>(&elements[i])) {
                height += spacer->height;
                continue;
            }
            const auto& paragraph = std::get<Paragraph>(elements[i]);
            const auto& style = paragraph.style;
            height += style.space_before;
            if (i == first || (kept_with_next(paragraph) && i + 1 < elements.size())) {
                height += line_up(i).height + style.space_after;
                continue;
            }
            return height + (whole_last ? line_up(i).height : style.leading);
        }
        return height;
    }

    void draw(const Paragraph& paragraph, const LaidOutParagraph& laid_out) {
        const ParagraphStyle& style = paragraph.style;
        if (!at_top()) y_ += style.space_before;
        const Rgb colour = parse_colour(style.text_colour);
        const IterPtr iter(pango_layout_get_iter(laid_out.layout.get()));
        do {
            if (!at_top() && y_ + style.leading > bottom_limit()) new_page();
            PangoRectangle logical{};
            pango_layout_iter_get_line_extents(iter.get(), nullptr, &logical);
            cairo_set_source_rgb(cairo_.get(), colour.red, colour.green, colour.blue);
            cairo_move_to(cairo_.get(), page_.left_margin + from_pango(logical.x),
                          y_ + laid_out.baseline);
            pango_cairo_show_layout_line(cairo_.get(),
                                         pango_layout_iter_get_line_readonly(iter.get()));
            check(cairo_status(cairo_.get()));
            y_ += style.leading;
            page_has_content_ = true;
        } while (pango_layout_iter_next_line(iter.get()));
        y_ += style.space_after;
    }

    PageLayout page_;
    std::string bytes_;  // declared before the surface that writes into it
    SurfacePtr surface_;
    CairoPtr cairo_;
    ContextPtr context_;
    double y_ = 0;  // top of the next line, from the top of the page
    bool page_has_content_ = false;
    int pages_ = 1;
};

}  // namespace

bool available() {
    return true;
}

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
    write_file_atomically(
        path, bytes,
        perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    return pages;
}

}  // namespace vextora::pdf
