#pragma once
// Real key presses and mouse actions for tests, through the XTest extension of the X server named by
// DISPLAY (the test's own Xvfb). SDL's keyboard and mouse state follow only what the X server
// reports, never pushed events, so those halves of the input tests go through here.

#include <string>

struct _XDisplay;

namespace kwy::testing {

class XInput {
  public:
    // Connects to DISPLAY; `ok()` tells whether the server is there and has XTest.
    XInput();
    ~XInput();
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    bool ok() const { return display_ != nullptr && has_xtest_; }

    // Gives the keyboard focus to a window (its X id, e.g. from find_window).
    void focus(unsigned long window);
    // The top-level window whose name is `title`, searched through the whole tree; 0 when none.
    unsigned long find_window(const std::string& title);

    // Presses or releases the key of an X keysym (XK_x, XK_Return, ...); flushed at once.
    void press(unsigned long keysym);
    void release(unsigned long keysym);

    // Moves the pointer to a screen position, or by an offset; flushed at once.
    void move_pointer_to(int x, int y);
    void move_pointer_by(int dx, int dy);
    // Presses or releases a mouse button (1 left, 2 middle, 3 right); flushed at once.
    void press_button(unsigned int button);
    void release_button(unsigned int button);

  private:
    unsigned long find_in(unsigned long parent, const std::string& title, int depth);

    _XDisplay* display_ = nullptr;
    bool has_xtest_ = false;
};

}  // namespace kwy::testing
