/*
 * Finds the running executable through Linux's /proc/self/exe link and replaces the process image
 * with execv, turning a failure of either into std::runtime_error.
 */
#include "platform/process.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace vextora {

fs::path executable_path() {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    if (error) throw std::runtime_error("cannot find the running program: " + error.message());
    return path;
}

void replace_process(const fs::path& program, const std::vector<std::string>& arguments) {
    const std::string path = program.string();
    // The pointers borrow from `path` and `arguments`, which both outlive the execv call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    // execv finds the end of the list by this null.
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    throw std::runtime_error("cannot start " + path + ": " + std::strerror(errno));
}

}  // namespace vextora
