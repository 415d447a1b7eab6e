// Runs a program as a user would, in a child process, and collects what it printed.
#pragma once

#include <chrono>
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

// A program running in a child process of its own beside the test, its standard output and error
// going to one file; killed (SIGKILL) if still running when the object goes.
class BackgroundProcess {
  public:
    using Clock = std::chrono::steady_clock;

    // Starts the program (arguments[0], a path) with the test's environment and `environment`
    // set over it, standard input empty. Throws when it cannot be started.
    BackgroundProcess(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment, const std::filesystem::path& output);
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    ~BackgroundProcess() { kill_now(); }

    Clock::time_point started() const { return started_; }
    int pid() const { return pid_; }  // -1 once it has ended

    // True once the child has ended by itself.
    bool ended();

    // Kills the child with SIGKILL and waits for it; true when it was still running.
    bool kill_now();

  private:
    int pid_ = -1;
    Clock::time_point started_;
};

// The vextora executable of this build.
std::string vextora_executable();

}  // namespace vextora::testing
