// The running program itself: where its executable lies, and handing the process over to
// another program. Safe to call from any thread (replacing the process ends every thread).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vextora {

// The absolute path of the running executable. Throws std::runtime_error when the system
// cannot tell.
std::filesystem::path executable_path();

// Replaces this process with `program`, started with `arguments` (its argv[1...]) and the same
// environment. Returns only by throwing std::runtime_error, with the system's reason, when the
// program cannot be started.
void replace_process(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace vextora
