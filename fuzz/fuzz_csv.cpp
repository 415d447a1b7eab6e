// Fuzz target: the CSV reader over any bytes, then the flattening of its rows into texts and the
// detection of its columns' roles. The reader refuses a file it cannot read with
// FeedbackFileError; any other exception, a crash or a sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/column_roles.h"
#include "core/data_loader.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vextora;
    Table table;
    try {
        table = read_csv(std::string(reinterpret_cast<const char*>(data), size), "fuzz.csv");
    } catch (const FeedbackFileError&) {
        return 0;
    }
    fuzz::check(flatten_rows(table).size() == table.row_count(),
                "flatten_rows gives one text per row");
    fuzz::check(detect_column_roles(table).size() == table.columns.size(),
                "detect_column_roles gives one profile per column");
    return 0;
}
