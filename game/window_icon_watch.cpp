/*
 * Loads the icon once, then lets an SDL event watch set it on windows as they are shown. The
 * object hands SDL its own address, so it must stay in place while the watch is registered.
 */
#include "game/window_icon_watch.h"

#include <SDL.h>

#include "game/event_log.h"

namespace kwy {

WindowIconWatch::WindowIconWatch(const std::filesystem::path& executable) {
    if (executable.empty()) return;
    const std::filesystem::path path = executable.parent_path() / "assets/icons/kwy-recompiled.bmp";
    icon_ = SDL_LoadBMP(path.string().c_str());
    if (icon_ != nullptr) SDL_AddEventWatch(&WindowIconWatch::apply_runtime_icon, this);
}

WindowIconWatch::~WindowIconWatch() {
    if (icon_ == nullptr) return;
    // Removed before the surface is freed, because the callback reads icon_.
    SDL_DelEventWatch(&WindowIconWatch::apply_runtime_icon, this);
    SDL_FreeSurface(icon_);
    if (!applied_.load()) log_event("game_window_icon=not_observed");
}

// SDL may call this from the thread that posts window events.
int WindowIconWatch::apply_runtime_icon(void* watch, SDL_Event* event) {
    if (event->type != SDL_WINDOWEVENT || event->window.event != SDL_WINDOWEVENT_SHOWN) return 0;
    auto* self = static_cast<WindowIconWatch*>(watch);
    SDL_Window* window = SDL_GetWindowFromID(event->window.windowID);
    if (window == nullptr) return 0;
    SDL_SetWindowIcon(window, self->icon_);
    // exchange returns the old value, so even with several threads one call alone sees false and
    // logs.
    if (!self->applied_.exchange(true)) log_event("game_window_icon=applied");
    return 0;
}

}  // namespace kwy
