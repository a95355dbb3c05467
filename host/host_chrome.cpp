// What the host draws over the picture while the menu is closed (the host chrome), in drawable pixels
// through the pass's HostOverlay: the game's own overlay, the on-screen pad, its toggle button, the
// long-press rings and the performance readout.
//
// [SECTION] Pad
// [SECTION] Toggle button and long-press rings
// [SECTION] Performance readout
// [SECTION] Chrome

#include <algorithm>
#include <string>
#include <vector>

#include "host/host_touch.h"
#include "host/perf_readout.h"
#include "host/touch_hub.h"

namespace corvex {

using Backend = HostWindow::Backend;

namespace {

// Paints the chrome in one pass from the window's backend state, with draw_host_chrome calling one
// helper per item. Each helper tests its own conditions and returns early, so the caller needs no
// knowledge of when an item is shown. Call order is paint order, and later items cover earlier
// ones. The pad and the rings are sized from px_per_mm or the pad layout, while the readout scales
// with the drawable height. Labels are skipped when the overlay has no text support, but the
// shapes are still drawn.
constexpr OverlaySpace kDrawable = OverlaySpace::Drawable;

// [SECTION] Pad

constexpr OverlayColor kPadBase = 0x961C100C;
constexpr OverlayColor kPadOutline = 0xD2FCF4F0;
constexpr OverlayColor kPadPressed = 0xE64AD6FF;
constexpr OverlayColor kPadLabel = 0xEBFFFFFF;
constexpr OverlayColor kPadA = 0xBE4034C4;
constexpr OverlayColor kPadB = 0xBEC87828;

// The label's size is 5.2 mm and it starts 2.6 mm above the centre, which centres it vertically.
// At 10 px/mm that is 52 px of text starting 26 px above y.
void draw_round_button(HostOverlay& o, float x, float y, float r, bool held, OverlayColor fill, float outline,
                       float px_per_mm, const char* label) {
    o.fill_circle(x, y, r, held ? kPadPressed : fill, kDrawable);
    o.stroke_circle(x, y, r, outline, kPadOutline, kDrawable);
    if (o.text_supported()) {
        o.text(x, y - 2.6f * px_per_mm, 5.2f * px_per_mm, kPadLabel, label, OverlayAlign::Center, kDrawable);
    }
}

void draw_rect_button(HostOverlay& o, const PadRect& r, float radius, bool held, float outline, float px_per_mm,
                      const char* label) {
    o.fill_rect(r.x, r.y, r.w, r.h, radius, held ? kPadPressed : kPadBase, kDrawable);
    o.stroke_rect(r.x, r.y, r.w, r.h, radius, outline, kPadOutline, kDrawable);
    if (o.text_supported()) {
        // The label is capped at 62% of the button height so that it fits low buttons. At 10 px/mm
        // and a height of 40, min(34, 24.8) gives 24.8, and the text starts 7.6 px below the top
        // edge.
        const float s = std::min(3.4f * px_per_mm, 0.62f * r.h);
        o.text(r.x + r.w / 2, r.y + (r.h - s) / 2, s, kPadLabel, label, OverlayAlign::Center, kDrawable);
    }
}

void draw_touch_pad(const Backend& b, HostOverlay& o) {
    if (!b.touch_controls || !b.touch_config.pad_visible) return;
    const uint16_t held = pad_keys_held(b);
    const PadLayout l = window_pad_layout(b);
    const float p = b.px_per_mm;
    // The outline never gets thinner than 2 px: 4 px/mm would give 1.8 and is raised to 2, while
    // 10 px/mm gives 4.5.
    const float ow = std::max(0.45f * p, 2.0f);
    const float arm = l.dpad_arm, reach = l.dpad_reach, radius = 0.2f * arm;

    o.fill_rect(l.dpad_x - arm / 2, l.dpad_y - reach, arm, 2 * reach, radius, kPadBase, kDrawable);
    o.fill_rect(l.dpad_x - reach, l.dpad_y - arm / 2, 2 * reach, arm, radius, kPadBase, kDrawable);
    // Length of an arm outside the centre square. With reach 100 and arm 60 it is 70, so the Up
    // highlight runs from 100 to 30 above the centre and stops where the square begins.
    const float end = reach - arm / 2;
    const struct {
        uint16_t key;
        float x, y, w, h;
    } arms[] = {
        {kPadUp, l.dpad_x - arm / 2, l.dpad_y - reach, arm, end},
        {kPadDown, l.dpad_x - arm / 2, l.dpad_y + arm / 2, arm, end},
        {kPadLeft, l.dpad_x - reach, l.dpad_y - arm / 2, end, arm},
        {kPadRight, l.dpad_x + arm / 2, l.dpad_y - arm / 2, end, arm},
    };
    // Each direction is tested on its own, so a diagonal lights two arms.
    for (const auto& a : arms) {
        if ((held & a.key) != 0) o.fill_rect(a.x, a.y, a.w, a.h, radius, kPadPressed, kDrawable);
    }
    // The outlines come after the highlights, which would otherwise paint over them.
    o.stroke_rect(l.dpad_x - arm / 2, l.dpad_y - reach, arm, 2 * reach, radius, ow, kPadOutline, kDrawable);
    o.stroke_rect(l.dpad_x - reach, l.dpad_y - arm / 2, 2 * reach, arm, radius, ow, kPadOutline, kDrawable);

    draw_round_button(o, l.a_x, l.a_y, l.a_radius, (held & kPadA) != 0, kPadA, ow, p, "A");
    draw_round_button(o, l.b_x, l.b_y, l.b_radius, (held & kPadB) != 0, kPadB, ow, p, "B");

    draw_rect_button(o, l.l_rect, 2 * p, (held & kPadL) != 0, ow, p, "L");
    draw_rect_button(o, l.r_rect, 2 * p, (held & kPadR) != 0, ow, p, "R");
    // A corner radius of half the height gives SELECT and START fully rounded ends.
    draw_rect_button(o, l.select_rect, l.select_rect.h / 2, (held & kPadSelect) != 0, ow, p, "SELECT");
    draw_rect_button(o, l.start_rect, l.start_rect.h / 2, (held & kPadStart) != 0, ow, p, "START");
}

// [SECTION] Toggle button and long-press rings

void draw_toggle_button(const Backend& b, HostOverlay& o) {
    // Pad visibility is not a condition here: the button stays on screen while the pad is hidden,
    // and only its fill changes.
    if (!b.touch_policy_game || !(b.touch_controls || b.mouse_as_touch)) return;
    const PadRect r = window_pad_layout(b).toggle_rect;
    bool grabbed = false;
    for (const TouchPointerSlot& slot : b.touch_slots) grabbed |= slot.active && slot.on_toggle;
    // A finger on the button takes precedence over the shown/hidden colours.
    const OverlayColor fill = grabbed ? 0xAAFFD250 : (b.touch_config.pad_visible ? 0x784AD6FF : 0x6E261A14);
    o.fill_rect(r.x, r.y, r.w, r.h, 0.3f * r.h, fill, kDrawable);
    o.stroke_rect(r.x, r.y, r.w, r.h, 0.3f * r.h, 1.5f, 0x96F8EEE6, kDrawable);
    // A small gamepad: a plus sign and two discs.
    constexpr OverlayColor kGlyph = 0xBEF8EEE6;
    // Unit for the whole glyph, so it scales with the button. A height of 50 gives f = 9: the plus
    // is 21.6 px across with 7.2 px bars.
    const float f = 0.18f * r.h;
    const float gx = r.x + 0.32f * r.w;
    const float cy = r.y + r.h / 2;
    o.fill_rect(gx - 0.4f * f, cy - 1.2f * f, 0.8f * f, 2.4f * f, 0.0f, kGlyph, kDrawable);
    o.fill_rect(gx - 1.2f * f, cy - 0.4f * f, 2.4f * f, 0.8f * f, 0.0f, kGlyph, kDrawable);
    o.fill_circle(r.x + 0.68f * r.w, cy - 0.5f * f, 0.55f * f, kGlyph, kDrawable);
    o.fill_circle(r.x + 0.8f * r.w, cy + 0.5f * f, 0.55f * f, kGlyph, kDrawable);
}

// A ring that fills clockwise while a still finger is held, full when the long press opens the menu.
void draw_long_press_rings(const Backend& b, HostOverlay& o) {
    // Without a menu to open, or with the long press claimed, a ring would announce something that
    // does not happen.
    if ((b.touch_claims & TouchHub::kClaimLongPress) != 0 || b.runtime_ui == nullptr) return;
    const TouchHub& hub = TouchHub::instance();
    const uint32_t long_press_ms = hub.gesture_config().long_press_ms;
    const uint32_t now = touch_clock_ms();
    for (const TouchPointSnapshot& point : hub.points()) {
        if (point.moved || point.long_pressed) continue;
        // Unsigned subtraction stays right when the 32-bit clock wraps: down at 0xFFFFFFF0 and now
        // at 0x10 gives 32 ms.
        const uint32_t elapsed = now - point.down_ms;
        // Nothing is drawn for the first 149 ms, so a quick tap shows no ring. The zero test keeps
        // the division below from dividing by zero.
        if (elapsed <= 149 || long_press_ms == 0) continue;
        // With a 600 ms long press, 300 ms gives half a ring. The clamp holds it at full if the
        // finger stays down longer.
        const float progress = std::min(static_cast<float>(elapsed) / static_cast<float>(long_press_ms), 1.0f);
        o.arc(point.dx, point.dy, 7.0f * b.px_per_mm, 1.2f * b.px_per_mm, 0.0f, progress, 0xC8FFD250, kDrawable);
    }
}

// [SECTION] Performance readout

void draw_perf_overlay(Backend& b, HostOverlay& o) {
    if (!b.perf_overlay || !o.text_supported()) return;
    const std::vector<std::string> lines =
        perf_readout_lines(b.perf_snapshot(), b.present_period_ns, b.strict_misses, b.strict_interpreted);
    // These are the minimum sizes, in the same ratios as the scaled ones (step 1.25, margin 0.5),
    // so nothing jumps at the switch. Scaling takes over above a drawable height of 546; 1080
    // gives text of about 25.7 px.
    float size = 13.0f, step = 16.25f, margin = 6.5f;
    const float scaled = static_cast<float>(b.drawable_height) / 42.0f;
    if (scaled > 13.0f) {
        size = scaled;
        step = 1.25f * scaled;
        margin = 0.5f * scaled;
    }
    float width = 0.0f;
    for (const std::string& line : lines) width = std::max(width, o.text_width(line.c_str(), size, kDrawable));
    o.fill_rect(margin, margin, width + 2 * margin, static_cast<float>(lines.size()) * step + 2 * margin, 4.0f,
                0xAA000000, kDrawable);
    for (size_t i = 0; i < lines.size(); ++i) {
        // One margin lies outside the panel and one inside it, hence the offset of two.
        o.text(2 * margin, 2 * margin + static_cast<float>(i) * step, size, 0xFFEBEBEB, lines[i].c_str(),
               OverlayAlign::Left, kDrawable);
    }
}

}  // namespace

// [SECTION] Chrome

void draw_host_chrome(Backend& b, HostOverlay& overlay, bool menu_open) {
    if (menu_open) return;
    // The game's overlay is optional and goes first, so the host's own controls stay visible on
    // top of it.
    if (b.game_overlay != nullptr) b.game_overlay(&overlay);
    draw_touch_pad(b, overlay);
    draw_toggle_button(b, overlay);
    draw_long_press_rings(b, overlay);
    draw_perf_overlay(b, overlay);
}

}  // namespace corvex
