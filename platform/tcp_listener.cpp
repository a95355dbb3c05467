/*
 * Wraps IPv4 stream sockets for both ends of a loopback connection. A server listens, accepts and
 * then exchanges bytes with the receive and send calls, while connect_to_loopback supplies the
 * client end. Handles are plain integers without an owner, so whoever obtains one must close it.
 */
#include "platform/tcp_listener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvex::platform {

namespace {

sockaddr_in loopback_address(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address are stored in network byte order; bound_port converts the port back.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

ListenResult listen_on_loopback(uint16_t port, int backlog, SocketHandle* out) {
    const SocketHandle s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return ListenResult::SocketFailed;
    const int on = 1;
    (void)::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopback_address(port);
    // Port 0 lets the system pick a free port, which bound_port can then report.
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return ListenResult::BindFailed;
    }
    if (::listen(s, backlog) != 0) {
        ::close(s);
        return ListenResult::ListenFailed;
    }
    *out = s;
    return ListenResult::Listening;
}

SocketHandle accept_connection(SocketHandle listener) {
    // Close-on-exec is not inherited from the listener, so it is requested again here; accept4
    // sets it with no gap in which another thread's fork and exec could leak the socket.
    const SocketHandle s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) return kInvalidSocket;
    // Every reply goes out whole in one send; holding back its tail for an acknowledgement would only
    // delay it.
    const int on = 1;
    (void)::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return s;
}

long receive_some(SocketHandle socket, void* buffer, size_t size) {
    for (;;) {
        // TCP keeps no message boundaries, so one call may return part of a message or several
        // together. Callers must loop until they have what they need.
        const ssize_t got = ::recv(socket, buffer, size, 0);
        if (got < 0 && errno == EINTR) continue;
        return static_cast<long>(got);
    }
}

bool send_all(SocketHandle socket, const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        // The kernel may take only part: if 600 of 1000 bytes go out, the next turn sends the
        // remaining 400 from offset 600. On failure some bytes may already have reached the peer.
        const ssize_t sent = ::send(socket, at, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        at += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

void shutdown_socket(SocketHandle socket) {
    ::shutdown(socket, SHUT_RDWR);
}

void close_socket(SocketHandle socket) {
    ::close(socket);
}

uint16_t bound_port(SocketHandle socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Needs a socket that is already bound; an unbound one reports port 0 as well.
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

SocketHandle connect_to_loopback(uint16_t port) {
    const SocketHandle s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return kInvalidSocket;
    const sockaddr_in address = loopback_address(port);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return kInvalidSocket;
    }
    return s;
}

}  // namespace corvex::platform
