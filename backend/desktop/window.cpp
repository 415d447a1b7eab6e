#include "desktop/window.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/api.h"
#include "core/config.h"
#include "core/console.h"
#include "platform/webview.h"
#include "core/stop_signal.h"

#ifdef _WIN32
#include <chrono>
#include <thread>

#include <shobjidl.h>
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace vextora {
namespace {

// The bridge's view of the host window: its native dialogs.
class HostWindow final : public BridgeWindow {
public:
    explicit HostWindow(WebViewHost& host) : host_(host) {}

    Json open_file_dialog(const std::vector<std::string>& filters) override {
        Json paths = Json::array();
        for (auto& path : host_.open_file_dialog(filters)) paths.push_back(std::move(path));
        return paths;
    }

    Json save_file_dialog(const std::string& suggested_name, const std::vector<std::string>& filters) override {
        return host_.save_file_dialog(suggested_name, filters);
    }

private:
    WebViewHost& host_;
};

}  // namespace

void set_web_view_variable() {
    ::setenv(std::string(WEB_VIEW_VARIABLE).c_str(), std::string(WEB_VIEW_ARGUMENTS).c_str(), 1);
}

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
    options.handler = [api = api_.get()](const std::string& operation, const std::string& arguments) {
        return to_json_text(api->call(operation, parse_json_text(arguments)));
    };
    options.on_close = [] { request_stop(); };

    host_ = std::make_unique<WebViewHost>(std::move(options));
    window_ = std::make_unique<HostWindow>(*host_);
    api_->set_window(window_.get());
}

DesktopApp::~DesktopApp() {
    // The host goes first: it waits for the bridge calls still running.
    host_.reset();
}

void DesktopApp::run() { host_->run(set_window_icon_task); }

void start_desktop_window() {
    DesktopApp app;
    app.run();
}

#ifdef _WIN32
void set_window_icon_task() {
    constexpr UINT kImageIcon = 1;
    constexpr UINT kLoadFromFile = 0x10;
    constexpr UINT kSetIcon = 0x80;
    try {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::wstring title(WINDOW_TITLE.begin(), WINDOW_TITLE.end());
        HWND window = FindWindowW(nullptr, title.c_str());
        if (window == nullptr) return;
        const std::wstring icon = (fs::path(get_base_path()) / "logo.ico").wstring();
        HANDLE handle = LoadImageW(nullptr, icon.c_str(), kImageIcon, 0, 0, kLoadFromFile);
        if (handle == nullptr) return;
        SendMessageW(window, kSetIcon, 0, reinterpret_cast<LPARAM>(handle));
        SendMessageW(window, kSetIcon, 1, reinterpret_cast<LPARAM>(handle));
        SetCurrentProcessExplicitAppUserModelID(L"vextora.dashboard.app.1");
    } catch (const std::exception& e) {
        print_line(std::string("Icon set error: ") + e.what());
    }
}
#else
void set_window_icon_task() {}
#endif

}  // namespace vextora
