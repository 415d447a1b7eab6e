// Fuzz target: the JSON feedback reader and the program's JSON text form over any bytes. The
// reader refuses a file it cannot read with FeedbackFileError, parse_json_text malformed text
// with std::runtime_error. Whatever parses must read back the same from both text forms, which
// promise the shortest text that reads back to the same double.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/data_loader.h"
#include "fuzz_check.h"
#include "platform/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vextora;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const Table table = read_json(std::string(text), "fuzz.json");
        fuzz::check(flatten_rows(table).size() == table.row_count(),
                    "flatten_rows gives one text per row");
    } catch (const FeedbackFileError&) {
    }

    Json value;
    try {
        value = parse_json_text(text);
    } catch (const std::runtime_error&) {
        return 0;
    }
    fuzz::check(parse_json_text(to_json_text(value)) == value,
                "to_json_text reads back the same value");
    fuzz::check(parse_json_text(to_json_text_indented(value)) == value,
                "to_json_text_indented reads back the same value");
    return 0;
}
