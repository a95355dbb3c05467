// The settings menu drawn in software with a 5x7 bitmap font, for hosts without Dear ImGui.
//
// [SECTION] Palette and font
// [SECTION] Canvas
// [SECTION] Menu

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/runtime_ui_render.h"
#include "host/runtime_ui_values.h"

namespace corvex {
namespace {

// [SECTION] Palette and font

struct SoftPalette {
    // The two palettes below are filled by position, so reordering these fields would swap their
    // colours.
    uint32_t separator, panel, highlight, accent, muted, text;  // 0xRRGGBB
};

constexpr SoftPalette kGbaPalette{0x342F52, 0x17152A, 0x292545, 0x766CF0, 0x8582A4, 0xEBEAF4};
constexpr SoftPalette kNeutralPalette{0x3A3A3A, 0x1C1C1C, 0x333333, 0xD0D0D0, 0x8C8C8C, 0xF0F0F0};

// Row r of a glyph is bits 5r to 5r + 4, bit 4 the leftmost column.
constexpr uint64_t glyph(uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3, uint8_t r4, uint8_t r5, uint8_t r6) {
    const uint8_t rows[7] = {r0, r1, r2, r3, r4, r5, r6};
    uint64_t bits = 0;
    // Each row is widened to 64 bits before the shift, because the last row occupies bits 30 to
    // 34. The mask keeps a row from spilling into its neighbour.
    for (int r = 0; r < 7; ++r) bits |= uint64_t{rows[r] & 0x1Fu} << (5 * r);
    return bits;
}

// Characters 32 (space) to 95 (underscore); rows top to bottom, 0x10 the leftmost column.
constexpr uint64_t kFont[64] = {
    glyph(0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00),  // space
    glyph(0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04),  // !
    glyph(0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00),  // "
    glyph(0x0A, 0x1F, 0x0A, 0x0A, 0x0A, 0x1F, 0x0A),  // #
    glyph(0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04),  // $
    glyph(0x19, 0x19, 0x02, 0x04, 0x08, 0x13, 0x13),  // %
    glyph(0x08, 0x14, 0x14, 0x08, 0x15, 0x12, 0x0D),  // &
    glyph(0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00),  // '
    glyph(0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02),  // (
    glyph(0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08),  // )
    glyph(0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00),  // *
    glyph(0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00),  // +
    glyph(0x00, 0x00, 0x00, 0x00, 0x06, 0x04, 0x08),  // ,
    glyph(0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00),  // -
    glyph(0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x06),  // .
    glyph(0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10),  // /
    glyph(0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E),  // 0
    glyph(0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E),  // 1
    glyph(0x0E, 0x11, 0x01, 0x06, 0x08, 0x10, 0x1F),  // 2
    glyph(0x1F, 0x01, 0x02, 0x06, 0x01, 0x11, 0x0E),  // 3
    glyph(0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02),  // 4
    glyph(0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E),  // 5
    glyph(0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E),  // 6
    glyph(0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08),  // 7
    glyph(0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E),  // 8
    glyph(0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C),  // 9
    glyph(0x00, 0x06, 0x06, 0x00, 0x06, 0x06, 0x00),  // :
    glyph(0x00, 0x06, 0x06, 0x00, 0x06, 0x04, 0x08),  // ;
    glyph(0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02),  // <
    glyph(0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00),  // =
    glyph(0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08),  // >
    glyph(0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04),  // ?
    glyph(0x0E, 0x11, 0x17, 0x15, 0x17, 0x10, 0x0F),  // @
    glyph(0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11),  // A
    glyph(0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E),  // B
    glyph(0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E),  // C
    glyph(0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C),  // D
    glyph(0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F),  // E
    glyph(0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10),  // F
    glyph(0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F),  // G
    glyph(0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11),  // H
    glyph(0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E),  // I
    glyph(0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C),  // J
    glyph(0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11),  // K
    glyph(0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F),  // L
    glyph(0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11),  // M
    glyph(0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11),  // N
    glyph(0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E),  // O
    glyph(0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10),  // P
    glyph(0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D),  // Q
    glyph(0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11),  // R
    glyph(0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E),  // S
    glyph(0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04),  // T
    glyph(0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E),  // U
    glyph(0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04),  // V
    glyph(0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A),  // W
    glyph(0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11),  // X
    glyph(0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04),  // Y
    glyph(0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F),  // Z
    glyph(0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E),  // [
    glyph(0x10, 0x10, 0x08, 0x04, 0x02, 0x01, 0x01),  // backslash
    glyph(0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E),  // ]
    glyph(0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00),  // ^
    glyph(0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F),  // _
};

// Every other byte below 128: a hollow box.
constexpr uint64_t kFallbackGlyph = glyph(0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F);

uint64_t glyph_of(unsigned char c) {
    // Folding reuses the upper-case glyphs: 'a' becomes 'A', code 65, which is entry 33.
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c >= 32 && c <= 95) return kFont[c - 32];
    // Control characters and the codes from '{' up end here, as does the backquote.
    return kFallbackGlyph;
}

// [SECTION] Canvas

class Canvas {
  public:
    // The canvas borrows the pixels and checks nothing itself; the entry function validates
    // pointer, sides and stride before building one. The stride is in bytes, and f is the size in
    // pixels of one font dot.
    Canvas(uint32_t* pixels, int width, int height, int stride, int f)
        : pixels_(pixels), width_(width), height_(height), stride_(stride), f_(f) {}

