// How fast the command line starts: the median wall time of `vextora --help` over 50 runs, and
// the number of shared libraries each program maps (the command line against the desktop
// program, which alone loads GTK and WebKit).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"

extern char** environ;

namespace {

// Runs the program with the arguments and extra environment entries, its output discarded;
// returns the exit status.
int run(const std::string& program, const std::vector<std::string>& arguments,
        const std::vector<std::string>& extra_environment = {}) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
    for (const std::string& entry : extra_environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The shared libraries the dynamic loader maps for the program, as ldd lists them.
size_t mapped_libraries(const std::string& program) {
    const std::string command = "LD_TRACE_LOADED_OBJECTS=1 '" + program + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return 0;
    size_t count = 0;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) ++count;
    pclose(pipe);
    return count;
}

}  // namespace

int main() {
    vextora::bench::TempFolder folder;
    const std::string home = "VEXTORA_HOME=" + folder.path();
    constexpr int kRuns = 50;
    std::vector<double> seconds;
    for (int i = 0; i < kRuns; ++i) {
        vextora::bench::Stopwatch watch;
        if (run(VEXTORA_PROGRAM, {"--help"}, {home}) != 0) {
            std::printf("vextora --help failed\n");
            return 1;
        }
        seconds.push_back(watch.seconds());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("vextora --help: median %.1f ms, fastest %.1f ms, slowest %.1f ms over %d runs\n",
                seconds[kRuns / 2] * 1000, seconds.front() * 1000, seconds.back() * 1000, kRuns);
    std::printf("shared libraries mapped: vextora %zu, vextora-desktop %zu\n", mapped_libraries(VEXTORA_PROGRAM),
                mapped_libraries(VEXTORA_DESKTOP_PROGRAM));
    return 0;
}
