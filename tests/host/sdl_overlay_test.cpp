// The SDL overlay drawing into a software renderer over a plain surface: no window, no display.
#include <SDL.h>
#include <gtest/gtest.h>

#include "host/host_window_backend.h"
#include "host/window_overlay.h"

namespace corvex {
namespace {

constexpr OverlayColor kWhite = overlay_rgba(255, 255, 255, 255);

// Gives a test a cleared black picture and a hand-filled window state, so that drawing can be
// checked pixel by pixel. The renderer writes straight into surface_, which is why the surface can
// be read back without a window.
class HostOverlaySdl : public ::testing::Test {
  protected:
    void SetUp() override {
        surface_ = SDL_CreateRGBSurfaceWithFormat(0, 96, 96, 32, SDL_PIXELFORMAT_ARGB8888);
        ASSERT_NE(surface_, nullptr) << SDL_GetError();
        renderer_ = SDL_CreateSoftwareRenderer(surface_);
        ASSERT_NE(renderer_, nullptr) << SDL_GetError();
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        backend_.drawable_width = 96;
        backend_.drawable_height = 96;
        // The game picture covers the upper 64 of the 96 rows, leaving drawable space below it for
        // shapes in drawable coordinates.
        backend_.layout = OverlayRect{0, 0, 96, 64, 0};
        backend_.surface_width = 48;  // two drawable pixels per view pixel
        backend_.surface_height = 32;
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, hence the null checks. The
        // renderer goes first because it draws into the surface.
        if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
        if (surface_ != nullptr) SDL_FreeSurface(surface_);
    }

    // Returns red, green and blue as 0xRRGGBB. Presenting first flushes drawing commands that SDL
    // may still hold in a batch; without it the surface could lack the latest shape. The pitch is
    // in bytes, so the row is found on a byte pointer before it is read as 32-bit pixels, and the
    // mask drops alpha.
    uint32_t pixel(int x, int y) {
        SDL_RenderPresent(renderer_);
        const auto* row = static_cast<const uint8_t*>(surface_->pixels) + y * surface_->pitch;
        return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFFu;
    }

    // The overlay gets a pointer to backend_, so a test sets the fields it needs there. The 1234
    // comes back from host_ms().
    SdlOverlay overlay() { return SdlOverlay(&backend_, 1234, renderer_); }

