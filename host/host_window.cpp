// The window's lifecycle (open, close, title, surface size, drawable size, background wait, event
// collection), the window mode, the game overlay callback and the sound operations (the window's
// HostAudioOutput does the work). Input lives in host_input.cpp, touch in host_touch.cpp.
//
// [SECTION] Helpers
// [SECTION] open and close
// [SECTION] Lifecycle operations
// [SECTION] Display settings
// [SECTION] Overlay callback and sound

#include "host/host_window.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_touch.h"
#include "host/host_window_backend.h"
#include "host/imgui_glue.h"
#include "runtime/env_switch.h"

namespace corvex {

// The window that opened last, or null. It does not own the window: open sets it as soon as the
// backend is in place, and close clears it only if it still points to the closing window.
HostWindow* g_haptic_window = nullptr;

namespace {

// [SECTION] Helpers

bool vsync_requested() {
    // CORVEX_NO_VSYNC wins when both switches are on.
    return env_switch_on("CORVEX_VSYNC") && !env_switch_on("CORVEX_NO_VSYNC");
}

// The diagonal DPI of the window's display when SDL knows it (at least 40), else 96; a usable
// CORVEX_TOUCH_DPI (at least 40) replaces it.
float touch_px_per_mm(SDL_Window* window) {
    float dpi = 96.0f;
    const int index = SDL_GetWindowDisplayIndex(window);
    float diagonal = 0.0f;
    if (index >= 0 && SDL_GetDisplayDPI(index, &diagonal, nullptr, nullptr) == 0 && diagonal >= 40.0f) dpi = diagonal;
    // Text that is not a number parses as 0, falls under the limit of 40 and leaves the display's
    // value in force.
    if (const char* forced = std::getenv("CORVEX_TOUCH_DPI")) {
        const float value = std::strtof(forced, nullptr);
        if (value >= 40.0f) dpi = value;
    }
    // An inch has 25.4 mm, so 96 DPI gives 3.78 pixels per mm and 160 DPI gives 6.30.
    return dpi / 25.4f;
}

void read_safe_insets(int32_t insets[4]) {
    const char* text = std::getenv("CORVEX_SAFE_INSETS");
    int left = 0, top = 0, right = 0, bottom = 0;
    // All four numbers are required, in the order left, top, right, bottom. With fewer, the
    // caller's insets stay as they were; negative values count as 0.
    if (text == nullptr || std::sscanf(text, "%d,%d,%d,%d", &left, &top, &right, &bottom) != 4) return;
    insets[0] = std::max(left, 0);
    insets[1] = std::max(top, 0);
    insets[2] = std::max(right, 0);
    insets[3] = std::max(bottom, 0);
}

// Tries a synchronized accelerated renderer if asked for, then a plain accelerated one, then
// software. The result is null only when the last attempt fails too, and the caller must destroy
// it.
SDL_Renderer* create_renderer(SDL_Window* window) {
    SDL_Renderer* renderer = nullptr;
    if (vsync_requested()) {
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
        if (renderer == nullptr) {
            std::fprintf(stderr,
                         "host_window: synchronized renderer unavailable; falling back to unsynchronized "
                         "presentation: %s\n",
                         SDL_GetError());
        }
    }
    if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    return renderer;
}

SDL_Texture* create_frame_texture(SDL_Renderer* renderer, int w, int h, bool linear) {
    // Three bytes per pixel, the same layout size that resize_rgb_buffer reserves for converted
    // frames.
    SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (texture != nullptr) SDL_SetTextureScaleMode(texture, linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    return texture;
}

void print_display_mode(const char* what, SDL_Window* window) {
    const int index = SDL_GetWindowDisplayIndex(window);
    SDL_DisplayMode mode{};
    if (index < 0 || SDL_GetCurrentDisplayMode(index, &mode) != 0) return;
    std::fprintf(stderr, "host_window: %s display=%d mode=%dx%d@%dHz\n", what, index, mode.w, mode.h,
                 mode.refresh_rate);
}

// The first gyroscope among SDL's sensors; the walk stops there whether or not it opens.
SDL_Sensor* open_first_gyro() {
    for (int i = 0; i < SDL_NumSensors(); ++i) {
        if (SDL_SensorGetDeviceType(i) != SDL_SENSOR_GYRO) continue;
        SDL_Sensor* sensor = SDL_SensorOpen(i);
        if (sensor != nullptr) {
            const char* name = SDL_SensorGetName(sensor);
            std::fprintf(stderr, "host_window: device gyro=%s\n", name != nullptr ? name : "available");
        }
        // Null when the sensor could not be opened, which leaves the window without a device
        // gyroscope but does not stop it from opening.
        return sensor;
    }
    return nullptr;
}

runtime::ScreenKind screen_kind_for(const char* screen) {
    runtime::ScreenKind kind = runtime::ScreenKind::raw;
    // Later sources override earlier ones: raw is the starting value, then the caller's name, then
    // CORVEX_SCREEN.
    if (screen != nullptr) runtime::screen_kind_from_name(screen, kind);
    if (const char* forced = std::getenv("CORVEX_SCREEN")) runtime::screen_kind_from_name(forced, kind);
    return kind;
}

void resize_rgb_buffer(HostWindow::Backend& b) {
    // The buffer is needed only when the table really changes colours; an identity table leaves it
    // alone. A 240x160 surface takes 115200 bytes. The factors are widened to size_t first so that
    // the product is not computed in int.
    if (b.color_lut != nullptr && !b.color_lut->identity) {
        b.rgb_buffer.assign(size_t(b.surface_width) * size_t(b.surface_height) * 3, 0);
    }
}

}  // namespace

// [SECTION] open and close

HostWindow::HostWindow() = default;

HostWindow::~HostWindow() {
    // Harmless when the window was never opened or is already closed, as close returns early
    // without a backend.
    close();
}

bool HostWindow::open(int scale, int surface_width, int surface_height, const char* title, const char* screen,
                      bool linear_filter, bool sharp_filter, bool resize_driven_view, bool resizable) {
    // An open window stays as it is and the new arguments are ignored. To apply them, close it
    // first.
    if (is_open_) return true;
    scale = std::max(scale, 1);
    if (surface_width <= 0) surface_width = 240;
    if (surface_height <= 0) surface_height = 160;

    // The session's stop-signal module owns SIGINT, SIGTERM and SIGHUP.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // X11 converts window titles through the character type of the locale; in the "C" locale a UTF-8
    // title (the rate readout's dash) would reach the window manager garbled or not at all.
    std::setlocale(LC_CTYPE, "");
    // Subsystems that are already running are left alone. Only video is essential here: without
    // sound, controllers or sensors the window prints the reason and opens all the same.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "host_window: SDL_InitSubSystem(VIDEO) failed: %s\n", SDL_GetError());
        return false;
    }
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "host_window: SDL_InitSubSystem(AUDIO) failed: %s\n", SDL_GetError());
    }
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0 || SDL_WasInit(SDL_INIT_SENSOR) == 0) {
        // Set before the controller subsystem starts so that they are in place when it looks for
        // devices. The default priority lets a value from the environment or an earlier, stronger
        // setting win.
        SDL_SetHintWithPriority("SDL_JOYSTICK_HIDAPI_PS5", "1", SDL_HINT_DEFAULT);
        SDL_SetHintWithPriority("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", "1", SDL_HINT_DEFAULT);
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
            std::fprintf(stderr, "host_window: SDL controller/sensor init failed: %s\n", SDL_GetError());
        }
    }

    auto b = std::make_unique<Backend>();
    b->surface_width = surface_width;
    b->surface_height = surface_height;
    b->extended_surface = surface_width != 240 || surface_height != 160;
    b->resize_driven_view = resize_driven_view;
    b->resizable = resizable;
    // The sharp filter takes precedence, so a request for both leaves the frame texture on nearest
    // sampling.
    b->linear_filter = linear_filter && !sharp_filter;
    b->sharp_filter = sharp_filter;
    b->window_scale = scale;
    if (title != nullptr) b->base_title = title;
    b->touch_controls = env_switch_on("CORVEX_TOUCH_CONTROLS");
    // A starting value only; reading the saved settings or calling configure_touch may replace it.
    b->touch_config.pad_visible = b->touch_controls;
    read_safe_insets(b->safe_insets);

    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, linear_filter ? "linear" : "nearest");
    Uint32 flags = SDL_WINDOW_SHOWN;
    if (b->extended_surface || resize_driven_view || resizable) flags |= SDL_WINDOW_RESIZABLE;
    // The client area is the surface times the scale: 240x160 at scale 3 opens as 720x480.
    b->window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, scale * surface_width,
                                 scale * surface_height, flags);
    if (b->window == nullptr) {
        std::fprintf(stderr, "host_window: SDL_CreateWindow failed: %s\n", SDL_GetError());
        return false;
    }
    // Needs the window to exist, because the density is that of the display it was placed on.
    b->px_per_mm = touch_px_per_mm(b->window);

    // Direct3D 11 is the preferred renderer on Windows only; here SDL_RENDER_DRIVER alone chooses.
    b->renderer = create_renderer(b->window);
    if (b->renderer == nullptr) {
        std::fprintf(stderr, "host_window: SDL_CreateRenderer failed: %s\n", SDL_GetError());
        // From here on each failure destroys by hand what was created so far, newest first.
        // backend_ is not set yet, so close would find nothing to release.
        SDL_DestroyWindow(b->window);
        return false;
    }
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(b->renderer, &info) == 0) {
        // Records what the renderer reports, not what was requested, since create_renderer may
        // have fallen back to an unsynchronized one.
        const bool synced = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
        std::fprintf(stderr, "host_window: renderer=%s flags=0x%08x vsync=%s%s scaler=%s\n",
                     info.name != nullptr ? info.name : "unknown", info.flags, synced ? "yes" : "no",
                     resize_driven_view ? " (adaptive)" : "",
                     b->sharp_filter ? "sharp" : (b->linear_filter ? "linear" : "nearest"));
        b->vsync = synced;
    }
    print_display_mode("open", b->window);

    if (env_switch_on("CORVEX_PRESENT_CADENCE")) {
        b->cadence = std::make_unique<PresentCadence>(SDL_GetPerformanceFrequency());
        // An empty variable counts as unset. The path is only stored here; close writes the file,
        // provided at least one presentation was counted.
        const char* dump = std::getenv("CORVEX_PRESENT_CADENCE_DUMP");
        b->cadence_dump_path = dump != nullptr && dump[0] != '\0' ? dump : "_present_cadence.csv";
    }

    // A plain 240x160 window leaves scaling to SDL's logical size, which fits the picture into any
    // window size. Extended and resize-driven windows get no logical size, so their drawing
    // coordinates are real output pixels.
    if (b->extended_surface || resize_driven_view) {
        SDL_SetRenderDrawColor(b->renderer, 0, 0, 0, 255);
    } else {
        SDL_RenderSetLogicalSize(b->renderer, surface_width, surface_height);
    }
    b->frame_texture = create_frame_texture(b->renderer, surface_width, surface_height, b->linear_filter);
    if (b->frame_texture == nullptr) {
        std::fprintf(stderr, "host_window: SDL_CreateTexture failed: %s\n", SDL_GetError());
        SDL_DestroyRenderer(b->renderer);
        SDL_DestroyWindow(b->window);
        return false;
    }
    // The last step that can make open fail. Everything after it is either optional or cannot stop
    // the window from opening.
    b->imgui_context = imgui_create(b->window, b->renderer);
    if (b->imgui_context == nullptr) {
        SDL_DestroyTexture(b->frame_texture);
        SDL_DestroyRenderer(b->renderer);
        SDL_DestroyWindow(b->window);
        return false;
    }
    b->imgui_ready = true;

    open_first_game_controller(b->input);
    b->input.gyro_sensor = open_first_gyro();
    b->audio.open();

    b->color_settings = runtime::ColorSettings{screen_kind_for(screen), -1.0, 0};
    b->color_lut = std::make_unique<runtime::ColorLut>(b->color_settings);
    // Must follow the colour table and the surface size, as it reads both.
    resize_rgb_buffer(*b);

    // Ownership passes from the unique_ptr to the raw member here, and close is what deletes it.
    backend_ = b.release();
    is_open_ = true;
    g_haptic_window = this;
    backend_->display_index = SDL_GetWindowDisplayIndex(backend_->window);
    backend_->refresh_presentation_target();
    // Attached after the search for a real controller above, so that search cannot pick the
    // virtual pad.
    attach_virtual_test_pad(backend_->input);
    return true;
}

