// Small helpers shared by the bridge's operation files: result maps, argument checks, and the
// containment of an operation's failure.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/console.h"
#include "core/guard.h"
#include "platform/json_text.h"

namespace vextora::api_support {

inline Json status_success() { return Json{{"status", "success"}}; }

inline Json status_error(std::string message) { return Json{{"status", "error"}, {"message", std::move(message)}}; }

inline Json not_signed_in() { return status_error("Not signed in."); }

inline Json status_cancelled() { return Json{{"status", "cancelled"}}; }

// The first path of a dialog's answer (a list of paths or one path as text), or empty text
// when the user cancelled.
inline std::string first_path(const Json& answer) {
    if (answer.is_string()) return answer.get<std::string>();
    if (answer.is_array() && !answer.empty() && answer.front().is_string()) return answer.front().get<std::string>();
    return "";
}

// The argument as text; a value of another kind is a failure of the operation.
inline std::string text_argument(const Json& value, std::string_view name) {
    if (!value.is_string()) {
        throw std::invalid_argument(std::string(name) + " must be text, not " + std::string(value.type_name()));
    }
    return value.get<std::string>();
}

// Runs an operation that answers with a status map; any failure becomes the console line
// "{operation}: {e}" and an error result with {e} as its message.
template <class Body>
Json error_result_on_failure(std::string_view operation, Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        const std::string description = current_exception_description();
        print_line(std::string(operation) + ": " + description);
        return status_error(description);
    }
}

}  // namespace vextora::api_support
