#include "platform/file_io.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vextora {
namespace {

std::runtime_error system_error(std::string_view action, const std::filesystem::path& path) {
    return std::runtime_error(std::string(action) + " " + path.string() + ": " + std::strerror(errno));
}

// Owns a POSIX file descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports whether the close succeeded.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

}  // namespace

std::string read_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) throw system_error("Cannot open", path);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) throw system_error("Cannot read", path);
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        throw system_error("Cannot read", path);
    }
    // Read straight into the string, growing it when the file is longer than it said.
    std::string content(info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0, '\0');
    size_t filled = 0;
    for (;;) {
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

void write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           std::filesystem::perms permissions) {
    std::filesystem::path temporary = path;
    temporary += ".tmp-XXXXXX";
    std::string pattern = temporary.string();
    FileDescriptor file(::mkstemp(pattern.data()));
    if (file.get() < 0) throw system_error("Cannot create", temporary);
    temporary = pattern;
    const auto fail = [&](std::string_view action) {
        const auto error = system_error(action, path);
        ::unlink(temporary.c_str());
        return error;
    };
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
    if (::fsync(file.get()) != 0) throw fail("Cannot write");
    if (!file.close()) throw fail("Cannot write");
    if (::rename(temporary.c_str(), path.c_str()) != 0) throw fail("Cannot replace");
}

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
    FileDescriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) throw system_error("Cannot open", from);
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) throw system_error("Cannot read", from);
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        throw system_error("Cannot read", from);
    }
    FileDescriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (target.get() < 0) {
        const int error = errno;
        throw std::filesystem::filesystem_error("Cannot create " + to.string(), to,
                                                std::error_code(error, std::generic_category()));
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw system_error("Cannot read", from);
        }
        if (got == 0) break;
        for (ssize_t put_total = 0; put_total < got;) {
            const ssize_t put = ::write(target.get(), buffer + put_total, static_cast<size_t>(got - put_total));
            if (put < 0) {
                if (errno == EINTR) continue;
                throw system_error("Cannot write", to);
            }
            put_total += put;
        }
    }
    if (::fchmod(target.get(), info.st_mode & 07777) != 0) throw system_error("Cannot set permissions of", to);
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (::futimens(target.get(), times) != 0) throw system_error("Cannot set times of", to);
    if (!target.close()) throw system_error("Cannot write", to);
}

MappedFile::MappedFile(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) throw system_error("Cannot open", path);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) throw system_error("Cannot read", path);
    if (!S_ISREG(info.st_mode)) {
        errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        throw system_error("Cannot read", path);
    }
    if (info.st_size == 0) return;  // nothing to map; bytes() is empty
    void* mapped = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                          file.get(), 0);
    if (mapped == MAP_FAILED) throw system_error("Cannot read", path);
    data_ = static_cast<const char*>(mapped);
    size_ = static_cast<size_t>(info.st_size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        release();
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

MappedFile::~MappedFile() { release(); }

void MappedFile::release() noexcept {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace vextora
