#pragma once
// Puts the program icon on every window shown during the session: an SDL event watch that sets the
// icon when a window reports "shown", logging "game_window_icon=applied" the first time. A session
// that shows no window logs "game_window_icon=not_observed" when the watch ends.

#include <atomic>
#include <filesystem>

struct SDL_Surface;
union SDL_Event;

namespace kwy {

class WindowIconWatch {
public:
    // Loads "assets/icons/kwy-recompiled.bmp" beside `executable`; without it there is no watch and
    // nothing is logged.
    explicit WindowIconWatch(const std::filesystem::path& executable);
    // Removes the watch, logging "game_window_icon=not_observed" when no window was shown.
    ~WindowIconWatch();

    WindowIconWatch(const WindowIconWatch&) = delete;
    WindowIconWatch& operator=(const WindowIconWatch&) = delete;

private:
    static int apply_runtime_icon(void* watch, SDL_Event* event);

    SDL_Surface* icon_ = nullptr;
    std::atomic<bool> applied_{false};
};

}  // namespace kwy
