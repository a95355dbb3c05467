#pragma once
// Foreign presentation hooks: a caller outside the console model can make the renderers show a
// replacement background picture, move, scale or hide sprites around a focus (keeping chosen
// background pixels over the replacement picture), and blend a small overlay over the backgrounds.
//
// Each hook is one pointer held by the picture unit. The caller keeps the pointed-to data alive and
// unchanged while it is installed. Both renderers test the pointers on every line; with all three
// null they draw exactly as without this module. `GbaPpu::reset` and `GbaPpu::deserialize` clear
// all three. Nothing in the console model installs them.

#include <cstdint>
#include <utility>

namespace gba {

// A picture blended over the backgrounds and behind every sprite. Used only when `version` is 1,
// both pointers are set, width and height are 1-64, stride lies in width..64 and `reserved` is zero.
struct GbaForeignScreenOverlay {
    uint32_t version;
    const uint16_t* colours;  // BGR555, `stride` per row
    const uint8_t* alpha;     // weight 0-16 per pixel, same layout; 0 (and above 16) leaves the pixel
    int16_t x;                // native screen position of the top-left pixel
    int16_t y;
    uint16_t width;
    uint16_t height;
    uint16_t stride;
    uint8_t reserved[6];
};

// Moves sprites near a focus box (centre `source_x/y`, half sizes `half_width/height`) to a target,
// optionally scaling or hiding them, and keeps chosen background pixels over a replacement picture.
// Flag bits: 0x2 judge a sprite by its top-left corner only; 0x4 select sprites by tile ranges A
// and B and allow `scale`; 0x8 hide unselected sprites near the focus 32 pixels or more wide or
// tall; 0x10 hide all unselected sprites near the focus; 0x20 show unselected sprites only when
// their `sprite_mask` bit is set (needs 0x4).
struct GbaForeignObjFocusTransform {
    uint32_t version;  // 9
    int16_t source_x;
    int16_t source_y;
    int16_t target_x;
    int16_t target_y;
    uint16_t half_width;   // at most 240
    uint16_t half_height;  // at most 160
    uint32_t flags;
    uint16_t range_a_start;
    uint16_t range_a_count;
    uint16_t range_b_start;
    uint16_t range_b_count;  // 0: no second range
    int16_t scale;           // 0 (none) or 128-256 in 1/256 units, only with flag 0x4
    int16_t reserved0;
    uint64_t sprite_mask[2];  // bit i for OAM index i: word 0 holds 0-63, word 1 holds 64-127
    uint8_t kept_layers;      // backgrounds kept over the replacement picture, bits 0-3
    uint8_t keep_enable;      // 0 or 1
    int16_t reserved1;
    uint16_t map_x;  // tile rectangle in a 64 x 64 tile space
    uint16_t map_y;
    uint16_t map_width;
    uint16_t map_height;
    uint16_t screen_x;  // pixel rectangle inside 240 x 160
    uint16_t screen_y;
    uint16_t screen_width;
    uint16_t screen_height;
};

namespace foreign_presentation_internal {

// 240 x 160 BGR555 halfwords, row-major, or null. It replaces what the backgrounds draw on native
// lines (sprites stay in front); in the extended view it only suppresses the overlay.
void set_background(const uint16_t* pixels);
const uint16_t* background();

void set_obj_focus(const GbaForeignObjFocusTransform* transform);
const GbaForeignObjFocusTransform* obj_focus();

void set_screen_overlay(const GbaForeignScreenOverlay* overlay);
const GbaForeignScreenOverlay* screen_overlay();

// All three pointers null.
void clear();

// Whether `transform` can be used: not null, version 9, half sizes within 240 x 160, scale 0 or
// 128-256 with flag 0x4, reserved fields 0, flags below 64 and 0x20 only with 0x4, tile ranges
// non-empty and inside 1,024 tiles when 0x4 is set (range B only when its count is non-zero), and
// when any keep field is set: keep enabled, kept layers non-zero and at most 15, the map rectangle
// non-empty inside 64 x 64 tiles, the screen rectangle non-empty inside 240 x 160.
bool valid_foreign_obj_focus(const GbaForeignObjFocusTransform* transform);

// Applies the installed transform to one sprite: `x`, `y` in and out (screen position of its
// top-left corner), its drawn width and height (the box for affine sprites), tile number, whether it
// is a regular sprite, and its OAM index. Returns (code, scale): code 2 hides the sprite, 1 means it
// was moved (and, for a regular sprite, drawn at `scale` / 256), 0 leaves it as it is. Without a
// valid transform, or for a width or height of 0 or less, returns (0, 256).
std::pair<int, int> apply_foreign_obj_focus(int& x, int& y, int width, int height, uint32_t tile, bool regular,
                                            uint32_t oam_index);

}  // namespace foreign_presentation_internal
}  // namespace gba
