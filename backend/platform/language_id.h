// The language identifier (CLD2): the language code of a text, from the text alone.
// Stateless and deterministic: the same text always gets the same code. Safe to call from
// several threads; memoising the answers is the caller's business.
#pragma once

#include <string>
#include <string_view>

namespace vextora {

// Call once at start, before the first identification. The identifier takes ~170 KB of
// scratch memory per call; without a larger top pad glibc hands it back to the kernel after
// every call and takes it again on the next, which makes each call about 20 times slower.
void prepare_language_identifier();

// The ISO 639 code of the text's language ("en", "de", "zh", "he", ...), or "unknown" when the
// text has no letter or the identifier finds nothing to judge by. The text must be UTF-8.
std::string identify_language(std::string_view text);

}  // namespace vextora
