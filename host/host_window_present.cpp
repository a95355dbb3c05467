// Frame presentation: upload through the colour table, the layout of the picture in the window, the
// sharp scaler, the CRT scanlines, the overlay pass and the title readout.
//
// [SECTION] Public operations
// [SECTION] Layout
// [SECTION] Sharp scaler
// [SECTION] CRT scanlines
// [SECTION] Overlay pass and title readout
// [SECTION] present_current

#include <algorithm>
#include <cstdio>
#include <vector>

#include <imgui.h>

#include "host/host_touch.h"
#include "host/host_window.h"
#include "host/host_window_backend.h"
#include "host/imgui_glue.h"
#include "host/presentation_layout.h"
#include "host/runtime_ui.h"
#include "host/runtime_ui_render.h"
#include "host/touch_hub.h"
#include "host/window_overlay.h"

namespace corvex {

namespace {

// Minimum gap between two rewrites of the window title, in milliseconds.
constexpr uint32_t kTitleIntervalMs = 500;

}  // namespace

// [SECTION] Public operations

void HostWindow::present(const unsigned char* pixels) {
    // A window that is not live or a null frame makes this a no-op, so the picture already on
    // screen stays.
    Backend* b = live();
    if (b == nullptr || pixels == nullptr) return;
    // Frames are tightly packed RGB at three bytes per pixel, so a 320x240 surface needs 230400
    // bytes.
    const size_t frame_bytes = size_t(b->surface_width) * size_t(b->surface_height) * 3;
    const unsigned char* upload = pixels;
    // Colour mapping writes into rgb_buffer and leaves the caller's pixels untouched. It runs only
    // when the buffer is exactly one frame long, since map_rgb888 is given no buffer size;
    // otherwise the frame is uploaded unmapped.
    if (b->color_lut != nullptr && !b->color_lut->identity && b->rgb_buffer.size() == frame_bytes) {
        b->color_lut->map_rgb888(pixels, b->rgb_buffer.data(), b->surface_width, b->surface_height);
        upload = b->rgb_buffer.data();
    }
    SDL_UpdateTexture(b->frame_texture, nullptr, upload, b->surface_width * 3);
    b->present_current();
}

// Draws the last uploaded frame again without new pixels, so layout, filter or overlay changes
// show up while no new frame arrives.
void HostWindow::represent() {
    if (Backend* b = live()) b->present_current();
}

void HostWindow::set_resize_driven_view(bool on) {
    Backend* b = live();
    if (b == nullptr) return;
    b->resize_driven_view = on;
    // Turning the view off must not take resizing away from a window that has it for another
    // reason, so the three conditions are combined.
    SDL_SetWindowResizable(b->window, (on || b->extended_surface || b->resizable) ? SDL_TRUE : SDL_FALSE);
}

// The stored order is left, right, top, bottom, and readers of view_margins must index it that
// way.
void HostWindow::set_view_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) {
    Backend* b = live();
    if (b == nullptr) return;
    b->view_margins[0] = left;
    b->view_margins[1] = right;
    b->view_margins[2] = top;
    b->view_margins[3] = bottom;
}

// Only stores the flag; the next present picks it up when update_layout builds its request.
void HostWindow::set_presentation_anchor_top(bool on) {
    if (Backend* b = live()) b->anchor_top = on;
}

float HostWindow::px_per_mm() const {
    const Backend* b = live();
    return b != nullptr ? b->px_per_mm : 3.7795277f;
}

// A repeated value returns early, so the title timer is not restarted. Zero in last_title_ms makes
// update_title_readout start a fresh interval, and switching off puts the plain title back at once
// because no later present would do it.
void HostWindow::set_fps_readout(bool on) {
    Backend* b = live();
    if (b == nullptr || b->fps_readout == on) return;
    b->fps_readout = on;
    b->last_title_ms = 0;
    if (!on) SDL_SetWindowTitle(b->window, b->base_title.c_str());
}

bool HostWindow::fps_readout() const {
    const Backend* b = live();
    return b != nullptr && b->fps_readout;
}