    int width() const { return width_; }
    int height() const { return height_; }

    // (α × colour + (255 − α) × pixel) / 255 per channel with integer division, alpha 255; α = 255
    // writes the colour.
    void blend_rect(int x, int y, int w, int h, uint32_t rgb, uint32_t alpha) {
        // Clipping happens here, so callers may pass rectangles that reach outside the picture: x
        // = -3 with w = 10 paints columns 0 to 6. A width or height of 0 or less paints nothing.
        const int x_end = std::min(width_, x + w), y_end = std::min(height_, y + h);
        for (int py = std::max(0, y); py < y_end; ++py) {
            uint32_t* row = row_at(py);
            for (int px = std::max(0, x); px < x_end; ++px) row[px] = blend(row[px], rgb, alpha);
        }
    }
    void fill_rect(int x, int y, int w, int h, uint32_t rgb) { blend_rect(x, y, w, h, rgb, 255); }

    // Glyph by glyph from x, stopping before a glyph whose right edge would pass `right_limit`.
    void text(int x, int y, const char* s, uint32_t rgb, int right_limit) {
        if (s == nullptr) return;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0; ++p) {
            // Skipped bytes do not advance x, so a multi-byte UTF-8 character leaves no gap.
            // text_width leaves out the same bytes, which keeps right-aligned text in place.
            if (*p >= 128) continue;
            // The test uses the 5 visible columns, not the 6-column advance. At f = 1 and x = 10,
            // a limit of 15 still admits the glyph and 14 ends the string.
            if (x + 5 * f_ > right_limit) return;
            const uint64_t bits = glyph_of(*p);
            for (int r = 0; r < 7; ++r) {
                for (int c = 0; c < 5; ++c) {
                    // Bit 4 of a row is its leftmost column, so column c reads bit 4 - c. Each set
                    // bit becomes an f by f square.
                    if (bits >> (5 * r + (4 - c)) & 1) fill_rect(x + c * f_, y + r * f_, f_, f_, rgb);
                }
            }
            // Five columns plus one blank column between characters.
            x += 6 * f_;
        }
    }
    // Width in pixels: 6f per character below 128.
    int text_width(const char* s) const {
        int n = 0;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); p != nullptr && *p != 0; ++p) {
            if (*p < 128) ++n;
        }
        // The blank column after the last character is included, so right-aligned text ends f
        // pixels before its edge. Two characters at f = 2 measure 24 pixels, of which the last 2
        // are empty.
        return n * 6 * f_;
    }

  private:
    // Rows are found through a byte pointer because the stride may be larger than 4 × width.
    // Multiplying as size_t keeps large offsets from overflowing int.
    uint32_t* row_at(int y) { return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels_) + size_t(y) * size_t(stride_)); }

    static uint32_t blend(uint32_t dst, uint32_t rgb, uint32_t alpha) {
        if (alpha >= 255) return 0xFF000000u | rgb;
        uint32_t out = 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
            const uint32_t s = rgb >> shift & 0xFF, d = dst >> shift & 0xFF;
            // Example: black at alpha 130 over a channel of 200 gives (0 + 125 × 200) / 255 = 98.
            // The sum is at most 255 × 255, well within 32 bits.
            out |= ((alpha * s + (255 - alpha) * d) / 255) << shift;
        }
        return out;
    }

    uint32_t* pixels_;
    int width_, height_, stride_, f_;
};

