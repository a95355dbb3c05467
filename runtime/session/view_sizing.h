#pragma once
// View sizing: how many guest pixels the window shows around the 240x160 picture, and everything that
// follows a new size (the window's surface, the picture unit's margins, the published view geometry,
// the game layer's callbacks and the frame buffer). It runs once when the window is set up and before
// each frame the window mode draws. It applies, in this order: a view-mode change chosen in the
// settings menu, the game's view policy and, while the view is resize-driven, a size computed from
// the window's drawable area (by aspect ratio, or by physical pixel density). A game whose maximum
// widths are 240 always keeps the native 240x160 view.

#include <cstdint>

namespace corvex {

struct RunOptions;
struct Session;

// A view: the picture in the middle, margins split with the odd pixel on the right and bottom.
struct ViewSize {
    uint32_t width = 240;
    uint32_t height = 160;

    uint32_t left() const { return (width - 240) / 2; }
    uint32_t right() const { return width - 240 - left(); }
    uint32_t top() const { return (height - 160) / 2; }
    uint32_t bottom() const { return height - 160 - top(); }
    bool operator==(const ViewSize&) const = default;
};

// What the resize-driven size depends on besides the game's limits.
struct DrawableArea {
    int width = 0;  // drawable pixels
    int height = 0;
    float px_per_mm = 3.7795277f;  // drawable pixels per millimetre
};

// The resize-driven view for `area`. With `density` it aims at `mm_per_guest_pixel` x `zoom`
// millimetres per guest pixel; otherwise it fills the window's aspect ratio at 160 lines (or, for a
// window narrower than 3:2, at 240 columns). Widths stay within 240..max_resize_view_width (at most
// 576), heights within 160..max_view_height (at most 864). `native_view` (the game's policy) and an
// empty area give 240x160.
ViewSize resize_driven_view(const DrawableArea& area, const RunOptions& options, bool density, float zoom,
                            bool native_view);

// The view of menu view mode 0 (native) or 1 (fixed wide: max_view_width, at most 285 columns).
ViewSize fixed_view(int view_mode, const RunOptions& options);

// The whole step. True exactly when a new view was applied (surface resized, margins set, frame
// buffer resized); false without an open window, for a view that is not resize-driven after the
// policy, when the drawable size is unknown, the size did not change or the surface refused it.
bool size_view(Session& s);

}  // namespace corvex
