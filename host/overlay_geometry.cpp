/*
 * Pure functions that place overlay shapes in drawable pixels: points and lengths are mapped out
 * of view space, segments become quads, and circles and arcs get a point density that follows
 * their radius. Nothing is kept between calls.
 */
#include "host/overlay_geometry.h"

#include <algorithm>
#include <cmath>

namespace corvex {

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kHalfPi = 1.57079632679489661923f;

int clamped_count(float value, int low, int high) {
    // Both bounds are tested before the cast, because converting a float outside the int range is
    // undefined.
    if (!(value > static_cast<float>(low))) return low;  // also NaN
    if (value >= static_cast<float>(high)) return high;
    return std::clamp(static_cast<int>(value), low, high);
}

}  // namespace

OverlayPoint overlay_to_drawable(const OverlayFrame& frame, float x, float y, OverlaySpace space) {
    if (space == OverlaySpace::Drawable) return {x, y};
    const OverlayRect& r = frame.rect;
    if (r.w <= 0 || r.h <= 0 || frame.view_width <= 0 || frame.view_height <= 0) return {0.0f, 0.0f};
    // With a picture 720 wide at x 40 and a view 240 wide, x = 120 maps to 720 * 120 / 240 + 40 =
    // 400.
    const float px = static_cast<float>(r.w) * x / static_cast<float>(frame.view_width) + static_cast<float>(r.x);
    const float py = static_cast<float>(r.h) * y / static_cast<float>(frame.view_height) + static_cast<float>(r.y);
    return {px, py};
}

float overlay_length_scale(const OverlayFrame& frame, OverlaySpace space) {
    if (space == OverlaySpace::Drawable || frame.view_width <= 0) return 1.0f;
    return static_cast<float>(frame.rect.w) / static_cast<float>(frame.view_width);
}

bool overlay_segment_quad(OverlayPoint p0, OverlayPoint p1, float thickness, std::array<OverlayPoint, 4>* quad) {
    const float dx = p1.x - p0.x;
    const float dy = p1.y - p0.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    // Written as a negation so that a NaN length is rejected too; the divisions below need a
    // positive length.
    if (!(length > 0.0f)) return false;
    const float t = std::max(thickness, 1.0f);
    // (-dy, dx) / length is the unit normal. From (0, 0) to (10, 0) with thickness 4 the offset is
    // (0, 2), so the quad spans y from -2 to 2.
    const float ox = -dy / length * t * 0.5f;
    const float oy = dx / length * t * 0.5f;
    *quad = {OverlayPoint{p0.x + ox, p0.y + oy}, OverlayPoint{p1.x + ox, p1.y + oy},
             OverlayPoint{p1.x - ox, p1.y - oy}, OverlayPoint{p0.x - ox, p0.y - oy}};
    return true;
}

int overlay_fill_circle_segments(float radius) {
    return clamped_count(0.8f * radius, 12, 64);
}

int overlay_stroke_circle_segments(float radius) {
    return clamped_count(radius, 8, 96);
}

int overlay_arc_segments(float span, float radius) {
    return clamped_count(span * radius, 8, 96);
}

std::vector<OverlayPoint> overlay_arc_points(OverlayPoint centre, float radius, float start, float end, int segments) {
    const float span = end - start;
    std::vector<OverlayPoint> points;
    // Both ends are included, hence one point more than segments; segments must be positive, as it
    // is also the divisor.
    points.reserve(static_cast<size_t>(segments) + 1);
    for (int k = 0; k <= segments; ++k) {
        const float turn = static_cast<float>(k) * span / static_cast<float>(segments) + start;
        // Subtracting a quarter turn moves 0 from three o'clock to twelve; a turn of 0.25 gives
        // angle 0, the rightmost point.
        const float theta = turn * kTwoPi - kHalfPi;
        points.push_back({centre.x + radius * std::cos(theta), centre.y + radius * std::sin(theta)});
    }
    return points;
}

}  // namespace corvex
