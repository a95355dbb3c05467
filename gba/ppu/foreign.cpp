// Foreign presentation hooks: the three pointers, the focus transform's validation and rule, and the
// renderer steps that show a replacement background and a screen overlay.
//
// Index (search for "[SECTION] <name>"):
//   Pointers      setters, getters, clear
//   Focus         valid_foreign_obj_focus, apply_foreign_obj_focus
//   Renderer      replacement background, screen overlay

#include "gba/ppu/foreign.h"

#include <algorithm>
#include <cstdlib>

#include "gba/ppu/scanline.h"

namespace gba {
namespace {

// These pointers are borrowed: nothing here copies or frees what they point to. The renderer reads
// through them while drawing, so the data must outlive its last use or be unset first. They are
// plain globals without synchronisation.
const uint16_t* g_foreign_background = nullptr;
const GbaForeignObjFocusTransform* g_foreign_obj_focus = nullptr;
const GbaForeignScreenOverlay* g_foreign_screen_overlay = nullptr;

// Half-open range test. Subtracting after the first comparison avoids forming start + count, which
// could wrap.
bool in_range(uint32_t value, uint32_t start, uint32_t count) {
    return value >= start && value - start < count;
}

// v x s / 256 rounded to the nearest integer, halves away from zero.
int scale_offset(int v, int s) {
    // Rounding works on the magnitude because shifting a negative product would round towards
    // minus infinity. For v = -3 and s = 128, (384 + 128) >> 8 is 2, so the result is -2.
    const int product = v * s;
    const int magnitude = (std::abs(product) + 128) >> 8;
    return product < 0 ? -magnitude : magnitude;
}

}  // namespace

namespace foreign_presentation_internal {

// [SECTION] Pointers

void set_background(const uint16_t* pixels) { g_foreign_background = pixels; }
const uint16_t* background() { return g_foreign_background; }
void set_obj_focus(const GbaForeignObjFocusTransform* transform) { g_foreign_obj_focus = transform; }
const GbaForeignObjFocusTransform* obj_focus() { return g_foreign_obj_focus; }
void set_screen_overlay(const GbaForeignScreenOverlay* overlay) { g_foreign_screen_overlay = overlay; }
const GbaForeignScreenOverlay* screen_overlay() { return g_foreign_screen_overlay; }

void clear() {
    g_foreign_background = nullptr;
    g_foreign_obj_focus = nullptr;
    g_foreign_screen_overlay = nullptr;
}

// [SECTION] Focus

bool valid_foreign_obj_focus(const GbaForeignObjFocusTransform* t) {
    // A null transform counts as invalid, so apply_foreign_obj_focus needs no null test of its
    // own.
    if (!t || t->version != 9) return false;
    if (t->half_width > 240 || t->half_height > 160) return false;
    if (t->reserved0 != 0 || t->reserved1 != 0) return false;
    if (t->flags > 63) return false;
    const bool ranges = (t->flags & 0x4u) != 0;
    if ((t->flags & 0x20u) && !ranges) return false;
    // Scale is in 256ths: 0 means unscaled, and other values must lie between half and full size
    // and need the tile ranges (flag 4).
    if (t->scale != 0 && !(ranges && t->scale >= 128 && t->scale <= 256)) return false;
    if (t->kept_layers > 15 || t->keep_enable > 1) return false;
    // The keep fields go together: all zero passes, but one non-zero field makes the enable, the
    // layers and both rectangles mandatory. The map rectangle must end within 64 x 64 and the
    // screen rectangle within 240 x 160.
    const bool keeps = t->kept_layers || t->keep_enable || t->map_x || t->map_y || t->map_width || t->map_height ||
                       t->screen_x || t->screen_y || t->screen_width || t->screen_height;
    if (keeps) {
        if (!t->keep_enable || !t->kept_layers) return false;
        if (!t->map_width || !t->map_height || t->map_x + t->map_width > 64 || t->map_y + t->map_height > 64) {
            return false;
        }
        if (!t->screen_width || !t->screen_height || t->screen_x + t->screen_width > 240 ||
            t->screen_y + t->screen_height > 160) {
            return false;
        }
    }
    if (ranges) {
        // Range A is mandatory once ranges are on; range B is optional, and a count of 0 turns it
        // off.
        if (t->range_a_count == 0 || t->range_a_start + t->range_a_count > 1024) return false;
        if (t->range_b_count != 0 && t->range_b_start + t->range_b_count > 1024) return false;
    }
    return true;
}

// Returns an action and a scale in 256ths: 0 leaves the sprite alone, 1 means x and y were moved,
// 2 means it is not to be shown. The coordinates are written only for action 1.
std::pair<int, int> apply_foreign_obj_focus(int& x, int& y, int width, int height, uint32_t tile, bool regular,
                                            uint32_t oam_index) {
    const GbaForeignObjFocusTransform* t = g_foreign_obj_focus;
    if (!valid_foreign_obj_focus(t) || width <= 0 || height <= 0) return {0, 256};
    // The box includes both edges, so a half width of 0 still matches one column.
    const auto within = [t](int px, int py) {
        return px >= t->source_x - t->half_width && px <= t->source_x + t->half_width &&
               py >= t->source_y - t->half_height && py <= t->source_y + t->half_height;
    };
    const bool inside = within(x, y);
    const bool centre_inside = within(x + width / 2, y + height / 2);
    const bool ranges = (t->flags & 0x4u) != 0;
    // Without flag 4 there is no tile filter, and every sprite is a candidate for moving.
    const bool selected = !ranges || in_range(tile, t->range_a_start, t->range_a_count) ||
                          (t->range_b_count != 0 && in_range(tile, t->range_b_start, t->range_b_count));
    if (selected) {
        // Flag 2 demands that the sprite's x, y lie in the box; otherwise its centre being inside
        // is enough.
        if (!inside && ((t->flags & 0x2u) || !centre_inside)) return {0, 256};
        // Only regular sprites picked by tile range shrink. With source 120, target 60 and scale
        // 128, x = 140 becomes 60 + 10 = 70.
        const int s = (regular && ranges && t->scale != 0) ? t->scale : 256;
        x = t->target_x + scale_offset(x - t->source_x, s);
        y = t->target_y + scale_offset(y - t->source_y, s);
        return {1, s};
    }
    if (t->flags & 0x20u) {
        // One bit per OAM entry, 64 to an element: entry 70 is bit 6 of element 1.
        const bool shown = (t->sprite_mask[oam_index / 64 & 1u] >> (oam_index % 64)) & 1u;
        return {shown ? 0 : 2, 256};
    }
    if (inside || centre_inside) {
        // Flag 16 hides every unselected sprite that touches the box by position or centre; flag 8
        // hides only those at least 32 pixels wide or high.
        if ((t->flags & 0x10u) || ((t->flags & 0x8u) && (width >= 32 || height >= 32))) return {2, 256};
    }
    return {0, 256};
}

}  // namespace foreign_presentation_internal

// [SECTION] Renderer

void draw_foreign_background(LineStack& stack, const LineInput& in, const uint32_t* kept) {
    // Requires a background to be set, since the pointer is not tested here; the picture is stored
    // as consecutive lines of kLineWidth pixels.
    const uint16_t* picture = g_foreign_background + in.line * kLineWidth;
    // The picture takes bit 2 of both blend target masks, which is BG2's place in BLDCNT.
    const uint32_t base = PixelCandidate::base(kRankForeign, kLayerForeign, (in.bld_second >> 2) & 1u);
    const uint32_t first = (in.bld_first >> 2) & 1u;
    for (uint32_t x = 0; x < kLineWidth; ++x) {
        // Window layer bits do not hide the replacement picture; the effects bit still gates blending.
        const uint32_t replacement =
            PixelCandidate::with_color(base, picture[x]) | (first & (stack.control[x] >> 5));
        stack.top[x] = (kept && PixelCandidate::valid(kept[x])) ? kept[x] : replacement;
        // Discards whatever the console backgrounds left underneath, so the picture has no second
        // target to blend with.
        stack.below[x] = PixelCandidate::empty();
    }
}

void draw_foreign_overlay(uint32_t* top, uint32_t* below, const uint32_t* control, uint32_t width, int32_t column_of_x0,
                          int32_t line, const LineInput& in) {
    const GbaForeignScreenOverlay* o = g_foreign_screen_overlay;
    // The overlay gives way to a replacement background when both are set.
    if (!o || g_foreign_background) return;
    if (o->version != 1 || !o->colours || !o->alpha) return;
    if (o->width < 1 || o->width > 64 || o->height < 1 || o->height > 64) return;
    if (o->stride < o->width || o->stride > 64) return;
    if (std::any_of(o->reserved, o->reserved + 6, [](uint8_t b) { return b != 0; })) return;
    const int32_t row = line - o->y;
    if (row < 0 || row >= o->height) return;
    const bool windows = in.dispcnt.windows_in_use();
    const uint32_t base = PixelCandidate::base(kRankForeign, kLayerForeign, (in.bld_second >> 2) & 1u);
    const uint32_t first = (in.bld_first >> 2) & 1u;
    for (uint32_t j = 0; j < o->width; ++j) {
        // `column_of_x0` is the buffer column of screen x 0. Columns off either side are skipped
        // before `control` is indexed.
        const int32_t column = column_of_x0 + o->x + static_cast<int32_t>(j);
        if (column < 0 || column >= static_cast<int32_t>(width)) continue;
        const uint32_t c = control[column];
        // Unlike the replacement background, the overlay is hidden where the windows switch layer
        // bit 2 off.
        if (windows && !(c & (1u << 2))) continue;
        const uint32_t a = o->alpha[row * o->stride + j];
        // Weights run from 1 to 16. Zero is transparent, and a larger value would make the
        // unsigned 16 - a wrap.
        if (a < 1 || a > 16) continue;
        const uint16_t over = o->colours[row * o->stride + j];
        const uint16_t under = PixelCandidate::color(top[column]);
        // Weighted mean in 16ths, rounded by the 8: weight 8 of 31 over 0 gives (248 + 8) >> 4 =
        // 16.
        const auto mix = [a](uint32_t ov, uint32_t un, uint32_t limit) {
            return std::min(limit, (a * ov + (16 - a) * un + 8) >> 4);
        };
        const uint32_t r = mix(over & 31u, under & 31u, 31);
        const uint32_t g6 = mix(((over >> 4) & 62u) | (over >> 15), ((under >> 4) & 62u) | (under >> 15), 63);
        const uint32_t b = mix((over >> 10) & 31u, (under >> 10) & 31u, 31);
        // The old top entry moves down before it is replaced, so the effects stage can still use
        // it as a second target.
        below[column] = top[column];
        top[column] = PixelCandidate::with_color(base, static_cast<uint16_t>(r | (g6 >> 1) << 5 | b << 10)) |
                      (first & (c >> 5));
    }
}

}  // namespace gba
