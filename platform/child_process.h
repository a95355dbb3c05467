#pragma once
// Child processes started with an argument array (never through a shell): the three standard streams
// chosen by the caller, a wait that can be bounded by a time limit, and the child's end as its exit
// status or the signal that ended it.

#include <chrono>
#include <string>
#include <vector>

namespace corvex::platform {

// The child's standard streams. A descriptor (the caller keeps it; the child gets a copy) wins over a
// path; with neither, the child shares ours. An output path is created or emptied (mode 0600) and
// receives both standard output and standard error.
struct ChildStreams {
    int output_fd = -1;
    std::string input_path;
    std::string output_path;
};

// A started child. The child runs in a process group of its own, so that stopping it also stops
// every process it started (a compiler driver's passes, a script's commands).
struct ChildProcess {
    int pid = -1;
};

// Starts argv[0] (searched on PATH when it holds no '/') with `argv` and our environment. False with
// the system's message in `error` (when not null) when it cannot be started. `argv` must not be empty.
bool spawn_child(const std::vector<std::string>& argv, const ChildStreams& streams, ChildProcess* child,
                 std::string* error);

struct ChildEnd {
    bool timed_out = false;  // the limit passed (see `AtLimit` for what became of the child)
    int status = 0;          // exit status, or minus the number of the signal that ended it
};

// What a wait does with a child still running when its limit passes.
enum class AtLimit {
    Kill,          // kill the child's process group and reap it
    LeaveRunning,  // let it run on (a desktop opener that stays with the program it started); it is
                   // reaped in the background when it ends
};

// Waits for `child` to end, at most `time_limit` (zero or less: no limit). Unless the limit passed
// with `AtLimit::LeaveRunning`, the child has been reaped when this returns; `status` is then 0 for a
// child left running.
ChildEnd wait_child(const ChildProcess& child, std::chrono::milliseconds time_limit,
                    AtLimit at_limit = AtLimit::Kill);

}  // namespace corvex::platform
