#pragma once
// The event log "kwy-recompiled.log" in the user log folder: one line per milestone of the front end,
// appended and never truncated or rotated:
//   <UTC time stamp> release="<release>" version=<v> build=<commit> corvex=<commit> os=<os tag> <event>
// Each event is also echoed to standard output as "[kwy] <time stamp> <event>".

#include <chrono>
#include <string>

namespace kwy {

// Appends the event line and echoes it. Without a log folder (or when it cannot be created) nothing
// is written and nothing echoed; when only the file cannot be opened the echo is still printed.
// `event` is a fixed word chosen by the caller, never null. Opens and closes the file per call.
void log_event(const char* event);

// The time truncated to whole seconds as "YYYY-MM-DDTHH:MM:SSZ" (UTC). Pure; any thread.
std::string utc_timestamp(std::chrono::system_clock::time_point time);

}  // namespace kwy
