// What the fuzz targets share: a check that stops the run with a message when a property of the
// program does not hold, so that libFuzzer records the input as a crash. Header only; no state.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vextora::fuzz {

// Stops the process (libFuzzer saves the input) when `holds` is false.
inline void check(bool holds, std::string_view what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

}  // namespace vextora::fuzz
