// Feedback file loading: finds a CSV or JSON file, reads it into a table, and flattens each
// row into one feedback text. Stateless; safe to call from several threads.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vextora {

// A table read from a feedback file: named columns and rows of cells, where a cell is
// missing or holds its value's text form, fixed at reading so that the same file always gives
// the same texts. The cells' texts live in the table's own buffers (for a CSV file, mostly in
// the file's content itself), so a large file costs no allocation per cell.
class Table {
public:
    std::vector<std::string> columns;

    size_t row_count() const { return row_starts_.size(); }
    // Cells of the row; a CSV record with more fields than the header keeps them all.
    size_t cell_count(size_t row) const;
    // The cell's text, or nullopt when it is missing (also beyond the row's last cell).
    std::optional<std::string_view> cell(size_t row, size_t column) const;

    // Building, used by the readers.
    // The text that add_source_cell refers to; kept for the life of the table.
    void hold_source(std::string content);
    std::string_view source() const { return source_text_; }
    void reserve(size_t rows, size_t cells) {
        row_starts_.reserve(rows);
        cells_.reserve(cells);
    }
    void begin_row() { row_starts_.push_back(cells_.size()); }
    void add_source_cell(size_t offset, size_t length);  // a span of the held source
    void add_cell(std::string_view text);                // copied into the table
    void add_missing_cell();

private:
    // Eight bytes a cell: where its text starts, and its length with the buffer it lies in
    // in the top two bits. Limits a table to 4 GiB of text, which FeedbackFileError reports.
    enum Storage : std::uint32_t { kMissing = 0, kSource = 1u << 30, kOwn = 2u << 30 };
    static constexpr std::uint32_t kLengthMask = (1u << 30) - 1;
    struct CellRef {
        std::uint32_t offset = 0;
        std::uint32_t length_and_storage = kMissing;
    };
    std::string source_text_;
    std::string own_;
    std::vector<CellRef> cells_;
    std::vector<size_t> row_starts_;
};

// No file under either candidate path.
class FileNotFoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An extension other than .csv or .json.
class UnsupportedFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that cannot be read or parsed (invalid UTF-8, broken quoting, malformed JSON).
class FeedbackFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Finds the file (DATA_DIR joined with filename first, then filename as given), picks the
// reader by the lower-cased extension and reads the whole file.
// Throws FileNotFoundError, UnsupportedFormatError, FeedbackFileError, or std::runtime_error
// when the file cannot be opened or read: a loop of symbolic links, anything but a regular
// file (refused before it is opened, so a named pipe cannot make it wait), a file that changes
// size while it is read.
Table load_file(std::string_view filename);

// The lower-cased extension with its dot; empty when the last component has no dot or only
// dots precede its last dot.
std::string file_extension(std::string_view path);

// The readers themselves, over file content. `source` names the file in messages.
Table read_csv(std::string content, std::string_view source);
// A JSON file holds a list of objects, one a row; its columns are the keys in order of first
// occurrence. A key repeated within one object keeps every value: the second goes to a second
// column of that name, added after the columns known by then, the third to a third, and so
// on. Numbers keep their text as written; nested lists and maps become their JSON text. Lists
// and maps may nest kJsonNestingLimit deep in all (FeedbackFileError names the row beyond).
Table read_json(std::string content, std::string_view source);

// One text per row, in row order: the row's present cells joined by " | ".
std::vector<std::string> flatten_rows(const Table& table);

}  // namespace vextora
