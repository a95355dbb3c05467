#pragma once
/* Ready-made settings items for the settings menu (host/runtime_ui.h): a feature mask picks standard
 * items (window and fullscreen, scaling and filtering, colour, audio, system actions), the client's
 * own items follow. The standard items carry no behaviour: the client's callbacks recognise them by
 * key.
 *
 * Features, in the order the items are emitted (bit 16 comes between bits 6 and 7):
 *   0 "display.fullscreen"        1 "display.window_scale"      2 "display.view_mode"
 *   3 "display.widescreen_hud"    4 "graphics.integer_scale"    5 "graphics.linear_filter"
 *   6 "graphics.texture_filter"  16 "graphics.fmv_filter"       7 "graphics.resolution_scale"
 *   8 "graphics.color_correction" 9 "graphics.lcd_ghosting"    10 "audio.enabled"
 *  11 "audio.volume"             12 "system.resume"            13 "system.save_state"
 *  14 "system.load_state"        15 "system.reset"
 * Standard sections come first (Display, Graphics, Audio, System, as far as present); extra items
 * open their own sections after them or join a standard one by naming it. */

#include "host/runtime_ui.h"

#ifdef __cplusplus
extern "C" {
#endif

/* View modes offered by "display.view_mode" besides "Native" (value 0). */
enum {
    RECOMP_RUNTIME_UI_VIEW_FIXED = 1 << 1,   /* value 1, "16:9 fixed" */
    RECOMP_RUNTIME_UI_VIEW_ADAPTIVE = 1 << 2 /* value 2, "Adaptive" */
};

typedef struct RecompRuntimeUiStandardDesc {
    RecompRuntimeUiDesc base; /* everything but its items and item_count, which are ignored */
    uint64_t features;        /* one bit per standard item, see above */
    int32_t view_modes;       /* RECOMP_RUNTIME_UI_VIEW_* bits */
    const char* native_label; /* view-mode labels; null: "Native", "16:9 fixed", "Adaptive" */
    const char* fixed_label;
    const char* adaptive_label;
    int32_t max_window_scale;     /* top of "display.window_scale"; 0 or less means 8 */
    int32_t max_resolution_scale; /* top of "graphics.resolution_scale"; 0 or less means 8 */
    const RecompRuntimeUiItem* extra_items; /* copied by value after the standard items */
    size_t extra_count;
} RecompRuntimeUiStandardDesc;

/* The menu, or null when desc is null, nothing would be in it, or memory runs out (everything made
 * so far is freed). The arrays built here belong to the menu and go with recomp_runtime_ui_destroy;
 * the extra items' strings stay borrowed. */
RecompRuntimeUi* recomp_runtime_ui_create_standard(const RecompRuntimeUiStandardDesc* desc);

#ifdef __cplusplus
}
#endif
