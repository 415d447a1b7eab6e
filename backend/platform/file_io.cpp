/*
 * Reads, writes and copies files through POSIX descriptors; failures mostly become exceptions that
 * carry the system's reason. FileDescriptor owns each open file, so a throw midway closes it. The
 * loops around read() and write() go on after partial transfers and retry when a signal interrupts
 * them (EINTR). Two ways of reading exist: read_file takes whatever can be opened and read except
 * a folder, while read_regular_file and copy_file_with_times go through open_regular_file, which
 * insists on a regular file.
 */
#include "platform/file_io.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vextora {
namespace {

// Takes its reason from errno, so call it right after the failed call, before cleanup such as
// unlink can overwrite errno.
std::runtime_error system_error(std::string_view action, const std::filesystem::path& path) {
    return std::runtime_error(std::string(action) + " " + path.string() + ": " + std::strerror(errno));
}

// Owns a POSIX file descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports whether the close succeeded.
    bool close() {
        const int fd = fd_;
        // Cleared before closing, so the destructor does not close the number a second time, when
        // it may already belong to another file.
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

std::runtime_error symbolic_link_loop(const std::filesystem::path& path) {
    return std::runtime_error(path.string() + " is a loop of symbolic links");
}

// Throws, naming what the file is instead, unless it is a regular file.
void require_regular(const struct stat& info, const std::filesystem::path& path) {
    if (S_ISREG(info.st_mode)) return;
    const char* kind = "a special file";
    if (S_ISDIR(info.st_mode)) kind = "a folder";
    if (S_ISFIFO(info.st_mode)) kind = "a named pipe";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) kind = "a device";
    if (S_ISSOCK(info.st_mode)) kind = "a socket";
    throw std::runtime_error(path.string() + " is " + kind + ", not a regular file");
}

// The file's description, following symbolic links; throws when there is none.
struct stat status_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ELOOP) throw symbolic_link_loop(path);
        throw system_error("Cannot open", path);
    }
    return info;
}

// Opens a regular file for reading, having looked at it first, and fills `info` with what the
// open file is. The open itself does not wait (O_NONBLOCK) and is checked again, in case a pipe
// took the file's place in between; reading a regular file is the same with the flag.
FileDescriptor open_regular_file(const std::filesystem::path& path, struct stat& info) {
    require_regular(status_of(path), path);
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        if (errno == ELOOP) throw symbolic_link_loop(path);
        throw system_error("Cannot open", path);
    }
    // Describes the open file itself, so size, mode and times in `info` belong to the file that is
    // read even if the path now leads elsewhere.
    if (::fstat(file.get(), &info) != 0) throw system_error("Cannot read", path);
    require_regular(info, path);
    return file;
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) throw system_error("Cannot open", path);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) throw system_error("Cannot read", path);
    // Linux lets a folder be opened for reading, so it is refused here with the error read() would
    // give.
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        throw system_error("Cannot read", path);
    }
    // Read straight into the string, growing it when the file is longer than it said.
    std::string content(info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0, '\0');
    size_t filled = 0;
    for (;;) {
        // A full buffer must grow before the next read, since a read of 0 bytes would look like
        // the end. A 10-byte file is read in full, the buffer grows to 65546, the next read
        // returns 0 and the string is cut back to 10. Files that report size 0, as under /proc,
        // work the same way.
        if (filled == content.size()) content.resize(content.size() + (1 << 16));
        const ssize_t got = ::read(file.get(), content.data() + filled, content.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw system_error("Cannot read", path);
        }
        if (got == 0) break;
        filled += static_cast<size_t>(got);
    }
    content.resize(filled);
    return content;
}

// Follows links, so a dangling link counts as absent, as does a path that cannot be reached for
// lack of permission.
bool path_exists(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return true;
    if (errno == ELOOP) throw symbolic_link_loop(path);
    return false;
}

void require_regular_file(const std::filesystem::path& path) { require_regular(status_of(path), path); }

