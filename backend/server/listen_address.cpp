/*
 * Splits a HOST:PORT text and throws the same error for every form it refuses.
 */
#include "server/listen_address.h"

#include <algorithm>
#include <stdexcept>

namespace vextora {

ListenAddress parse_listen_address(std::string_view text) {
    const auto refused = [&] {
        return std::invalid_argument("Not an address to listen on: '" + std::string(text) +
                                     "' (write HOST:PORT, such as 127.0.0.1:8080)");
    };
    // The last colon separates, so an IPv6 host keeps its own: "[::1]:8080" gives "[::1]" and
    // "8080".
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) throw refused();
    std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // Five digits at most keep std::stoi within int: 99999 still converts, then fails the range
    // check below.
    if (host.empty() || port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        throw refused();
    }
    const int number = std::stoi(std::string(port));
    if (number > 65535) throw refused();
    return ListenAddress{std::string(host), number};
}

}  // namespace vextora
