#pragma once
// The extended view's hooks: plain globals through which the session publishes the view geometry and
// an extension service supplies content for the margins around the native 240 x 160 picture. The
// session clears them at start-up (providers null, flags 0, the two layer masks 0xF); the
// widescreen sidecar installs the tilemap provider and drives `g_ws_pillarbox`. The renderer reads
// them on every row of the extended view and never writes them; only a state load with margins
// resets the pillarbox flags (see `gba::GbaPpu::deserialize`).
//
// Coordinates given to providers are native: x 0-239 and y 0-159 is the native picture; the margins
// lie at negative values and at x >= 240 / y >= 160.

#include <cstdint>

// One entry of a margin strip: sprite-like pixels for the margins.
struct WsMarginStripEntry {
    uint16_t color;    // BGR555; bit 15 set = transparent
    uint8_t priority;  // 0-3; larger values are skipped
    uint8_t order;     // low 7 bits order the entry like an OAM index among sprites of its priority
};

// Map entry of text background `bg` at native pixel (x, y) outside the native picture: returns 1 to
// use *entry, 2 to use the entry from VRAM, anything else for a transparent pixel.
using WsTilemapProvider = int (*)(uint32_t bg, int x, int y, uint16_t* entry);
// Remaps a text-background pixel: negative = transparent, 0 = unchanged, positive = use *new_x, *new_y
// (preset to x and y).
using WsBgXyProvider = int (*)(uint32_t bg, int x, int y, int* new_x, int* new_y);
// Remaps a text-background pixel's x from its view column: negative = transparent, 0 = unchanged,
// positive = use *new_x (preset to the native x).
using WsBgXProvider = int (*)(uint32_t bg, int view_column, int y, int* new_x);
// Non-zero: filter affine background `bg` bilinearly on `line`.
using WsAffineFilterProvider = int (*)(uint32_t bg, int line);
// A sprite's x from its attributes; non-zero = use *new_x.
using WsObjAttrXProvider = int (*)(uint32_t oam_index, uint32_t attr0, uint32_t attr1, uint32_t attr2, int* new_x);
// A sprite's x from its raw 9-bit field; non-zero = use *new_x.
using WsObjXProvider = int (*)(uint32_t raw_x, int* new_x);
// The margin strip of `line`: null for none; otherwise *first_x (native x of entry 0) and *count
// (valid: 1-576 entries, first x within -576..576). The last argument is always 0.
using WsObjMarginProvider = const WsMarginStripEntry* (*)(int line, int* first_x, int* count, int reserved);

// View geometry as the session publishes it: width (240 + left + right), the side margins, the
// larger of the two, and 1 while any margin is non-zero.
extern int g_ws_view_width;
extern int g_ws_extra_left;
extern int g_ws_extra_right;
extern int g_ws_extra;
extern int g_ws_active;

extern WsTilemapProvider g_ws_tilemap_provider;
extern WsBgXyProvider g_ws_bg_xy_provider;
extern int g_ws_bg_xy_provider_layers;  // bit n lets the xy provider act on BG n; 0xF at start-up
extern WsBgXProvider g_ws_bg_x_provider;
extern int g_ws_bg_x_provider_layers;  // bit n lets the x provider act on BG n; 0xF at start-up
extern int g_ws_affine_filter_enabled;  // non-zero allows the filter provider to act
extern WsAffineFilterProvider g_ws_affine_filter_provider;
extern WsObjAttrXProvider g_ws_obj_attr_x_provider;
extern WsObjXProvider g_ws_obj_x_provider;
extern int g_ws_obj_native_clip;  // non-zero: sprites only at native x 0-239
extern WsObjMarginProvider g_ws_obj_margin_provider;
// Non-zero: both side margins black (while any background is enabled), margin rows black, no strips.
extern int g_ws_pillarbox;
extern int g_ws_pillarbox_left;   // non-zero: left margin black while any background is enabled
extern int g_ws_pillarbox_right;  // likewise the right margin
// Non-zero: margin content is authored: margin rows are drawn (with a tilemap provider), and
// margin pixels of text backgrounds and strips bypass the window test.
extern int g_ws_authored_margin_layers;