std::string read_regular_file(const std::filesystem::path& path) {
    struct stat info {};
    FileDescriptor file = open_regular_file(path, info);
    const auto size = static_cast<size_t>(info.st_size);
    const auto changed = [&](std::string_view how) {
        return std::runtime_error(path.string() + " " + std::string(how) + " while it was being read");
    };
    std::string content(size, '\0');
    size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::read(file.get(), content.data() + filled, size - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw system_error("Cannot read", path);
        }
        if (got == 0) {
            throw changed("shrank from " + std::to_string(size) + " bytes");
        }
        filled += static_cast<size_t>(got);
    }
    // One byte more is asked for: 0 confirms that the file ends at the size first seen, and a byte
    // means it has grown.
    for (;;) {
        char more = 0;
        const ssize_t got = ::read(file.get(), &more, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw system_error("Cannot read", path);
        if (got > 0) throw changed("grew from " + std::to_string(size) + " bytes");
        return content;
    }
}

void write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           std::filesystem::perms permissions) {
    // The temporary file lies in the target's folder because rename() cannot cross file systems.
    std::filesystem::path temporary = path;
    temporary += ".tmp-XXXXXX";
    std::string pattern = temporary.string();
    // mkstemp writes the name it chose over the six X in `pattern`, which is why the path is taken
    // from there afterwards.
    FileDescriptor file(::mkstemp(pattern.data()));
    if (file.get() < 0) throw system_error("Cannot create", temporary);
    temporary = pattern;
    const auto fail = [&](std::string_view action) {
        const auto error = system_error(action, path);
        ::unlink(temporary.c_str());
        return error;
    };
    // mkstemp creates the file for its owner alone; fchmod sets the exact permissions, untouched
    // by the umask.
    if (::fchmod(file.get(), static_cast<mode_t>(permissions)) != 0) throw fail("Cannot set permissions of");
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t put = ::write(file.get(), content.data() + written, content.size() - written);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw fail("Cannot write");
        }
        written += static_cast<size_t>(put);
    }
    // Contents reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (::fsync(file.get()) != 0) throw fail("Cannot write");
    if (!file.close()) throw fail("Cannot write");
    // One step swaps the files: a reader opening `path` gets the old content or the new, whole. If
    // `path` is a symbolic link, the link itself is replaced.
    if (::rename(temporary.c_str(), path.c_str()) != 0) throw fail("Cannot replace");
}

// Compares whole components, so /data/ab does not lie within /data/a, while a folder lies within
// itself. Names are compared as written; links and ".." are not resolved.
bool path_lies_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto inner = path.begin();
    for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
        if (outer->empty()) continue;  // a trailing separator
        if (inner == path.end() || *inner != *outer) return false;
    }
    return true;
}

void append_to_file(const std::filesystem::path& path, std::string_view content) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (file.get() < 0) throw system_error("Cannot open", path);
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t put = ::write(file.get(), content.data() + written, content.size() - written);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw system_error("Cannot write", path);
        }
        written += static_cast<size_t>(put);
    }
    if (!file.close()) throw system_error("Cannot write", path);
}

void truncate_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0) throw system_error("Cannot open", path);
    if (!file.close()) throw system_error("Cannot write", path);
}

void copy_file_with_times(const std::filesystem::path& from, const std::filesystem::path& to) {
    struct stat info {};
    FileDescriptor source = open_regular_file(from, info);
    // O_EXCL refuses a target that exists, which is then left untouched. The mode 0600 keeps the
    // copy private until its contents are complete.
    FileDescriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (target.get() < 0) {
        // Saved first, since building the message may change errno; the exception carries the
        // code, so a caller can tell an existing target from other failures.
        const int error = errno;
        throw std::filesystem::filesystem_error("Cannot create " + to.string(), to,
                                                std::error_code(error, std::generic_category()));
    }
    // From here on the copy is this call's own: a failure removes it.
    const auto fail = [&](std::string_view action, const std::filesystem::path& path) {
        const auto error = system_error(action, path);
        ::unlink(to.c_str());
        return error;
    };
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw fail("Cannot read", from);
        }
        if (got == 0) break;
        for (ssize_t put_total = 0; put_total < got;) {
            const ssize_t put = ::write(target.get(), buffer + put_total, static_cast<size_t>(got - put_total));
            if (put < 0) {
                if (errno == EINTR) continue;
                throw fail("Cannot write", to);
            }
            put_total += put;
        }
    }
    if (::fchmod(target.get(), info.st_mode & 07777) != 0) throw fail("Cannot set permissions of", to);
    // Set after the last write, which would change the modification time again; both times were
    // taken before the copying read the source.
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (::futimens(target.get(), times) != 0) throw fail("Cannot set times of", to);
    if (!target.close()) throw fail("Cannot write", to);
}

// Inode numbers are unique only within one device, so the two belong together. A link gives its
// target's identity.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace vextora
