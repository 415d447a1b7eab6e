// Looks inside PDF files with poppler's command-line tools, as a reader of the file would see
// it: the text of its pages, its page count, the fonts it embeds, and a page as a picture.
// Each call runs a child process; safe from several threads.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vextora::testing {

// The text of the pages (all of them when `page` is 0), laid out as on the page (pdftotext
// -layout); pages are separated by a form feed. Throws when the tool fails.
std::string pdf_text(const std::filesystem::path& pdf, int page = 0);

// The number of pages (pdfinfo).
int pdf_page_count(const std::filesystem::path& pdf);

// The table of the fonts used (pdffonts): one line per font with its name, such as
// "ABCDEF+DejaVuSans-Bold".
std::string pdf_fonts(const std::filesystem::path& pdf);

// Word boxes of the text as XHTML (pdftotext -bbox): <word xMin=.. yMin=.. xMax=.. yMax=..>.
std::string pdf_word_boxes(const std::filesystem::path& pdf);

// Renders one page as a PNG at `png` (pdftoppm), for people to look at.
void render_pdf_page(const std::filesystem::path& pdf, int page, const std::filesystem::path& png);

// A page as pixels, for a test to look at: `resolution` pixels per inch, so that a point of the
// page is resolution / 72 pixels.
struct PageImage {
    int width = 0;
    int height = 0;
    int resolution = 0;
    std::vector<std::uint8_t> rgb;  // row by row from the top, three bytes a pixel

    std::array<std::uint8_t, 3> at(int x, int y) const {
        const size_t i =
            (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// Renders one page (pdftoppm, as a PPM file beside the PDF that is removed again). Throws when
// the tool fails or its picture cannot be read.
PageImage pdf_page_image(const std::filesystem::path& pdf, int page, int resolution = 72);

}  // namespace vextora::testing
