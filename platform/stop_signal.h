#pragma once
// The one place that turns the system's stop requests (SIGINT, SIGTERM, SIGHUP) into a flag that every
// run mode reads at its own safe point: the headless step loop, the window's event pump, the debug
// server. Nothing else installs handlers for these signals.
//
// A first request only records which signal came; the run then ends through its normal shutdown (the
// battery save is flushed, the summary written). Another request a second or more after the first,
// while that one is still pending, ends the process at once, as the signal would without a handler,
// so a run that no longer reaches a safe point can still be stopped. One sooner is taken for the same
// request delivered twice (timeout, for one, signals the process and then its group).

namespace corvex::platform {

enum class StopSignal : int {
    None = 0,
    Interrupt,  // SIGINT: Ctrl+C in the terminal
    Terminate,  // SIGTERM: the system or a supervisor ends the program
    HangUp,     // SIGHUP: the terminal went away
};

// Installs the handlers once per process; later calls do nothing. Returns false when a handler could
// not be installed.
bool install_stop_signal_handlers();

// The latest stop request since the process started (or since `clear_stop_signal`); None when none
// came. Safe to call from any thread at any time.
StopSignal stop_signal();

inline bool stop_requested() {
    return stop_signal() != StopSignal::None;
}

// "SIGINT", "SIGTERM", "SIGHUP", or "none".
const char* stop_signal_name(StopSignal signal);

// Forgets a request that has been served, for a process that runs more than one session.
void clear_stop_signal();

}  // namespace corvex::platform
