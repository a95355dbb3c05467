#pragma once
// A loopback client for the debug server's tests: sends raw bytes, reads reply lines with a time
// limit, and tells a closed connection from a silent one. Also finds a free port.

#include <poll.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/tcp_listener.h"

namespace kwy_test {

// A port nothing listens on right now: bound to port 0, read back, closed. Another process may take
// it before the server binds it, so callers retry with a new one when the bind fails.
inline int free_loopback_port() {
    corvex::platform::SocketHandle s = corvex::platform::kInvalidSocket;
    if (corvex::platform::listen_on_loopback(0, 1, &s) != corvex::platform::ListenResult::Listening) return 0;
    const int port = corvex::platform::bound_port(s);
    corvex::platform::close_socket(s);
    return port;
}

class TcpTestClient {
  public:
    TcpTestClient() = default;
    explicit TcpTestClient(int port) { connect(port); }
    ~TcpTestClient() { close(); }
    TcpTestClient(const TcpTestClient&) = delete;
    TcpTestClient& operator=(const TcpTestClient&) = delete;

    bool connect(int port) {
        close();
        socket_ = corvex::platform::connect_to_loopback(static_cast<uint16_t>(port));
        return connected();
    }
    bool connected() const { return socket_ != corvex::platform::kInvalidSocket; }
    void close() {
        if (connected()) corvex::platform::close_socket(socket_);
        socket_ = corvex::platform::kInvalidSocket;
        buffer_.clear();
        peer_closed_ = false;
    }

    bool send(const std::string& bytes) { return corvex::platform::send_all(socket_, bytes.data(), bytes.size()); }

    // The next reply line without its line feed; nothing when none came within the limit or the
    // server closed the connection first.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const size_t lf = buffer_.find('\n');
            if (lf != std::string::npos) {
                std::string line = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                return line;
            }
            if (peer_closed_ || !wait_readable(deadline)) return std::nullopt;
            char chunk[65536];
            const long got = corvex::platform::receive_some(socket_, chunk, sizeof chunk);
            if (got <= 0) {
                peer_closed_ = true;
            } else {
                buffer_.append(chunk, static_cast<size_t>(got));
            }
        }
    }

    std::string request(const std::string& line) {
        send(line + "\n");
        return read_line().value_or("<no reply>");
    }

    // True when the server closed the connection within the limit (bytes before the close are kept).
    bool closed_by_server(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!peer_closed_ && wait_readable(deadline)) {
            char chunk[65536];
            const long got = corvex::platform::receive_some(socket_, chunk, sizeof chunk);
            if (got <= 0) {
                peer_closed_ = true;
            } else {
                buffer_.append(chunk, static_cast<size_t>(got));
            }
        }
        return peer_closed_;
    }

    // Bytes received but not yet read as a line.
    const std::string& unread() const { return buffer_; }

  private:
    bool wait_readable(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) return false;
        pollfd p{socket_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
    }

    corvex::platform::SocketHandle socket_ = corvex::platform::kInvalidSocket;
    std::string buffer_;
    bool peer_closed_ = false;
};

}  // namespace kwy_test
