#include "core/data_loader.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <unordered_map>

#include "core/config.h"
#include "platform/file_io.h"
#include "platform/json_text.h"
#include "platform/unicode.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// 1-based line of a byte offset; CR LF, LF and a bare CR each end a line.
size_t line_of_offset(std::string_view content, size_t offset) {
    size_t line = 1;
    for (size_t i = 0; i < offset && i < content.size(); ++i) {
        if (content[i] == '\n') {
            ++line;
        } else if (content[i] == '\r') {
            if (i + 1 < content.size() && content[i + 1] == '\n') ++i;
            ++line;
        }
    }
    return line;
}

void require_utf8(std::string_view content, std::string_view source) {
    if (const auto offset = unicode::find_invalid_utf8(content)) {
        throw FeedbackFileError(std::string(source) + " is not valid UTF-8: invalid byte sequence at byte offset " +
                                std::to_string(*offset) + " (line " +
                                std::to_string(line_of_offset(content, *offset)) + ")");
    }
}

// RFC 4180 reader over the whole content, held by the table it fills. An empty field (quoted
// or not) is a missing cell; a quote inside an unquoted field is kept as a character; blank
// lines are skipped. Fields without doubled quotes refer to the content in place.
class CsvReader {
public:
    CsvReader(Table& table, size_t start, std::string_view source)
        : table_(table), text_(table.source()), pos_(start), source_(source) {}

    void read() {
        // One pass over the line ends sizes the cell list, sparing a chain of reallocations.
        const auto lines = static_cast<size_t>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(pos_), text_.end(), '\n')) + 1;
        table_.reserve(lines, lines * 5);
        bool have_header = false;
        while (pos_ < text_.size()) {
            // A line of nothing but blanks and tabs is blank, as spreadsheet programs read it.
            size_t end = pos_;
            while (end < text_.size() && (text_[end] == ' ' || text_[end] == '\t')) ++end;
            if (end == text_.size()) break;
            if (text_[end] == '\n' || text_[end] == '\r') {
                pos_ = end;
                skip_line_end();
                continue;
            }
            if (!have_header) {
                read_record([&](const Field& field) { table_.columns.emplace_back(text_of(field)); });
                have_header = true;
                continue;
            }
            table_.begin_row();
            size_t fields = read_record([&](const Field& field) {
                switch (field.kind) {
                    case Field::Kind::missing: table_.add_missing_cell(); break;
                    case Field::Kind::in_place: table_.add_source_cell(field.offset, field.length); break;
                    case Field::Kind::unescaped: table_.add_cell(unescaped_); break;
                }
            });
            for (; fields < table_.columns.size(); ++fields) table_.add_missing_cell();
        }
        if (!have_header) throw FeedbackFileError(std::string(source_) + " is empty: no header row");
    }

private:
    struct Field {
        enum class Kind { missing, in_place, unescaped } kind = Kind::missing;
        size_t offset = 0;  // in_place: the span of the content
        size_t length = 0;
    };

    std::string text_of(const Field& field) const {
        switch (field.kind) {
            case Field::Kind::in_place: return std::string(text_.substr(field.offset, field.length));
            case Field::Kind::unescaped: return unescaped_;
            case Field::Kind::missing: break;
        }
        return "";
    }

    // Reads one record, handing each field to the sink; returns the number of fields.
    template <class Sink>
    size_t read_record(Sink&& sink) {
        size_t fields = 0;
        for (;;) {
            sink(read_field());
            ++fields;
            if (pos_ < text_.size() && text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            skip_line_end();
            return fields;
        }
    }

    Field read_field() {
        if (pos_ < text_.size() && text_[pos_] == '"') return read_quoted_field();
        const size_t start = pos_;
        const char* const data = text_.data();
        const size_t size = text_.size();
        size_t i = start;
        while (i < size) {
            const char c = data[i];
            if (c == ',' || c == '\n' || c == '\r') break;
            ++i;
        }
        pos_ = i;
        if (i == start) return {};
        return {Field::Kind::in_place, start, i - start};
    }

    Field read_quoted_field() {
        const size_t opening = pos_;
        const size_t start = ++pos_;
        bool doubled_quotes = false;
        for (;;) {
            const size_t quote = text_.find('"', pos_);
            if (quote == std::string_view::npos) {
                throw FeedbackFileError(std::string(source_) + ": quoted field opened on line " +
                                        std::to_string(line_of_offset(text_, opening)) +
                                        " is never closed");
            }
            const bool doubled = quote + 1 < text_.size() && text_[quote + 1] == '"';
            if (doubled || doubled_quotes) {
                if (!doubled_quotes) unescaped_.clear();
                unescaped_.append(text_.substr(pos_, quote - pos_));
                doubled_quotes = true;
            }
            if (doubled) {
                unescaped_ += '"';
                pos_ = quote + 2;
                continue;
            }
            pos_ = quote + 1;
            if (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\n' && text_[pos_] != '\r') {
                throw FeedbackFileError(std::string(source_) +
                                        ": unexpected text after a closing quote on line " +
                                        std::to_string(line_of_offset(text_, pos_)));
            }
            if (doubled_quotes) return {Field::Kind::unescaped, 0, 0};
            if (quote == start) return {};
            return {Field::Kind::in_place, start, quote - start};
        }
    }

    void skip_line_end() {
        if (pos_ >= text_.size()) return;
        if (text_[pos_] == '\r') {
            ++pos_;
            if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
        } else if (text_[pos_] == '\n') {
            ++pos_;
        }
    }

    Table& table_;
    std::string_view text_;
    size_t pos_;
    std::string_view source_;
    std::string unescaped_;  // the last field that held doubled quotes
};

