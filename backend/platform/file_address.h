// The file:// address of a local file, as a web view expects it. Pure; safe from any thread.
#pragma once

#include <filesystem>
#include <string>

namespace vextora {

// A file:// address for an absolute path, with every byte outside the unreserved characters
// and "/" percent-encoded (blanks and non-ASCII included), as WebKit expects.
std::string file_address(const std::filesystem::path& absolute_path);

}  // namespace vextora
