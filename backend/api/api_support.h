// Small helpers shared by the bridge's operation files: result maps and argument checks.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/json_text.h"

namespace vextora::api_support {

inline Json status_success() { return Json{{"status", "success"}}; }

inline Json status_error(std::string message) { return Json{{"status", "error"}, {"message", std::move(message)}}; }

inline Json not_signed_in() { return status_error("Not signed in."); }

// The argument as text; a value of another kind is a failure of the operation.
inline std::string text_argument(const Json& value, std::string_view name) {
    if (!value.is_string()) {
        throw std::invalid_argument(std::string(name) + " must be text, not " + std::string(value.type_name()));
    }
    return value.get<std::string>();
}

}  // namespace vextora::api_support
