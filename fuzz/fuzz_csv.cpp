// Fuzz target: the CSV reader over any bytes, then the flattening of its rows into texts, the
// detection of its columns' roles and the date and rating parsers on its cells. The reader refuses
// a file it cannot read with FeedbackFileError; any other exception, a crash or a sanitizer report
// is a finding.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
    // The value parsers behind detection, on the cells of the first rows: a date lies in the
    // years 1000 to 9999 (a zone moves it by less than a day) and has its day; a rating is a
    // number of at least 0.
    constexpr std::int64_t kDay = 86400;
    constexpr std::int64_t kFirst = -30610224000 - kDay;  // 1000-01-01
    constexpr std::int64_t kLast = 253402300800 + kDay;   // 10000-01-01
    for (size_t row = 0; row < std::min<size_t>(table.row_count(), 64); ++row) {
        for (size_t column = 0; column < table.cell_count(row); ++column) {
            const std::optional<std::string_view> cell = table.cell(row, column);
            if (!cell) continue;
            for (const DateOrder order : {DateOrder::month_first, DateOrder::day_first}) {
                const std::optional<std::int64_t> seconds = parse_date_seconds(*cell, order);
                fuzz::check(seconds.has_value() == normalise_date(*cell, order).has_value(),
                            "a date has its day");
                fuzz::check(!seconds || (*seconds >= kFirst && *seconds < kLast),
                            "a date lies in the years 1000 to 9999");
            }
            const std::optional<double> rating = parse_rating(*cell);
            fuzz::check(!rating || (std::isfinite(*rating) && *rating >= 0),
                        "a rating is a number of 0 or more");
        }
    }
    fuzz::check(flatten_rows(table).size() == table.row_count(),
                "flatten_rows gives one text per row");
    fuzz::check(detect_column_roles(table).size() == table.columns.size(),
                "detect_column_roles gives one profile per column");
    return 0;
}
