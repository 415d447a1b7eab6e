// The address the team server listens on, as `--listen HOST:PORT` writes it. Pure: safe from
// every thread.
#pragma once

#include <string>
#include <string_view>

namespace vextora {

struct ListenAddress {
    std::string host;
    int port = 0;
};

// "127.0.0.1:8080", "0.0.0.0:80", "[::1]:8080" (the brackets dropped). Throws
// std::invalid_argument, naming the text, for anything else: no colon, an empty host, a port
// that is not a number from 0 to 65535.
ListenAddress parse_listen_address(std::string_view text);

}  // namespace vextora
