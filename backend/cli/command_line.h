// The command line: parses the five commands and dispatches them.
// Called once per process from main, after the configuration has been loaded.
#pragma once

namespace vextora {

// Initialises the database, parses the arguments and runs the command. Returns the process
// exit status: 0 on success and after help, 1 when the command failed, 2 for usage errors, 3 when
// an analysis stored results but could not analyse every text.
int run_command_line(int argc, char** argv);

}  // namespace vextora
