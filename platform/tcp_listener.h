#pragma once
// A TCP listener on the loopback address only, for the local debug server. Nothing here can listen
// on another address: a tool on the same machine is the only peer the server ever has.
//
// Sockets are plain handles; every call takes the handle and says what happened. A send never raises
// SIGPIPE (a client that went away only makes the send fail), and a receive or send interrupted by a
// signal is retried.

#include <cstddef>
#include <cstdint>

namespace corvex::platform {

using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;

enum class ListenResult {
    Listening,
    SocketFailed,  // no socket could be created
    BindFailed,    // the port is in use or not allowed
    ListenFailed,
};

// Creates an IPv4 TCP socket with SO_REUSEADDR, binds it to 127.0.0.1:`port` and listens with
// `backlog`. On success `*out` holds the listening socket; on failure nothing stays open.
ListenResult listen_on_loopback(uint16_t port, int backlog, SocketHandle* out);

// Waits for the next connection; kInvalidSocket when accept fails (also after `shutdown_socket` or
// `close_socket` of the listener from another thread).
SocketHandle accept_connection(SocketHandle listener);

// Up to `size` bytes; 0 when the peer closed, negative on an error.
long receive_some(SocketHandle socket, void* buffer, size_t size);

// Sends all `size` bytes; false when the connection failed before they were all sent.
bool send_all(SocketHandle socket, const void* data, size_t size);

// Ends both directions: a receive or accept blocked on the socket in another thread returns. The
// handle stays open until `close_socket`.
void shutdown_socket(SocketHandle socket);

void close_socket(SocketHandle socket);

// The local port a bound socket got (the port the system chose for port 0); 0 on failure.
uint16_t bound_port(SocketHandle socket);

// A client connection to 127.0.0.1:`port`; kInvalidSocket when nothing accepts there.
SocketHandle connect_to_loopback(uint16_t port);

}  // namespace corvex::platform