// [SECTION] Menu

// The value shown at the right of an item row; "?" when it cannot be read.
void item_value_text(RecompRuntimeUi* ui, const RecompRuntimeUiItem& item, char* out, size_t size) {
    // An action has no value to read, so it gets a marker instead.
    if (item.type == RECOMP_RUNTIME_UI_ITEM_ACTION) {
        std::snprintf(out, size, ">");
        return;
    }
    if (item.type == RECOMP_RUNTIME_UI_ITEM_TEXT) {
        recomp_runtime_ui_current_text(ui, &item, out, size);
        // An empty text and a failed read look the same here: both show "?".
        if (out[0] == '\0') std::snprintf(out, size, "?");
        return;
    }
    int value = 0;
    if (!recomp_runtime_ui_current_value(ui, &item, &value)) {
        std::snprintf(out, size, "?");
    } else if (item.type == RECOMP_RUNTIME_UI_ITEM_TOGGLE) {
        std::snprintf(out, size, "%s", value != 0 ? "On" : "Off");
    } else if (item.type == RECOMP_RUNTIME_UI_ITEM_CHOICE && item.choices != nullptr && item.choice_count > 0) {
        // Reached only for choices with labels; a value that has no label shows "?".
        const char* label = runtime_ui_choice_label(item, value);
        std::snprintf(out, size, "%s", label != nullptr ? label : "?");
    } else {
        // Ranges, choices without labels and unknown item types show the plain number.
        std::snprintf(out, size, "%d", value);
    }
}

}  // namespace
}  // namespace corvex