// Streams a JSON array of objects into a table without building the whole document.
// Columns are the keys in order of first occurrence; null and absent keys are missing cells.
// A map nested in an element is no cell of its own: its members are columns named by their path
// ("dates.publishedDate", "consumer.displayName"), at any depth of maps, since exports nest the
// date or the author that way and each is a column to choose like any other. A list is one cell.
// A key repeated within one element keeps every value: the key's second value goes to a second
// column of the same name, its third to a third, and so on, each such column added at the end
// of the columns when an element first needs it (as new keys are), so that a column means the
// same in every row and the row's text holds every value, in column order.
// The text forms: a string is itself, a number its text as written (a 30-digit number keeps
// every digit), true and false are those words, and a list is its compact JSON text in the
// program's form, written as it is read, maps within it and repeated keys and all.
class JsonTableBuilder {
public:
    using json = Json;

    explicit JsonTableBuilder(std::string_view source) : source_(source) {}

    Table take() { return std::move(table_); }

    bool null() { return scalar(std::nullopt, "null"); }
    bool boolean(bool value) { return scalar(value ? "true" : "false"); }
    bool number_integer(json::number_integer_t value) { return scalar(std::to_string(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return scalar(std::to_string(value)); }
    bool number_float(json::number_float_t, const json::string_t& written) { return scalar(number_text(written)); }
    bool string(json::string_t& value) {
        if (!in_text()) return scalar(std::move(value));
        begin_nested_value();
        append_json_string(nested_text_, value);
        return true;
    }
    bool binary(json::binary_t&) { fail("binary values are not supported"); }

    bool start_object(std::size_t) {
        if (depth_ == 0) fail("must hold an array of objects, not an object");
        if (depth_ == 1) {
            enter_container();
            row_.assign(table_.columns.size(), std::nullopt);
            return true;
        }
        if (!in_text()) {
            // A map that a member of the element holds: its members are columns of their own.
            enter_container();
            prefixes_.push_back(member_prefix() + pending_key_ + ".");
            return true;
        }
        enter_container();
        open_nested('{');
        return true;
    }

    bool key(json::string_t& name) {
        if (!in_text()) {
            pending_key_ = std::move(name);
            return true;
        }
        if (nested_text_.back() != '{') nested_text_ += ", ";
        append_json_string(nested_text_, name);
        nested_text_ += ": ";
        return true;
    }

    bool end_object() {
        if (depth_ == 2) {
            end_row();
        } else if (in_text()) {
            close_nested('}');
        } else {
            prefixes_.pop_back();
        }
        --depth_;
        return true;
    }

    bool start_array(std::size_t) {
        if (depth_ == 1) fail("element " + std::to_string(table_.row_count()) + " is not an object");
        enter_container();
        if (depth_ == 1) return true;
        if (!in_text()) {
            current_column_ = column_for(member_prefix() + pending_key_);
            text_depth_ = depth_;
        }
        open_nested('[');
        return true;
    }

    bool end_array() {
        if (depth_ > 1) close_nested(']');
        --depth_;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        throw FeedbackFileError(std::string(source_) + ": " + error.what());
    }

private:
    // The columns of one key: the first for its first value in an element, and so on.
    struct KeyColumns {
        std::vector<size_t> columns;
        size_t row = std::numeric_limits<size_t>::max();  // the element that used it last
        size_t used = 0;                                   // its values in that element so far
    };

    // Whether the value being read is part of a list's text (text_depth_ is the list's depth).
    bool in_text() const { return text_depth_ != 0; }

    // The path of the maps the next member lies in ("consumer." inside "consumer"), or empty text
    // for a member of the element itself.
    std::string member_prefix() const {
        return prefixes_.empty() ? std::string() : prefixes_.back();
    }

    // The parser itself keeps its own stack, but the limit holds for every JSON the program
    // reads, and a file's values may be written out again (as the JSON report's texts).
    void enter_container() {
        if (++depth_ > kJsonNestingLimit) {
            fail("nests deeper than " + std::to_string(kJsonNestingLimit) + " levels in row " +
                 std::to_string(table_.row_count() + 1));
        }
    }

    size_t column_for(const std::string& name) {
        auto found = columns_of_key_.find(name);
        if (found == columns_of_key_.end()) found = columns_of_key_.emplace(name, KeyColumns{}).first;
        KeyColumns& key = found->second;
        const size_t row = table_.row_count();
        if (key.row != row) key.row = row, key.used = 0;
        if (key.used == key.columns.size()) {
            key.columns.push_back(table_.columns.size());
            table_.columns.push_back(name);
        }
        return key.columns[key.used++];
    }

    // A value that is not a list or a map: a cell of the element, or a part of a list's text.
    bool scalar(std::optional<std::string> cell, std::string_view nested = {}) {
        if (depth_ == 0) fail("must hold an array of objects");
        if (depth_ == 1) fail("element " + std::to_string(table_.row_count()) + " is not an object");
        if (!in_text()) {
            current_column_ = column_for(member_prefix() + pending_key_);
            set_cell(std::move(cell));
        } else {
            begin_nested_value();
            nested_text_ += cell ? std::string_view(*cell) : nested;
        }
        return true;
    }

    // The parser hands over a number's characters as written, but with the decimal point of
    // the C library's locale (a comma under some desktop locales): JSON's own point is put back.
    static std::string number_text(const std::string& written) {
        std::string text = written;
        for (char& c : text) {
            if ((c < '0' || c > '9') && c != '-' && c != '+' && c != 'e' && c != 'E') c = '.';
        }
        return text;
    }

    void open_nested(char bracket) {
        if (depth_ == text_depth_) {
            nested_text_.clear();
        } else {
            begin_nested_value();
        }
        nested_text_ += bracket;
        nested_open_.push_back(bracket);
    }

    void close_nested(char bracket) {
        nested_text_ += bracket;
        nested_open_.pop_back();
        if (depth_ == text_depth_) {
            set_cell(nested_text_);
            text_depth_ = 0;
        }
    }

    // The separator before a list's further elements; a map's come with their keys.
    void begin_nested_value() {
        if (nested_open_.back() == '[' && nested_text_.back() != '[') nested_text_ += ", ";
    }

    void set_cell(std::optional<std::string> text) {
        if (row_.size() <= current_column_) row_.resize(current_column_ + 1);
        row_[current_column_] = std::move(text);
    }

    // The end of one element: its cells in column order.
    void end_row() {
        table_.begin_row();
        for (const auto& cell : row_) {
            if (cell) {
                table_.add_cell(*cell);
            } else {
                table_.add_missing_cell();
            }
        }
    }

    [[noreturn]] void fail(const std::string& reason) {
        throw FeedbackFileError(std::string(source_) + " " + reason);
    }

    std::string_view source_;
    Table table_;
    std::unordered_map<std::string, KeyColumns> columns_of_key_;
    size_t current_column_ = 0;
    std::vector<std::optional<std::string>> row_;  // the element being read
    int depth_ = 0;
    std::string pending_key_;            // the member whose value comes next
    std::vector<std::string> prefixes_;  // the paths of the maps open within the element
    int text_depth_ = 0;                 // the depth of the list being written as text, or 0
    std::string nested_text_;            // the list being read, as text so far
    std::string nested_open_;   // its lists and maps still open, innermost last
};

std::string_view without_byte_order_mark(std::string_view content) {
    if (content.starts_with(kUtf8ByteOrderMark)) content.remove_prefix(kUtf8ByteOrderMark.size());
    return content;
}

}  // namespace

std::string file_extension(std::string_view path) {
    const std::string name = fs::path(path).filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return "";
    if (name.find_first_not_of('.') >= dot) return "";  // only dots before the last dot
    return unicode::to_lower(std::string_view(name).substr(dot));
}

namespace {

// The table of a CSV file whose content the table already holds.
Table parse_csv(Table table, std::string_view source) {
    const std::string_view content = table.source();
    require_utf8(content, source);
    if (content.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw FeedbackFileError(std::string(source) + " is larger than 4 GiB");
    }
    const size_t start = content.starts_with(kUtf8ByteOrderMark) ? kUtf8ByteOrderMark.size() : 0;
    CsvReader(table, start, source).read();
    return table;
}

Table parse_json(std::string_view content, std::string_view source) {
    require_utf8(content, source);
    JsonTableBuilder builder(source);
    const std::string_view body = without_byte_order_mark(content);
    Json::sax_parse(body.begin(), body.end(), &builder);
    return builder.take();
}

}  // namespace

Table read_csv(std::string content, std::string_view source) {
    Table table;
    table.hold_source(std::move(content));
    return parse_csv(std::move(table), source);
}

Table read_json(std::string content, std::string_view source) { return parse_json(content, source); }

Table load_file(std::string_view filename) {
    const fs::path in_data_dir = DATA_DIR() / fs::path(filename);
    fs::path chosen;
    if (path_exists(in_data_dir)) {
        chosen = in_data_dir;
    } else if (path_exists(fs::path(filename))) {
        chosen = fs::path(filename);
    } else {
        throw FileNotFoundError("File not found: " + std::string(filename));
    }

    const std::string extension = file_extension(chosen.string());
    if (extension != ".csv" && extension != ".json") {
        throw UnsupportedFormatError("Unsupported file format: " + extension +
                                     ". Only .csv and .json are supported.");
    }
    const std::string source = chosen.filename().string();
    // Read, not mapped: a file that shrinks under a mapping ends the process (SIGBUS) when its
    // lost pages are touched, while a read notices the change and says so.
    std::string content = read_regular_file(chosen);
    if (extension == ".json") return parse_json(content, source);
    return read_csv(std::move(content), source);
}

size_t Table::cell_count(size_t row) const {
    const size_t end = row + 1 < row_starts_.size() ? row_starts_[row + 1] : cells_.size();
    return end - row_starts_[row];
}

std::optional<std::string_view> Table::cell(size_t row, size_t column) const {
    if (column >= cell_count(row)) return std::nullopt;
    const CellRef& ref = cells_[row_starts_[row] + column];
    const std::uint32_t length = ref.length_and_storage & kLengthMask;
    switch (ref.length_and_storage & ~kLengthMask) {
        case kSource: return source().substr(ref.offset, length);
        case kOwn: return std::string_view(own_).substr(ref.offset, length);
        default: return std::nullopt;
    }
}

void Table::hold_source(std::string content) { source_text_ = std::move(content); }

void Table::add_source_cell(size_t offset, size_t length) {
    if (length > kLengthMask) throw FeedbackFileError("a cell longer than 1 GiB");
    cells_.push_back({static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length) | kSource});
}

void Table::add_cell(std::string_view text) {
    if (text.size() > kLengthMask || own_.size() + text.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw FeedbackFileError("the file's text is larger than 4 GiB");
    }
    cells_.push_back({static_cast<std::uint32_t>(own_.size()), static_cast<std::uint32_t>(text.size()) | kOwn});
    own_.append(text);
}

void Table::add_missing_cell() { cells_.push_back({}); }

std::vector<std::string> flatten_rows(const Table& table) {
    constexpr std::string_view kSeparator = " | ";
    std::vector<std::string> texts;
    texts.reserve(table.row_count());
    for (size_t row = 0; row < table.row_count(); ++row) {
        const size_t cells = table.cell_count(row);
        size_t size = 0;
        for (size_t column = 0; column < cells; ++column) {
            if (const auto cell = table.cell(row, column)) size += cell->size() + kSeparator.size();
        }
        std::string text;
        text.reserve(size);
        bool first = true;
        for (size_t column = 0; column < cells; ++column) {
            const auto cell = table.cell(row, column);
            if (!cell) continue;
            if (!first) text += kSeparator;
            first = false;
            text += *cell;
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

}  // namespace vextora
