/*
 * Sends key presses to an X server through XTest, over a display connection that lives as long as
 * the object. The window search walks down from the root window and yields an id that can be given
 * the focus, after which pressed and released keys go there. Focus and key requests wait for the
 * server to process them, so their order holds for other clients as well.
 */
#include "tests/host/x_keyboard.h"

#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/Xutil.h>

namespace kwy::testing {

XKeyboard::XKeyboard() : display_(XOpenDisplay(nullptr)) {
    if (display_ != nullptr) {
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        has_xtest_ = XTestQueryExtension(display_, &event_base, &error_base, &major, &minor) != 0;
    }
}

XKeyboard::~XKeyboard() {
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
}

void XKeyboard::focus(Window window) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
}

Window XKeyboard::find_window(const std::string& title) {
    return find_in(DefaultRootWindow(display_), title, 0);
}

Window XKeyboard::find_in(Window parent, const std::string& title, int depth) {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (depth > 4 || XQueryTree(display_, parent, &root, &up, &children, &count) == 0) {
        return 0;
    }
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        // The raw bytes of WM_NAME: in a UTF-8 locale its type is the locale's, which XFetchName refuses.
        XTextProperty name{};
        if (XGetWMName(display_, children[i], &name) != 0 && name.value != nullptr) {
            // The value is compared by its item count, so the whole name must equal the title; a
            // partial match does not count.
            if (name.format == 8 && title == std::string(reinterpret_cast<const char*>(name.value), name.nitems)) {
                found = children[i];
            }
            XFree(name.value);
        }
        if (found == 0) {
            found = find_in(children[i], title, depth + 1);
        }
    }
    if (children != nullptr) {
        // Xlib allocated the child list, so each level of the recursion frees its own.
        XFree(children);
    }
    return found;
}

void XKeyboard::press(unsigned long keysym) {
    // The keysym is mapped to a keycode only; no modifier is pressed for it, so a shifted symbol
    // needs its own Shift press.
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), True, CurrentTime);
    XSync(display_, False);
}

void XKeyboard::release(unsigned long keysym) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), False, CurrentTime);
    XSync(display_, False);
}

}  // namespace kwy::testing
