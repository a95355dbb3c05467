// The extended-view renderer: one row of a view wider (and taller) than the native 240 x 160
// picture, composed like a native line, with the view's hook globals supplying margin content.
//
// Index (search for "[SECTION] <name>"):
//   Hooks         the hook globals
//   Row           per-row state: geometry, window control per view column
//   Text          text backgrounds across the whole width, with the map and position providers
//   Affine        affine and bitmap backgrounds across the whole width, bilinear filter
//   Strips        sprite-like margin strips
//   Render        render_scanline_wide

#include <algorithm>
#include <cstring>

#include "gba/ppu/foreign.h"
#include "gba/ppu/scanline.h"
#include "gba/ppu/wide_view.h"

// [SECTION] Hooks

int g_ws_view_width = 0;
int g_ws_extra_left = 0;
int g_ws_extra_right = 0;
int g_ws_extra = 0;
int g_ws_active = 0;

WsTilemapProvider g_ws_tilemap_provider = nullptr;
WsBgXyProvider g_ws_bg_xy_provider = nullptr;
int g_ws_bg_xy_provider_layers = 0xF;
WsBgXProvider g_ws_bg_x_provider = nullptr;
int g_ws_bg_x_provider_layers = 0xF;
int g_ws_affine_filter_enabled = 0;
WsAffineFilterProvider g_ws_affine_filter_provider = nullptr;
WsObjAttrXProvider g_ws_obj_attr_x_provider = nullptr;
WsObjXProvider g_ws_obj_x_provider = nullptr;
int g_ws_obj_native_clip = 0;
WsObjMarginProvider g_ws_obj_margin_provider = nullptr;
int g_ws_pillarbox = 0;
int g_ws_pillarbox_left = 0;
int g_ws_pillarbox_right = 0;
int g_ws_authored_margin_layers = 0;

namespace gba {
namespace {

// [SECTION] Row

bool native_row(int32_t line) { return line >= 0 && line < static_cast<int32_t>(kLineCount); }
bool native_column(int32_t x) { return x >= 0 && x < static_cast<int32_t>(kLineWidth); }

struct WideRow {
    int32_t line;
    uint32_t width;
    uint32_t left;
    const LineInput& in;
    WideLineStack& stack;
    uint32_t margin_control;  // window control of every margin column
    bool black_margins;       // margin columns are painted black at output

    bool windows() const { return in.dispcnt.windows_in_use(); }

