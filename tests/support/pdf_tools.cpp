#include "support/pdf_tools.h"

#include <regex>
#include <stdexcept>

#include "support/subprocess.h"

namespace vextora::testing {
namespace {

std::string run_tool(const std::string& tool, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), std::string(POPPLER_BIN_DIR) + "/" + tool);
    const ProcessResult result = run_process(arguments);
    if (result.exit_code != 0) throw std::runtime_error(tool + " failed: " + result.err);
    return result.out;
}

}  // namespace

std::string pdf_text(const std::filesystem::path& pdf, int page) {
    std::vector<std::string> arguments = {"-layout", "-enc", "UTF-8"};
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
    stem.replace_extension();
    run_tool("pdftoppm", {"-png", "-r", "110", "-singlefile", "-f", std::to_string(page), "-l",
                          std::to_string(page), pdf.string(), stem.string()});
}

}  // namespace vextora::testing
