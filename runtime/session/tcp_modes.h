#pragma once
// The session's two ways of offering the local TCP debug server.
//
// TCP debugger mode: the server owns the session thread and a tool drives the guest, which runs on a
// core thread of its own under a small run state (paused, running, one frame, quit).
//
// Observe mode (a window session with --tcp-observe): the game plays in its window and the server
// runs on a thread of its own. It reads live memory directly; everything that would change or
// disturb the running game (save and load states, screenshots, the sound driver's dump through the
// bus, keys, the break address) is handed to the main thread through the session's ObserveHandoff
// and served at the next host-service step. I/O reads (they have side effects) and the sound drain
// (the player hears that sound) are refused.

#include "debug/tcp_debug_server.h"
#include "platform/thread.h"

namespace corvex {

struct Session;

// Runs the server on 127.0.0.1:--tcp until a quit command or a stop request, then takes the session
// down in the debugger's short order. The exit status: 0 when the server ran and the battery save
// was flushed, else 1.
int run_tcp_debugger(Session& s);

// The observe server and its thread. Destroying it stops it.
class ObserveServer {
  public:
    explicit ObserveServer(Session& s) : s_(s) {}
    ~ObserveServer() { stop(); }
    ObserveServer(const ObserveServer&) = delete;
    ObserveServer& operator=(const ObserveServer&) = delete;

    // Starts serving on 127.0.0.1:`port` on a thread of its own. False, after a line on standard
    // error, when the thread cannot be created. A port that cannot be bound ends only the server
    // (it says so); the game plays on.
    bool start(int port);

    // Refuses waiting and later requests, ends the server and joins its thread. Any number of times.
    void stop();

  private:
    Session& s_;
    debug::TcpDebugServer server_;
    platform::JoinableThread thread_;
};

// Window set-up: starts the observe server when --tcp-observe (or CORVEX_TCP_OBSERVE) gave a port,
// and reports it.
void start_observe_server(Session& s);

// Shutdown (and every early exit after the set-up): stops and joins the observe server, if any.
void stop_observe_server(Session& s);

}  // namespace corvex
