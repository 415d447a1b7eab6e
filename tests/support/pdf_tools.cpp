/*
 * Runs poppler's tools as child processes and turns what they produce into text, a page count or
 * pixels. The calls go through run_tool, which makes an exception of a failed exit and otherwise
 * returns the tool's standard output. The text functions use that output directly; the two picture
 * functions let pdftoppm write a file, which pdf_page_image reads back, deletes and unpacks.
 */
#include "support/pdf_tools.h"

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/subprocess.h"

namespace vextora::testing {
namespace {

// A tool that cannot be executed throws as well, since run_process reports it as exit code 127.
std::string run_tool(const std::string& tool, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), std::string(POPPLER_BIN_DIR) + "/" + tool);
    const ProcessResult result = run_process(arguments);
    if (result.exit_code != 0) throw std::runtime_error(tool + " failed: " + result.err);
    return result.out;
}

}  // namespace

std::string pdf_text(const std::filesystem::path& pdf, int page) {
    std::vector<std::string> arguments = {"-layout", "-enc", "UTF-8"};
    // The same number as first and last page limits the output to that page; without the pair
    // pdftotext covers the whole document.
    if (page > 0)
        arguments.insert(arguments.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
    arguments.insert(arguments.end(), {pdf.string(), "-"});
    return run_tool("pdftotext", arguments);
}

int pdf_page_count(const std::filesystem::path& pdf) {
    const std::string info = run_tool("pdfinfo", {pdf.string()});
    std::smatch match;
    if (!std::regex_search(info, match, std::regex(R"(Pages:\s+(\d+))"))) {
        throw std::runtime_error("pdfinfo shows no page count:\n" + info);
    }
    return std::stoi(match[1].str());
}

std::string pdf_fonts(const std::filesystem::path& pdf) {
    return run_tool("pdffonts", {pdf.string()});
}

std::string pdf_word_boxes(const std::filesystem::path& pdf) {
    return run_tool("pdftotext", {"-bbox", "-enc", "UTF-8", pdf.string(), "-"});
}

void render_pdf_page(const std::filesystem::path& pdf, int page, const std::filesystem::path& png) {
    std::filesystem::path stem = png;
    // pdftoppm adds the extension itself, and -singlefile keeps it from adding a page number:
    // "out/a.png" is passed as "out/a" and comes back as "out/a.png".
    stem.replace_extension();
    run_tool("pdftoppm", {"-png", "-r", "110", "-singlefile", "-f", std::to_string(page), "-l",
                          std::to_string(page), pdf.string(), stem.string()});
}

PageImage pdf_page_image(const std::filesystem::path& pdf, int page, int resolution) {
    std::filesystem::path stem = pdf;
    // Page 2 of report.pdf is written as report-page-2.ppm in the same folder.
    stem.replace_filename(pdf.stem().string() + "-page-" + std::to_string(page));
    run_tool("pdftoppm",
             {"-r", std::to_string(resolution), "-singlefile", "-f", std::to_string(page), "-l",
              std::to_string(page), pdf.string(), stem.string()});
    const std::filesystem::path ppm = stem.string() + ".ppm";
    std::ifstream in(ppm, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // Removed before the checks below, so a rejected picture leaves no file behind.
    std::filesystem::remove(ppm);

    // A binary PPM: "P6", width, height and the largest value (255), then the pixels.
    std::istringstream header(bytes);
    std::string magic;
    PageImage image;
    int largest = 0;
    header >> magic >> image.width >> image.height >> largest;
    // A missing or empty file ends here too, because magic then stays empty.
    if (magic != "P6" || image.width <= 0 || image.height <= 0 || largest != 255) {
        throw std::runtime_error("pdftoppm gave no 8-bit PPM picture for " + pdf.string());
    }
    // For "P6", "612 792" and "255" on lines of their own, tellg gives 14 and the pixels start at
    // byte 15.
    const size_t start = static_cast<size_t>(header.tellg()) + 1;  // one blank after the header
    // Widened before multiplying, so a large page cannot overflow int; 612 by 792 pixels take
    // 1454112 bytes.
    const size_t size = static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3;
    if (bytes.size() < start + size) throw std::runtime_error("pdftoppm's picture is cut short");
    image.resolution = resolution;
    image.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                     bytes.begin() + static_cast<std::ptrdiff_t>(start + size));
    return image;
}

}  // namespace vextora::testing
