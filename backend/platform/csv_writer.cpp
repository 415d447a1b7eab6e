/*
 * Builds the whole table in memory as one string, then hands it to the atomic file writer, so a
 * failure while building leaves the old file as it was. Header cells and text fields take the same
 * path, which guards against formulas first and quotes second; numbers go past both steps.
 */
#include "platform/csv_writer.h"

#include <string_view>

#include "platform/file_io.h"
#include "platform/json_text.h"

namespace vextora {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";

bool starts_formula(std::string_view text) {
    return !text.empty() &&
           std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

// The apostrophe goes in before the quoting test, so it ends up inside the quotes: =A1,"x" becomes
// "'=A1,""x""" in the file.
void append_text(std::string& out, const std::string& text) {
    const std::string guarded = starts_formula(text) ? "'" + text : text;
    if (guarded.find_first_of(",\"\r\n") == std::string::npos) {
        out += guarded;
        return;
    }
    out += '"';
    for (const char c : guarded) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void append_field(std::string& out, const CsvField& field) {
    if (const auto* text = std::get_if<std::string>(&field)) {
        append_text(out, *text);
    } else if (const auto* integer = std::get_if<std::int64_t>(&field)) {
        // No guard here: -5 stays a number a spreadsheet can add up, where the text "-5" would
        // become '-5.
        out += std::to_string(*integer);
    } else {
        out += format_double(std::get<double>(field));
    }
}

}  // namespace

std::string csv_text(const std::vector<std::string>& header, const std::vector<CsvRow>& rows) {
    std::string out(kByteOrderMark);
    for (size_t i = 0; i < header.size(); ++i) {
        if (i > 0) out += ',';
        append_text(out, header[i]);
    }
    out += kLineEnd;
    for (const CsvRow& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i > 0) out += ',';
            append_field(out, row[i]);
        }
        out += kLineEnd;
    }
    return out;
}

void write_csv_file(const std::filesystem::path& path, const std::vector<std::string>& header,
                    const std::vector<CsvRow>& rows) {
    using std::filesystem::perms;
    write_file_atomically(
        path, csv_text(header, rows),
        perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
}

}  // namespace vextora