void HostWindow::close() {
    Backend* b = backend_;
    // Makes a second close, or one after a failed open, do nothing.
    if (b == nullptr) {
        is_open_ = false;
        return;
    }
    // Written before anything is torn down. A failed write is only reported and the window closes
    // regardless.
    if (b->cadence != nullptr && b->cadence->count() > 0) {
        if (b->cadence->write_csv(b->cadence_dump_path)) {
            std::fprintf(stderr, "[present-cadence] dumped %llu presents -> %s\n",
                         static_cast<unsigned long long>(b->cadence->dumped_rows()), b->cadence_dump_path.c_str());
        } else {
            std::fprintf(stderr, "[present-cadence] cannot write %s\n", b->cadence_dump_path.c_str());
        }
        std::fflush(stderr);
    }
    b->audio.close();
    close_input_devices(b->input);
    // If another window was opened in the meantime the pointer belongs to that one and must stay.
    if (g_haptic_window == this) g_haptic_window = nullptr;
    // Dear ImGui was set up on this window and renderer, so it has to go before either of them.
    if (b->imgui_ready) imgui_destroy(b->imgui_context);
    b->imgui_ready = false;
    b->imgui_context = nullptr;
    // Textures go before their renderer: SDL_DestroyRenderer frees the textures that belong to it,
    // and destroying one afterwards would touch freed memory. The renderer in turn goes before its
    // window. The SDL subsystems keep running, so a later open finds them initialised.
    SDL_DestroyTexture(b->frame_texture);
    b->drop_scaler_textures();
    SDL_DestroyRenderer(b->renderer);
    SDL_DestroyWindow(b->window);
    delete b;
    backend_ = nullptr;
    is_open_ = false;
}

