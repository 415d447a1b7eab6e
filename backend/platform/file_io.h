// Whole-file reads and writes with the system's error messages.
// Stateless: safe to call from several threads (two writers of one file race, last wins).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vextora {

// The file's bytes. Throws std::runtime_error naming the path and the system's reason
// (missing file, a directory in its place, no permission).
std::string read_file(const std::filesystem::path& path);

// Replaces the file's content in one step: writes a temporary file beside it, flushes it to
// disk and renames it over the path, so a failure midway leaves the old file whole.
// `permissions` applies to the new file. Throws std::runtime_error on failure.
void write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           std::filesystem::perms permissions);

}  // namespace vextora

namespace vextora {

// True when `path` is `folder` or lies below it at any depth, judged by whole components, so
// that a sibling such as "uploads2" is outside "uploads". Both paths are taken as given
// (normalise them first); a trailing separator on the folder does not matter.
bool path_lies_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// Appends the bytes to the file, creating it when missing. Throws std::runtime_error.
void append_to_file(const std::filesystem::path& path, std::string_view content);

// Creates the file empty, or empties it. Throws std::runtime_error.
void truncate_file(const std::filesystem::path& path);

// Copies a file's content to a new file that must not exist yet (an existing file is never
// overwritten: std::filesystem::filesystem_error with EEXIST), then gives the copy the source's
// permission bits and its access and modification times. Throws on failure.
void copy_file_with_times(const std::filesystem::path& from, const std::filesystem::path& to);

// A whole file mapped read-only into memory, its pages loaded at once. Cheaper than reading
// a large file into a buffer: no copy and no zeroed pages. Move-only.
class MappedFile {
public:
    MappedFile() = default;
    // Throws std::runtime_error naming the path and the system's reason.
    explicit MappedFile(const std::filesystem::path& path);
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::string_view bytes() const { return {data_, size_}; }

private:
    void release() noexcept;
    const char* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace vextora