DisplaySettings HostWindow::Backend::current_display_settings() const {
    DisplaySettings s;
    // Any mode other than exclusive or borderless is reported as windowed, so the result holds one
    // of these three values.
    s.window_mode = window_mode == kWindowModeExclusive    ? kWindowModeExclusive
                    : window_mode == kWindowModeBorderless ? kWindowModeBorderless
                                                           : kWindowModeWindowed;
    s.window_scale = window_scale;
    s.scale_mode = scale_mode;
    s.aspect = aspect;
    s.filtering = linear_filter ? 1 : 0;
    s.vsync = vsync;
    s.show_fps = fps_readout;
    s.presentation = presentation_mode;
    s.crt_enabled = crt_enabled;
    s.crt_preset = static_cast<CrtPreset>(crt_preset);
    s.scanline_strength = scanline_strength;
    s.color_profile = color_profile;
    reconcile_display_settings(&s);  // the scale step's 7 and 8 read as 6
    return s;
}

// Frees both cached textures and clears the values they were built for, so the next draw that
// needs one builds it again. Calling it twice is harmless because the pointers are nulled.
void HostWindow::Backend::drop_scaler_textures() {
    if (sharp_texture != nullptr) SDL_DestroyTexture(sharp_texture);
    sharp_texture = nullptr;
    sharp_width = sharp_height = 0;
    if (scanline_texture != nullptr) SDL_DestroyTexture(scanline_texture);
    scanline_texture = nullptr;
    scanline_built_height = scanline_built_surface_height = 0;
    scanline_built_strength = -1;
    scanline_built_exponent = 0.0;
}

