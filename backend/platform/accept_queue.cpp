#include "platform/accept_queue.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <sys/socket.h>

namespace vextora {

void lengthen_accept_queue(int listening_socket) {
    // On a socket that listens already, listen() only sets the queue's length.
    if (::listen(listening_socket, SOMAXCONN) != 0)
        throw std::runtime_error(std::string("cannot lengthen the queue of connections: ") +
                                 std::strerror(errno));
}

}  // namespace vextora
