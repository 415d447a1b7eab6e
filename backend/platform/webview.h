// The desktop web-view host: one GTK 3 window with a WebKitGTK view that shows the program's
// own pages and lets their script call named operations of the program.
//
// The page sees `window.vextora.<operation>(...args)`, which returns a Promise of the JSON
// result. Each call runs on a small pool of worker threads, so a minutes-long operation never
// freezes the window; its result goes back to the page on the main thread. Only pages under the
// trusted folder may call operations, and the view refuses to navigate anywhere else.
//
// Construct, run() and destroy the host on the main thread. The dialogs, close() and the
// scripting helpers may be called from any other thread; they block until the main thread has
// served them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vextora {

class WebViewHost {
public:
    // Runs one operation: the operation's name and its arguments as JSON text (an array);
    // returns the result as JSON text. Called on a worker thread.
    using OperationHandler = std::function<std::string(const std::string& operation, const std::string& arguments)>;

    struct Options {
        std::string title;
        std::string start_address;                // a file:// address under trusted_folder
        int width = 1200;
        int height = 800;
        std::filesystem::path icon_path;          // the window icon; a missing file is ignored
        std::filesystem::path trusted_folder;     // pages below it may call operations
        std::vector<std::string> operations;      // the names offered to the page
        OperationHandler handler;
        std::function<void()> on_close;           // asks running operations to stop early
        size_t worker_threads = 4;
    };

    // Opens the window (not yet shown). Throws std::runtime_error when there is no display.
    explicit WebViewHost(Options options);
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;
    ~WebViewHost();

    // Shows the window and runs the event loop until the window is closed; `startup_task`
    // runs once on a thread of its own beside the loop. When the window closes, on_close is
    // called, operations that have not started are dropped, and run() waits for the running
    // ones before it returns.
    void run(std::function<void()> startup_task = {});

    // A native open-file dialog with single selection; the filters are labels holding their
    // patterns in parentheses, e.g. "CSV files (*.csv)". Returns the chosen paths, empty when
    // the user cancelled or the window is closing.
    std::vector<std::string> open_file_dialog(const std::vector<std::string>& filters);

    // A native save dialog with a suggested file name; returns the chosen path, or empty text.
    std::string save_file_dialog(const std::string& suggested_name, const std::vector<std::string>& filters);

    // Closes the window, as the user would.
    void close();

    // For tests and tools: runs the body of an async script function in the page and returns
    // its result (after awaiting a returned promise) as JSON text. Throws on a script error.
    std::string run_script(const std::string& body);

    // For tests and tools: writes the visible part of the page as a PNG file.
    void save_snapshot(const std::filesystem::path& png_path);

    // The address the view shows now.
    std::string current_address();

    // The window's title now: the start title, then the title of each of the program's pages.
    std::string window_title();

    // For tests and tools: asks for a new size of the window, in pixels, as a user dragging its
    // edge would; the page lays itself out again once the window manager agrees.
    void resize(int width, int height);

    // Opens a file or a folder with the desktop's default application for it (the file
    // manager for a folder). Throws std::runtime_error, with the desktop's reason, when nothing
    // can open it.
    void open_with_default_application(const std::filesystem::path& path);

    // Shows the file selected in its folder through the desktop's file manager, or opens the
    // folder where no file manager offers that. Throws std::runtime_error when neither works.
    void show_in_folder(const std::filesystem::path& path);

    // The script that defines window.vextora for the given operations.
    static std::string bridge_script(const std::vector<std::string>& operations);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};


}  // namespace vextora