namespace {

using Backend = HostWindow::Backend;

// [SECTION] Layout

// Native surfaces are letterboxed by the renderer's logical size unless the picture needs placing
// here (stretch, integer scaling, CRT); extended and resize-driven views always place it here.
void choose_regime(Backend& b) {
    if (!b.extended_surface && !b.resize_driven_view) {
        const bool needs_direct =
            b.aspect == AspectMode::Stretch || b.scale_mode == ScaleMode::Integer || b.crt_enabled;
        if (needs_direct && !b.direct_layout) {
            b.direct_layout = true;
            SDL_RenderSetLogicalSize(b.renderer, 0, 0);
        } else if (!needs_direct && b.direct_layout) {
            b.direct_layout = false;
            SDL_RenderSetLogicalSize(b.renderer, b.surface_width, b.surface_height);
        }
    } else if (b.direct_layout) {
        // direct_layout describes native surfaces only, so it is cleared here although the picture
        // is still placed by hand. present_current tests the extended and resize-driven flags
        // first and never needs it for them.
        b.direct_layout = false;
        SDL_RenderSetLogicalSize(b.renderer, 0, 0);
    }
}

// A resize-driven view takes the window size outright. Other views ask the renderer for its output
// size and fall back to the window size if that call fails.
void current_drawable(const Backend& b, int* w, int* h) {
    if (b.resize_driven_view || SDL_GetRendererOutputSize(b.renderer, w, h) != 0) SDL_GetWindowSize(b.window, w, h);
}

// Recomputes the picture's rectangle on every present, so resizes and setting changes need no
// separate notification. The log line and the stored drawable size are updated only when the size
// or the rectangle differs from the last present.
void update_layout(Backend& b) {
    int dw = 0, dh = 0;
    current_drawable(b, &dw, &dh);
    LayoutRequest request;
    request.surface_width = b.surface_width;
    request.surface_height = b.surface_height;
    request.drawable_width = dw;
    request.drawable_height = dh;
    request.extended_surface = b.extended_surface;
    request.resize_driven_view = b.resize_driven_view;
    request.aspect = b.aspect;
    request.scale_mode = b.scale_mode;
    request.anchor_top = b.anchor_top;
    request.top_inset = b.safe_insets[1];
    const OverlayRect r = compute_layout(request);
    const bool changed = dw != b.drawable_width || dh != b.drawable_height || r.x != b.layout.x ||
                         r.y != b.layout.y || r.w != b.layout.w || r.h != b.layout.h;
    if (changed) {
        int ow = 0, oh = 0, ww = 0, wh = 0;
        SDL_GetRendererOutputSize(b.renderer, &ow, &oh);
        SDL_GetWindowSize(b.window, &ww, &wh);
        SDL_Rect viewport{};
        SDL_RenderGetViewport(b.renderer, &viewport);
        std::fprintf(stderr,
                     "host_window: presentation drawable=%dx%d output=%dx%d window=%dx%d viewport=%d,%d %dx%d "
                     "logical=%dx%d layout=%d,%d %dx%d\n",
                     dw, dh, ow, oh, ww, wh, viewport.x, viewport.y, viewport.w, viewport.h, b.surface_width,
                     b.surface_height, r.x, r.y, r.w, r.h);
        std::fflush(stderr);
        b.drawable_width = dw;
        b.drawable_height = dh;
    }
    b.layout = r;
    // Runs on every present, after layout and drawable size are stored, and passes on whether they
    // changed.
    publish_touch_presentation(b, changed);
}

// [SECTION] Sharp scaler

void warn_sharp_fallback_once(Backend& b, const char* format, int a, int c, int d, int e) {
    if (b.sharp_fallback_warned) return;
    std::fprintf(stderr, format, a, c, d, e);
    b.sharp_fallback_warned = true;
}

// Integer prescale into a render target by nearest, then a linear resize into the layout. False when
// any step fails; the caller then copies plainly.
bool draw_sharp(Backend& b, int k, const SDL_Rect& dst) {
    const int tw = b.surface_width * k;
    const int th = b.surface_height * k;
    // The target depends only on the surface size and k, so it is kept while the layout changes
    // within the same whole factor.
    if (b.sharp_texture == nullptr || b.sharp_width != tw || b.sharp_height != th) {
        SDL_RendererInfo info{};
        // A limit of 0 means the renderer gave none, so that axis is not checked. If the renderer
        // information cannot be read, creation is simply tried and its own failure is handled
        // below.
        if (SDL_GetRendererInfo(b.renderer, &info) == 0 &&
            ((info.max_texture_width > 0 && tw > info.max_texture_width) ||
             (info.max_texture_height > 0 && th > info.max_texture_height))) {
            warn_sharp_fallback_once(
                b, "host_window: sharp scaler target %dx%d exceeds renderer limit %dx%d; using nearest fallback\n",
                tw, th, info.max_texture_width, info.max_texture_height);
            if (b.sharp_texture != nullptr) SDL_DestroyTexture(b.sharp_texture);
            b.sharp_texture = nullptr;
            b.sharp_width = b.sharp_height = 0;
            return false;
        }
        if (b.sharp_texture != nullptr) SDL_DestroyTexture(b.sharp_texture);
        // The recorded size is cleared before creation, so a failed attempt cannot pass for a
        // built target on the next frame.
        b.sharp_width = b.sharp_height = 0;
        b.sharp_texture = SDL_CreateTexture(b.renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, tw, th);
        if (b.sharp_texture == nullptr) {
            if (!b.sharp_fallback_warned) {
                std::fprintf(stderr, "host_window: sharp scaler target creation failed: %s; using nearest fallback\n",
                             SDL_GetError());
                b.sharp_fallback_warned = true;
            }
            return false;
        }
        b.sharp_width = tw;
        b.sharp_height = th;
        b.sharp_fallback_warned = false;
        // The second copy must replace the pixels under it, hence no blending. Linear mode acts on
        // that copy, the one that leaves the whole-number scale.
        SDL_SetTextureBlendMode(b.sharp_texture, SDL_BLENDMODE_NONE);
        SDL_SetTextureScaleMode(b.sharp_texture, SDL_ScaleModeLinear);
    }
    // The order matters: the frame goes into the target, the window becomes the target again, then
    // the enlarged picture goes to the layout. The chain stops at the first failure and may leave
    // the texture as render target, which draw_scaled_view undoes before its plain copy.
    return SDL_SetRenderTarget(b.renderer, b.sharp_texture) == 0 &&
           SDL_RenderCopy(b.renderer, b.frame_texture, nullptr, nullptr) == 0 &&
           SDL_SetRenderTarget(b.renderer, nullptr) == 0 &&
           SDL_RenderCopy(b.renderer, b.sharp_texture, nullptr, &dst) == 0;
}

void draw_scaled_view(Backend& b) {
    const SDL_Rect dst{b.layout.x, b.layout.y, b.layout.w, b.layout.h};
    // An empty layout, as a minimised window can give, draws nothing and also keeps the division
    // below from yielding a useless factor.
    if (b.layout.w <= 0 || b.layout.h <= 0) return;
    if (b.sharp_filter && b.layout.scale == 0) {
        // The largest whole factor that fits both axes. A 320x240 surface in a 1000x750 layout
        // gives min(3, 3) = 3, so the frame grows to 960x720 and the linear step covers only the
        // rest. With a factor of 1 or less the prescale would gain nothing, so the plain copy is
        // used.
        const int k = std::min(b.layout.w / b.surface_width, b.layout.h / b.surface_height);
        if (k > 1 && draw_sharp(b, k, dst)) return;
    }
    // Needed after a failed draw_sharp, which may have left its texture bound; without it this
    // copy would miss the window.
    SDL_SetRenderTarget(b.renderer, nullptr);
    SDL_RenderCopy(b.renderer, b.frame_texture, nullptr, &dst);
}

// [SECTION] CRT scanlines

void draw_scanlines(Backend& b) {
    const int height = b.layout.h;
    const double amplitude = scanline_amplitude(b.scanline_strength);
    // Each source line needs at least two output rows to show a bright and a dark part. With 240
    // lines, a layout 480 high gets scanlines and one 479 high does not.
    if (amplitude == 0.0 || b.layout.w == 0 || height < 2 * b.surface_height) return;
    const double exponent = scanline_exponent(b.crt_preset);
    // These four values determine every alpha in the column. Width is not among them because the
    // column is stretched sideways, so a change of width alone keeps the texture.
    const bool reusable = b.scanline_texture != nullptr && b.scanline_built_height == height &&
                          b.scanline_built_surface_height == b.surface_height &&
                          b.scanline_built_exponent == exponent && b.scanline_built_strength == b.scanline_strength;
    if (!reusable) {
        if (b.scanline_texture != nullptr) SDL_DestroyTexture(b.scanline_texture);
        b.scanline_texture = nullptr;
        // The keys are reset before creation, so if it fails the frame goes without scanlines and
        // the next present tries again.
        b.scanline_built_height = b.scanline_built_surface_height = 0;
        b.scanline_built_strength = -1;
        b.scanline_built_exponent = 0.0;
        b.scanline_texture =
            SDL_CreateTexture(b.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 1, height);
        if (b.scanline_texture == nullptr) return;
        const std::vector<uint8_t> alphas = scanline_alphas(amplitude, exponent, b.surface_height, height);
        std::vector<uint32_t> column(alphas.size());
        // In ARGB8888 the top byte is alpha and the colour bits stay zero, giving black of varying
        // opacity. An alpha of 128 becomes 0x80000000, which roughly halves the picture beneath.
        for (size_t j = 0; j < alphas.size(); ++j) column[j] = uint32_t{alphas[j]} << 24;
        // The pitch is 4 because a row is a single 32-bit pixel.
        SDL_UpdateTexture(b.scanline_texture, nullptr, column.data(), 4);
        SDL_SetTextureBlendMode(b.scanline_texture, SDL_BLENDMODE_BLEND);
        // The column already has one texel per output row, so nearest sampling keeps the computed
        // profile unblurred.
        SDL_SetTextureScaleMode(b.scanline_texture, SDL_ScaleModeNearest);
        b.scanline_built_height = height;
        b.scanline_built_surface_height = b.surface_height;
        b.scanline_built_strength = b.scanline_strength;
        b.scanline_built_exponent = exponent;
    }
    const SDL_Rect dst{b.layout.x, b.layout.y, b.layout.w, b.layout.h};
    SDL_RenderCopy(b.renderer, b.scanline_texture, nullptr, &dst);
}

// [SECTION] Overlay pass and title readout

bool overlay_pass_wanted(const Backend& b) {
    const bool menu_open = b.runtime_ui != nullptr && recomp_runtime_ui_is_open(b.runtime_ui) != 0;
    return menu_open || b.game_overlay != nullptr || b.touch_controls || b.touch_policy_game || b.mouse_as_touch ||
           b.perf_overlay;
}

// Draws in drawable pixels over the finished picture: the open menu alone, otherwise the host chrome.
void run_overlay_pass(Backend& b) {
    // The logical size and viewport are saved because the overlays work in raw drawable pixels,
    // while the next frame's letterboxing relies on the old values. choose_regime would not repair
    // them, as it acts only when the regime changes.
    int logical_w = 0, logical_h = 0;
    SDL_RenderGetLogicalSize(b.renderer, &logical_w, &logical_h);
    SDL_Rect viewport{};
    SDL_RenderGetViewport(b.renderer, &viewport);
    SDL_RenderSetLogicalSize(b.renderer, 0, 0);
    SDL_RenderSetViewport(b.renderer, nullptr);
    const uint32_t host_ms = touch_clock_ms();
    const bool menu_open = b.runtime_ui != nullptr && recomp_runtime_ui_is_open(b.runtime_ui) != 0;
    if (b.imgui_ready) {
        imgui_begin_frame(b.imgui_context);
        // The background list is drawn behind ImGui windows, so the menu stays on top of the
        // chrome even though the chrome is recorded after it.
        ImGuiOverlay overlay(&b, host_ms, ImGui::GetBackgroundDrawList());
        if (menu_open) recomp_runtime_ui_render_imgui(b.runtime_ui);
        draw_host_chrome(b, overlay, menu_open);
        imgui_end_frame(b.renderer);
    } else {
        // Without ImGui the chrome is drawn through the SDL renderer. The menu has no drawing path
        // here, but its open state is still passed on.
        SdlOverlay overlay(&b, host_ms, b.renderer);
        draw_host_chrome(b, overlay, menu_open);
    }
    // Setting the logical size also resets the viewport, so the saved viewport has to be restored
    // second.
    SDL_RenderSetLogicalSize(b.renderer, logical_w, logical_h);
    SDL_RenderSetViewport(b.renderer, &viewport);
    SDL_SetRenderDrawBlendMode(b.renderer, SDL_BLENDMODE_NONE);
}

void update_title_readout(Backend& b) {
    if (!b.fps_readout) return;
    const uint32_t now = SDL_GetTicks();
    // Zero marks a timer that has not started: the first call only records the time, so the first
    // title appears an interval later, when the rates have had time to fill.
    if (b.last_title_ms == 0) {
        b.last_title_ms = now;
        return;
    }
    // Unsigned subtraction keeps the elapsed time right when the tick counter wraps.
    if (now - b.last_title_ms < kTitleIntervalMs) return;
    char title[192];
    // Without a repeat period there is no repeat schedule to report, so cost and jitter are left
    // out. Both forms are cut to the buffer by snprintf if the base title is long.
    if (b.present_period_ns <= 0) {
        std::snprintf(title, sizeof(title), "%s \xE2\x80\x94 EMU %.1f | PRESENT %.1f fps", b.base_title.c_str(),
                      b.emu_rate.rate, b.present_rate.rate);
    } else {
        std::snprintf(title, sizeof(title), "%s \xE2\x80\x94 EMU %.1f | PRESENT %.1f fps | present %.2f ms jitter %.2f ms",
                      b.base_title.c_str(), b.emu_rate.rate, b.present_rate.rate,
                      static_cast<double>(b.present_cost_ns) / 1e6, b.present_intervals.jitter_ms);
    }
    SDL_SetWindowTitle(b.window, title);
    b.last_title_ms = now;
}

}  // namespace

