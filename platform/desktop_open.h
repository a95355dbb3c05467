#pragma once
// Handing an address or a path to the desktop's handler (xdg-open), started with an argument array,
// never through a shell.

#include <string>

namespace corvex::platform {

// Runs the desktop opener on `target` and waits for it at most 5 seconds. False when it could not be
// started or ended with a non-zero status; true when it ended with 0 or is still running (it has
// started the handler and stays with it; it is reaped when it ends). The opener's output is
// discarded, so that a browser's chatter stays out of our log.
bool open_with_desktop(const std::string& target);

}  // namespace corvex::platform
