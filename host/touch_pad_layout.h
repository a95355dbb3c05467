#pragma once
// The on-screen pad's geometry and hit test: a D-pad, A and B, L and R, SELECT and START and the small
// toggle button that shows or hides the pad, sized in millimetres of the display so the buttons keep a
// finger-friendly size on any screen. Pure arithmetic; the window recomputes the layout on every use,
// so it follows resizes, density and inset changes at once.

#include <cstdint>

#include "host/presentation_layout.h"

namespace corvex {

// What the layout depends on, all in drawable pixels except the density and the fractions.
struct PadLayoutInput {
    int32_t drawable_w = 0;
    int32_t drawable_h = 0;
    OverlayRect game;                          // the picture
    int32_t insets[4] = {0, 0, 0, 0};          // safe area: left, top, right, bottom
    float px_per_mm = 0.0f;                    // below 1 lays out one pixel per millimetre
    bool toggle_position_set = false;          // the user dragged the toggle button
    float toggle_x = 0.0f, toggle_y = 0.0f;    // its centre as fractions of the safe area
};

struct PadRect {
    float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
};

struct PadLayout {
    float dpad_x = 0.0f, dpad_y = 0.0f;  // centre of the D-pad
    float dpad_reach = 0.0f;             // half the length of each arm
    float dpad_arm = 0.0f;               // width of each arm
    float a_x = 0.0f, a_y = 0.0f, a_radius = 0.0f;
    float b_x = 0.0f, b_y = 0.0f, b_radius = 0.0f;
    PadRect l_rect, r_rect, select_rect, start_rect, toggle_rect;
};

// Pad key mask bits (1 = pressed), the console's KEYINPUT bit numbers.
enum PadKey : uint16_t {
    kPadA = 1u << 0,
    kPadB = 1u << 1,
    kPadSelect = 1u << 2,
    kPadStart = 1u << 3,
    kPadRight = 1u << 4,
    kPadLeft = 1u << 5,
    kPadUp = 1u << 6,
    kPadDown = 1u << 7,
    kPadR = 1u << 8,
    kPadL = 1u << 9,
};

// Landscape: the D-pad and the A/B cluster centred in the room beside the picture when it is wide
// enough, else at the edge margin; L and R at the top corners. Portrait: the pad below the picture,
// shrunk to fit narrow screens (never below 0.65 of its size) or a short room under the picture.
// The toggle button (8 x 5.76 mm, not scaled) sits 3 mm from the bottom-right corner of the safe
// area, or where the user dragged it, always inside the safe area.
PadLayout compute_pad_layout(const PadLayoutInput& input);

// The keys a touch at (x, y) presses. D-pad: within 1.35 x reach of its centre, one direction (a
// diagonal counts as vertical) outside a dead zone of 0.18 x reach. A and B: within 1.3 x their
// radius. The rectangles, enlarged by 2 x `slop` on every side (bounds inclusive). Overlapping
// enlarged areas press several keys; the toggle button is never part of the mask.
uint16_t pad_buttons_at(const PadLayout& layout, float x, float y, float slop);

}  // namespace corvex
