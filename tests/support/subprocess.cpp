/*
 * Starts child programs in two ways. run_process feeds a child its input, collects both outputs
 * through pipes and blocks until it has ended; BackgroundProcess sends both outputs to a file and
 * returns at once. Its pid_ is what ended and kill_now share: it becomes -1 as soon as the child
 * has been waited for, so neither later touches a process id the system may have given to another
 * process.
 */
#include "support/subprocess.h"

#include <array>
#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vextora::testing {
namespace {

// Owns both descriptors of a pipe. -1 marks an end as closed, so closing twice does nothing and
// the destructor closes what is left.
struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int fds[2];
        // Close-on-exec keeps the pipe out of other programs started meanwhile, whose copy of a
        // write end would delay end of file. The copies made by dup2 lack the flag and survive
        // execv.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        read_end = fds[0];
        write_end = fds[1];
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (read_end >= 0) ::close(read_end);
        read_end = -1;
    }
    void close_write() {
        if (write_end >= 0) ::close(write_end);
        write_end = -1;
    }
};

}  // namespace

std::string vextora_executable() { return VEXTORA_EXECUTABLE; }

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& arguments,
                                     const std::map<std::string, std::string>& environment,
                                     const std::filesystem::path& output) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable(*entry);
        // An inherited variable is dropped when the caller sets the same name, so no name appears
        // twice: "HOME=/root" is looked up as "HOME".
        if (!environment.contains(variable.substr(0, variable.find('=')))) variables.push_back(variable);
    }
    for (const auto& [key, value] : environment) variables.push_back(key + "=" + value);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // Taken only once variables is complete, since a growing vector could move the strings these
    // pointers refer to.
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Copying the opened descriptor gives both streams one file position, so they do not overwrite
    // each other. The actions run in the order added, so standard output must be opened first.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // posix_spawn does not search PATH, so the first argument has to be a path. It returns the
    // error instead of setting errno.
    const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + arguments[0]);
    started_ = Clock::now();
}

bool BackgroundProcess::ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child still runs.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
}

bool BackgroundProcess::kill_now() {
    // Reaps a child that had already finished, so false means there was nothing left to kill.
    if (ended()) return false;
    ::kill(pid_, SIGKILL);
    // Waiting here means the process is gone when the call returns, with its files and locks
    // released.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return true;
}

ProcessResult run_process(const std::vector<std::string>& arguments, const ProcessOptions& options) {
    Pipe in;
    Pipe out;
    Pipe err;
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::dup2(in.read_end, STDIN_FILENO);
        ::dup2(out.write_end, STDOUT_FILENO);
        ::dup2(err.write_end, STDERR_FILENO);
        // An entry without a value removes the variable; the changes stay in the child.
        for (const auto& [key, value] : options.environment) {
            if (value) {
                ::setenv(key.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(key.c_str());
            }
        }
        // The folder changes before execv, so a relative program path is resolved from the new
        // one. Exit code 126 stands for a failed chdir, 127 for a failed execv.
        if (!options.working_directory.empty() && ::chdir(options.working_directory.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent gives up the child's ends; holding a write end itself, it would never see end of
    // file.
    in.close_read();
    out.close_write();
    err.close_write();

    ::signal(SIGPIPE, SIG_IGN);
    size_t input_written = 0;
    if (options.input.empty()) in.close_write();
    ProcessResult result;
    std::array<char, 65536> buffer{};
    // Both outputs are read in one loop, because a child blocked on a full error pipe would never
    // finish its standard output. The loop ends when both have closed.
    while (out.read_end >= 0 || err.read_end >= 0) {
        // A closed end is -1, which poll skips, leaving its revents at 0.
        std::array<pollfd, 3> fds{{{out.read_end, POLLIN, 0}, {err.read_end, POLLIN, 0}, {in.write_end, POLLOUT, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        const auto drain = [&](pollfd& fd, Pipe& pipe, std::string& sink) {
            if (fd.fd < 0 || (fd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
            const ssize_t got = ::read(pipe.read_end, buffer.data(), buffer.size());
            // End of file can arrive as POLLHUP alone; read then returns 0 and the end is closed.
            if (got <= 0) {
                pipe.close_read();
            } else {
                sink.append(buffer.data(), static_cast<size_t>(got));
            }
        };
        drain(fds[0], out, result.out);
        drain(fds[1], err, result.err);
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t put = ::write(in.write_end, options.input.data() + input_written,
                                        options.input.size() - input_written);
            // With SIGPIPE ignored, a child that has stopped reading shows up as a failed write,
            // and the rest of the input is dropped.
            if (put <= 0) {
                in.close_write();
            } else {
                input_written += static_cast<size_t>(put);
                // Closing after the last byte gives the child its end of input; after a partial
                // write the next round continues at input_written.
                if (input_written == options.input.size()) in.close_write();
            }
        }
    }
    // A child may close its outputs while still reading; without this it could wait for input
    // while waitpid waits for it.
    in.close_write();
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gets 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace vextora::testing
