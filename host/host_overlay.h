#pragma once
// The drawing interface for everything drawn over the game picture: the host's chrome (touch pad,
// rings, performance readout), the settings menu's back end and a game layer's own overlay. A few
// vector primitives and text, in guest view space (the emulated picture's pixels) or in drawable
// pixels (the window's back buffer).
//
// An overlay object lives for one overlay pass of one presentation and only on the presenting thread.
// Nothing fails: an empty picture rectangle or view puts every view-space point at the back buffer's
// origin, zero-length segments and polylines of fewer than two points draw nothing, and thicknesses
// below one pixel are drawn one pixel wide. Lengths given in view space (sizes, radii, thicknesses,
// text sizes) scale by the picture's horizontal factor, so a stretched picture does not distort shapes.

#include <cstddef>
#include <cstdint>

#include "host/presentation_layout.h"

namespace corvex {

// Red in bits 0-7, green 8-15, blue 16-23, alpha 24-31 (an SDL vertex colour, a Dear ImGui packed
// colour). Drawing always blends by alpha.
using OverlayColor = uint32_t;

constexpr OverlayColor overlay_rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return OverlayColor{r} | OverlayColor{g} << 8 | OverlayColor{b} << 16 | OverlayColor{a} << 24;
}

enum class OverlaySpace : uint8_t { View = 0, Drawable = 1 };

// Where a text's x coordinate lies: its left edge, its centre or its right edge.
enum class OverlayAlign : uint8_t { Left = 0, Center = 1, Right = 2 };

struct OverlayPoint {
    float x = 0.0f;
    float y = 0.0f;
};

// Safe-area insets in drawable pixels.
struct OverlayInsets {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

struct HostOverlay {
    virtual ~HostOverlay() = default;

    // [Queries] the window's state for this pass.
    virtual int drawable_width() const = 0;
    virtual int drawable_height() const = 0;
    // Where the picture lies in the back buffer (and its integer scale, 0 when not integer-scaled).
    virtual OverlayRect game_rect() const = 0;
    virtual int view_width() const = 0;  // guest pixels; 240x160 unless the extended view is active
    virtual int view_height() const = 0;
    virtual float drawable_px_per_mm() const = 0;
    virtual OverlayInsets safe_insets() const = 0;
    virtual uint32_t host_ms() const = 0;  // one stamp per pass
    // The point in drawable pixels; a null output is not written.
    virtual void to_drawable(float x, float y, OverlaySpace space, float* out_x, float* out_y) const = 0;

    // [Drawing] Segment ends are square and flush with the end points.
    virtual void line(float x0, float y0, float x1, float y1, float thickness, OverlayColor color,
                      OverlaySpace space) = 0;
    // Joined round at interior points; the end points get no cap.
    virtual void polyline(const OverlayPoint* points, uint64_t count, float thickness, OverlayColor color,
                          OverlaySpace space) = 0;
    virtual void fill_rect(float x, float y, float w, float h, float corner_radius, OverlayColor color,
                           OverlaySpace space) = 0;
    virtual void stroke_rect(float x, float y, float w, float h, float corner_radius, float thickness,
                             OverlayColor color, OverlaySpace space) = 0;
    virtual void fill_circle(float cx, float cy, float radius, OverlayColor color, OverlaySpace space) = 0;
    virtual void stroke_circle(float cx, float cy, float radius, float thickness, OverlayColor color,
                               OverlaySpace space) = 0;
    // start and end are fractions of a full turn, 0 at twelve o'clock, clockwise on screen.
    virtual void arc(float cx, float cy, float radius, float thickness, float start, float end, OverlayColor color,
                     OverlaySpace space) = 0;

    // [Text] UTF-8; y is the top of the line, size the font size. Without text support `text` draws
    // nothing and `text_width` answers 0.
    virtual bool text_supported() const = 0;
    virtual void text(float x, float y, float size, OverlayColor color, const char* text, OverlayAlign align,
                      OverlaySpace space) = 0;
    // The advance width in the units of `space`.
    virtual float text_width(const char* text, float size, OverlaySpace space) const = 0;
};

}  // namespace corvex
