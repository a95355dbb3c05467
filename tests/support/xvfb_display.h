#pragma once
// A private X server for tests that need a display: one Xvfb (1280x720, 24-bit, unless the test program
// asks for another size) per test process, started on a display number no other server holds, never
// the developer's own display. Register
// `XvfbEnvironment` from a test program's main (or link `kwy_test_xvfb_main`); it sets DISPLAY for the
// process, and SDL_AUDIODRIVER=dummy unless the test chose a driver. Also reads pixels back from the
// server, as the screen shows them.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvex::test {

class XvfbEnvironment : public ::testing::Environment {
  public:
    // `screen` is Xvfb's screen geometry, "WIDTHxHEIGHTxDEPTH".
    explicit XvfbEnvironment(std::string screen = "1280x720x24") : screen_(std::move(screen)) {}
    void SetUp() override;
    void TearDown() override;

  private:
    std::string screen_;
};

// The display name (":N") of this process's server; empty when it could not start.
const std::string& xvfb_display();

// One top-level window as the X server holds it.
struct XWindowShot {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, row by row
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

struct XWindowFacts {
    int width = 0;
    int height = 0;
    std::string title;  // _NET_WM_NAME (UTF-8), else WM_NAME
    bool resizable = true;  // false when the size hints fix the minimum and maximum to the same size
};

// The one mapped top-level window of the server (tests open one window at a time). False when there
// is none.
bool x_window_facts(XWindowFacts* facts);
bool x_window_shot(XWindowShot* shot);

// Does what a window manager does for a full-screen request, which this server (no window manager)
// leaves undone: moves the window to the origin and gives it the whole screen.
bool x_window_fill_screen();

inline uint8_t red_of(uint32_t rgb) { return static_cast<uint8_t>(rgb >> 16); }
inline uint8_t green_of(uint32_t rgb) { return static_cast<uint8_t>(rgb >> 8); }
inline uint8_t blue_of(uint32_t rgb) { return static_cast<uint8_t>(rgb); }

}  // namespace corvex::test
