// Line composition: forced blank, window state, backdrop, layer order, the foreign replacement
// background and overlay, colour effects and output.
//
// Index (search for "[SECTION] <name>"):
//   Colour        alpha blend, brighten, darken per channel
//   Effects       choosing between blend, brighten/darken and plain output per pixel; output
//   Backgrounds   the layers of each video mode
//   Shared        window spans and control (WIN0, WIN1, OBJ window, outside), effect registers, line
//                 output; the extended view uses them too
//   Line          render_scanline_internal

#include <algorithm>
#include <cstring>

#include "gba/ppu/foreign.h"
#include "gba/ppu/pixel_pack.h"
#include "gba/ppu/scanline.h"

namespace gba {
namespace {

// [SECTION] Colour

// Colour effects per BGR555 halfword, in 16-bit arithmetic so that a line runs as vector code with
// many pixels per register. Green is worked on six bits, (G << 1) | bit 15, and everything rounds as
// the console's fixed-point hardware does: +8 for blend and brighten, +7 for darken, then a shift
// by 4.
uint16_t red5(uint16_t c) {
    return c & 31u;
}
uint16_t green6(uint16_t c) {
    return static_cast<uint16_t>(((c >> 4) & 62u) | (c >> 15));
}
uint16_t blue5(uint16_t c) {
    return (c >> 10) & 31u;
}
uint16_t pack5(uint16_t r, uint16_t g6, uint16_t b) {
    return static_cast<uint16_t>(r | (g6 >> 1) << 5 | b << 10);
}

// Every intermediate fits in 16 bits (at most 16 x 63 x 2 + 8), and the casts say so, so that the
// compiler keeps the vector lanes 16 bits wide.
uint16_t u16(uint32_t v) {
    return static_cast<uint16_t>(v);
}

uint16_t blend_channel(uint16_t a, uint16_t b, uint16_t eva, uint16_t evb, uint16_t limit) {
    const uint16_t sum = u16(u16(u16(eva * a) + u16(evb * b)) + 8u);
    return static_cast<uint16_t>(
        std::min<int16_t>(static_cast<int16_t>(limit), static_cast<int16_t>(sum >> 4)));
}
uint16_t brighten_channel(uint16_t v, uint16_t evy, uint16_t limit) {
    return u16(v + (u16(u16(u16(limit - v) * evy) + 8u) >> 4));
}
uint16_t darken_channel(uint16_t v, uint16_t evy) {
    return u16(v - (u16(u16(v * evy) + 7u) >> 4));
}

uint16_t select16(uint16_t mask, uint16_t a, uint16_t b) {
    return static_cast<uint16_t>(b ^ ((a ^ b) & mask));
}

// [SECTION] Effects

// Per pixel, what the effects stage does with the top entry T and the entry B below it:
//   alpha blend (effect 1): T is a first target, B a valid second target, and not both are sprites;
//   otherwise a semi-transparent sprite T (the only sprite pixels that carry the first-target flag;
//   BLDCNT bit 4 does not make one) blends over a valid second-target B that is not a sprite,
//   whatever the effect;
//   brighten or darken (effects 2 and 3, EVY not 0): any other first-target T;
//   otherwise T as it is.
enum class Fade : uint8_t { none, brighten, darken };

// One pass over the line from the stack to the output colours, with the line's fade as a
// compile-time choice so that the loop is straight vector code, then the output bytes.
// `FixedWidth` is the native width, or 0 for the extended view's run-time `width`.
template <uint32_t FixedWidth, Fade kFade>
KWY_HOT_LOOP void compose_line(uint8_t* out, const uint32_t* top, const uint32_t* below, uint32_t width,
                               const EffectRegs& fx) {
    using C = PixelCandidate;
    const uint32_t count = FixedWidth != 0 ? FixedWidth : width;
    // With alpha blending the pair blends unless both are sprites; otherwise only a (semi-transparent)
    // sprite over a non-sprite does: the two cases from the top and below sprite flags.
    const uint16_t alpha_effect = fx.effect == 1 ? 1u : 0u;
    const uint16_t eva = static_cast<uint16_t>(fx.eva);
    const uint16_t evb = static_cast<uint16_t>(fx.evb);
    const uint16_t evy = static_cast<uint16_t>(fx.evy);
    uint16_t colors[FixedWidth != 0 ? FixedWidth : kWideLineWidth];
    for (uint32_t x = 0; x < count; ++x) {
        // The flags and the layer sit in the low halfword of an entry. The tests are shifts of it
        // into bit 0, 16 bits wide so that a vector holds many pixels: the sprite layer, 4 (0b100), is
        // the only one with its bit 2 set and bit 0 clear (the backdrop, 5, has both).
        static_assert(C::kFirstTarget == 1 && C::kSecondTarget == 2 && C::kValid == 4);
        static_assert(kLayerObj == 4 && kLayerBackdrop == 5);
        const uint16_t t = static_cast<uint16_t>(top[x]);
        const uint16_t b = static_cast<uint16_t>(below[x]);
        const uint16_t t_obj = static_cast<uint16_t>((t >> 5) & ~(t >> 3));
        const uint16_t b_obj = static_cast<uint16_t>((b >> 5) & ~(b >> 3));
        const uint16_t pair = static_cast<uint16_t>((alpha_effect | t_obj) & ~(t_obj & b_obj));
        // T a first target, B valid and a second target, and a pair that blends: all ones.
        const uint16_t blends = static_cast<uint16_t>(-(t & (b >> 1) & (b >> 2) & pair & 1u));
        [[maybe_unused]] const uint16_t first = static_cast<uint16_t>(-(t & 1u));
        const uint16_t u = C::color(top[x]);
        const uint16_t l = C::color(below[x]);
        // The output ignores bit 15, so an unchanged pixel is its colour as it is.
        uint16_t color = u;
        if constexpr (kFade == Fade::brighten) {
            const uint16_t bright =
                pack5(brighten_channel(red5(u), evy, 31), brighten_channel(green6(u), evy, 63),
                      brighten_channel(blue5(u), evy, 31));
            color = select16(first & ~blends, bright, color);
        } else if constexpr (kFade == Fade::darken) {
            const uint16_t dark = pack5(darken_channel(red5(u), evy), darken_channel(green6(u), evy),
                                        darken_channel(blue5(u), evy));
            color = select16(first & ~blends, dark, color);
        }
        const uint16_t mixed = pack5(blend_channel(red5(u), red5(l), eva, evb, 31),
                                     blend_channel(green6(u), green6(l), eva, evb, 63),
                                     blend_channel(blue5(u), blue5(l), eva, evb, 31));
        colors[x] = select16(blends, mixed, color);
    }
    colors_to_rgb24(out, colors, count);
}

// Without any effect and without a semi-transparent sprite pixel, every pixel is its top entry.
KWY_HOT_LOOP void write_plain_line(uint8_t* out, const uint32_t* top, uint32_t width) {
    uint16_t colors[kWideLineWidth];
    for (uint32_t x = 0; x < width; ++x) colors[x] = PixelCandidate::color(top[x]);
    colors_to_rgb24(out, colors, width);
}

template <uint32_t FixedWidth>
void compose_line_for(uint8_t* out, const uint32_t* top, const uint32_t* below, uint32_t width,
                      const EffectRegs& fx) {
    const bool fades = fx.effect >= 2 && fx.evy != 0;
    if (fades && fx.effect == 2) {
        compose_line<FixedWidth, Fade::brighten>(out, top, below, width, fx);
    } else if (fades) {
        compose_line<FixedWidth, Fade::darken>(out, top, below, width, fx);
    } else {
        compose_line<FixedWidth, Fade::none>(out, top, below, width, fx);
    }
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
    {3, {{0, BgKind::text}, {1, BgKind::text}, {2, BgKind::affine}}},                   // mode 1
    {2, {{2, BgKind::affine}, {3, BgKind::affine}}},                                    // mode 2
    {1, {{2, BgKind::bitmap}}},                                                         // mode 3
    {1, {{2, BgKind::bitmap}}},                                                         // mode 4
    {1, {{2, BgKind::bitmap}}},                                                         // mode 5
    {0, {}},                                                                            // mode 6
    {0, {}},                                                                            // mode 7
};

// Draws the enabled backgrounds of the mode and pushes them onto the stack from back to front
// (largest rank first), all in one pass, instead of inserting their pixels by rank.
KWY_HOT_LOOP void draw_backgrounds(LineStack& stack, const LineInput& in) {
    const ModeLayers& mode = kModeLayers[in.dispcnt.mode()];
    ModeLayer order[4];
    uint32_t keys[4];
    uint32_t count = 0;
    for (uint32_t i = 0; i < mode.count; ++i) {
        const ModeLayer layer = mode.layers[i];
        if (!in.dispcnt.bg_enabled(layer.n)) continue;
        // Rank order of backgrounds: priority, then number.
        const uint32_t key = BgCnt(load16(in.io, reg::kBg0Cnt + 2 * layer.n)).priority() * 4 + layer.n;
        uint32_t at = count++;
        for (; at > 0 && keys[at - 1] < key; --at) {
            keys[at] = keys[at - 1];
            order[at] = order[at - 1];
        }
        keys[at] = key;
        order[at] = layer;
    }
    BgLineBuffer buffers[4];
    BgLayerLine lines[4];
    for (uint32_t i = 0; i < count; ++i) {
        switch (order[i].kind) {
            case BgKind::text:
                lines[i] = draw_text_background(buffers[i], in, order[i].n);
                break;
            case BgKind::affine:
                lines[i] = draw_affine_background(buffers[i], in, order[i].n);
                break;
            case BgKind::bitmap:
                lines[i] = draw_bitmap_background(buffers[i], in);
                break;
        }
    }
    switch (count) {
        case 1:
            stack.push_lines<1>(lines);
            break;
        case 2:
            stack.push_lines<2>(lines);
            break;
        case 3:
            stack.push_lines<3>(lines);
            break;
        case 4:
            stack.push_lines<4>(lines);
            break;
        default:
            break;
    }
}

}  // namespace

// [SECTION] Shared

Span window_span(bool enabled, uint16_t winh, uint16_t winv, int32_t line) {
    if (!enabled || line < 0) return {};
    const uint32_t row = static_cast<uint32_t>(line);
    const uint32_t y1 = winv >> 8;
    const uint32_t y2 = winv & 0xFFu;
    const uint32_t bottom = (y2 <= kLineCount && y2 >= y1) ? y2 : kLineCount;
    if (row < y1 || row >= bottom) return {};
    const uint32_t x1 = winh >> 8;
    const uint32_t x2 = winh & 0xFFu;
    const uint32_t right = (x2 <= kLineWidth && x2 >= x1) ? x2 : kLineWidth;
    if (x1 >= right) return {};
    return {x1, right};
}

// Vector fills of whole runs: the outside (or the OBJ window's choice per column), then WIN1, then
// WIN0, which wins where both cover a pixel.
KWY_HOT_LOOP void fill_window_control(uint32_t* control, uint8_t* obj_window, const LineInput& in) {
    if (!in.dispcnt.windows_in_use()) {
        std::fill_n(control, kLineWidth, kCtrlAll);
        return;
    }
    const uint16_t winin = load16(in.io, reg::kWinIn);
    const uint16_t winout = load16(in.io, reg::kWinOut);
    const uint32_t outside = winout & kCtrlAll;
    if (in.dispcnt.obj_window()) {
        mark_obj_window_scanline(obj_window, in.line, static_cast<uint8_t>(in.dispcnt.raw()), in.io, in.vram,
                                 in.oam);
        const uint32_t inside = (winout >> 8) & kCtrlAll;
        for (uint32_t x = 0; x < kLineWidth; ++x) control[x] = obj_window[x] ? inside : outside;
    } else {
        std::fill_n(control, kLineWidth, outside);
    }
    const int32_t line = static_cast<int32_t>(in.line);
    const Span win1 =
        window_span(in.dispcnt.win1(), load16(in.io, reg::kWin1H), load16(in.io, reg::kWin1V), line);
    std::fill(control + win1.first, control + win1.last, (winin >> 8) & kCtrlAll);
    const Span win0 =
        window_span(in.dispcnt.win0(), load16(in.io, reg::kWin0H), load16(in.io, reg::kWin0V), line);
    std::fill(control + win0.first, control + win0.last, winin & kCtrlAll);
}

EffectRegs effect_regs(const uint8_t* io) {
    const uint16_t bldcnt = load16(io, reg::kBldCnt);
    const uint16_t alpha = load16(io, reg::kBldAlpha);
    return {(bldcnt >> 6) & 3u, std::min<uint32_t>(alpha & 31u, 16),
            std::min<uint32_t>((alpha >> 8) & 31u, 16), std::min<uint32_t>(load16(io, reg::kBldY) & 31u, 16)};
}

void write_line(uint8_t* out, const uint32_t* top, const uint32_t* below, uint32_t width,
                const EffectRegs& fx, bool plain) {
    if (plain) {
        write_plain_line(out, top, width);
    } else if (width == kLineWidth) {
        compose_line_for<kLineWidth>(out, top, below, width, fx);
    } else {
        compose_line_for<0>(out, top, below, width, fx);
    }
}

// [SECTION] Line

KWY_HOT_LOOP void render_scanline_internal(uint8_t* frame, uint32_t stride, uint32_t line, uint16_t dispcnt,
                                           const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
                                           const uint8_t* palette, SpriteLineIndex* sprite_index) {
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
                       static_cast<uint16_t>((bldcnt >> 8) & 0x3Fu),
                       sprite_index};
    LineStack stack;
    fill_window_control(stack.control, stack.obj_window, in);

