// Line composition: forced blank, window state, backdrop, layer order, colour effects and output.
//
// Index (search for "[SECTION] <name>"):
//   Colour        5-bit to 8-bit conversion, alpha blend, brighten, darken
//   Windows       WIN0, WIN1, OBJ window and outside -> per-pixel control bits
//   Effects       choosing between blend, brighten/darken and plain output per pixel
//   Backgrounds   the layers of each video mode
//   Line          render_scanline_internal

#include <algorithm>
#include <cstring>

#include "gba/ppu/scanline.h"

namespace gba {
namespace {

// [SECTION] Colour

// (v << 3) | (v >> 2): 0 gives 0, 31 gives 255.
constexpr uint8_t expand5(uint32_t v) {
    return static_cast<uint8_t>((v << 3) | (v >> 2));
}

struct Rgb5 {
    uint32_t r;
    uint32_t g6;  // green on six bits: (G << 1) | bit 15 of the colour halfword
    uint32_t b;
};

Rgb5 split(uint16_t color) {
    return {color & 31u, (((color >> 5) & 31u) << 1) | (color >> 15), (color >> 10) & 31u};
}

void write_rgb(uint8_t* out, uint32_t r, uint32_t g, uint32_t b) {
    out[0] = expand5(r);
    out[1] = expand5(g);
    out[2] = expand5(b);
}

void write_color(uint8_t* out, uint16_t color) {
    write_rgb(out, color & 31u, (color >> 5) & 31u, (color >> 10) & 31u);
}

// Effects round as the console's fixed-point hardware does: +8 for blend and brighten, +7 for darken.
void write_blend(uint8_t* out, uint16_t upper, uint16_t lower, uint32_t eva, uint32_t evb) {
    const Rgb5 a = split(upper);
    const Rgb5 b = split(lower);
    write_rgb(out, std::min(31u, (eva * a.r + evb * b.r + 8) >> 4),
              std::min(63u, (eva * a.g6 + evb * b.g6 + 8) >> 4) >> 1,
              std::min(31u, (eva * a.b + evb * b.b + 8) >> 4));
}

void write_brighten(uint8_t* out, uint16_t color, uint32_t evy) {
    const Rgb5 c = split(color);
    write_rgb(out, c.r + (((31 - c.r) * evy + 8) >> 4), (c.g6 + (((63 - c.g6) * evy + 8) >> 4)) >> 1,
              c.b + (((31 - c.b) * evy + 8) >> 4));
}

void write_darken(uint8_t* out, uint16_t color, uint32_t evy) {
    const Rgb5 c = split(color);
    write_rgb(out, c.r - ((c.r * evy + 7) >> 4), (c.g6 - ((c.g6 * evy + 7) >> 4)) >> 1,
              c.b - ((c.b * evy + 7) >> 4));
}

// [SECTION] Windows

// The covered range [first, last) of one window on this line, empty when it is off or misses the
// line. A bottom edge above 160 or above the top edge reaches the bottom of the screen, and a right
// edge above 240 or left of the left edge reaches the right edge: windows never wrap around (the
// console wraps them; this model does not).
struct Span {
    uint32_t first = 0;
    uint32_t last = 0;
};

Span window_span(bool enabled, uint16_t winh, uint16_t winv, uint32_t line) {
    if (!enabled) return {};
    const uint32_t y1 = winv >> 8;
    const uint32_t y2 = winv & 0xFFu;
    if (line < y1) return {};
    if (y2 <= kLineCount && y2 >= y1 && line >= y2) return {};
    const uint32_t x1 = winh >> 8;
    const uint32_t x2 = winh & 0xFFu;
    const uint32_t right = (x2 <= kLineWidth && x2 >= x1) ? x2 : kLineWidth;
    if (x1 >= right) return {};
    return {x1, right};
}

void fill_window_control(LineStack& stack, const LineInput& in) {
    if (!in.dispcnt.windows_in_use()) {
        std::fill_n(stack.control, kLineWidth, kCtrlAll);
        return;
    }
    const uint16_t winin = load16(in.io, reg::kWinIn);
    const uint16_t winout = load16(in.io, reg::kWinOut);
    std::fill_n(stack.control, kLineWidth, winout & kCtrlAll);
    if (in.dispcnt.obj_window()) {
        mark_obj_window_scanline(stack.obj_window, in.line, static_cast<uint8_t>(in.dispcnt.raw()), in.io,
                                 in.vram, in.oam);
        const uint32_t inside = (winout >> 8) & kCtrlAll;
        for (uint32_t x = 0; x < kLineWidth; ++x) {
            if (stack.obj_window[x]) stack.control[x] = inside;
        }
    }
    // WIN1 first so that WIN0, which wins where both cover a pixel, overwrites it.
    const Span win1 = window_span(in.dispcnt.win1(), load16(in.io, reg::kWin1H), load16(in.io, reg::kWin1V),
                                  in.line);
    std::fill(stack.control + win1.first, stack.control + win1.last, (winin >> 8) & kCtrlAll);
    const Span win0 = window_span(in.dispcnt.win0(), load16(in.io, reg::kWin0H), load16(in.io, reg::kWin0V),
                                  in.line);
    std::fill(stack.control + win0.first, stack.control + win0.last, winin & kCtrlAll);
}

// [SECTION] Effects

struct EffectRegs {
    uint32_t effect;  // 0 none, 1 alpha blend, 2 brighten, 3 darken
    uint32_t eva;
    uint32_t evb;
    uint32_t evy;
};

EffectRegs effect_regs(const uint8_t* io) {
    const uint16_t bldcnt = load16(io, reg::kBldCnt);
    const uint16_t alpha = load16(io, reg::kBldAlpha);
    return {(bldcnt >> 6) & 3u, std::min<uint32_t>(alpha & 31u, 16), std::min<uint32_t>((alpha >> 8) & 31u, 16),
            std::min<uint32_t>(load16(io, reg::kBldY) & 31u, 16)};
}

void write_fade(uint8_t* out, uint16_t color, const EffectRegs& fx) {
    if (fx.effect == 2) {
        write_brighten(out, color, fx.evy);
    } else {
        write_darken(out, color, fx.evy);
    }
}

// Only semi-transparent sprites carry the first-target flag among sprite pixels (BLDCNT bit 4 is not
// consulted for them), and they blend whatever the effect selected.
void write_pixel(uint8_t* out, uint32_t top, uint32_t below, const EffectRegs& fx) {
    using C = PixelCandidate;
    const bool fade = fx.effect >= 2 && fx.evy != 0;
    const bool top_obj = C::layer(top) == kLayerObj;
    const bool below_obj = C::layer(below) == kLayerObj;
    const bool below_target = C::valid(below) && C::second_target(below);
    if (fx.effect == 1) {
        if (C::first_target(top) && below_target && !(top_obj && below_obj)) {
            write_blend(out, C::color(top), C::color(below), fx.eva, fx.evb);
            return;
        }
    } else if (top_obj && C::first_target(top)) {
        if (below_target && !below_obj) {
            write_blend(out, C::color(top), C::color(below), fx.eva, fx.evb);
            return;
        }
        if (fade) {
            write_fade(out, C::color(top), fx);
            return;
        }
    } else if (fade && C::first_target(top)) {
        write_fade(out, C::color(top), fx);
        return;
    }
    write_color(out, C::color(top));
}

// [SECTION] Backgrounds

enum class BgKind : uint8_t { text, affine, bitmap };

struct ModeLayer {
    uint8_t n;
    BgKind kind;
};

// The background layers of each video mode; modes 6 and 7 have none.
struct ModeLayers {
    uint8_t count;
    ModeLayer layers[4];
};
constexpr ModeLayers kModeLayers[8] = {
    {4, {{0, BgKind::text}, {1, BgKind::text}, {2, BgKind::text}, {3, BgKind::text}}},  // mode 0
    {3, {{0, BgKind::text}, {1, BgKind::text}, {2, BgKind::affine}}},                    // mode 1
    {2, {{2, BgKind::affine}, {3, BgKind::affine}}},                                     // mode 2
    {1, {{2, BgKind::bitmap}}},                                                          // mode 3
    {1, {{2, BgKind::bitmap}}},                                                          // mode 4
    {1, {{2, BgKind::bitmap}}},                                                          // mode 5
    {0, {}},                                                                             // mode 6
    {0, {}},                                                                             // mode 7
};

// Draws the enabled backgrounds of the mode. The order does not matter: the ranks decide.
void draw_backgrounds(LineStack& stack, const LineInput& in) {
    const ModeLayers& mode = kModeLayers[in.dispcnt.mode()];
    for (uint32_t i = 0; i < mode.count; ++i) {
        const ModeLayer layer = mode.layers[i];
        if (!in.dispcnt.bg_enabled(layer.n)) continue;
        switch (layer.kind) {
            case BgKind::text:
                draw_text_background(stack, in, layer.n);
                break;
            case BgKind::affine:
                draw_affine_background(stack, in, layer.n);
                break;
            case BgKind::bitmap:
                draw_bitmap_background(stack, in);
                break;
        }
    }
}

}  // namespace

// [SECTION] Line

void render_scanline_internal(uint8_t* frame, uint32_t stride, uint32_t line, uint16_t dispcnt,
                              const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
                              const uint8_t* palette) {
    if (line >= kLineCount) return;
    uint8_t* out = frame + static_cast<size_t>(line) * stride;
    const DispCnt disp(dispcnt);
    if (disp.forced_blank()) {
        std::memset(out, 0xFF, kLineWidth * 3);
        return;
    }

    const uint16_t bldcnt = load16(io, reg::kBldCnt);
    const LineInput in{line,
                       disp,
                       io,
                       vram,
                       oam,
                       palette,
                       static_cast<uint16_t>(bldcnt & 0x3Fu),
                       static_cast<uint16_t>((bldcnt >> 8) & 0x3Fu)};
    LineStack stack;
    fill_window_control(stack, in);

    const uint32_t backdrop = PixelCandidate::with_color(
        PixelCandidate::base(kRankBackdrop, kLayerBackdrop, (in.bld_second >> 5) & 1u), palette_color(palette, 0));
    const uint32_t backdrop_first = (in.bld_first >> 5) & 1u;
    for (uint32_t x = 0; x < kLineWidth; ++x) {
        stack.top[x] = backdrop | (backdrop_first & (stack.control[x] >> 5));
        stack.below[x] = PixelCandidate::empty();
    }
    stack.semi_transparent_drawn = false;

    draw_backgrounds(stack, in);

    if (disp.obj_enabled()) draw_sprites(stack, in);

    const EffectRegs fx = effect_regs(io);
    if (fx.effect == 0 && !stack.semi_transparent_drawn) {
        // Nothing can blend or fade: every pixel is its top entry.
        for (uint32_t x = 0; x < kLineWidth; ++x) write_color(out + x * 3, PixelCandidate::color(stack.top[x]));
        return;
    }
    for (uint32_t x = 0; x < kLineWidth; ++x) {
        write_pixel(out + x * 3, stack.top[x], stack.below[x], fx);
    }
}

}  // namespace gba
