// The document writer: real PDF files in a temporary folder, read back with poppler's tools.
#include "platform/pdf.h"

#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/pdf_tools.h"
#include "support/temp_app_root.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::pdf_fonts;
using testing::pdf_page_count;
using testing::pdf_text;

// Dropping space_before makes a one-line paragraph exactly one leading high, so the tests can work
// out positions by multiplication: 56 lines at 12 pt take 672 pt.
pdf::ParagraphStyle plain_style(double leading = 12) {
    pdf::ParagraphStyle style = pdf::body_text_style();
    style.space_before = 0;
    style.leading = leading;
    return style;
}

pdf::Paragraph paragraph(std::string text, const pdf::ParagraphStyle& style = plain_style()) {
    return pdf::Paragraph{{pdf::Run{std::move(text)}}, style};
}

// GoogleTest builds a new fixture object for each test, so root_ is not shared between tests and
// they may reuse file names.
class PdfWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running, so the bodies can call
        // write_pdf without asking available() again.
        if (!pdf::available()) GTEST_SKIP() << "built without the PDF writer";
    }

    fs::path file(const std::string& name) const { return root_.path() / name; }

    testing::TempAppRoot root_;
};

// Writes far more text than two pages hold and reads it back. The returned page count must agree
// with the one in the file, and the numbered openings must turn up in the order in which they were
// added.
TEST_F(PdfWriter, ParagraphsFlowOverPagesInOrderAndNoLineIsLost) {
    std::vector<pdf::Element> elements;
    for (int i = 1; i <= 150; ++i) {
        elements.emplace_back(
            paragraph("Paragraph " + std::to_string(i) +
                      " says enough about the checkout to need more than one line of the page, "
                      "so that the writer has to break it into lines and then over pages."));
        elements.emplace_back(pdf::Spacer{4});
    }
    const int pages = pdf::write_pdf(file("flow.pdf"), elements, pdf::PageLayout{}, "Flow");
    EXPECT_GT(pages, 2);
    EXPECT_EQ(pdf_page_count(file("flow.pdf")), pages);

    const std::string text = pdf_text(file("flow.pdf"));
    size_t from = 0;
    for (int i = 1; i <= 150; ++i) {
        // The trailing " says" keeps number 1 from matching "Paragraph 10" or "Paragraph 100".
        // Searching from the previous hit is what checks the order: a paragraph printed too early
        // lies before from and is not found.
        const size_t at = text.find("Paragraph " + std::to_string(i) + " says", from);
        // An assertion that stops the test is needed here, as npos would otherwise become the
        // start of the next search.
        ASSERT_NE(at, std::string::npos) << "paragraph " << i << " is missing or out of order";
        from = at;
    }
    // Every line of a paragraph made it: the last words of the last one are there.
    EXPECT_THAT(text, HasSubstr("then over pages."));
}

// Run text is not markup: tags and entities must come out as typed, so "&amp;" stays five
// characters. Bold and italic come from the flags of a run, and the three runs with different
// faces must still read as one continuous line.
TEST_F(PdfWriter, RunTextIsTakenLiterallyAndBoldAndItalicUseTheirOwnFaces) {
    const pdf::Paragraph mixed{
        {pdf::Run{"<b>not bold</b> & &amp; <i>x</i> "}, pdf::Run{"Bold words", true},
         pdf::Run{" then "}, pdf::Run{"italic words", false, true}},
        plain_style()};
    pdf::write_pdf(file("runs.pdf"), {mixed}, pdf::PageLayout{}, "Runs");
    EXPECT_THAT(pdf_text(file("runs.pdf")),
                HasSubstr("<b>not bold</b> & &amp; <i>x</i> Bold words then italic words"));
    const std::string fonts = pdf_fonts(file("runs.pdf"));
    // The space after the name marks its end in the font list. The last of these three checks
    // depends on it, since plain "LiberationSans" would also match the bold and italic names.
    EXPECT_THAT(fonts, HasSubstr("LiberationSans-Bold "));
    EXPECT_THAT(fonts, HasSubstr("LiberationSans-Italic "));
    EXPECT_THAT(fonts, HasSubstr("LiberationSans "));
}

