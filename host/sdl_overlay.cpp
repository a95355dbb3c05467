/*
 * Draws overlay shapes with SDL's 2D renderer, placing positions through map and scaling radii and
 * thicknesses by length_scale. Straight strokes go through line, which maps both ends and then
 * calls segment; arcs and circle outlines are mapped once and go through arc_path. So segment and
 * arc_path take coordinates that are already mapped, and passing them unmapped ones would misplace
 * the shape. The drawing methods share renderer_, and blending is switched on just before the draw
 * calls so that alpha takes effect.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "host/window_overlay.h"

namespace corvex {

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

// The packed colour holds red in the lowest byte and alpha in the highest: 0x80FF0000 becomes red
// 0, green 0, blue 255, alpha 128. The texture coordinate stays zero because the geometry is drawn
// without a texture.
SDL_Vertex vertex(OverlayPoint p, OverlayColor color) {
    SDL_Vertex v{};
    v.position = SDL_FPoint{p.x, p.y};
    v.color = SDL_Color{static_cast<Uint8>(color), static_cast<Uint8>(color >> 8), static_cast<Uint8>(color >> 16),
                        static_cast<Uint8>(color >> 24)};
    v.tex_coord = SDL_FPoint{0.0f, 0.0f};
    return v;
}

}  // namespace

void SdlOverlay::segment(OverlayPoint p0, OverlayPoint p1, float thickness, OverlayColor color) {
    std::array<OverlayPoint, 4> quad;
    // No quad, no drawing: when the helper returns false, quad holds nothing to rely on.
    if (!overlay_segment_quad(p0, p1, thickness, &quad)) return;
    const SDL_Vertex vertices[4] = {vertex(quad[0], color), vertex(quad[1], color), vertex(quad[2], color),
                                    vertex(quad[3], color)};
    // Two triangles share the diagonal from corner 0 to corner 2, so the corners must come in
    // order around the quad.
    static const int kIndices[6] = {0, 1, 2, 0, 2, 3};
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    SDL_RenderGeometry(renderer_, nullptr, vertices, 4, kIndices, 6);
}

void SdlOverlay::arc_path(OverlayPoint centre, float radius, float thickness, float start, float end, int segments,
                          OverlayColor color) {
    const std::vector<OverlayPoint> points = overlay_arc_points(centre, radius, start, end, segments);
    // Joins neighbouring points, so n points give n - 1 segments; with none or one the loop body
    // does not run.
    for (size_t k = 1; k < points.size(); ++k) segment(points[k - 1], points[k], thickness, color);
}

void SdlOverlay::line(float x0, float y0, float x1, float y1, float thickness, OverlayColor color,
                      OverlaySpace space) {
    segment(map(x0, y0, space), map(x1, y1, space), thickness * length_scale(space), color);
}

void SdlOverlay::polyline(const OverlayPoint* points, uint64_t count, float thickness, OverlayColor color,
                          OverlaySpace space) {
    if (points == nullptr || count < 2) return;
    for (uint64_t i = 1; i < count; ++i) {
        line(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y, thickness, color, space);
    }
    // A disc as wide as the line covers the gap left at each bend. The two end points get none:
    // three points give one disc, at index 1.
    for (uint64_t i = 1; i + 1 < count; ++i) fill_circle(points[i].x, points[i].y, thickness * 0.5f, color, space);
}

// The corner radius is ignored, so the corners come out square.
void SdlOverlay::fill_rect(float x, float y, float w, float h, float /*corner_radius*/, OverlayColor color,
                           OverlaySpace space) {
    const OverlayPoint p = map(x, y, space);
    const float s = length_scale(space);
    const SDL_FRect rect{p.x, p.y, w * s, h * s};
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer_, static_cast<Uint8>(color), static_cast<Uint8>(color >> 8),
                           static_cast<Uint8>(color >> 16), static_cast<Uint8>(color >> 24));
    SDL_RenderFillRectF(renderer_, &rect);
}

void SdlOverlay::stroke_rect(float x, float y, float w, float h, float /*corner_radius*/, float thickness,
                             OverlayColor color, OverlaySpace space) {
    line(x, y, x + w, y, thickness, color, space);
    line(x + w, y, x + w, y + h, thickness, color, space);
    line(x + w, y + h, x, y + h, thickness, color, space);
    line(x, y + h, x, y, thickness, color, space);
}

void SdlOverlay::fill_circle(float cx, float cy, float radius, OverlayColor color, OverlaySpace space) {
    const OverlayPoint c = map(cx, cy, space);
    const float r = radius * length_scale(space);
    // The slice count comes from the scaled radius, so a circle gets its detail from its drawn
    // size, not from the caller's units.
    const int n = overlay_fill_circle_segments(r);
    std::vector<SDL_Vertex> vertices;
    vertices.reserve(static_cast<size_t>(3 * n));
    const auto rim = [&](int j) {
        const float theta = static_cast<float>(j) * kTwoPi / static_cast<float>(n);
        return OverlayPoint{c.x + r * std::cos(theta), c.y + r * std::sin(theta)};
    };
    for (int k = 0; k < n; ++k) {
        vertices.push_back(vertex(c, color));
        vertices.push_back(vertex(rim(k), color));
        // In the last slice k + 1 equals n, a full turn, which closes the fan at its starting
        // angle.
        vertices.push_back(vertex(rim(k + 1), color));
    }
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    // Without an index list SDL takes every three vertices as one triangle, which is why the
    // centre is repeated per slice: 8 slices give 24 vertices.
    SDL_RenderGeometry(renderer_, nullptr, vertices.data(), static_cast<int>(vertices.size()), nullptr, 0);
}

void SdlOverlay::stroke_circle(float cx, float cy, float radius, float thickness, OverlayColor color,
                               OverlaySpace space) {
    const float s = length_scale(space);
    const float r = radius * s;
    // The span 0 to 1 is a whole turn, the same unit that arc takes for start and end.
    arc_path(map(cx, cy, space), r, thickness * s, 0.0f, 1.0f, overlay_stroke_circle_segments(r), color);
}

void SdlOverlay::arc(float cx, float cy, float radius, float thickness, float start, float end, OverlayColor color,
                     OverlaySpace space) {
    const float s = length_scale(space);
    const float r = radius * s;
    arc_path(map(cx, cy, space), r, thickness * s, start, end, overlay_arc_segments(end - start, r), color);
}

}  // namespace corvex
