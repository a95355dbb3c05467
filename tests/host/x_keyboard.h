#pragma once
// Real key presses for tests, through the XTest extension of the X server named by DISPLAY (the
// test's own Xvfb). SDL's keyboard state follows only keys the X server reports, never pushed
// events, so the keyboard half of the input tests goes through here.

#include <string>

struct _XDisplay;

namespace kwy::testing {

class XKeyboard {
  public:
    // Connects to DISPLAY; `ok()` tells whether the server is there and has XTest.
    XKeyboard();
    ~XKeyboard();
    XKeyboard(const XKeyboard&) = delete;
    XKeyboard& operator=(const XKeyboard&) = delete;

    bool ok() const { return display_ != nullptr && has_xtest_; }

    // Gives the keyboard focus to a window (its X id, e.g. from find_window).
    void focus(unsigned long window);
    // The top-level window whose name is `title`, searched through the whole tree; 0 when none.
    unsigned long find_window(const std::string& title);

    // Presses or releases the key of an X keysym (XK_x, XK_Return, ...); flushed at once.
    void press(unsigned long keysym);
    void release(unsigned long keysym);

  private:
    unsigned long find_in(unsigned long parent, const std::string& title, int depth);

    _XDisplay* display_ = nullptr;
    bool has_xtest_ = false;
};

}  // namespace kwy::testing
