#pragma once
// Where the guest picture goes in the window, and the CRT scanline mask over it: pure arithmetic
// on sizes, shared by the window's presentation and the tests. No window system here.

#include <cstdint>
#include <vector>

#include "host/display_settings.h"

namespace corvex {

// The picture rectangle in drawable pixels and its integer scale: the whole-number magnification
// when the rectangle is an exact multiple of the surface, else 0.
struct OverlayRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    int32_t scale = 0;
};

struct LayoutRequest {
    int32_t surface_width = 240;
    int32_t surface_height = 160;
    int32_t drawable_width = 0;
    int32_t drawable_height = 0;
    bool extended_surface = false;  // the surface is not 240x160
    bool resize_driven_view = false;
    AspectMode aspect = AspectMode::Native;  // read for the native surface only
    ScaleMode scale_mode = ScaleMode::Fit;   // read for the native surface only
    bool anchor_top = false;                 // portrait windows put the picture at the top inset
    int32_t top_inset = 0;
};

// The rectangle for one presentation. All zero when the drawable or the surface has a side of 0 or
// less (and for an extended surface too small for one step). Offsets centre with truncating division.
// - resize-driven view: the larger of the two fits that keeps the aspect, rounded to nearest;
// - extended surface: grows in steps of (w / g, h / g), g the greatest common divisor;
// - native surface: stretch fills the drawable; integer mode the largest whole multiple (fit when
//   none fits); fit keeps the aspect in single precision, the whole drawable when the two aspects
//   agree within 0.0001.
OverlayRect compute_layout(const LayoutRequest& request);

// Scanline darkening at most (half the picture's brightness at strength 100): strength is clamped to
// 0..100 and scaled to 0..0.5.
double scanline_amplitude(int32_t strength);

// The shaping exponent of a stored preset value: soft 0.75, strong 1.5, anything else 1.0.
double scanline_exponent(uint8_t preset);

// The alpha (0..255, black) of each of the `drawn_height` rows that `surface_height` guest lines are
// stretched over: darkest three quarters down each guest line, clearest one quarter down. Empty when
// nothing is drawn: no amplitude, or fewer than two rows per guest line.
std::vector<uint8_t> scanline_alphas(double amplitude, double exponent, int32_t surface_height,
                                     int32_t drawn_height);

}  // namespace corvex
