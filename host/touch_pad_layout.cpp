// The on-screen pad's layout and hit test (host/touch_pad_layout.h).
#include "host/touch_pad_layout.h"

#include <algorithm>
#include <cmath>

namespace corvex {
namespace {

// Base sizes in millimetres at u = 1.
constexpr float kReachMm = 11.5f;
constexpr float kArmMm = 9.0f;
constexpr float kButtonRadiusMm = 6.5f;
constexpr float kMarginMm = 4.0f;
constexpr float kShoulderWMm = 18.0f, kShoulderHMm = 7.5f;
constexpr float kSelectWMm = 11.0f, kSelectHMm = 4.5f;
// Not scaled by u.
constexpr float kToggleWMm = 8.0f, kToggleHMm = 8.0f * 0.72f;
constexpr float kGapMm = 3.0f;

// Both edges move out by `e`, so a touch up to `e` pixels outside the rectangle still hits it.
bool in_enlarged(const PadRect& r, float x, float y, float e) {
    return x >= r.x - e && y >= r.y - e && x <= r.x + r.w + e && y <= r.y + r.h + e;
}

}  // namespace

PadLayout compute_pad_layout(const PadLayoutInput& in) {
    // The density defaults to 0, and the sizes in millimetres below are found by dividing by p, so
    // p must never fall under 1.
    const float p = in.px_per_mm > 1.0f ? in.px_per_mm : 1.0f;
    const float left = static_cast<float>(in.insets[0]);
    const float top = static_cast<float>(in.insets[1]);
    // The right and bottom insets are distances from those edges; they are turned into coordinates
    // here, so left, top, right and bottom bound the safe area directly.
    const float right = static_cast<float>(in.drawable_w - in.insets[2]);
    const float bottom = static_cast<float>(in.drawable_h - in.insets[3]);
    const float game_bottom = static_cast<float>(in.game.y + in.game.h);
    const bool portrait = in.drawable_h > in.drawable_w;

    float u = 1.0f;
    if (portrait) {
        // At 63.95 mm of width u is 1: margin 4, D-pad 23, A/B cluster 27.95 (4.3 button radii)
        // and margin 4 take 58.95 mm, which leaves 5 mm between the D-pad and B. A change to any
        // of those sizes needs this number checked again.
        const float wf = ((right - left) / p) / 63.95f;
        if (wf < 0.65f) {
            u = 0.65f;
        } else {
            u = std::min(wf, 1.0f);
            const float room = (bottom - game_bottom) / p;
            // The limit of 32.5 is 0.65 x 50, so the height can't push u below 0.65. With a width
            // of 60 mm (wf 0.94) and 40 mm of room, u becomes 0.8. Under 32.5 mm of room the
            // height is ignored and u stays at the width's value.
            if (room >= 32.5f && room / 50.0f < u) u = room / 50.0f;
        }
    }

    PadLayout l;
    const float s = u * p;
    l.dpad_reach = kReachMm * s;
    l.dpad_arm = kArmMm * s;
    const float r = kButtonRadiusMm * s;
    l.a_radius = l.b_radius = r;
    const float m = kMarginMm * s;
    const float shoulder_w = kShoulderWMm * s, shoulder_h = kShoulderHMm * s;
    const float select_w = kSelectWMm * s, select_h = kSelectHMm * s;
    const float hw = kToggleWMm * p / 2.0f, hh = kToggleHMm * p / 2.0f;
    const float g3 = kGapMm * p;

    float select_y = 0.0f;
    if (portrait) {
        float pad_top = game_bottom;
        // The portrait pad needs 50 x u millimetres above the bottom of the safe area. When the
        // room under the picture is shorter, the pad's top moves up and the pad overlaps the
        // picture instead of running off the screen.
        if (bottom - pad_top < 50.0f * u * p) pad_top = bottom - 50.0f * u * p;
        l.l_rect = {left + m, pad_top, shoulder_w, shoulder_h};
        l.r_rect = {right - m - shoulder_w, pad_top, shoulder_w, shoulder_h};
        select_y = bottom - 0.75f * m - select_h;
        // The D-pad and the A/B cluster are centred between the lower edge of the shoulder buttons
        // and the top of the SELECT row, so select_y has to be known first.
        const float cy = (pad_top + shoulder_h + select_y) / 2.0f;
        l.dpad_x = left + m + l.dpad_reach;
        l.dpad_y = cy;
        l.a_x = right - m - r;
        l.a_y = cy - 0.9f * r;
        // The centres of A and B end up 2.3 r apart across and 1.8 r down, about 2.92 r in all.
        // That exceeds the 2.6 r at which the two enlarged hit circles of `pad_buttons_at` would
        // meet, so one touch can't press both.
        l.b_x = l.a_x - 2.3f * r;
        l.b_y = cy + 0.9f * r;
    } else {
        // The picture may reach into an inset, which would make the room negative; it then counts
        // as none and the edge margin is used.
        const float left_room = std::max(static_cast<float>(in.game.x) - left, 0.0f);
        const float right_room = std::max(right - static_cast<float>(in.game.x + in.game.w), 0.0f);
        l.dpad_x = left_room >= 2.0f * (l.dpad_reach + m) ? left + left_room / 2.0f : left + m + l.dpad_reach;
        l.dpad_y = bottom - m - l.dpad_reach - 6.0f * p;
        // Half the cluster's width, 2.15 x the 6.5 mm radius (1.15 r to a button's centre plus r
        // to its rim). It can use p alone because u stays 1 in landscape.
        const float k = 13.975f * p;
        const float cluster_x = right_room >= 2.0f * (m + k) ? right - right_room / 2.0f : right - m - k;
        l.a_x = cluster_x + 1.15f * r;
        l.a_y = l.dpad_y - 0.9f * r;
        l.b_x = cluster_x - 1.15f * r;
        l.b_y = l.dpad_y + 0.9f * r;
        l.l_rect = {left + m, top + m, shoulder_w, shoulder_h};
        l.r_rect = {right - m - shoulder_w, top + m, shoulder_w, shoulder_h};
        select_y = bottom - m - select_h;
    }

    const float mid_x = (left + right) / 2.0f;
    l.select_rect = {mid_x - select_w - g3, select_y, select_w, select_h};
    l.start_rect = {mid_x + g3, select_y, select_w, select_h};

    float cx = right - g3 - hw;
    float cy = bottom - g3 - hh;
    if (in.toggle_position_set) {
        cx = left + (right - left) * in.toggle_x;
        cy = top + (bottom - top) * in.toggle_y;
    }
    // `std::clamp` needs its lower bound not above its upper one. The inner max ensures that when
    // the safe area is smaller than the toggle, which then sits against the left or top edge.
    cx = std::clamp(cx, left + hw, std::max(right - hw, left + hw));
    cy = std::clamp(cy, top + hh, std::max(bottom - hh, top + hh));
    l.toggle_rect = {cx - hw, cy - hh, kToggleWMm * p, kToggleHMm * p};
    return l;
}

uint16_t pad_buttons_at(const PadLayout& l, float x, float y, float slop) {
    uint16_t keys = 0;
    const float dx = x - l.dpad_x;
    const float dy = y - l.dpad_y;
    const float reach = l.dpad_reach;
    if (std::fabs(dx) <= 1.35f * reach && std::fabs(dy) <= 1.35f * reach) {
        const float dead = 0.18f * reach;
        // Only the longer axis is looked at, so opposite or diagonal directions are never pressed
        // together. With a reach of 69 pixels the dead zone is 12.42: an offset of (30, -30) is a
        // tie and gives Up, while (10, 5) gives nothing.
        if (std::fabs(dx) > std::fabs(dy)) {
            if (dx > dead) keys |= kPadRight;
            if (dx < -dead) keys |= kPadLeft;
        } else {
            if (dy < -dead) keys |= kPadUp;
            if (dy > dead) keys |= kPadDown;
        }
    }
    const auto in_circle = [x, y](float cx, float cy, float radius) {
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= (1.3f * radius) * (1.3f * radius);
    };
    if (in_circle(l.a_x, l.a_y, l.a_radius)) keys |= kPadA;
    if (in_circle(l.b_x, l.b_y, l.b_radius)) keys |= kPadB;
    const float e = 2.0f * slop;
    if (in_enlarged(l.select_rect, x, y, e)) keys |= kPadSelect;
    if (in_enlarged(l.start_rect, x, y, e)) keys |= kPadStart;
    if (in_enlarged(l.r_rect, x, y, e)) keys |= kPadR;
    if (in_enlarged(l.l_rect, x, y, e)) keys |= kPadL;
    return keys;
}

}  // namespace corvex