    // Window control at native (x, y) for a pixel moved there by a provider. On this row: the
    // control of that column. On another row: WIN0, WIN1 (never on rows outside the native picture),
    // nothing while the OBJ window is in use (its mask exists only for this row), else outside.
    uint32_t control_at(int32_t x, int32_t y) const {
        if (!windows()) return kCtrlAll;
        if (y == line) return native_column(x) ? stack.control[x + static_cast<int32_t>(left)] : margin_control;
        const uint16_t winin = load16(in.io, reg::kWinIn);
        const auto covers = [&](bool enabled, uint32_t h_offset, uint32_t v_offset) {
            const Span span = window_span(enabled, load16(in.io, h_offset), load16(in.io, v_offset), y);
            return x >= static_cast<int32_t>(span.first) && x < static_cast<int32_t>(span.last);
        };
        if (covers(in.dispcnt.win0(), reg::kWin0H, reg::kWin0V)) return winin & kCtrlAll;
        if (covers(in.dispcnt.win1(), reg::kWin1H, reg::kWin1V)) return (winin >> 8) & kCtrlAll;
        if (in.dispcnt.obj_window()) return 0;
        return load16(in.io, reg::kWinOut) & kCtrlAll;
    }
};

// Window control per view column. Margin columns lie outside WIN0 and WIN1 (their ranges are native)
// and the OBJ mask is not consulted, so they take WINOUT bits 0-5; with a tilemap provider and no
// authored margins they take the native columns' common control instead (0 when the native columns
// differ, and then the margins are black).
void fill_wide_control(WideRow& row) {
    WideLineStack& stack = row.stack;
    const LineInput& in = row.in;
    row.black_margins = false;
    if (!row.windows()) {
        row.margin_control = kCtrlAll;
        std::fill_n(stack.control, row.width, kCtrlAll);
        return;
    }
    uint32_t* native = stack.control + row.left;
    if (native_row(row.line)) {
        fill_window_control(native, stack.obj_window, in);
    } else {
        // No window reaches a margin row, and there is no OBJ-window mask there.
        std::fill_n(native, kLineWidth, load16(in.io, reg::kWinOut) & kCtrlAll);
    }
    row.margin_control = load16(in.io, reg::kWinOut) & kCtrlAll;
    if (g_ws_tilemap_provider) {
        const bool uniform = std::all_of(native, native + kLineWidth, [&](uint32_t c) { return c == native[0]; });
        if (!uniform && !g_ws_authored_margin_layers) row.black_margins = true;
        if (!g_ws_authored_margin_layers) row.margin_control = uniform ? native[0] : 0;
    }
    std::fill_n(stack.control, row.left, row.margin_control);
    std::fill(native + kLineWidth, stack.control + row.width, row.margin_control);
}

// [SECTION] Text

// The colour candidate of text background n at map position (mx, my) from map `entry`, or kNone.
uint32_t text_texel(const LineInput& in, BgCnt cnt, uint16_t entry, uint32_t mx, uint32_t my, uint32_t base) {
    const uint32_t tile = entry & 0x3FFu;
    const uint32_t r = (entry & 0x800u) ? 7 - (my & 7u) : (my & 7u);
    const uint32_t c = (entry & 0x400u) ? 7 - (mx & 7u) : (mx & 7u);
    uint32_t index;
    if (cnt.colors256()) {
        const uint32_t address = cnt.char_base() + tile * 64 + r * 8 + c;
        if (address >= kVramSize) return PixelCandidate::kNone;
        index = in.vram[address];
        if (index == 0) return PixelCandidate::kNone;
    } else {
        const uint32_t nibble = (in.vram[cnt.char_base() + tile * 32 + r * 4 + c / 2] >> ((c & 1u) * 4)) & 15u;
        if (nibble == 0) return PixelCandidate::kNone;
        index = (entry >> 12) * 16 + nibble;
    }
    return PixelCandidate::with_color(base, palette_color(in.palette, index));
}

// The map entry of a text background at map position (mx, my), both already wrapped to the map.
uint16_t text_map_entry(const uint8_t* vram, BgCnt cnt, uint32_t mx, uint32_t my) {
    const uint32_t block = (my < 256 ? 0 : (cnt.size_wide() ? 2 : 1)) + (mx >> 8);
    return load16(vram, cnt.screen_base() + block * 2048 + ((my >> 3) & 31u) * 64 + ((mx >> 3) & 31u) * 2);
}

// Text background n on every row and column of the view; no mosaic. Per column: the xy provider may
// move the pixel (or hide it), the x provider may move its x, the window decides (unless a provider
// moved it or authored margins bypass it), and outside the native picture the tilemap provider
// decides the map entry.
void draw_wide_text(const WideRow& row, uint32_t n) {
    const LineInput& in = row.in;
    const BgCnt cnt(load16(in.io, reg::kBg0Cnt + 2 * n));
    const uint32_t hofs = load16(in.io, reg::kBg0Hofs + 4 * n) & 511u;
    const uint32_t vofs = load16(in.io, reg::kBg0Hofs + 4 * n + 2) & 511u;
    const uint32_t width_mask = cnt.size_wide() ? 511u : 255u;
    const uint32_t height_mask = cnt.size_tall() ? 511u : 255u;
    const uint32_t base = PixelCandidate::base(cnt.priority() * 256 + 128 + n, n, (in.bld_second >> n) & 1u);
    const uint32_t first_bit = (in.bld_first >> n) & 1u;
    const bool xy_provider = g_ws_bg_xy_provider && ((g_ws_bg_xy_provider_layers >> n) & 1);
    const bool x_provider = g_ws_bg_x_provider && ((g_ws_bg_x_provider_layers >> n) & 1);
    const bool margin_row = !native_row(row.line);

    for (uint32_t column = 0; column < row.width; ++column) {
        int32_t x = static_cast<int32_t>(column) - static_cast<int32_t>(row.left);
        int32_t y = row.line;
        const uint32_t control = row.stack.control[column];
        const bool authored = g_ws_authored_margin_layers && (margin_row || !native_column(x));
        bool remapped = false;
        bool moved_by_xy = false;
        if (xy_provider) {
            int new_x = x;
            int new_y = y;
            const int result = g_ws_bg_xy_provider(n, x, y, &new_x, &new_y);
            if (result < 0) continue;
            if (result > 0) {
                x = new_x;
                y = new_y;
                remapped = true;
                moved_by_xy = true;
            }
        }
        if (!((control >> n) & 1u) && !authored && !remapped) continue;
        bool window_checked = false;
        if (!remapped && x_provider) {
            int new_x = x;
            const int result = g_ws_bg_x_provider(n, static_cast<int>(column), y, &new_x);
            if (result < 0) continue;
            if (result > 0) {
                const bool was_native = native_column(x);
                x = new_x;
                if (was_native) {
                    window_checked = true;
                } else {
                    remapped = true;
                }
            }
        }
        if (remapped && !window_checked && native_column(x) && !((row.control_at(x, y) >> n) & 1u)) continue;

        const uint32_t mx = (static_cast<uint32_t>(x) + hofs) & width_mask;
        const uint32_t my = (static_cast<uint32_t>(y) + vofs) & height_mask;
        uint16_t entry;
        if ((static_cast<uint32_t>(x) >= kLineWidth || static_cast<uint32_t>(y) >= kLineCount) && g_ws_tilemap_provider) {
            uint16_t supplied = 0;
            const int result = g_ws_tilemap_provider(n, x, y, &supplied);
            if (result == 1) {
                entry = supplied;
            } else if (result == 2) {
                entry = text_map_entry(in.vram, cnt, mx, my);
            } else {
                continue;
            }
        } else {
            entry = text_map_entry(in.vram, cnt, mx, my);
        }
        const uint32_t pixel = text_texel(in, cnt, entry, mx, my, base);
        if (pixel == PixelCandidate::kNone) continue;
        const uint32_t effects = moved_by_xy ? row.control_at(x, y) : control;
        row.stack.insert(column, pixel | (first_bit & (effects >> 5)));
    }
}

// [SECTION] Affine

// A bilinear mix of four BGR555 colours by the fractions fx, fy (0-255), per 5-bit channel.
uint16_t bilinear(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint32_t fx, uint32_t fy) {
    const uint32_t wa = (256 - fx) * (256 - fy);
    const uint32_t wb = fx * (256 - fy);
    const uint32_t wc = (256 - fx) * fy;
    const uint32_t wd = fx * fy;
    uint32_t out = 0;
    for (uint32_t shift = 0; shift <= 10; shift += 5) {
        const auto ch = [shift](uint16_t v) { return static_cast<uint32_t>((v >> shift) & 31u); };
        out |= ((wa * ch(a) + wb * ch(b) + wc * ch(c) + wd * ch(d) + 0x8000) >> 16) << shift;
    }
    return static_cast<uint16_t>(out);
}

// Affine background n (or the bitmap BG2 when `bitmap`) across the whole width of a native row:
// column c samples reference + line x PB + (c - left) x PA (and PD, PC); no mosaic.
void draw_wide_affine(const WideRow& row, uint32_t n, bool bitmap) {
    const LineInput& in = row.in;
    const BgCnt cnt(load16(in.io, reg::kBg0Cnt + 2 * n));
    const uint32_t pa_offset = n == 2 ? reg::kBg2Pa : reg::kBg3Pa;
    const int32_t pa = static_cast<int16_t>(load16(in.io, pa_offset));
    const int32_t pb = static_cast<int16_t>(load16(in.io, pa_offset + 2));
    const int32_t pc = static_cast<int16_t>(load16(in.io, pa_offset + 4));
    const int32_t pd = static_cast<int16_t>(load16(in.io, pa_offset + 6));
    const int32_t start_x = sign_extend28(load32(in.io, pa_offset + 8)) + row.line * pb;
    const int32_t start_y = sign_extend28(load32(in.io, pa_offset + 12)) + row.line * pd;
    const uint32_t base = PixelCandidate::base(cnt.priority() * 256 + 128 + n, n, (in.bld_second >> n) & 1u);
    const uint32_t first_bit = (in.bld_first >> n) & 1u;

    const uint32_t mode = in.dispcnt.mode();
    const uint32_t size = 128u << cnt.size();
    const bool wrap = cnt.wrap();
    // The palette index of map texel (tx, ty), or -1 when it lies off the map.
    const auto map_index = [&](uint32_t tx, uint32_t ty) -> int32_t {
        if (wrap) {
            tx &= size - 1;
            ty &= size - 1;
        } else if (tx >= size || ty >= size) {
            return -1;
        }
        const uint32_t tile = in.vram[cnt.screen_base() + (tx >> 3) + (size / 8) * (ty >> 3)];
        return in.vram[cnt.char_base() + tile * 64 + (ty & 7u) * 8 + (tx & 7u)];
    };
    // The colour of texel (tx, ty), or -1 when it is transparent or off the picture.
    const auto texel = [&](uint32_t tx, uint32_t ty) -> int32_t {
        if (!bitmap) {
            const int32_t index = map_index(tx, ty);
            return index <= 0 ? -1 : palette_color(in.palette, static_cast<uint32_t>(index));
        }
        const uint32_t width = mode == 5 ? 160 : 240;
        const uint32_t height = mode == 5 ? 128 : 160;
        const uint32_t bytes = mode == 4 ? 1 : 2;
        const uint32_t frame_base = (mode != 3 && in.dispcnt.page()) ? 0xA000 : 0;
        if (tx >= width || ty >= height) return -1;
        const uint32_t offset = frame_base + bytes * (tx + width * ty);
        if (offset + bytes > kVramSize) return -1;
        if (bytes == 2) return load16(in.vram, offset);
        return in.vram[offset] == 0 ? -1 : palette_color(in.palette, in.vram[offset]);
    };
    const bool filter = !bitmap && g_ws_affine_filter_enabled && g_ws_affine_filter_provider &&
                        g_ws_affine_filter_provider(n, row.line) != 0;

    for (uint32_t column = 0; column < row.width; ++column) {
        const uint32_t control = row.stack.control[column];
        if (!((control >> n) & 1u)) continue;
        const int32_t u = static_cast<int32_t>(column) - static_cast<int32_t>(row.left);
        const int32_t fx_full = start_x + u * pa;
        const int32_t fy_full = start_y + u * pc;
        const uint32_t tx = static_cast<uint32_t>(fx_full >> 8);
        const uint32_t ty = static_cast<uint32_t>(fy_full >> 8);
        const int32_t colour = texel(tx, ty);
        if (colour < 0) continue;
        uint16_t shown = static_cast<uint16_t>(colour);
        if (filter) {
            const int32_t right = texel(tx + 1, ty);
            const int32_t down = texel(tx, ty + 1);
            const int32_t diagonal = texel(tx + 1, ty + 1);
            if (right >= 0 && down >= 0 && diagonal >= 0) {
                shown = bilinear(shown, static_cast<uint16_t>(right), static_cast<uint16_t>(down),
                                 static_cast<uint16_t>(diagonal), static_cast<uint32_t>(fx_full) & 0xFFu,
                                 static_cast<uint32_t>(fy_full) & 0xFFu);
            }
        }
        row.stack.insert(column, PixelCandidate::with_color(base, shown) | (first_bit & (control >> 5)));
    }
}

// The backgrounds of the mode: text layers on every row, affine and bitmap layers on native rows.
void draw_wide_backgrounds(const WideRow& row) {
    const LineInput& in = row.in;
    const uint32_t mode = in.dispcnt.mode();
    const auto enabled = [&](uint32_t n) { return in.dispcnt.bg_enabled(n); };
    const bool native = native_row(row.line);
    switch (mode) {
        case 0:
            for (uint32_t n = 4; n-- > 0;) {
                if (enabled(n)) draw_wide_text(row, n);
            }
            break;
        case 1:
            if (enabled(2) && native) draw_wide_affine(row, 2, false);
            for (uint32_t n = 2; n-- > 0;) {
                if (enabled(n)) draw_wide_text(row, n);
            }
            break;
        case 2:
            for (uint32_t n = 4; n-- > 2;) {
                if (enabled(n) && native) draw_wide_affine(row, n, false);
            }
            break;
        case 3:
        case 4:
        case 5:
            if (enabled(2) && native) draw_wide_affine(row, 2, true);
            break;
        default:
            break;
    }
}

// [SECTION] Strips

void draw_margin_strip(const WideRow& row) {
    int first_x = 0;
    int count = 0;
    const WsMarginStripEntry* strip = g_ws_obj_margin_provider(row.line, &first_x, &count, 0);
    if (!strip || count < 1 || count > static_cast<int>(kWideLineWidth) || first_x < -576 || first_x > 576) return;
    const bool second = (row.in.bld_second >> 4) & 1u;
    for (int j = 0; j < count; ++j) {
        const int32_t x = first_x + j;
        if (native_row(row.line) && native_column(x)) continue;
        const int32_t column = x + static_cast<int32_t>(row.left);
        if (column < 0 || column >= static_cast<int32_t>(row.width)) continue;
        const WsMarginStripEntry& e = strip[j];
        if ((e.color & 0x8000u) || e.priority > 3) continue;
        if (!(row.stack.control[column] & kCtrlObj) && !g_ws_authored_margin_layers) continue;
        row.stack.insert(static_cast<uint32_t>(column),
                         PixelCandidate::with_color(
                             PixelCandidate::base(e.priority * 256u + (e.order & 0x7Fu), kLayerObj, second), e.color));
    }
}

}  // namespace

// [SECTION] Render

void render_scanline_wide(uint8_t* frame, int32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                          const uint8_t* oam, const uint8_t* palette, uint32_t width, uint32_t left, uint32_t top) {
    uint8_t* out = frame + static_cast<size_t>(width) * static_cast<size_t>(line + static_cast<int32_t>(top)) * 3;
    const bool margin_row = !native_row(line);
    if (margin_row && !(g_ws_authored_margin_layers && g_ws_tilemap_provider && !g_ws_pillarbox)) {
        std::memset(out, 0, width * 3);
        return;
    }
    const DispCnt disp(dispcnt);
    if (disp.forced_blank()) {
        std::memset(out, 0xFF, width * 3);
        return;
    }

    const uint16_t bldcnt = load16(io, reg::kBldCnt);
    // Margin rows read as line 0 where a native line number is needed (they have no sprites, no
    // affine layers and no windows).
    const LineInput in{margin_row ? 0u : static_cast<uint32_t>(line),
                       disp,
                       io,
                       vram,
                       oam,
                       palette,
                       static_cast<uint16_t>(bldcnt & 0x3Fu),
                       static_cast<uint16_t>((bldcnt >> 8) & 0x3Fu),
                       nullptr};
    WideLineStack stack;
    WideRow row{line, width, left, in, stack, 0, false};
    fill_wide_control(row);

    const uint32_t backdrop = PixelCandidate::with_color(
        PixelCandidate::base(kRankBackdrop, kLayerBackdrop, (in.bld_second >> 5) & 1u), palette_color(palette, 0));
    const uint32_t backdrop_first = (in.bld_first >> 5) & 1u;
    for (uint32_t c = 0; c < width; ++c) stack.top[c] = backdrop | (backdrop_first & (stack.control[c] >> 5));
    // The effects stage reads every column of the stack, used or not.
    std::fill(stack.top + width, stack.top + kWideLineWidth, PixelCandidate::empty());
    std::fill_n(stack.below, kWideLineWidth, PixelCandidate::empty());
    stack.semi_transparent_drawn = false;

    draw_wide_backgrounds(row);
    // An installed replacement background replaces nothing here; it only keeps the overlay off.
    draw_foreign_overlay(stack.top, stack.below, stack.control, width, static_cast<int32_t>(left), line, in);
    if (!margin_row && disp.obj_enabled()) draw_wide_sprites(stack, in, width, left);
    if (disp.obj_enabled() && g_ws_obj_margin_provider && !g_ws_pillarbox) draw_margin_strip(row);

    // Every column goes through the full effects stage.
    write_line(out, stack.top, stack.below, width, effect_regs(io), false);

    const bool any_background = (dispcnt & 0x0F00u) != 0;
    const bool black_left = row.black_margins || (any_background && (g_ws_pillarbox || g_ws_pillarbox_left));
    const bool black_right = row.black_margins || (any_background && (g_ws_pillarbox || g_ws_pillarbox_right));
    if (black_left) std::memset(out, 0, left * 3);
    if (black_right) {
        const uint32_t right_start = left + kLineWidth;
        std::memset(out + right_start * 3, 0, (width - right_start) * 3);
    }
}

}  // namespace gba
