// The desktop program: the window with the dashboard pages and the bridge. The command line
// starts it for `vextora serve` (and for `vextora` without a command), having created the
// database already; started on its own it creates the database first.
#include <exception>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/console.h"
#include "core/guard.h"
#include "core/storage/database.h"
#include "desktop/window.h"
#include "platform/language_id.h"

int main(int argc, char** argv) {
    vextora::prepare_language_identifier();
    try {
        vextora::config::load_configuration();
    } catch (const std::exception& e) {
        vextora::print_error_line(std::string("Error: ") + e.what());
        return 1;
    }
    const bool database_ready = argc > 1 && std::string_view(argv[1]) == vextora::DATABASE_READY_ARGUMENT;
    if (!database_ready) vextora::guarded("Failed to init DB", [] { vextora::init_db(); });
    try {
        vextora::start_desktop_window();
    } catch (const std::exception& e) {
        // The window could not be opened or run (no display, say).
        vextora::print_error_line(std::string("Error: ") + e.what());
        return 1;
    }
    return 0;
}
