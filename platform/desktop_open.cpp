#include "platform/desktop_open.h"

#include <chrono>

#include "platform/child_process.h"

namespace corvex::platform {

namespace {

// xdg-open ends once the handler has the target; some handlers keep it waiting for as long as they
// run, and those count as started.
constexpr std::chrono::seconds kOpenerWait{5};

}  // namespace

bool open_with_desktop(const std::string& target) {
    ChildStreams streams;
    streams.output_path = "/dev/null";
    ChildProcess child;
    if (!spawn_child({"xdg-open", target}, streams, &child, nullptr)) return false;
    const ChildEnd end = wait_child(child, kOpenerWait, AtLimit::LeaveRunning);
    return end.timed_out || end.status == 0;
}

}  // namespace corvex::platform
