// Playing a user of the real desktop window under Xvfb: the program's pages copied into a test's
// app root, script run in the page from a thread of the test, and the window run on the test's
// own thread until the user's steps end. One User per window; the page is only touched through
// the host, which carries each script to the window's thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "desktop/window.h"
#include "platform/webview.h"

namespace vextora::testing {

// Copies the program's pages (with the chart library setup-deps placed in vendor/) and logo
// into the test's app root, which is also its asset root.
void install_pages(const std::filesystem::path& root);

// Runs script in the page and waits for what the page should show.
class User {
  public:
    explicit User(WebViewHost& host) : host_(host) {}

    std::string run(const std::string& body) { return host_.run_script(body); }

    // Waits until the expression is true in the page; fails the test after the timeout.
    bool wait_until(const std::string& expression,
                    std::chrono::seconds timeout = std::chrono::seconds(30));

    // Saves what the window shows under the build's screenshot folder.
    void screenshot(const std::string& name);

    void sign_in(const std::string& username, const std::string& password);

  private:
    WebViewHost& host_;
};

// Runs the window on this thread and the user's steps on another; the window closes when the
// steps end, also when they fail.
void run_window(DesktopApp& app, const std::function<void(User&)>& steps);

}  // namespace vextora::testing
