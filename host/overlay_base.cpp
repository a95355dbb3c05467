/*
 * Gives overlays the window's current picture rectangle, sizes, density and insets, and converts
 * their coordinates. Each call reads through backend_, which must not be null, so results follow a
 * layout change and nothing is cached here. The conversions build a fresh frame and pass it to the
 * shared geometry functions.
 */
#include "host/host_window_backend.h"
#include "host/window_overlay.h"

namespace corvex {

OverlayFrame OverlayBase::frame() const {
    return OverlayFrame{backend_->layout, backend_->surface_width, backend_->surface_height};
}

int OverlayBase::drawable_width() const {
    return backend_->drawable_width;
}

int OverlayBase::drawable_height() const {
    return backend_->drawable_height;
}

OverlayRect OverlayBase::game_rect() const {
    return backend_->layout;
}

int OverlayBase::view_width() const {
    return backend_->surface_width;
}

int OverlayBase::view_height() const {
    return backend_->surface_height;
}

float OverlayBase::drawable_px_per_mm() const {
    return backend_->px_per_mm;
}

OverlayInsets OverlayBase::safe_insets() const {
    const int32_t* s = backend_->safe_insets;
    // Passed by position, so the backend's order must match the fields of OverlayInsets.
    return OverlayInsets{s[0], s[1], s[2], s[3]};
}

void OverlayBase::to_drawable(float x, float y, OverlaySpace space, float* out_x, float* out_y) const {
    const OverlayPoint p = map(x, y, space);
    // Either output may be null when only one coordinate is wanted.
    if (out_x != nullptr) *out_x = p.x;
    if (out_y != nullptr) *out_y = p.y;
}

OverlayPoint OverlayBase::map(float x, float y, OverlaySpace space) const {
    return overlay_to_drawable(frame(), x, y, space);
}

float OverlayBase::length_scale(OverlaySpace space) const {
    return overlay_length_scale(frame(), space);
}

}  // namespace corvex