TEST_F(PdfWriter, TextBeyondLatinKeepsItsCharacters) {
    const std::string texts[] = {
        "Caf\u00e9 na\u00efve \u2014 \u00dcbergr\u00f6\u00dfe",
        "\u65e5\u672c\u8a9e\u306e\u30d5\u30a3\u30fc\u30c9\u30d0\u30c3\u30af",
        "\ud55c\uad6d\uc5b4 \ud53c\ub4dc\ubc31",
        "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac"};
    std::vector<pdf::Element> elements;
    for (const auto& text : texts) elements.emplace_back(paragraph(text));
    // For the emoji only the words around it are checked, so the test does not demand that the
    // symbol itself can be extracted. It does demand that the symbol costs no neighbouring text.
    elements.emplace_back(paragraph("Smile \U0001F600 done"));
    pdf::write_pdf(file("scripts.pdf"), elements, pdf::PageLayout{}, "Scripts");

    const std::string text = pdf_text(file("scripts.pdf"));
    for (const auto& expected : texts) EXPECT_THAT(text, HasSubstr(expected));
    EXPECT_THAT(text, HasSubstr("Smile"));
    EXPECT_THAT(text, HasSubstr("done"));
    // Shows that the East Asian lines were set in a fallback font and not in the face used for
    // Latin text.
    EXPECT_THAT(pdf_fonts(file("scripts.pdf")), HasSubstr("NotoSansCJK"));
}

// The bottom of the box of a word, from pdftotext's word boxes.
double word_bottom(const std::string& boxes, const std::string& word) {
    // The word goes into the pattern unescaped, so it must hold no regex metacharacters. The first
    // match wins, so a word measured this way should stand only once in the document.
    const std::regex pattern(
        "<word xMin=\"[0-9.]+\" yMin=\"[0-9.]+\" xMax=\"[0-9.]+\" yMax=\"([0-9.]+)\">" + word +
        "</word>");
    std::smatch match;
    if (!std::regex_search(boxes, match, pattern))
        throw std::runtime_error("no word " + word + " in\n" + boxes);
    return std::stod(match[1].str());
}

// The middle line mixes Latin, Japanese and an emoji, whose fonts have different natural heights.
// If the line height came from the font, Beta or Gamma would shift; with a leading of 14 pt they
// must sit 14 and 28 pt below Alpha.
TEST_F(PdfWriter, LinesAreOneLeadingApartWhateverFontsTheyFallBackTo) {
    const pdf::ParagraphStyle style = plain_style(14);
    pdf::write_pdf(
        file("leading.pdf"),
        {paragraph("Alpha", style), paragraph("Beta \u65e5\u672c\u8a9e \U0001F600", style),
         paragraph("Gamma", style)},
        pdf::PageLayout{}, "Leading");
    const std::string boxes = testing::pdf_word_boxes(file("leading.pdf"));

    EXPECT_NEAR(word_bottom(boxes, "Gamma") - word_bottom(boxes, "Alpha"), 28.0, 0.01);
    EXPECT_NEAR(word_bottom(boxes, "Beta") - word_bottom(boxes, "Alpha"), 14.0, 0.01);
}

TEST_F(PdfWriter, AHeadingStaysOnThePageOfTheParagraphAfterIt) {
    // 56 lines of 12 pt leave 25.9 pt of the 697.9 pt frame: room for the heading's 18 pt
    // line, not for the heading and the first line after it.
    static const struct {
        const char* name;
        // This flag is the only difference between the two runs. The heading and the next line
        // need at least 18 + 12 = 30 pt, more than the 25.9 pt left, so a kept heading must move
        // to page 2 with its paragraph.
        bool keep_with_next;
        int heading_page;
    } kCases[] = {
        {"kept with the next", true, 2},
        {"not kept", false, 1},
    };
    for (const auto& c : kCases) {
        std::vector<pdf::Element> elements;
        for (int i = 0; i < 56; ++i)
            elements.emplace_back(paragraph("Filler line " + std::to_string(i)));
        pdf::ParagraphStyle heading = pdf::heading2_style();
        // Space above the heading would use up part of the 25.9 pt and could push it over the page
        // even without the flag, which would spoil the second case.
        heading.space_before = 0;
        heading.keep_with_next = c.keep_with_next;
        elements.emplace_back(paragraph("The Heading", heading));
        elements.emplace_back(paragraph("The paragraph after it"));
        const fs::path pdf_file = file("heading.pdf");
        // Both cases end with two pages: even when the heading stays on page 1, only 7.9 pt remain
        // under it, too little for the 12 pt paragraph.
        EXPECT_EQ(pdf::write_pdf(pdf_file, elements, pdf::PageLayout{}, "Heading"), 2) << c.name;
        EXPECT_THAT(pdf_text(pdf_file, c.heading_page), HasSubstr("The Heading")) << c.name;
        EXPECT_THAT(pdf_text(pdf_file, 2), HasSubstr("The paragraph after it")) << c.name;
        // With two pages, 3 - heading_page gives the other one: 1 for 2, and 2 for 1. This catches
        // a heading printed on both.
        EXPECT_THAT(pdf_text(pdf_file, 3 - c.heading_page), Not(HasSubstr("The Heading")))
            << c.name;
    }
}

