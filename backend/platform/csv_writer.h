// Writing a table as a CSV file for spreadsheet programs: UTF-8 with a byte-order mark, a
// header line, minimal quoting, CR LF line ends, and text that cannot start a formula.
// Stateless: safe to call from several threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace vextora {

// One field: text, or a number written in decimal (a double in its shortest exact form,
// always with a fraction or an exponent: 8.0, 5.666666666666667).
using CsvField = std::variant<std::string, std::int64_t, double>;
using CsvRow = std::vector<CsvField>;

// The file's bytes. A field holding a comma, a double quote or a line break is put in double
// quotes, with each quote inside doubled. A text field that begins with "=", "+", "-", "@", a
// tab or a carriage return gets a leading apostrophe, which spreadsheet programs read as
// "this is text", so that a customer's text cannot run as a formula; numbers are not touched.
std::string csv_text(const std::vector<std::string>& header, const std::vector<CsvRow>& rows);

// Replaces the file at `path` with csv_text (written beside it and renamed over it). Throws
// std::runtime_error with the system's reason.
void write_csv_file(const std::filesystem::path& path, const std::vector<std::string>& header,
                    const std::vector<CsvRow>& rows);

}  // namespace vextora