    SDL_Surface* surface_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    HostWindow::Backend backend_;
};

TEST_F(HostOverlaySdl, queries_read_the_window_state) {
    backend_.safe_insets[1] = 7;
    SdlOverlay o = overlay();
    EXPECT_EQ(o.drawable_width(), 96);
    EXPECT_EQ(o.view_width(), 48);
    EXPECT_EQ(o.game_rect().h, 64);
    EXPECT_EQ(o.safe_insets().top, 7);
    EXPECT_EQ(o.host_ms(), 1234u);
    float x = -1.0f;
    // View x 24 doubles to 48, as 96 drawable pixels cover 48 view pixels. The y result is not
    // wanted, and null is accepted for it.
    o.to_drawable(24.0f, 16.0f, OverlaySpace::View, &x, nullptr);
    EXPECT_FLOAT_EQ(x, 48.0f);
    EXPECT_FALSE(o.text_supported());
    EXPECT_EQ(o.text_width("anything", 12.0f, OverlaySpace::Drawable), 0.0f);
}

TEST_F(HostOverlaySdl, line_is_drawn_at_its_thickness) {
    SdlOverlay o = overlay();
    // Thickness 4 around y = 20 covers rows 18 to 21, so row 24 stays black.
    o.line(10.0f, 20.0f, 80.0f, 20.0f, 4.0f, kWhite, OverlaySpace::Drawable);
    EXPECT_EQ(pixel(40, 19), 0xFFFFFFu);
    EXPECT_EQ(pixel(40, 21), 0xFFFFFFu);
    EXPECT_EQ(pixel(40, 24), 0u);
    EXPECT_EQ(pixel(5, 20), 0u);  // square ends, flush with the end points
    EXPECT_EQ(pixel(85, 20), 0u);
}

TEST_F(HostOverlaySdl, thin_lines_are_one_pixel_wide_and_empty_ones_vanish) {
    SdlOverlay o = overlay();
    // A thickness of 0.2 is raised to one pixel. Centred on 30.5 it fills exactly row 30, which
    // makes both neighbours good checks for spill.
    o.line(10.0f, 30.5f, 80.0f, 30.5f, 0.2f, kWhite, OverlaySpace::Drawable);
    // Equal end points give no direction to widen, so even thickness 20 must leave nothing behind.
    o.line(50.0f, 50.0f, 50.0f, 50.0f, 20.0f, kWhite, OverlaySpace::Drawable);
    EXPECT_EQ(pixel(40, 30), 0xFFFFFFu);
    EXPECT_EQ(pixel(40, 29), 0u);
    EXPECT_EQ(pixel(40, 31), 0u);
    EXPECT_EQ(pixel(50, 50), 0u);
}

TEST_F(HostOverlaySdl, filled_circle_in_view_space_scales_its_radius) {
    SdlOverlay o = overlay();
    o.fill_circle(24.0f, 16.0f, 5.0f, kWhite, OverlaySpace::View);  // centre (48, 32), radius 10
    EXPECT_EQ(pixel(48, 32), 0xFFFFFFu);
    EXPECT_EQ(pixel(48, 24), 0xFFFFFFu);
    EXPECT_EQ(pixel(55, 32), 0xFFFFFFu);
    EXPECT_EQ(pixel(48, 20), 0u);
    EXPECT_EQ(pixel(60, 32), 0u);
}

TEST_F(HostOverlaySdl, quarter_arc_covers_twelve_to_three_o_clock_only) {
    SdlOverlay o = overlay();
    // Start and end are fractions of a full turn, clockwise from the top, so 0 to 0.25 is the
    // upper right quarter.
    o.arc(48.0f, 48.0f, 30.0f, 4.0f, 0.0f, 0.25f, kWhite, OverlaySpace::Drawable);
    EXPECT_EQ(pixel(48 + 21, 48 - 21), 0xFFFFFFu);  // half way, at 45 degrees
    EXPECT_EQ(pixel(49, 18), 0xFFFFFFu);            // twelve o'clock
    EXPECT_EQ(pixel(77, 46), 0xFFFFFFu);            // just before three o'clock
    EXPECT_EQ(pixel(48 - 21, 48 + 21), 0u);         // the opposite quarter
    EXPECT_EQ(pixel(48 - 21, 48 - 21), 0u);
    EXPECT_EQ(pixel(48, 48), 0u);
    EXPECT_EQ(pixel(77, 52), 0u);  // nothing past three o'clock
}

TEST_F(HostOverlaySdl, polyline_joins_interior_points_with_a_disc) {
    SdlOverlay o = overlay();
    const OverlayPoint points[3] = {{10.0f, 70.0f}, {50.0f, 70.0f}, {50.0f, 90.0f}};
    o.polyline(points, 3, 8.0f, kWhite, OverlaySpace::Drawable);
    // The outer corner at (50, 70) is filled by the join only: the two quads leave a notch there.
    EXPECT_EQ(pixel(52, 67), 0xFFFFFFu);
    EXPECT_EQ(pixel(30, 70), 0xFFFFFFu);
    EXPECT_EQ(pixel(50, 85), 0xFFFFFFu);

    // The first polyline painted (10, 70) white, so the picture is cleared before checking that a
    // single point draws nothing.
    SDL_RenderClear(renderer_);
    o.polyline(points, 1, 8.0f, kWhite, OverlaySpace::Drawable);
    EXPECT_EQ(pixel(10, 70), 0u);
}

TEST_F(HostOverlaySdl, alpha_blends_over_the_picture) {
    SdlOverlay o = overlay();
    // Red at alpha 128 over black gives about 255 * 128 / 255 = 128. The tolerance of 2 allows for
    // rounding in the blend, and (10, 10) lies well away from the rounded corners.
    o.fill_rect(0.0f, 0.0f, 20.0f, 20.0f, 4.0f, overlay_rgba(255, 0, 0, 128), OverlaySpace::Drawable);
    const uint32_t p = pixel(10, 10);
    EXPECT_NEAR(static_cast<int>(p >> 16 & 0xFF), 128, 2);
    EXPECT_EQ(p & 0xFFFF, 0u);
    o.stroke_rect(30.0f, 30.0f, 20.0f, 20.0f, 0.0f, 2.0f, kWhite, OverlaySpace::Drawable);
    EXPECT_EQ(pixel(40, 30), 0xFFFFFFu);
    // The rectangle ends at x = 50, yet pixel 50 is white: the stroke of width 2 straddles the
    // edge, from 49 to 51.
    EXPECT_EQ(pixel(50, 40), 0xFFFFFFu);
    EXPECT_EQ(pixel(40, 40), 0u);
}

}  // namespace
}  // namespace corvex
