/*
 * Sends keyboard and mouse input to an X server over one display connection, which the constructor
 * opens and the destructor closes. A caller first checks that the server and its XTest extension
 * are there, then looks up a window by title, focuses it and sends fake events. The focus and
 * input methods each end in XSync, so the server has processed the request before the caller goes
 * on. They use the connection without a null check, so a failed connection must be caught first.
 */
#include "tests/host/x_input.h"

#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/Xutil.h>

namespace kwy::testing {

XInput::XInput() : display_(XOpenDisplay(nullptr)) {
    if (display_ != nullptr) {
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        has_xtest_ = XTestQueryExtension(display_, &event_base, &error_base, &major, &minor) != 0;
    }
}

XInput::~XInput() {
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
}

void XInput::focus(Window window) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
}

Window XInput::find_window(const std::string& title) {
    return find_in(DefaultRootWindow(display_), title, 0);
}

Window XInput::find_in(Window parent, const std::string& title, int depth) {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // The root is searched at depth 0 and depth 4 is still queried, so titles are compared down to
    // five levels below the root.
    if (depth > 4 || XQueryTree(display_, parent, &root, &up, &children, &count) == 0) {
        return 0;
    }
    Window found = 0;
    // A child's own name is tried before its subtree, and the first match ends the loops of all
    // the callers too.
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        // The raw bytes of WM_NAME: in a UTF-8 locale its type is the locale's, which XFetchName refuses.
        XTextProperty name{};
        if (XGetWMName(display_, children[i], &name) != 0 && name.value != nullptr) {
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
        XFree(children);
    }
    return found;
}

void XInput::press(unsigned long keysym) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), True, CurrentTime);
    XSync(display_, False);
}

void XInput::release(unsigned long keysym) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), False, CurrentTime);
    XSync(display_, False);
}

void XInput::move_pointer_to(int x, int y) {
    // Screen -1 means the screen the pointer is already on.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
}

void XInput::move_pointer_by(int dx, int dy) {
    XTestFakeRelativeMotionEvent(display_, dx, dy, CurrentTime);
    XSync(display_, False);
}

void XInput::press_button(unsigned int button) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XSync(display_, False);
}

void XInput::release_button(unsigned int button) {
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
}

}  // namespace kwy::testing
