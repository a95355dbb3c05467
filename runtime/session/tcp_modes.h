#pragma once
// TCP debugger mode: the debug server owns the session thread and a tool drives the guest, which
// runs on a core thread of its own under a small run state (paused, running, one frame, quit).

namespace corvex {

struct Session;

// Runs the server on 127.0.0.1:--tcp until a quit command or a stop request, then takes the session
// down in the debugger's short order. The exit status: 0 when the server ran and the battery save
// was flushed, else 1.
int run_tcp_debugger(Session& s);

}  // namespace corvex
