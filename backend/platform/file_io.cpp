#include "platform/file_io.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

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
