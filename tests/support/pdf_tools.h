// Looks inside PDF files with poppler's command-line tools, as a reader of the file would see
// it: the text of its pages, its page count, the fonts it embeds, and a page as a picture.
// Each call runs a child process; safe from several threads.
#pragma once

#include <filesystem>
#include <string>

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

}  // namespace vextora::testing
