/*
 * Works out the size of the guest view and carries a changed size through to everything that
 * depends on it. `size_view` is the entry point: it settles the view mode and policy, gets a size
 * from `fixed_view` or `resize_driven_view`, and hands it to `apply_view`. The two size functions
 * only compute, while `apply_view` makes the changes and stops early on an unchanged size, so the
 * step can be repeated each frame.
 */
#include "runtime/session/view_sizing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gba/ppu/wide_view.h"
#include "runtime/session/session.h"

namespace corvex {

namespace {

constexpr uint32_t kWidestView = 576;
constexpr uint32_t kTallestView = 864;
constexpr uint32_t kFixedWideWidth = 285;  // 16:9 at 160 lines

// The option is pulled into 240..576, so 200 acts as 240 and 1000 as 576. A limit of 240 pins the
// width to the native picture.
uint32_t resize_width_cap(const RunOptions& o) {
    return std::clamp<uint32_t>(o.max_resize_view_width, 240, kWidestView);
}

// Picks one scale, in host pixels per guest pixel, and divides both sides by it. With caps of
// 576x864, a 1920x1080 area and a wanted scale of 4, the caps need at least 3.33 and 1.25 and the
// native picture allows at most 8 and 6.75, so 4 stands and the view is 480x270.
ViewSize density_view(const DrawableArea& area, const RunOptions& o, float zoom) {
    const double w = area.width;
    const double h = area.height;
    const double cap_width = resize_width_cap(o);
    const double cap_height = std::clamp<uint32_t>(o.max_view_height, 160, kTallestView);
    // Host pixels per guest pixel at the physical size the view aims for.
    const double wanted = std::max(area.px_per_mm, 0.25f) * std::max(o.mm_per_guest_pixel, 0.05f) *
                          std::max(zoom, 0.25f);
    // The outer minimum wins over the caps: the scale never exceeds what lets 240x160 fit, even
    // where a cap asks for more. The clamps below then enforce the caps.
    const double scale = std::min({w / 240.0, h / 160.0, std::max({wanted, w / cap_width, h / cap_height})});
    // Written as a negation so that a NaN scale also falls back to the native view.
    if (!(scale > 0.0)) return {};
    ViewSize view;
    view.width = static_cast<uint32_t>(std::min(std::max(std::floor(w / scale + 0.5), 240.0), cap_width));
    view.height = static_cast<uint32_t>(std::min(std::max(std::floor(h / scale + 0.5), 160.0), cap_height));
    return view;
}

// Needs both sides to be non-zero, which `resize_driven_view` checks, since each is a divisor
// here. Adding half the divisor rounds to nearest: 1920x1080 gives 284 columns, and 1080x1920
// gives only 90, so it takes 240 columns and 427 rows if the height limit allows.
ViewSize aspect_view(const DrawableArea& area, const RunOptions& o) {
    const uint64_t w = static_cast<uint64_t>(area.width);
    const uint64_t h = static_cast<uint64_t>(area.height);
    const uint64_t columns = (w * 160 + h / 2) / h;  // the width that fills the window at 160 lines
    ViewSize view;
    if (columns >= 240) {
        view.width = static_cast<uint32_t>(std::min<uint64_t>(columns, resize_width_cap(o)));
        // A width of exactly 240, from the window's shape or from the cap, falls through so that
        // the height may still grow.
        if (view.width != 240) return view;
    }
    if (o.max_view_height >= 160) {
        const uint64_t rows = std::max<uint64_t>((h * 240 + w / 2) / w, 160);
        view.height = static_cast<uint32_t>(std::min<uint64_t>(rows, std::min<uint32_t>(o.max_view_height, kTallestView)));
    }
    return view;
}

// Everything that follows a new view size. False when the size is the current one or the window
// refuses it.
bool apply_view(Session& s, const ViewSize& view) {
    gba::GbaPpu& ppu = *s.ppu;
    if (ppu.view_width() == view.width && ppu.view_height() == view.height) return false;
    ServicedWindow& window = *s.serviced_window;
    // Comes before any other change, so a refusal leaves margins, globals and frame buffer on the
    // old size.
    if (!window.set_surface_size(static_cast<int>(view.width), static_cast<int>(view.height))) return false;
    ppu.set_view_margins(view.left(), view.right(), view.top(), view.bottom());
    window.set_view_margins(ppu.margin_left, ppu.margin_right, ppu.margin_top, ppu.margin_bottom);
    s.args.view_width = static_cast<int32_t>(ppu.view_width());
    g_ws_extra_left = static_cast<int>(ppu.margin_left);
    g_ws_extra_right = static_cast<int>(ppu.margin_right);
    g_ws_extra = std::max(g_ws_extra_left, g_ws_extra_right);
    g_ws_view_width = g_ws_extra_left + 240 + g_ws_extra_right;
    g_ws_active = (ppu.margin_left | ppu.margin_right | ppu.margin_top | ppu.margin_bottom) != 0 ? 1 : 0;
    // Announced once per session, at the first view with any margin; later sizes do not repeat it.
    if (g_ws_active != 0 && s.options.on_extended_view != nullptr && !s.extended_view_announced) {
        s.options.on_extended_view(ppu.margin_left, ppu.margin_right);
        s.extended_view_announced = true;
    }
    // Runs after the margins and globals are updated, so the callback can read the new geometry.
    if (s.options.on_frame_start != nullptr) {
        const FrameStartInfo info = frame_start_info(s);
        s.options.on_frame_start(&info);
    }
    // Three bytes per pixel, cleared to zero. The storage may move, so a pointer into the frame
    // taken before `size_view` must not be used after it.
    s.frame.assign(size_t{ppu.view_width()} * ppu.view_height() * 3, 0);
    return true;
}

}  // namespace

ViewSize resize_driven_view(const DrawableArea& area, const RunOptions& options, bool density, float zoom,
                            bool native_view) {
    if (native_view || area.width < 1 || area.height < 1) return {};
    return density ? density_view(area, options, zoom) : aspect_view(area, options);
}

ViewSize fixed_view(int view_mode, const RunOptions& options) {
    const uint32_t max_width = options.max_view_width;
    ViewSize view;
    // Mode 1 takes the game's maximum within 240..285: 260 stays 260, 400 becomes 285. Other modes
    // keep the default 240.
    if (view_mode == 1) view.width = std::clamp<uint32_t>(max_width, 240, kFixedWideWidth);
    if (max_width < 240) {
        view.width = std::min<uint32_t>(view.width, 240);
    } else if (max_width <= kWidestView) {
        view.width = std::min(view.width, max_width);
    }
    return view;
}

bool size_view(Session& s) {
    ServicedWindow& window = *s.serviced_window;
    RuntimeUiContext& menu = s.menu;
    if (menu.view_mode_changed) {
        // Returns before the flag is cleared, so a mode chosen without an open window is applied
        // once there is one.
        if (!window.is_open()) return false;
        menu.view_mode_changed = false;
        s.resize_driven_view = menu.view_mode == 2;
        window.set_resize_driven_view(s.resize_driven_view);
        if (!s.resize_driven_view) return apply_view(s, fixed_view(menu.view_mode, s.options));
    }
    if (!window.is_open()) return false;
    ViewPolicy policy;
    // Asked before the resize-driven test because the anchor matters to a fixed view too. Without
    // a callback the policy keeps its defaults.
    if (s.options.view_policy != nullptr) s.options.view_policy(&policy, 0);
    window.set_presentation_anchor_top(policy.anchor_top);
    if (!s.resize_driven_view) return false;
    DrawableArea area;
    if (!window.drawable_size(&area.width, &area.height)) return false;
    area.px_per_mm = window.px_per_mm();
    const ViewSize view =
        resize_driven_view(area, s.options, s.density_view, s.args.view_zoom, policy.native_view);
    if (!apply_view(s, view)) return false;
    if (!s.args.quiet) {
        std::fprintf(stderr, "[corvex:runtime] resize-driven view: drawable=%dx%d logical=%ux%u margins=%u/%u\n",
                     area.width, area.height, view.width, view.height, view.left(), view.right());
    }
    return true;
}

}  // namespace corvex