TEST_F(PdfWriter, ADrawingStaysWholeWithItsHeadingAndItsShapesLandWhereTheyArePut) {
    // 56 lines of 12 pt leave 25.9 pt of the frame: room for the heading, not for the drawing.
    std::vector<pdf::Element> elements;
    for (int i = 0; i < 56; ++i)
        elements.emplace_back(paragraph("Filler line " + std::to_string(i)));
    // keep_with_next is not set here, so the expectation that page 1 lacks the heading relies on
    // the value that heading2_style() supplies.
    pdf::ParagraphStyle heading = pdf::heading2_style();
    heading.space_before = 0;
    elements.emplace_back(paragraph("The Chart", heading));
    // Shape positions count from the top left corner of the drawing, with y growing downwards. The
    // box covers x 10 to 60 and the circle x 90 to 110, so the point at x 65 used below lies in
    // the gap. Moving a shape means choosing new sample points.
    elements.emplace_back(pdf::Drawing{
        .height = 100,
        .shapes =
            {pdf::Rectangle{.top_left = {10, 10}, .width = 50, .height = 30, .fill = "#dc2626"},
             pdf::Circle{.centre = {100, 25}, .radius = 10, .fill = "#0000ff", .stroke = "#000000"},
             pdf::Line{
                 .from = {0, 60}, .to = {200, 60}, .colour = "#00aa00", .width = 2, .dashed = true},
             pdf::Label{.at = {10, 90}, .text = "Inside the drawing", .font_size = 9},
             pdf::Label{.at = {300, 90},
                        .text = "A label much too long for its place",
                        .font_size = 9,
                        .max_width = 60}},
    });
    elements.emplace_back(paragraph("The paragraph after it"));
    const fs::path pdf_file = file("drawing.pdf");
    EXPECT_EQ(pdf::write_pdf(pdf_file, elements, pdf::PageLayout{}, "Drawing"), 2);
    EXPECT_THAT(pdf_text(pdf_file, 1), Not(HasSubstr("The Chart")));
    const std::string second = pdf_text(pdf_file, 2);
    EXPECT_THAT(second, HasSubstr("The Chart"));
    EXPECT_THAT(second, HasSubstr("Inside the drawing"));
    EXPECT_LT(second.find("Inside the drawing"), second.find("The paragraph after it"));

    // The drawing starts under the heading: the top margin, its 18 pt line and 6 pt after it.
    const testing::PageImage page = testing::pdf_page_image(pdf_file, 2);
    // Turns drawing coordinates into page pixels by adding the 72 pt left margin and the top
    // offset of 72 + 18 + 6 = 96. Points are used directly as pixels, so the image must have one
    // pixel per point.
    const auto pixel = [&](double x, double y) {
        return page.at(static_cast<int>(72 + x), static_cast<int>(96 + y));
    };
    EXPECT_EQ(pixel(35, 25), (std::array<std::uint8_t, 3>{0xdc, 0x26, 0x26}));  // inside the box
    EXPECT_EQ(pixel(100, 25),
              (std::array<std::uint8_t, 3>{0x00, 0x00, 0xff}));  // the circle's middle
    EXPECT_EQ(pixel(65, 25), (std::array<std::uint8_t, 3>{0xff, 0xff, 0xff}));  // between them

    // The long label is cut to its 60 pt (its text stays whole for search and copying): ink from
    // 300 pt to 360 pt on its line, none after.
    const auto inked = [&](double from, double to) {
        for (double y = 82; y <= 92; ++y) {
            for (double x = from; x < to; ++x) {
                if (pixel(x, y)[0] < 128) return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(inked(300, 360));
    // Starts at 361 and not 360, so that a pixel blended at the cut itself does not count as
    // overflow.
    EXPECT_FALSE(inked(361, 460));
}

TEST_F(PdfWriter, AFooterNamesEveryPageWithItsNumber) {
    std::vector<pdf::Element> elements;
    // 80 lines of 12 pt make 960 pt, more than one frame of 697.9 pt and less than two, hence the
    // two pages expected below.
    for (int i = 0; i < 80; ++i) elements.emplace_back(paragraph("Line " + std::to_string(i)));
    pdf::PageLayout layout;
    layout.footer = "Quarterly feedback \u00b7 reviews.csv";
    // Stops the test on a wrong page count, because the loop below reads page 2.
    ASSERT_EQ(pdf::write_pdf(file("footer.pdf"), elements, layout, "Footer"), 2);
    for (const int page : {1, 2}) {
        // The last line of the page.
        const std::string text = pdf_text(file("footer.pdf"), page);
        // The gap between the footer text and the page number may be any number of spaces, as
        // pdftotext pads it to mimic the layout. The closing \s* also takes in the form feed that
        // it puts after a page.
        const std::regex last_line("Quarterly feedback \u00b7 reviews.csv +Page " +
                                   std::to_string(page) + "\\s*$");
        EXPECT_TRUE(std::regex_search(text, last_line)) << text;
    }
}

// Covers overwriting and the two kinds of error: bad input gives std::invalid_argument, while a
// path that cannot be written gives std::runtime_error. The two types are unrelated in the
// standard library, so a handler for one does not catch the other.
TEST_F(PdfWriter, AnExistingFileIsReplacedAndFailuresSayWhy) {
    pdf::write_pdf(file("same.pdf"), {paragraph("First version")}, pdf::PageLayout{}, "One");
    pdf::write_pdf(file("same.pdf"), {paragraph("Second version")}, pdf::PageLayout{}, "Two");
    EXPECT_THAT(pdf_text(file("same.pdf")), HasSubstr("Second version"));
    EXPECT_THAT(pdf_text(file("same.pdf")), Not(HasSubstr("First version")));

    pdf::ParagraphStyle odd = plain_style();
    odd.text_colour = "sky blue";
    EXPECT_THROW(pdf::write_pdf(file("colour.pdf"), {paragraph("x", odd)}, pdf::PageLayout{}, "x"),
                 std::invalid_argument);
    // A try block replaces EXPECT_THROW because the message is checked too: it must name the path
    // that could not be written.
    try {
        pdf::write_pdf(file("missing/folder/out.pdf"), {paragraph("x")}, pdf::PageLayout{}, "x");
        FAIL() << "a file in a missing folder was written";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("missing/folder/out.pdf"));
    }
    // A colour name is refused in a shape just as it is in text; the accepted colours in these
    // tests are written as # and six hex digits.
    const pdf::Drawing bad_shape{.height = 10, .shapes = {pdf::Circle{.fill = "red"}}};
    EXPECT_THROW(pdf::write_pdf(file("colour.pdf"), {bad_shape}, pdf::PageLayout{}, "x"),
                 std::invalid_argument);
    // One point more than the whole frame fits on no page, not even an empty one, so moving the
    // drawing to the next page cannot help and it has to be refused.
    const pdf::Drawing too_tall{.height = pdf::PageLayout{}.frame_height() + 1};
    EXPECT_THROW(pdf::write_pdf(file("colour.pdf"), {too_tall}, pdf::PageLayout{}, "x"),
                 std::invalid_argument);
    // The three rejected calls share this file name, so one check after the last of them shows
    // that none left a file behind.
    EXPECT_FALSE(fs::exists(file("colour.pdf")));
}

}  // namespace
}  // namespace vextora
