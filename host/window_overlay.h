#pragma once
// The window's two overlay implementations, built afresh for each overlay pass (host_window_present.cpp)
// and dropped after it. `SdlOverlay` tessellates into triangles for the SDL 2D renderer and has no
// text; `ImGuiOverlay` appends to a Dear ImGui draw list and has text. Both read the window's state
// live through `OverlayBase` and own nothing.

#include <SDL.h>

#include "host/host_overlay.h"
#include "host/host_window.h"
#include "host/overlay_geometry.h"

struct ImDrawList;

namespace corvex {

class OverlayBase : public HostOverlay {
  public:
    OverlayBase(const HostWindow::Backend* backend, uint32_t host_ms) : backend_(backend), host_ms_(host_ms) {}

    int drawable_width() const override;
    int drawable_height() const override;
    OverlayRect game_rect() const override;
    int view_width() const override;
    int view_height() const override;
    float drawable_px_per_mm() const override;
    OverlayInsets safe_insets() const override;
    uint32_t host_ms() const override { return host_ms_; }
    void to_drawable(float x, float y, OverlaySpace space, float* out_x, float* out_y) const override;

  protected:
    OverlayPoint map(float x, float y, OverlaySpace space) const;
    float length_scale(OverlaySpace space) const;

  private:
    OverlayFrame frame() const;

    const HostWindow::Backend* backend_;
    uint32_t host_ms_;
};

class SdlOverlay final : public OverlayBase {
  public:
    SdlOverlay(const HostWindow::Backend* backend, uint32_t host_ms, SDL_Renderer* renderer)
        : OverlayBase(backend, host_ms), renderer_(renderer) {}

    void line(float x0, float y0, float x1, float y1, float thickness, OverlayColor color,
              OverlaySpace space) override;
    void polyline(const OverlayPoint* points, uint64_t count, float thickness, OverlayColor color,
                  OverlaySpace space) override;
    void fill_rect(float x, float y, float w, float h, float corner_radius, OverlayColor color,
                   OverlaySpace space) override;
    void stroke_rect(float x, float y, float w, float h, float corner_radius, float thickness, OverlayColor color,
                     OverlaySpace space) override;
    void fill_circle(float cx, float cy, float radius, OverlayColor color, OverlaySpace space) override;
    void stroke_circle(float cx, float cy, float radius, float thickness, OverlayColor color,
                       OverlaySpace space) override;
    void arc(float cx, float cy, float radius, float thickness, float start, float end, OverlayColor color,
             OverlaySpace space) override;
    bool text_supported() const override { return false; }
    void text(float, float, float, OverlayColor, const char*, OverlayAlign, OverlaySpace) override {}
    float text_width(const char*, float, OverlaySpace) const override { return 0.0f; }

  private:
    // One quad between two drawable points, `thickness` already in drawable pixels.
    void segment(OverlayPoint p0, OverlayPoint p1, float thickness, OverlayColor color);
    // Segments joining the points of an arc from `start` to `end` turns, lengths in drawable pixels.
    void arc_path(OverlayPoint centre, float radius, float thickness, float start, float end, int segments,
                  OverlayColor color);

    SDL_Renderer* renderer_;
};

class ImGuiOverlay final : public OverlayBase {
  public:
    ImGuiOverlay(const HostWindow::Backend* backend, uint32_t host_ms, ImDrawList* draw_list)
        : OverlayBase(backend, host_ms), draw_list_(draw_list) {}

    void line(float x0, float y0, float x1, float y1, float thickness, OverlayColor color,
              OverlaySpace space) override;
    void polyline(const OverlayPoint* points, uint64_t count, float thickness, OverlayColor color,
                  OverlaySpace space) override;
    void fill_rect(float x, float y, float w, float h, float corner_radius, OverlayColor color,
                   OverlaySpace space) override;
    void stroke_rect(float x, float y, float w, float h, float corner_radius, float thickness, OverlayColor color,
                     OverlaySpace space) override;
    void fill_circle(float cx, float cy, float radius, OverlayColor color, OverlaySpace space) override;
    void stroke_circle(float cx, float cy, float radius, float thickness, OverlayColor color,
                       OverlaySpace space) override;
    void arc(float cx, float cy, float radius, float thickness, float start, float end, OverlayColor color,
             OverlaySpace space) override;
    bool text_supported() const override { return true; }
    // Measured and drawn with Dear ImGui's current font.
    void text(float x, float y, float size, OverlayColor color, const char* text, OverlayAlign align,
              OverlaySpace space) override;
    float text_width(const char* text, float size, OverlaySpace space) const override;

  private:
    ImDrawList* draw_list_;
};

}  // namespace corvex