// [SECTION] present_current

void HostWindow::Backend::present_current() {
    SDL_SetRenderDrawColor(renderer, 7, 11, 20, 255);
    // Clearing each frame also wipes the bars around the picture, where old overlay pixels would
    // otherwise remain.
    SDL_RenderClear(renderer);
    choose_regime(*this);
    update_layout(*this);
    if (extended_surface || resize_driven_view) {
        draw_scaled_view(*this);
    } else if (direct_layout) {
        if (layout.w > 0 && layout.h > 0) {
            const SDL_Rect dst{layout.x, layout.y, layout.w, layout.h};
            SDL_RenderCopy(renderer, frame_texture, nullptr, &dst);
            // Scanlines belong to native surfaces only. crt_enabled forces direct_layout for them
            // in choose_regime, so the layout here is in the drawable pixels the column needs.
            if (crt_enabled) draw_scanlines(*this);
        }
    } else {
        // The renderer's logical size does the letterboxing here, so a null destination fills just
        // the picture area.
        SDL_RenderCopy(renderer, frame_texture, nullptr, nullptr);
    }
    if (overlay_pass_wanted(*this)) run_overlay_pass(*this);
    // The two readings enclose the flip alone, so a wait for vsync counts but drawing does not.
    const uint64_t t0 = SDL_GetPerformanceCounter();
    SDL_RenderPresent(renderer);
    const uint64_t t1 = SDL_GetPerformanceCounter();
    after_present(t0, t1);
    update_title_readout(*this);
}

}  // namespace corvex
