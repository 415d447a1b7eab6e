// Whole-file reads and writes with the system's error messages.
// Stateless: safe to call from several threads (two writers of one file race, last wins).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vextora {

// The file's bytes. Throws std::runtime_error naming the path and the system's reason
// (missing file, a directory in its place, no permission).
std::string read_file(const std::filesystem::path& path);

// Whether anything is at the path, following symbolic links. Throws std::runtime_error
// "<path> is a loop of symbolic links" when the links never end, rather than calling the path
// missing; any other failure to look counts as missing.
bool path_exists(const std::filesystem::path& path);

// Throws std::runtime_error unless the path names a regular file, following symbolic links:
// "<path> is a named pipe, not a regular file" (a folder, a device or a socket likewise),
// "<path> is a loop of symbolic links", or the system's reason ("Cannot open <path>: No such
// file or directory"). Opens nothing, so a pipe without a writer cannot make it wait.
void require_regular_file(const std::filesystem::path& path);

// The bytes of a regular file (or of the one a symbolic link leads to), which is checked as
// require_regular_file does before it is opened: reading never waits on a pipe nor runs on
// without end from a device. A file that changes size while it is read is refused, with
// std::runtime_error "<path> shrank from N bytes while it was being read" (or grew),
// since its bytes would be neither the old content nor the new.
std::string read_regular_file(const std::filesystem::path& path);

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

// Which file a path names: its device and inode, the same while it is that file, whatever is
// written to it, and another once it is deleted and made again or replaced by a rename.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at the path (following symbolic links), or nullopt when there is
// none or it cannot be looked at.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// Appends the bytes to the file, creating it when missing. Throws std::runtime_error.
void append_to_file(const std::filesystem::path& path, std::string_view content);

// Creates the file empty, or empties it. Throws std::runtime_error.
void truncate_file(const std::filesystem::path& path);

// Copies a regular file's content to a new file that must not exist yet (an existing file is
// never overwritten: std::filesystem::filesystem_error with EEXIST), then gives the copy the
// source's permission bits and its access and modification times. The source is checked as
// require_regular_file does, before anything is opened or created. Throws on failure, and then
// leaves no partial copy behind.
void copy_file_with_times(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vextora