// [SECTION] Lifecycle operations

void HostWindow::set_title(const char* text) {
    Backend* b = live();
    if (b == nullptr || text == nullptr) return;
    b->base_title = text;
    SDL_SetWindowTitle(b->window, text);
}

bool HostWindow::set_surface_size(int w, int h) {
    Backend* b = live();
    if (b == nullptr || w <= 0 || h <= 0) return false;
    // The size is already right, so the textures are kept and the call counts as a success.
    if (w == b->surface_width && h == b->surface_height) return true;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, b->linear_filter ? "linear" : "nearest");
    // The new texture is made before the old one is released. If that fails, the window keeps its
    // old texture and size and can go on presenting.
    SDL_Texture* texture = create_frame_texture(b->renderer, w, h, b->linear_filter);
    if (texture == nullptr) {
        std::fprintf(stderr, "host_window: dynamic SDL_CreateTexture failed: %s\n", SDL_GetError());
        return false;
    }
    SDL_DestroyTexture(b->frame_texture);
    if (b->sharp_texture != nullptr) SDL_DestroyTexture(b->sharp_texture);
    // Cleared together with its recorded size, so nothing refers to the destroyed texture.
    b->sharp_texture = nullptr;
    b->sharp_width = b->sharp_height = 0;
    b->frame_texture = texture;
    b->surface_width = w;
    b->surface_height = h;
    b->extended_surface = w != 240 || h != 160;
    // Comes after the new size is stored, because the buffer is sized from it.
    resize_rgb_buffer(*b);
    return true;
}

