#include "platform/file_address.h"

namespace fs = std::filesystem;

namespace vextora {

std::string file_address(const fs::path& absolute_path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string address = "file://";
    for (const char c : absolute_path.generic_string()) {
        // A plain char may be negative for non-ASCII bytes, which would break the shift and index
        // below; é in UTF-8 gives %C3%A9.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                           byte == '~' || byte == '/';
        if (plain) {
            address += c;
        } else {
            address += '%';
            address += kHex[byte >> 4];
            address += kHex[byte & 0xF];
        }
    }
    return address;
}

}  // namespace vextora
