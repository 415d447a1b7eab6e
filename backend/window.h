// Desktop window start-up, and the one environment variable the program sets for the
// web-view runtime before anything else runs.
#pragma once

#include <string_view>

namespace vextora {

inline constexpr std::string_view WEB_VIEW_VARIABLE = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr std::string_view WEB_VIEW_ARGUMENTS = "--disable-logging --log-level=3";

// Sets WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS, replacing any value it had. The process's first
// action, whatever the command.
void set_web_view_variable();

}  // namespace vextora
