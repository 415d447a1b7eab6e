/*
 * Connects the page bridge to the native window. Page requests arrive at the host as JSON text and
 * go to Api, while Api reaches the native dialogs through HostWindow. These objects point at one
 * another without owning, so DesktopApp sets the order in which they are built and destroyed.
 */
#include "desktop/window.h"

#include <filesystem>
#include <string>

#include "app/api.h"
#include "core/config.h"
#include "core/console.h"
#include "platform/file_address.h"
#include "platform/webview.h"
#include "core/stop_signal.h"


namespace fs = std::filesystem;

namespace vextora {
namespace {

// The bridge's view of the host window: its native dialogs.
class HostWindow final : public BridgeWindow {
public:
    explicit HostWindow(WebViewHost& host) : host_(host) {}

    Json open_file_dialog(const std::vector<std::string>& filters) override {
        // Starts as an array, so a dialog that returns no paths gives an empty list.
        Json paths = Json::array();
        for (auto& path : host_.open_file_dialog(filters)) paths.push_back(std::move(path));
        return paths;
    }

    Json save_file_dialog(const std::string& suggested_name, const std::vector<std::string>& filters) override {
        return host_.save_file_dialog(suggested_name, filters);
    }

    void open_path(const std::string& path, bool show_folder) override {
        if (show_folder) {
            host_.show_in_folder(path);
        } else {
            host_.open_with_default_application(path);
        }
    }

private:
    // Not owned: the host must outlive this adapter's last use.
    WebViewHost& host_;
};

}  // namespace

DesktopApp::DesktopApp() {
    print_line("Starting Vextora Desktop App...");
    api_ = std::make_unique<Api>();
    const fs::path asset_root(get_base_path());

    WebViewHost::Options options;
    options.title = std::string(WINDOW_TITLE);
    options.start_address = file_address(asset_root / "frontend" / "signinlogin.html");
    options.width = WINDOW_WIDTH;
    options.height = WINDOW_HEIGHT;
    options.icon_path = asset_root / "logo.png";
    options.trusted_folder = asset_root / "frontend";
    options.operations = Api::page_operations();
    // The handler holds a bare pointer, so api_ has to exist before the host and outlast it.
    options.handler = [api = api_.get()](const std::string& operation, const std::string& arguments) {
        return to_json_text(api->call(operation, parse_json_text(arguments)));
    };
    options.on_close = [] { request_stop(); };

    host_ = std::make_unique<WebViewHost>(std::move(options));
    window_ = std::make_unique<HostWindow>(*host_);
    api_->set_window(window_.get());
}

// Default destruction would start with window_, the last member declared, while a running call
// could still hold its pointer through api_.
DesktopApp::~DesktopApp() {
    // The host goes first: it waits for the bridge calls still running.
    host_.reset();
}

void DesktopApp::run() { host_->run(); }

void start_desktop_window() {
    DesktopApp app;
    app.run();
}


}  // namespace vextora