    const uint32_t backdrop = PixelCandidate::with_color(
        PixelCandidate::base(kRankBackdrop, kLayerBackdrop, (in.bld_second >> 5) & 1u),
        palette_color(palette, 0));
    const uint32_t backdrop_first = (in.bld_first >> 5) & 1u;
    for (uint32_t x = 0; x < kLineWidth; ++x) {
        stack.top[x] = backdrop | (backdrop_first & (stack.control[x] >> 5));
        stack.below[x] = PixelCandidate::empty();
    }
    stack.semi_transparent_drawn = false;

    draw_backgrounds(stack, in);
    if (foreign_presentation_internal::background()) {
        uint32_t kept[kLineWidth];
        std::fill_n(kept, kLineWidth, PixelCandidate::empty());
        keep_text_backgrounds(kept, stack, in);
        draw_foreign_background(stack, in, kept);
    } else if (foreign_presentation_internal::screen_overlay()) {
        draw_foreign_overlay(stack.top, stack.below, stack.control, kLineWidth, 0, static_cast<int32_t>(line),
                             in);
    }

    if (disp.obj_enabled()) draw_sprites(stack, in);

    const EffectRegs fx = effect_regs(io);
    write_line(out, stack.top, stack.below, kLineWidth, fx, fx.effect == 0 && !stack.semi_transparent_drawn);
}

}  // namespace gba