bool HostWindow::drawable_size(int* w, int* h) const {
    Backend* b = live();
    if (b == nullptr || w == nullptr || h == nullptr) return false;
    // Read once per process: a test harness fixes the size for the whole run.
    static const struct Forced {
        int w = 0, h = 0;
        Forced() {
            const char* text = std::getenv("CORVEX_FORCE_DRAWABLE");
            int fw = 0, fh = 0;
            // Expects the form 1280x720 with both numbers positive. Anything else leaves 0, which
            // the check below takes as not forced.
            if (text != nullptr && std::sscanf(text, "%dx%d", &fw, &fh) == 2 && fw > 0 && fh > 0) w = fw, h = fh;
        }
    } forced;
    if (forced.w > 0) {
        *w = forced.w;
        *h = forced.h;
        return true;
    }
    // The window's size is used when both sides are positive, and the renderer's output size is
    // asked only when it is not. On failure the outputs may already have been overwritten, so the
    // caller must look at the return value first.
    SDL_GetWindowSize(b->window, w, h);
    if (*w > 0 && *h > 0) return true;
    return SDL_GetRendererOutputSize(b->renderer, w, h) == 0 && *w > 0 && *h > 0;
}

bool HostWindow::wait_for_foreground() {
    Backend* b = live();
    if (b == nullptr) return false;
    std::fprintf(stderr, "host_window: background \xE2\x80\x94 emulation suspended\n");
    std::fflush(stderr);
    b->audio.suspend();
    // Done before waiting because the loop below takes events off the queue and drops them. A
    // finger lifted in the meantime would otherwise stay held for the pad and the hub.
    cancel_window_touches(*b);
    // Holds for every way out of the loop except a return to the foreground, including a failed
    // SDL_WaitEvent.
    const char* text = "terminated while suspended";
    bool resumed = false;
    for (;;) {
        SDL_Event event;
        if (SDL_WaitEvent(&event) == 0) break;
        // The quit event is consumed here and will not show up in a later pump, so the caller has
        // to act on the false result. The sound stays suspended in that case.
        if (event.type == SDL_QUIT || event.type == SDL_APP_TERMINATING) break;
        if (event.type == SDL_APP_DIDENTERFOREGROUND) {
            b->audio.resume();
            text = "foreground \xE2\x80\x94 emulation resumed";
            resumed = true;
            break;
        }
    }
    // Lets the next pump that sees the window go to the background report it again.
    b->input.background_reported = false;
    std::fprintf(stderr, "host_window: %s\n", text);
    std::fflush(stderr);
    return resumed;
}

