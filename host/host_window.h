#pragma once
// The game window as the session driver sees it. This build has no window system yet: the window is
// constructed closed, reports itself unavailable and refuses to open, so sessions run headless.

#include <cstdint>

namespace corvex {

class HostWindow {
  public:
    // False while no window system is built in; the session then runs headless.
    bool is_available() const { return false; }
    // Opens the window; false (with its own reason on standard error) when it cannot.
    bool open(int /*scale*/, uint32_t /*view_width*/, uint32_t /*view_height*/, const char* /*title*/) {
        return false;
    }
    bool is_open() const { return false; }
    // Pumps the window system's events only.
    void service_events() {}
    void close() {}
};

}  // namespace corvex
