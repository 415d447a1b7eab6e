// The desktop application: the bridge and the one window that hosts the pages.
// Called from the main thread only.
#pragma once

#include <memory>
#include <string_view>

namespace vextora {

class Api;
class WebViewHost;
class BridgeWindow;

inline constexpr std::string_view WINDOW_TITLE = "Vextora - Login";
inline constexpr int WINDOW_WIDTH = 1200;
inline constexpr int WINDOW_HEIGHT = 800;

// The desktop application: the bridge and the one window that shows the sign-in page first.
class DesktopApp {
public:
    // Prints the start line, creates the bridge (which logs its first activity) and opens the
    // window. Throws when the window cannot be opened.
    DesktopApp();
    DesktopApp(const DesktopApp&) = delete;
    DesktopApp& operator=(const DesktopApp&) = delete;
    ~DesktopApp();

    // Runs the event loop until the window is closed.
    void run();

    Api& api() { return *api_; }
    WebViewHost& host() { return *host_; }

private:
    std::unique_ptr<Api> api_;
    std::unique_ptr<WebViewHost> host_;
    std::unique_ptr<BridgeWindow> window_;
};

// Creates the desktop application and runs it; returns when the window has been closed.
void start_desktop_window();

}  // namespace vextora
