#pragma once
// The crash marker: a line appended to a log when the process dies of a fatal signal, so the next
// start can tell that the previous run crashed.
//
// The marker, written with one raw write and nothing else:
//   "\n<prefix> signal=<number> (<name>) address=0x<16 hex digits> (unhandled)\n"
// It starts with a line feed so that it begins a line even after a partial one. The address is the
// faulting address the system reports; 0 for a signal that a process sent (kill, raise, abort).

#include <string>
#include <string_view>

namespace corvex::platform {

// Longest marker prefix kept; a longer one is cut.
inline constexpr size_t kCrashPrefixMax = 63;

// Handles SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP and SIGSYS: the handler writes the marker
// to `fd` once per process, then lets the signal end the process as it would have without the
// handler. The handler runs on an alternate stack, so a stack overflow of the calling thread still
// leaves the marker (other threads need `prepare_crash_stack_for_this_thread`). Call once, on the
// main thread, after `fd` is open; the descriptor must stay open for the life of the process.
// Returns false with a reason in `error` (when not null) when a handler could not be installed.
bool install_crash_handler(int fd, std::string_view marker_prefix, std::string* error = nullptr);

// Gives the calling thread its own alternate signal stack, freed when the thread ends, so the crash
// handler also runs after a stack overflow on this thread. Returns false when the stack could not be
// set up; the handler then still runs for every fault but a stack overflow.
bool prepare_crash_stack_for_this_thread();

}  // namespace corvex::platform
