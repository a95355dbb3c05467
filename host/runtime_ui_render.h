#pragma once
/* The two renderers of the settings menu (host/runtime_ui.h). Both read the model's fields, may move
 * its navigation (current section and row, in section, editing) and count its status line down one
 * frame per draw; values are read and changed only through the model's functions. Main thread only,
 * inside the presentation of a frame.
 *
 * Palettes come from the creation record's `theme`: a name beginning with "gba" (any case) selects the
 * game's palette, anything else a neutral one. */

#include <stdint.h>

#include "host/runtime_ui.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Draws the open menu as a centred Dear ImGui window over a dimmed picture, driven by the model's
 * navigation and by the pointer. Draws nothing when ui is null or closed, no Dear ImGui context is
 * current or the display size has a side of 0 or less. Call between NewFrame and Render. */
void recomp_runtime_ui_render_imgui(RecompRuntimeUi* ui);

/* Draws the open menu in software over `pixels` (0xAARRGGBB words, `stride` bytes per row) with a
 * built-in 5x7 font scaled by height / 224 (at least 1): a dimmed picture, a panel with the title,
 * the section or item rows, a footer hint and the status line. Characters 32 to 95 have glyphs,
 * lower case looks like upper case, bytes from 128 are skipped. Draws nothing when ui is null or
 * closed, pixels is null, a side is not above 0 or stride is below 4 × width. */
void recomp_runtime_ui_render_argb8888(RecompRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride);

#ifdef __cplusplus
}
#endif
