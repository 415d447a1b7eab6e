// The command line's entry: the configuration first, then the command.
#include <exception>
#include <string>

#include "cli/command_line.h"
#include "core/config.h"
#include "core/console.h"
#include "platform/language_id.h"

int main(int argc, char** argv) {
    vextora::prepare_language_identifier();
    // A configuration that fails to load ends the process here with status 1, before any command
    // is parsed or run.
    try {
        vextora::config::load_configuration();
    } catch (const std::exception& e) {
        vextora::print_error_line(std::string("Error: ") + e.what());
        return 1;
    }
    // Last stop for exceptions a command lets through: one line and status 1.
    try {
        return vextora::run_command_line(argc, argv);
    } catch (const std::exception& e) {
        vextora::print_error_line(std::string("Error: ") + e.what());
        return 1;
    }
}
