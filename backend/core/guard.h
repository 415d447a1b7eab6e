// The one place where storage and bridge operations contain their failures: the body runs,
// and any exception becomes the console line "{operation}: {description}" and the neutral
// result. Safe to call from several threads.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "core/console.h"

namespace vextora {

// Description of the exception in flight, for use inside a catch block.
inline std::string current_exception_description() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

template <class Result, class Body>
Result guarded(std::string_view operation, Result neutral, Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        print_line(std::string(operation) + ": " + current_exception_description());
        return neutral;
    }
}

// For operations that return nothing.
template <class Body>
void guarded(std::string_view operation, Body&& body) {
    try {
        std::forward<Body>(body)();
    } catch (...) {
        print_line(std::string(operation) + ": " + current_exception_description());
    }
}

}  // namespace vextora
