/*
 * Checks how overlay coordinates and sizes become drawable pixels, with hand-worked numbers. A
 * frame pairs the picture rectangle with the size of the view shown in it, and points and lengths
 * are scaled from one to the other or, in drawable space, passed through unchanged. The remaining
 * tests need no frame: they cover how many segments a circle or arc gets, where arc points fall,
 * and the four corners of a thick line.
 */
#include "host/overlay_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvex {
namespace {

OverlayFrame frame_at(OverlayRect rect, int view_w, int view_h) {
    OverlayFrame f;
    f.rect = rect;
    f.view_width = view_w;
    f.view_height = view_h;
    return f;
}

TEST(HostOverlayGeometry, view_point_maps_through_the_picture_rectangle) {
    // Both factors are 4 here (960 / 240 and 640 / 160), so the point lands at 40 + 120 * 4 = 520
    // and 20 + 80 * 4 = 340.
    const OverlayFrame f = frame_at(OverlayRect{40, 20, 960, 640, 4}, 240, 160);
    const OverlayPoint p = overlay_to_drawable(f, 120.0f, 80.0f, OverlaySpace::View);
    EXPECT_FLOAT_EQ(p.x, 520.0f);
    EXPECT_FLOAT_EQ(p.y, 340.0f);
    EXPECT_FLOAT_EQ(10.0f * overlay_length_scale(f, OverlaySpace::View), 40.0f);
    const OverlayPoint d = overlay_to_drawable(f, 120.0f, 80.0f, OverlaySpace::Drawable);
    EXPECT_FLOAT_EQ(d.x, 120.0f);
    EXPECT_FLOAT_EQ(d.y, 80.0f);
    EXPECT_FLOAT_EQ(overlay_length_scale(f, OverlaySpace::Drawable), 1.0f);
}

TEST(HostOverlayGeometry, lengths_use_the_horizontal_factor_on_a_stretched_picture) {
    // The factors differ: 480 / 240 = 2 across and 640 / 160 = 4 down. A length has no direction
    // and takes the 2, while a point uses each factor on its own axis.
    const OverlayFrame f = frame_at(OverlayRect{0, 0, 480, 640, 0}, 240, 160);
    EXPECT_FLOAT_EQ(overlay_length_scale(f, OverlaySpace::View), 2.0f);
    const OverlayPoint p = overlay_to_drawable(f, 240.0f, 160.0f, OverlaySpace::View);
    EXPECT_FLOAT_EQ(p.x, 480.0f);
    EXPECT_FLOAT_EQ(p.y, 640.0f);
}

TEST(HostOverlayGeometry, empty_rectangle_or_view_puts_view_points_at_the_origin) {
    // Each case makes one divisor or extent unusable, the last with a negative height.
    const struct {
        OverlayRect rect;
        int view_w, view_h;
    } cases[] = {
        {{40, 20, 0, 640, 0}, 240, 160},
        {{40, 20, 960, 0, 0}, 240, 160},
        {{40, 20, 960, 640, 0}, 0, 160},
        {{40, 20, 960, 640, 0}, 240, -1},
    };
    for (const auto& c : cases) {
        const OverlayPoint p = overlay_to_drawable(frame_at(c.rect, c.view_w, c.view_h), 120.0f, 80.0f, OverlaySpace::View);
        // Exactly zero: even the rectangle's own offset of 40, 20 is not added.
        EXPECT_EQ(p.x, 0.0f);
        EXPECT_EQ(p.y, 0.0f);
    }
    // Without a view width lengths stay as given.
    EXPECT_FLOAT_EQ(overlay_length_scale(frame_at({0, 0, 960, 640, 0}, 0, 160), OverlaySpace::View), 1.0f);
}

TEST(HostOverlayGeometry, segment_counts_clamp_at_both_ends) {
    // Fill and stroke have different limits, 12 to 64 and 8 to 96. A stroke radius of 50.7 gives
    // 50, so the fraction is dropped.
    const struct {
        int (*count)(float);
        float radius;
        int expected;
    } cases[] = {
        {overlay_fill_circle_segments, 5.0f, 12},   {overlay_fill_circle_segments, 40.0f, 32},
        {overlay_fill_circle_segments, 200.0f, 64}, {overlay_fill_circle_segments, 0.0f, 12},
        {overlay_stroke_circle_segments, 3.0f, 8},  {overlay_stroke_circle_segments, 50.7f, 50},
        {overlay_stroke_circle_segments, 500.0f, 96},
    };
    for (const auto& c : cases) EXPECT_EQ(c.count(c.radius), c.expected) << c.radius;
    // The count follows arc fraction times radius: 0.25 * 100 = 25, while 0 is raised to 8 and
    // 1000 is cut to 96.
    EXPECT_EQ(overlay_arc_segments(0.25f, 100.0f), 25);
    EXPECT_EQ(overlay_arc_segments(0.0f, 100.0f), 8);
    EXPECT_EQ(overlay_arc_segments(1.0f, 1000.0f), 96);
}

TEST(HostOverlayGeometry, quarter_arc_runs_from_twelve_to_three_o_clock) {
    // Angles are fractions of a turn, clockwise from the top with y growing downwards. 25 segments
    // need 26 points, from (100, 100 - 100) to (100 + 100, 100).
    const std::vector<OverlayPoint> points = overlay_arc_points({100.0f, 100.0f}, 100.0f, 0.0f, 0.25f, 25);
    ASSERT_EQ(points.size(), 26u);
    EXPECT_NEAR(points.front().x, 100.0f, 1e-3);
    EXPECT_NEAR(points.front().y, 0.0f, 1e-3);
    EXPECT_NEAR(points.back().x, 200.0f, 1e-3);
    EXPECT_NEAR(points.back().y, 100.0f, 1e-3);
    // A full outline closes at twelve o'clock.
    const std::vector<OverlayPoint> ring = overlay_arc_points({0.0f, 0.0f}, 10.0f, 0.0f, 1.0f, 8);
    EXPECT_NEAR(ring.back().x, ring.front().x, 1e-4);
    EXPECT_NEAR(ring.back().y, ring.front().y, 1e-4);
}

TEST(HostOverlayGeometry, segment_quad_is_square_ended_and_at_least_one_pixel_wide) {
    // Corners run along one side and back along the other: start, end, end, start. Width 4 puts
    // them 2 either side of y = 10.
    std::array<OverlayPoint, 4> quad;
    ASSERT_TRUE(overlay_segment_quad({10.0f, 10.0f}, {30.0f, 10.0f}, 4.0f, &quad));
    EXPECT_FLOAT_EQ(quad[0].x, 10.0f);
    EXPECT_FLOAT_EQ(quad[0].y, 12.0f);
    EXPECT_FLOAT_EQ(quad[1].x, 30.0f);
    EXPECT_FLOAT_EQ(quad[1].y, 12.0f);
    EXPECT_FLOAT_EQ(quad[2].y, 8.0f);
    EXPECT_FLOAT_EQ(quad[3].x, 10.0f);
    // For a vertical line the width lies along x, and corners 0 and 3 share the start point, so
    // their distance is the width, raised from 0.2 to 1.
    ASSERT_TRUE(overlay_segment_quad({0.0f, 0.0f}, {0.0f, 5.0f}, 0.2f, &quad));
    EXPECT_FLOAT_EQ(std::fabs(quad[0].x - quad[3].x), 1.0f);
    // Coinciding ends give no direction to offset the sides from, so no quad is produced.
    EXPECT_FALSE(overlay_segment_quad({3.0f, 3.0f}, {3.0f, 3.0f}, 2.0f, &quad));
}

}  // namespace
}  // namespace corvex
