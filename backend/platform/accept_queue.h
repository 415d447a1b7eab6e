// The queue of connections that wait to be accepted on a listening socket. A server library may
// listen with a short queue (cpp-httplib: 5); when a team's browsers connect at once beyond it,
// the system drops their handshakes and each waits a second or more, or gives up. Stateless.
#pragma once

namespace vextora {

// Lengthens the queue of the socket, which listens already, to the system's limit
// (net.core.somaxconn). Throws std::runtime_error with the system's reason.
void lengthen_accept_queue(int listening_socket);

}  // namespace vextora
