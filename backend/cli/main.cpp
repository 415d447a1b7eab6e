// Process entry: the web-view variable first, then the configuration, then the command line.
#include <exception>
#include <string>

#include "cli/command_line.h"
#include "core/config.h"
#include "core/console.h"
#include "platform/language_id.h"
#include "desktop/window.h"

int main(int argc, char** argv) {
    // Before anything of the web-view host is loaded, whatever the command.
    vextora::set_web_view_variable();
    vextora::prepare_language_identifier();

    try {
        vextora::config::load_configuration();
    } catch (const std::exception& e) {
        vextora::print_error_line(std::string("Error: ") + e.what());
        return 1;
    }
    try {
        return vextora::run_command_line(argc, argv);
    } catch (const std::exception& e) {
        // The desktop window could not be opened or run.
        vextora::print_error_line(std::string("Error: ") + e.what());
        return 1;
    }
}
