#pragma once
// The arithmetic the overlays share: mapping guest view space to drawable pixels, the length factor,
// segment quads and the segment counts of circles and arcs. No window system here.

#include <array>
#include <vector>

#include "host/host_overlay.h"

namespace corvex {

// What the mapping needs of the window: the picture rectangle and the guest view size.
struct OverlayFrame {
    OverlayRect rect;
    int32_t view_width = 0;
    int32_t view_height = 0;
};

// Drawable space: unchanged. View space: x' = R.w × x / V.w + R.x (and likewise y) in single
// precision, multiply, divide, add; (0, 0) when a side of R or V is not positive.
OverlayPoint overlay_to_drawable(const OverlayFrame& frame, float x, float y, OverlaySpace space);

// The factor for view-space lengths, R.w / V.w (1 without a view width or in drawable space). Heights
// use it too.
float overlay_length_scale(const OverlayFrame& frame, OverlaySpace space);

// The four corners p0 + o, p1 + o, p1 − o, p0 − o of a segment `thickness` wide (raised to 1), o the
// half-thickness normal; false for a segment of length 0, which draws nothing.
bool overlay_segment_quad(OverlayPoint p0, OverlayPoint p1, float thickness, std::array<OverlayPoint, 4>* quad);

// Segment counts of the SDL tessellation: trunc(0.8 r) in 12..64 for a filled circle, trunc(r) in
// 8..96 for an outline, trunc(span × r) in 8..96 for an arc of `span` turns.
int overlay_fill_circle_segments(float radius);
int overlay_stroke_circle_segments(float radius);
int overlay_arc_segments(float span, float radius);

// The n + 1 points of an arc from `start` to `end` turns (0 at twelve o'clock, clockwise on screen) in
// `segments` steps; a full turn from 0 to 1 is an outline.
std::vector<OverlayPoint> overlay_arc_points(OverlayPoint centre, float radius, float start, float end, int segments);

}  // namespace corvex