void HostWindow::service_events() {
    // Moves the system's pending events into SDL's queue without removing any, so they are still
    // there for the next pump.
    if (live() != nullptr) SDL_PumpEvents();
}

// [SECTION] Display settings

// The window mode; the other display operations are in host_window_display.cpp.

void HostWindow::set_fullscreen(int mode) {
    Backend* b = live();
    if (b == nullptr) return;
    // Values out of range go to the nearest mode: -3 becomes windowed, 7 becomes exclusive.
    mode = std::clamp(mode, 0, 2);
    if (mode == b->window_mode) return;
    // Mode 1 covers the desktop at its current resolution, while mode 2 is real fullscreen that
    // may switch the display mode.
    const Uint32 flags = mode == 0 ? 0u : (mode == 1 ? Uint32{SDL_WINDOW_FULLSCREEN_DESKTOP} : Uint32{SDL_WINDOW_FULLSCREEN});
    // On failure the stored mode is left alone, so fullscreen() keeps naming the mode the window
    // is in and the same request can be tried again.
    if (SDL_SetWindowFullscreen(b->window, flags) != 0) return;
    b->window_mode = mode;
    b->refresh_presentation_target();
    // Indexed by mode, so the order must match the values 0 to 2.
    static const char* const kNames[] = {"windowed", "fullscreen-borderless", "fullscreen-exclusive"};
    print_display_mode(kNames[mode], b->window);
}

int HostWindow::fullscreen() const {
    const Backend* b = live();
    return b != nullptr ? b->window_mode : 0;
}

// [SECTION] Overlay callback and sound

void HostWindow::set_host_overlay(void (*draw)(HostOverlay* overlay)) {
    // Kept in the backend, which close deletes, so the callback has to be set again after each
    // open.
    if (Backend* b = live()) b->game_overlay = draw;
}

void HostWindow::push_audio_samples(const int16_t* samples, size_t count) {
    // Samples pushed while no window is open are dropped.
    if (Backend* b = live()) b->audio.push(samples, count);
}

void HostWindow::set_volume(int volume) {
    // Has no effect before open, because the sound output lives in the backend and a new one is
    // made for each open.
    if (Backend* b = live()) b->audio.set_volume(volume);
}

int HostWindow::volume() const {
    const Backend* b = live();
    // Without a window the answer is 100, whatever was set during an earlier one.
    return b != nullptr ? b->audio.volume() : 100;
}

void HostWindow::set_audio_enabled(bool on) {
    if (Backend* b = live()) b->audio.set_enabled(on);
}

bool HostWindow::audio_enabled() const {
    const Backend* b = live();
    return b != nullptr && b->audio.enabled();
}

void HostWindow::set_guest_held(bool held) {
    if (Backend* b = live()) b->audio.set_guest_held(held);
}

}  // namespace corvex
