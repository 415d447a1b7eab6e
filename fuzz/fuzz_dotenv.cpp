// Fuzz target: the .env reader over any text, and the writer's line: a value read for a key, when
// it holds no line break, must read back unchanged from the line the writer makes of it, and that
// line must be the key's line by the writer's own test. The reader takes any text and throws
// nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/dotenv.h"
#include "platform/unicode.h"

namespace {

bool holds_line_break(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (vextora::unicode::is_line_boundary(vextora::unicode::next_code_point(text, i)))
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vextora;
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    for (const dotenv::Entry& entry : dotenv::parse(content)) {
        if (holds_line_break(entry.key) || holds_line_break(entry.value)) continue;
        const std::string line = dotenv::format_line(entry.key, entry.value);
        fuzz::check(dotenv::line_sets_key(line, entry.key), "the writer's line is the key's line");
        const std::vector<dotenv::Entry> read_back = dotenv::parse(line);
        fuzz::check(read_back.size() == 1, "the writer's line reads as one setting");
        fuzz::check(read_back[0].key == entry.key, "the writer's line reads back the key");
        fuzz::check(read_back[0].value == entry.value, "the writer's line reads back the value");
    }
    return 0;
}