extern "C" void recomp_runtime_ui_render_argb8888(RecompRuntimeUi* ui, uint32_t* pixels, int width, int height,
                                                  int stride) {
    using namespace corvex;
    if (ui == nullptr || !recomp_runtime_ui_is_open(ui) || pixels == nullptr || width <= 0 || height <= 0 ||
        stride < 4 * width) {
        return;
    }
    const SoftPalette& pal = runtime_ui_theme_is_gba(ui->desc.theme) ? kGbaPalette : kNeutralPalette;
    // Integer scaling keeps font dots square: heights 224 to 447 give 1, and 448 gives 2. The
    // layout below is built from multiples of f, so it grows with the font.
    const int f = height >= 224 ? height / 224 : 1;
    Canvas canvas(pixels, width, height, stride, f);

    // Dimming comes first, because everything after it is painted over the darkened picture.
    canvas.blend_rect(0, 0, width, height, 0x000000, 130);
    // The panel is 244f wide unless that would leave less than 6f on either side. At a width of
    // 240 and f = 1 it becomes 228 and starts at x = 6.
    const int panel_w = std::min(244 * f, width - 12 * f);
    const int x0 = (width - panel_w) / 2;
    const int panel_top = 6 * f, panel_h = height - 12 * f;
    canvas.blend_rect(x0, panel_top, panel_w, panel_h, pal.panel, 238);
    // The four border strips come after the translucent panel fill, which would otherwise tint
    // them.
    canvas.fill_rect(x0, panel_top, panel_w, f, pal.accent);
    canvas.fill_rect(x0, panel_top + panel_h - f, panel_w, f, pal.accent);
    canvas.fill_rect(x0, panel_top, f, panel_h, pal.accent);
    canvas.fill_rect(x0 + panel_w - f, panel_top, f, panel_h, pal.accent);

    const int left = x0 + 8 * f, right = x0 + panel_w - 8 * f;
    const char* title = ui->desc.title != nullptr ? ui->desc.title : "Settings";
    canvas.text(left, 14 * f, title, pal.accent, right);
    int shift = 0;
    const char* subtitle = ui->desc.subtitle;
    if (subtitle != nullptr && subtitle[0] != '\0') {
        const int title_w = canvas.text_width(title), subtitle_w = canvas.text_width(subtitle);
        // Title and subtitle share a line only if both fit with a 4f gap. At f = 1 a 244-pixel
        // panel has 228 inside; widths of 48 and 192 need 244, so the subtitle drops 10 pixels and
        // pushes the separator and rows down with it.
        if (panel_w - 16 * f < 4 * f + title_w + subtitle_w) shift = 10 * f;
        // A subtitle wider than the panel starts at the left edge and is cut at the right, rather
        // than beginning outside the panel.
        canvas.text(std::max(left, right - subtitle_w), 14 * f + shift, subtitle, pal.muted, right);
    }
    canvas.fill_rect(left, 30 * f + shift, panel_w - 16 * f, f, pal.separator);

    const bool inside = ui->in_section != 0;
    // The same loop draws both levels; only the source of the count and of the selected position
    // differs.
    const size_t count = inside ? recomp_runtime_ui_section_item_count(ui, ui->current_section) : ui->section_count;
    const size_t current = inside ? ui->current_row : ui->current_section;
    const int row_h = 15 * f;
    // The rows must fit between the header and the footer line. At height 224 this is (224 - 34 -
    // 38) / 15 = 10 rows, or 9 when the subtitle has its own line. At least one row is kept on
    // very low pictures.
    const int visible = std::max(1, (height - 34 * f - (shift != 0 ? 48 : 38) * f) / row_h);
    // Scrolling is derived from the selection on each draw and not stored. With 10 visible rows
    // and current = 12, first is 3, which puts the selected row at the bottom.
    const size_t first = current >= static_cast<size_t>(visible) ? current - visible + 1 : 0;
    for (size_t n = first; n < count && n < first + static_cast<size_t>(visible); ++n) {
        const int top = 35 * f + shift + static_cast<int>(n - first) * row_h;
        const bool is_current = n == current;
        // The bar is painted before the text so that it lies behind it.
        if (is_current) canvas.fill_rect(x0 + 4 * f, top, panel_w - 8 * f, row_h, pal.highlight);
        const int text_y = top + 3 * f;
        if (!inside) {
            // The name stops at 20f from the panel's right edge, leaving room for the arrow at
            // 13f.
            canvas.text(left, text_y, ui->sections[n], is_current ? pal.text : pal.muted, x0 + panel_w - 20 * f);
            canvas.text(x0 + panel_w - 13 * f, text_y, ">", is_current ? pal.accent : pal.muted, x0 + panel_w);
            continue;
        }
        const RecompRuntimeUiItem* item = recomp_runtime_ui_section_item(ui, ui->current_section, n);
        if (item == nullptr) continue;
        char value[128];
        item_value_text(ui, *item, value, sizeof value);
        // A disabled item can still be selected: it keeps the highlight bar, but its text stays
        // muted.
        const bool lit = is_current && recomp_runtime_ui_item_enabled(ui, item);
        const int value_x = right - canvas.text_width(value);
        // The value's width is measured first so that a long label is cut 8f before the value
        // instead of running into it.
        canvas.text(left, text_y, item->label, lit ? pal.text : pal.muted, value_x - 8 * f);
        canvas.text(value_x, text_y, value, lit ? pal.accent : pal.muted, right);
    }

    // The footer is placed from the bottom edge: at height 224 the line is at 186, the hint at 193
    // and the status at 206.
    canvas.fill_rect(left, height - 38 * f, panel_w - 16 * f, f, pal.separator);
    const char* hint = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
    if (inside) {
        const RecompRuntimeUiItem* item = recomp_runtime_ui_section_item(ui, ui->current_section, ui->current_row);
        // The selected item's help replaces the key hint; the section list always shows the key
        // hint.
        if (item != nullptr && item->help != nullptr && item->help[0] != '\0') hint = item->help;
    }
    canvas.text(left, height - 31 * f, hint, pal.muted, right);
    if (ui->status_frames != 0) {
        canvas.text(right - canvas.text_width(ui->status_text), height - 18 * f, ui->status_text, pal.accent, right);
        // Drawing is what ages the message, so a count of 90 lasts 90 draws and stands still while
        // the menu is closed.
        --ui->status_frames;
    }
}
