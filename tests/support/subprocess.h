// Runs a program as a user would, in a child process, and collects what it printed.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vextora::testing {

struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    // Variables set (or, with nullopt, removed) in the child's environment.
    std::map<std::string, std::optional<std::string>> environment;
    std::filesystem::path working_directory;  // empty: the current one
    std::string input;                        // written to the child's standard input
};

ProcessResult run_process(const std::vector<std::string>& arguments, const ProcessOptions& options = {});

// The vextora executable of this build.
std::string vextora_executable();

}  // namespace vextora::testing
