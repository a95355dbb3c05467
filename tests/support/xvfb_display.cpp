#include "tests/support/xvfb_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvex::test {

namespace {

std::string g_display;
pid_t g_server = -1;
// Held open for the process's life: the server ends itself (-terminate) when its last client goes,
// so a test process that crashes takes its server with it.
Display* g_keepalive = nullptr;

bool socket_exists(int number) {
    struct stat st {};
    return ::stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &st) == 0;
}

// Starts Xvfb on `number` with the screen geometry `screen`; true once its socket answers. A number
// another server holds makes Xvfb exit at once (its lock file), and the caller tries the next.
bool start_server(int number, const std::string& screen) {
    const std::string display = ":" + std::to_string(number);
    const char* argv[] = {"Xvfb", display.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-terminate",
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return false;
        if (Display* d = XOpenDisplay(display.c_str())) {
            g_keepalive = d;
            g_server = pid;
            g_display = display;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return false;
}

// Windows of the program under test come and go while a test looks at them (a launcher closing as
// the game window opens): a request about one that just vanished fails, and the caller sees that.
int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

// The first mapped child of the root window.
Window find_window(Display* d) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count) == 0) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(d, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
            attributes.c_class == InputOutput) {
            found = children[i];
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

std::string window_title(Display* d, Window w) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) == Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<char*>(data), items);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) != 0 && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

}  // namespace

void XvfbEnvironment::SetUp() {
    // Numbers from 100 up, spread by process id, so parallel test processes rarely collide and the
    // usual desktop displays (:0 and a few above) are never touched.
    const int base = 100 + static_cast<int>(::getpid() % 800) * 4;
    for (int n = base; n < base + 200 && g_display.empty(); ++n) {
        if (!socket_exists(n)) start_server(n, screen_);
    }
    if (g_display.empty()) return;
    ::setenv("DISPLAY", g_display.c_str(), 1);
    XSetErrorHandler(ignore_x_error);
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
}

void XvfbEnvironment::TearDown() {
    if (g_keepalive != nullptr) XCloseDisplay(g_keepalive);
    g_keepalive = nullptr;
    if (g_server > 0) {
        ::kill(g_server, SIGTERM);
        ::waitpid(g_server, nullptr, 0);
        g_server = -1;
    }
}

const std::string& xvfb_display() {
    return g_display;
}

bool x_window_facts(XWindowFacts* facts) {
    Display* d = XOpenDisplay(g_display.c_str());
    if (d == nullptr) return false;
    const Window w = find_window(d);
    bool ok = false;
    if (w != 0) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(d, w, &attributes) == 0) {
            XCloseDisplay(d);
            return false;
        }
        facts->width = attributes.width;
        facts->height = attributes.height;
        facts->title = window_title(d, w);
        XSizeHints hints{};
        long supplied = 0;
        facts->resizable = true;
        if (XGetWMNormalHints(d, w, &hints, &supplied) != 0 && (hints.flags & PMinSize) && (hints.flags & PMaxSize)) {
            facts->resizable = hints.min_width != hints.max_width || hints.min_height != hints.max_height;
        }
        ok = true;
    }
    XCloseDisplay(d);
    return ok;
}

bool x_window_shot(XWindowShot* shot) {
    Display* d = XOpenDisplay(g_display.c_str());
    if (d == nullptr) return false;
    const Window w = find_window(d);
    bool ok = false;
    if (w != 0) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(d, w, &attributes) == 0) {
            XCloseDisplay(d);
            return false;
        }
        XImage* image = XGetImage(d, w, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (image != nullptr) {
            shot->width = attributes.width;
            shot->height = attributes.height;
            shot->pixels.resize(static_cast<size_t>(shot->width) * shot->height);
            for (int y = 0; y < shot->height; ++y) {
                for (int x = 0; x < shot->width; ++x) {
                    const unsigned long p = XGetPixel(image, x, y);
                    const uint32_t r = static_cast<uint32_t>((p & image->red_mask) >> 16) & 0xFF;
                    const uint32_t g = static_cast<uint32_t>((p & image->green_mask) >> 8) & 0xFF;
                    const uint32_t b = static_cast<uint32_t>(p & image->blue_mask) & 0xFF;
                    shot->pixels[static_cast<size_t>(y) * shot->width + x] = (r << 16) | (g << 8) | b;
                }
            }
            XDestroyImage(image);
            ok = true;
        }
    }
    XCloseDisplay(d);
    return ok;
}

bool x_window_fill_screen() {
    Display* d = XOpenDisplay(g_display.c_str());
    if (d == nullptr) return false;
    const Window w = find_window(d);
    if (w != 0) {
        XMoveResizeWindow(d, w, 0, 0, static_cast<unsigned>(DisplayWidth(d, DefaultScreen(d))),
                          static_cast<unsigned>(DisplayHeight(d, DefaultScreen(d))));
        XSync(d, False);
    }
    XCloseDisplay(d);
    return w != 0;
}

}  // namespace corvex::test
