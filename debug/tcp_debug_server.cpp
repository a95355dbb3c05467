// The debug server's transport: listening, one client at a time, framing and the stop.

#include "debug/tcp_debug_server.h"

#include <algorithm>
#include <cstdio>

namespace corvex::debug {

namespace {

using platform::kInvalidSocket;
using platform::SocketHandle;

// Only the line is lowered, so the prefix must be given in lower case: "Host: x" matches "host:".
// The conversion handles ASCII letters alone and does not depend on the locale.
bool starts_with_ignoring_case(const std::string& line, const char* prefix) {
    size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= line.size()) return false;
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

// Call it until it returns false. After appending "a\r\nb" to an empty framer, the first call
// gives "a" and the second drops those three bytes, keeps "b" and returns false.
bool TcpLineFramer::next_line(std::string& line) {
    const size_t lf = pending_.find('\n', std::max(consumed_, scanned_));
    if (lf == std::string::npos) {
        // Only the incomplete line stays; later chunks are searched from where this search ended.
        pending_.erase(0, consumed_);
        consumed_ = 0;
        scanned_ = pending_.size();
        return false;
    }
    size_t end = lf;
    // The comparison with consumed_ keeps an empty line from looking at the byte before its own
    // start.
    if (end > consumed_ && pending_[end - 1] == '\r') --end;
    line.assign(pending_, consumed_, end - consumed_);
    // Taken lines are only skipped here and are erased when the search fails, so many lines in one
    // chunk do not shift the buffer each time.
    consumed_ = lf + 1;
    return true;
}

bool is_web_request_line(const std::string& line) {
    static const char* const kMethods[] = {"GET ",     "POST ",    "PUT ",   "OPTIONS ", "HEAD ",
                                           "DELETE ",  "PATCH ",   "CONNECT ", "TRACE "};
    for (const char* method : kMethods) {
        // The method must open the line in upper case and be followed by a space; a shorter line
        // compares unequal.
        if (line.compare(0, std::char_traits<char>::length(method), method) == 0) return true;
    }
    for (const char* header : {"host:", "origin:", "user-agent:"}) {
        if (starts_with_ignoring_case(line, header)) return true;
    }
    return false;
}

// Blocks until a client quits or stop() is called, and then returns true. False means that the
// listener could not be opened.
bool TcpDebugServer::run(int port, const Context& context) {
    SocketHandle listener = kInvalidSocket;
    switch (platform::listen_on_loopback(static_cast<uint16_t>(port), 1, &listener)) {
        case platform::ListenResult::Listening: break;
        case platform::ListenResult::SocketFailed:
            std::fprintf(stderr, "[corvex:runtime] tcp_debug_server: socket() failed\n");
            return false;
        case platform::ListenResult::BindFailed:
            std::fprintf(stderr, "[corvex:runtime] tcp_debug_server: bind 127.0.0.1:%d failed\n", port);
            return false;
        case platform::ListenResult::ListenFailed:
            std::fprintf(stderr, "[corvex:runtime] tcp_debug_server: listen failed\n");
            return false;
    }
    std::printf("native: tcp_debug_server listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    listen_socket_.store(listener);
    // A stop that came before the socket was published saw nothing to shut down.
    if (stop_requested_.load()) platform::shutdown_socket(listener);

    while (!stop_requested_.load()) {
        const SocketHandle client = platform::accept_connection(listener);
        // A failed accept goes back to the loop condition, which is also how a shutdown of the
        // listener by stop() ends the loop.
        if (client == kInvalidSocket) continue;
        client_socket_.store(client);
        // A stop between the accept and the store above must still end this client.
        if (stop_requested_.load()) platform::shutdown_socket(client);
        const bool quit = serve_client(client, context);
        // The handle is withdrawn before it is closed, so a stop() that loads it afterwards finds
        // no client.
        client_socket_.store(kInvalidSocket);
        platform::close_socket(client);
        if (quit) break;
    }
    listen_socket_.store(kInvalidSocket);
    platform::close_socket(listener);
    return true;
}

// Returns true only after a quit command. False ends this client alone, and run() then waits for
// the next one.
bool TcpDebugServer::serve_client(SocketHandle client, const Context& context) {
    TcpLineFramer framer;
    std::string line;
    std::string reply;
    char chunk[kTcpReceiveChunk];
    for (;;) {
        const long got = platform::receive_some(client, chunk, sizeof chunk);
        // Zero means the other side has closed and a negative value is an error; an unfinished
        // line is dropped in both cases.
        if (got <= 0) return false;
        framer.append(chunk, static_cast<size_t>(got));
        while (framer.next_line(line)) {
            // Every line is tested before it is served, and a match closes the connection without
            // a reply.
            if (is_web_request_line(line)) return false;
            bool quit = false;
            serve_line(context, line, reply, quit);
            reply += '\n';
            if (!platform::send_all(client, reply.data(), reply.size())) return false;
            // Tested after sending, so the client still gets the answer to quit. Later lines in
            // the same chunk are not served.
            if (quit) return true;
        }
        // Complete lines have been taken out by now, so this concerns only the unfinished rest.
        if (framer.too_long()) {
            const std::string too_long = std::string(kLineTooLongReply) + "\n";
            platform::send_all(client, too_long.data(), too_long.size());
            return false;
        }
    }
}

// The flag is set before the handles are read, while run() stores a handle before it tests the
// flag, so one side notices the other. Sockets are only shut down here; run() closes them.
void TcpDebugServer::stop() {
    stop_requested_.store(true);
    const SocketHandle client = client_socket_.load();
    if (client != kInvalidSocket) platform::shutdown_socket(client);
    const SocketHandle listener = listen_socket_.load();
    if (listener != kInvalidSocket) platform::shutdown_socket(listener);
}

}  // namespace corvex::debug
