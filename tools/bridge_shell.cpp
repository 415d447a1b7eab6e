// bridge-shell: the desktop bridge without the window, for developers and black-box checks.
// Reads one call per line from standard input, {"op": NAME, "args": [...]}, and prints each
// result as one line of JSON text, exactly as the page would receive it. The dialogs answer
// from the command line: --open PATH and --save PATH; without them, or with --cancel, a dialog
// is cancelled. Uses the real configuration, database and analysis run. The program's console
// lines go to standard error, so standard output holds the results alone.
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "app/api.h"
#include "core/config.h"
#include "core/console.h"
#include "core/storage/database.h"
#include "core/guard.h"

namespace {

class ScriptedWindow final : public vextora::BridgeWindow {
public:
    ScriptedWindow(std::string open_path, std::string save_path)
        : open_path_(std::move(open_path)), save_path_(std::move(save_path)) {}

    vextora::Json open_file_dialog(const std::vector<std::string>&) override {
        if (open_path_.empty()) return vextora::Json::array();
        return vextora::Json::array({open_path_});
    }

    vextora::Json save_file_dialog(const std::string&, const std::vector<std::string>&) override {
        return save_path_;
    }

    // Nothing to open on: says what the desktop would have been asked.
    void open_path(const std::string& path, bool show_folder) override {
        vextora::print_error_line(std::string(show_folder ? "Would show in its folder: " : "Would open: ") + path);
    }

private:
    std::string open_path_;
    std::string save_path_;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Calls the Vextora desktop bridge from JSON lines on standard input", "bridge-shell"};
    std::string open_path;
    std::string save_path;
    bool cancel = false;
    app.add_option("--open", open_path, "The path the open dialog answers");
    app.add_option("--save", save_path, "The path the save dialog answers");
    app.add_flag("--cancel", cancel, "Every dialog is cancelled");
    CLI11_PARSE(app, argc, argv);
    if (cancel) open_path.clear(), save_path.clear();
    vextora::move_console_to_standard_error();

    try {
        vextora::config::load_configuration();
    } catch (const std::exception& e) {
        vextora::print_error_line(std::string("Error: ") + e.what());
        return 1;
    }
    vextora::guarded("Failed to init DB", [] { vextora::init_db(); });

    ScriptedWindow window(open_path, save_path);
    vextora::Api api;
    api.set_window(&window);
    for (std::string line; std::getline(std::cin, line);) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        vextora::Json result;
        try {
            const vextora::Json call = vextora::parse_json_text(line);
            result = api.call(call.at("op").get<std::string>(), call.value("args", vextora::Json::array()));
        } catch (const std::exception& e) {
            vextora::print_error_line(std::string("bridge-shell: not a call: ") + e.what());
            continue;
        }
        std::cout << vextora::to_json_text(result) << '\n' << std::flush;
    }
    return 0;
}
