/*
 * Draws the overlay shapes and text by adding them to an ImGui draw list, so nothing reaches the
 * screen until the ImGui frame is rendered. Each call maps its anchor point with map and scales
 * its lengths with length_scale for the given space. Calls must fall within an open ImGui frame,
 * since the text methods use the current font.
 */
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <vector>

#include "host/window_overlay.h"

namespace corvex {

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kHalfPi = 1.57079632679489661923f;

ImVec2 vec(OverlayPoint p) {
    return ImVec2(p.x, p.y);
}

// FLT_MAX and a wrap width of 0 switch off clipping and wrapping, so the result is the full width.
float text_advance(const char* text, float size) {
    return ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, text).x;
}

}  // namespace

void ImGuiOverlay::line(float x0, float y0, float x1, float y1, float thickness, OverlayColor color,
                        OverlaySpace space) {
    // Strokes never go below one pixel, so thin lines stay visible when the view is scaled down.
    const float t = std::max(thickness * length_scale(space), 1.0f);
    draw_list_->AddLine(vec(map(x0, y0, space)), vec(map(x1, y1, space)), color, t);
}

void ImGuiOverlay::polyline(const OverlayPoint* points, uint64_t count, float thickness, OverlayColor color,
                            OverlaySpace space) {
    // A path needs two points; fewer, or a null array, draws nothing.
    if (points == nullptr || count < 2) return;
    std::vector<ImVec2> mapped;
    mapped.reserve(count);
    for (uint64_t i = 0; i < count; ++i) mapped.push_back(vec(map(points[i].x, points[i].y, space)));
    const float t = std::max(thickness * length_scale(space), 1.0f);
    // Without the closed flag, the last point is not joined to the first.
    draw_list_->AddPolyline(mapped.data(), static_cast<int>(mapped.size()), color, ImDrawFlags_None, t);
}

void ImGuiOverlay::fill_rect(float x, float y, float w, float h, float corner_radius, OverlayColor color,
                             OverlaySpace space) {
    const OverlayPoint p = map(x, y, space);
    const float s = length_scale(space);
    // The far corner comes from the mapped origin plus the scaled size, so only one point is
    // mapped.
    draw_list_->AddRectFilled(vec(p), ImVec2(p.x + w * s, p.y + h * s), color, corner_radius * s);
}

void ImGuiOverlay::stroke_rect(float x, float y, float w, float h, float corner_radius, float thickness,
                               OverlayColor color, OverlaySpace space) {
    const OverlayPoint p = map(x, y, space);
    const float s = length_scale(space);
    draw_list_->AddRect(vec(p), ImVec2(p.x + w * s, p.y + h * s), color, corner_radius * s, ImDrawFlags_None,
                        std::max(thickness * s, 1.0f));
}

void ImGuiOverlay::fill_circle(float cx, float cy, float radius, OverlayColor color, OverlaySpace space) {
    // A segment count of 0 lets ImGui choose one from the radius.
    draw_list_->AddCircleFilled(vec(map(cx, cy, space)), radius * length_scale(space), color, 0);
}

void ImGuiOverlay::stroke_circle(float cx, float cy, float radius, float thickness, OverlayColor color,
                                 OverlaySpace space) {
    const float s = length_scale(space);
    draw_list_->AddCircle(vec(map(cx, cy, space)), radius * s, color, 0, std::max(thickness * s, 1.0f));
}

void ImGuiOverlay::arc(float cx, float cy, float radius, float thickness, float start, float end, OverlayColor color,
                       OverlaySpace space) {
    const float s = length_scale(space);
    draw_list_->PathClear();
    // Angles are given in turns from the top, and grow clockwise because y points down. A start of
    // 0 becomes -pi/2, the top, and 0.25 becomes 0, the right-hand side. The path is cleared first
    // so leftover points cannot join the arc.
    draw_list_->PathArcTo(vec(map(cx, cy, space)), radius * s, start * kTwoPi - kHalfPi, end * kTwoPi - kHalfPi, 0);
    draw_list_->PathStroke(color, ImDrawFlags_None, std::max(thickness * s, 1.0f));
    draw_list_->PathClear();
}

void ImGuiOverlay::text(float x, float y, float size, OverlayColor color, const char* text, OverlayAlign align,
                        OverlaySpace space) {
    if (text == nullptr || text[0] == '\0') return;
    const float scaled = size * length_scale(space);
    const float width = text_advance(text, scaled);
    OverlayPoint p = map(x, y, space);
    // Alignment shifts the mapped point by the width at the scaled size, as both are then in
    // drawable pixels.
    if (align == OverlayAlign::Center) p.x -= width / 2.0f;
    if (align == OverlayAlign::Right) p.x -= width;
    draw_list_->AddText(ImGui::GetFont(), scaled, vec(p), color, text);
}

float ImGuiOverlay::text_width(const char* text, float size, OverlaySpace space) const {
    if (text == nullptr || text[0] == '\0') return 0.0f;
    // Drawable space needs no conversion, and without a view width there is no scale to use, so
    // the text is measured at the size given.
    if (space == OverlaySpace::Drawable || view_width() <= 0) return text_advance(text, size);
    const float s = length_scale(space);
    // Measures at the size that text() draws, then converts back to view units. With a scale of 3,
    // size 10 is measured at 30, and a width of 90 pixels is returned as 30. The lower bound
    // prevents division by zero.
    return text_advance(text, size * s) / std::max(s, 0.0001f);
}

}  // namespace corvex
