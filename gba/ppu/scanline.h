#pragma once
// The native line renderer of the picture unit: one line of the 240x160 picture composed from the
// register bytes, VRAM, OAM and palette RAM as they are at the call. Shared by the picture unit
// (gba/ppu/ppu.cpp) and the renderer's own layer files; nothing outside the picture unit includes it.
//
// Layers are not drawn into separate buffers. Every opaque pixel a layer produces is offered with a
// priority rank to a two-deep per-pixel stack (`LineStack`); the effects stage reads the top two.
//
//   compose.cpp      forced blank, window state, backdrop, effects and output
//   backgrounds.cpp  text, affine and bitmap backgrounds with mosaic
//   sprites.cpp      sprites and the OBJ-window mask

#include <bit>
#include <cstdint>
#include <cstring>

// The hot per-line loops get a second, AVX2 build chosen once at load time, while the binary still
// runs on baseline x86-64. Not under ThreadSanitizer: the choosing code would run, instrumented,
// before the sanitizer's run-time has started.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define KWY_HOT_LOOP __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define KWY_HOT_LOOP
#endif

namespace gba {

class SpriteLineIndex;

// [SECTION] Register access

// Console offsets of the display registers inside the I/O bytes (offset 0 = DISPCNT).
namespace reg {
inline constexpr uint32_t kBg0Cnt = 0x08;
inline constexpr uint32_t kBg0Hofs = 0x10;
inline constexpr uint32_t kBg2Pa = 0x20;
inline constexpr uint32_t kBg2Pb = 0x22;
inline constexpr uint32_t kBg2Pd = 0x26;
inline constexpr uint32_t kBg2X = 0x28;
inline constexpr uint32_t kBg2Y = 0x2C;
inline constexpr uint32_t kBg3Pa = 0x30;
inline constexpr uint32_t kBg3Pb = 0x32;
inline constexpr uint32_t kBg3Pd = 0x36;
inline constexpr uint32_t kBg3X = 0x38;
inline constexpr uint32_t kBg3Y = 0x3C;
inline constexpr uint32_t kWin0H = 0x40;
inline constexpr uint32_t kWin1H = 0x42;
inline constexpr uint32_t kWin0V = 0x44;
inline constexpr uint32_t kWin1V = 0x46;
inline constexpr uint32_t kWinIn = 0x48;
inline constexpr uint32_t kWinOut = 0x4A;
inline constexpr uint32_t kMosaic = 0x4C;
inline constexpr uint32_t kBldCnt = 0x50;
inline constexpr uint32_t kBldAlpha = 0x52;
inline constexpr uint32_t kBldY = 0x54;
}  // namespace reg

// Little-endian loads from console memory; the host is little-endian, so each is one load.
static_assert(std::endian::native == std::endian::little);
inline uint16_t load16(const uint8_t* bytes, uint32_t offset) {
    uint16_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}
inline uint32_t load32(const uint8_t* bytes, uint32_t offset) {
    uint32_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}
// An affine reference register: 28 bits, sign-extended from bit 27.
inline int32_t sign_extend28(uint32_t value) {
    return static_cast<int32_t>(value << 4) >> 4;
}

// [SECTION] Display control

// DISPCNT
//   15 OBJ window   14 WIN1   13 WIN0   12 OBJ   11-8 BG3-BG0   7 forced blank
//    6 OBJ 1D mapping   5 HBlank-free OBJ (ignored: there is no sprite cycle budget)
//    4 bitmap page   2-0 mode
class DispCnt {
  public:
    explicit DispCnt(uint16_t raw) : raw_(raw) {}
    uint16_t raw() const { return raw_; }
    uint32_t mode() const { return raw_ & 7u; }
    bool page() const { return (raw_ >> 4) & 1u; }
    bool obj_1d() const { return (raw_ >> 6) & 1u; }
    bool forced_blank() const { return (raw_ >> 7) & 1u; }
    bool bg_enabled(uint32_t n) const { return (raw_ >> (8 + n)) & 1u; }
    bool obj_enabled() const { return (raw_ >> 12) & 1u; }
    bool win0() const { return (raw_ >> 13) & 1u; }
    bool win1() const { return (raw_ >> 14) & 1u; }
    bool obj_window() const { return (raw_ >> 15) & 1u; }
    bool windows_in_use() const { return (raw_ & 0xE000u) != 0; }

  private:
    uint16_t raw_;
};

// BGnCNT
//   15-14 size   13 affine wrap   12-8 screen base (x 2 KiB)   7 256 colours (text only)
//   6 mosaic   3-2 character base (x 16 KiB)   1-0 priority
class BgCnt {
  public:
    explicit BgCnt(uint16_t raw) : raw_(raw) {}
    uint32_t priority() const { return raw_ & 3u; }
    uint32_t char_base() const { return ((raw_ >> 2) & 3u) * 0x4000u; }
    bool mosaic() const { return (raw_ >> 6) & 1u; }
    bool colors256() const { return (raw_ >> 7) & 1u; }
    uint32_t screen_base() const { return ((raw_ >> 8) & 31u) * 0x800u; }
    bool wrap() const { return (raw_ >> 13) & 1u; }
    bool size_wide() const { return (raw_ >> 14) & 1u; }
    bool size_tall() const { return (raw_ >> 15) & 1u; }
    uint32_t size() const { return (raw_ >> 14) & 3u; }

  private:
    uint16_t raw_;
};

// [SECTION] Candidate stack

inline constexpr uint32_t kLineWidth = 240;
inline constexpr uint32_t kLineCount = 160;

inline constexpr uint32_t kLayerObj = 4;
inline constexpr uint32_t kLayerBackdrop = 5;  // also the layer of an empty entry

// Window control bits: 0-3 BG0-BG3, 4 OBJ, 5 colour effects.
inline constexpr uint32_t kCtrlObj = 1u << 4;
inline constexpr uint32_t kCtrlEffects = 1u << 5;
inline constexpr uint32_t kCtrlAll = 0x3F;

// Priority ranks, smaller in front: background n with priority p is p x 256 + 128 + n, the sprite at
// OAM index i with priority p is p x 256 + i (all below 900), then the backdrop, then the empty
// entry. The backdrop and empty ranks are stored as the two largest 10-bit codes; only their order
// matters.
inline constexpr uint32_t kRankBackdrop = 1022;
inline constexpr uint32_t kRankEmpty = 1023;
// A foreign replacement background or screen overlay pixel: behind every background and sprite rank,
// in front of the backdrop.
inline constexpr uint32_t kRankForeign = 1021;
inline constexpr uint32_t kLayerForeign = 2;  // foreign pixels take part in effects as BG2

// One entry of the two-deep stack in one word, so that comparing ranks is a shift and a compare:
//   31-22 rank   21-6 colour halfword as read (bit 15 kept)
//   5-3 layer (0-3 BG, 4 OBJ, 5 backdrop or empty)   2 valid   1 second target   0 first target
// kNone (all ones) offers nothing: its rank is the empty rank, and insertion is strict. The 24-bit
// colour of an entry is derived from its colour halfword when the line is written out.
class PixelCandidate {
  public:
    static constexpr uint32_t kFirstTarget = 1u << 0;
    static constexpr uint32_t kSecondTarget = 1u << 1;
    static constexpr uint32_t kValid = 1u << 2;
    static constexpr uint32_t kNone = ~0u;

    // Everything but the colour and the first-target flag, which vary per pixel.
    static constexpr uint32_t base(uint32_t rank, uint32_t layer, bool second_target) {
        return (rank << 22) | (layer << 3) | kValid | (second_target ? kSecondTarget : 0);
    }
    static constexpr uint32_t with_color(uint32_t base_bits, uint16_t color) {
        return base_bits | (static_cast<uint32_t>(color) << 6);
    }
    static constexpr uint32_t empty() { return (kRankEmpty << 22) | (kLayerBackdrop << 3); }

    static uint32_t rank(uint32_t c) { return c >> 22; }
    static uint16_t color(uint32_t c) { return static_cast<uint16_t>(c >> 6); }
    static uint32_t layer(uint32_t c) { return (c >> 3) & 7u; }
    static bool first_target(uint32_t c) { return c & kFirstTarget; }
    static bool second_target(uint32_t c) { return c & kSecondTarget; }
    static bool valid(uint32_t c) { return c & kValid; }
};

// One background's line, ready to join the stack: its pixels (colours alone, kNone where
// transparent), the rank, layer and second-target bits they all share, its window control bit and
// its first-target flag (0 or 1).
struct BgLayerLine {
    const uint32_t* pixels;
    uint32_t base;
    uint32_t layer_bit;
    uint32_t first;
};

// The per-line working storage: the stack, the window control of every pixel and the line's
// OBJ-window mask, for `Width` pixels (the native line, or the widest extended view). Lives on the
// caller's stack; nothing is allocated per line.
template <uint32_t Width>
struct BasicLineStack {
    uint32_t top[Width];
    uint32_t below[Width];
    uint32_t control[Width];  // window control bits per pixel
    uint8_t obj_window[kLineWidth];
    bool semi_transparent_drawn;  // a semi-transparent sprite offered at least one pixel

    // The one insertion rule of every layer; comparisons are strict. Written with masks rather than
    // branches: layer pixels arrive in no predictable rank order, and a whole sprite line merges as
    // vector code.
    void insert(uint32_t x, uint32_t candidate) {
        const uint32_t t = top[x];
        const uint32_t b = below[x];
        const uint32_t front = rank_less(candidate, t);
        const uint32_t second = rank_less(candidate, b);
        top[x] = select(front, candidate, t);
        below[x] = select(front, t, select(second, candidate, b));
    }

    // Offers the lines of up to four background layers whose every candidate lies in front of
    // everything already on the stack, back one first (layers offered from back to front): an opaque
    // pixel (kNone when transparent) where the window control has the layer's bit becomes the
    // candidate pixel | base and pushes the top entry down, which gives the same stack as `insert`
    // at a fraction of the work; the layer's first-target flag counts where the control also has the
    // effects bit. One vector pass with each column's two entries in registers across the layers.
    template <uint32_t Count>
    void push_lines(const BgLayerLine* lines) {
        for (uint32_t x = 0; x < Width; ++x) {
            const uint32_t c = control[x];
            const uint32_t effects = (c >> 5) & 1u;
            uint32_t t = top[x];
            uint32_t b = below[x];
            for (uint32_t k = 0; k < Count; ++k) {
                const uint32_t pixel = lines[k].pixels[x];
                const uint32_t candidate = pixel | lines[k].base | (lines[k].first & effects);
                // Opaque pixels are colour halfwords shifted by 6, far below kNone's sign bit.
                const uint32_t opaque = static_cast<int32_t>(pixel) >= 0 ? ~0u : 0u;
                const uint32_t shown = opaque & bit_mask(c, lines[k].layer_bit);
                b = select(shown, t, b);
                t = select(shown, candidate, t);
            }
            top[x] = t;
            below[x] = b;
        }
    }

  private:
    // All ones when a's rank is below b's, else zero; ranks are 10 bits, so a signed compare of the
    // shifted ranks is exact and a single vector instruction.
    static uint32_t rank_less(uint32_t a, uint32_t b) {
        return static_cast<int32_t>(a >> 22) < static_cast<int32_t>(b >> 22) ? ~0u : 0u;
    }
    // All ones when bit `bit` of c is set, else zero.
    static uint32_t bit_mask(uint32_t c, uint32_t bit) {
        return static_cast<uint32_t>(static_cast<int32_t>(c << (31 - bit)) >> 31);
    }
    static uint32_t select(uint32_t mask, uint32_t a, uint32_t b) { return b ^ ((a ^ b) & mask); }
};

// The widest extended view: 240 columns and two margins of 168.
inline constexpr uint32_t kWideLineWidth = 576;

using LineStack = BasicLineStack<kLineWidth>;
using WideLineStack = BasicLineStack<kWideLineWidth>;

// What every layer of one line needs besides its own registers.
struct LineInput {
    uint32_t line;
    DispCnt dispcnt;
    const uint8_t* io;
    const uint8_t* vram;
    const uint8_t* oam;
    const uint8_t* palette;
    uint16_t bld_first;             // BLDCNT bits 0-5
    uint16_t bld_second;            // BLDCNT bits 8-13, shifted down to 0-5
    SpriteLineIndex* sprite_index;  // the entries of each line; null to test all 128 on every line
};

inline constexpr uint32_t kVramSize = 0x18000;
inline constexpr uint32_t kObjTileBase = 0x10000;
inline constexpr uint32_t kObjPaletteOffset = 0x200;

inline uint16_t palette_color(const uint8_t* palette, uint32_t index) {
    return load16(palette, index * 2);
}

// [SECTION] Layers

// Each layer offers every opaque pixel where the window control has its bit, with its rank
// (priority x 256 + 128 + n for backgrounds, priority x 256 + OAM index for sprites). Backgrounds
// return the pixels of their whole line, which the caller pushes from back to front (largest rank
// first); sprites merge by rank.
// The buffer a background's line lives in until it joins the stack: 31 whole tiles of 8 pixels.
struct BgLineBuffer {
    uint32_t pixels[31 * 8];
};
BgLayerLine draw_text_background(BgLineBuffer& buffer, const LineInput& in, uint32_t n);
BgLayerLine draw_affine_background(BgLineBuffer& buffer, const LineInput& in, uint32_t n);
BgLayerLine draw_bitmap_background(BgLineBuffer& buffer, const LineInput& in);
void draw_sprites(LineStack& stack, const LineInput& in);
// Sprites of a native row of the extended view (`width` columns, native x 0 at column `left`): no
// mosaic, x from the view's sprite providers, native columns only under g_ws_obj_native_clip.
void draw_wide_sprites(WideLineStack& stack, const LineInput& in, uint32_t width, uint32_t left);

// `kSpriteWH`: width and height in pixels by shape (0 square, 1 wide, 2 tall) and size.
struct SpriteSize {
    uint8_t width;
    uint8_t height;
};
extern const SpriteSize kSpriteWH[3][4];

// Clears `mask` and sets mask[x] for every x covered by an opaque texel of an OBJ-window sprite
// (attribute 0 mode 2) on `line`. No window tests, no ranks.
void mark_obj_window_scanline(uint8_t mask[kLineWidth], uint32_t line, uint8_t dispcnt_low, const uint8_t* io,
                              const uint8_t* vram, const uint8_t* oam);

// [SECTION] Windows and effects

// The covered range [first, last) of one window on `line`, empty when it is off or misses the line.
// A bottom edge above 160 or above the top edge reaches line 159 (never a row outside the native
// picture), and a right edge above 240 or left of the left edge reaches x 240: windows never wrap
// around (the console wraps them; this model does not).
struct Span {
    uint32_t first = 0;
    uint32_t last = 0;
};
Span window_span(bool enabled, uint16_t winh, uint16_t winv, int32_t line);

// Fills control[0..239] with the window control of native `line`, building the OBJ-window mask
// first when DISPCNT bit 15 is set.
void fill_window_control(uint32_t* control, uint8_t* obj_window, const LineInput& in);

struct EffectRegs {
    uint32_t effect;  // 0 none, 1 alpha blend, 2 brighten, 3 darken
    uint32_t eva;
    uint32_t evb;
    uint32_t evy;
};
EffectRegs effect_regs(const uint8_t* io);

// Applies the colour effects to `width` stack columns and writes them as red, green, blue bytes at
// `out`. `plain` (no effect and no semi-transparent sprite pixel) writes every top entry as it is.
// `width` is kLineWidth, or at most kWideLineWidth with all kWideLineWidth entries of `top` and
// `below` set.
void write_line(uint8_t* out, const uint32_t* top, const uint32_t* below, uint32_t width,
                const EffectRegs& fx, bool plain);

// [SECTION] Foreign presentation

// Replacement background (only while one is installed): every top entry becomes kept[x] when that is
// valid (kept may be null), else the replacement pixel with the foreign rank as BG2; below entries
// become empty. Window layer bits do not hide it.
void draw_foreign_background(LineStack& stack, const LineInput& in, const uint32_t* kept);

// Screen overlay (only while one is installed and valid, and no replacement background is): blends
// the overlay row of `line` over the top entries at columns column_of_x0 + overlay x + j inside
// [0, width); the old top moves below. `control` is the window control per column.
void draw_foreign_overlay(uint32_t* top, uint32_t* below, const uint32_t* control, uint32_t width,
                          int32_t column_of_x0, int32_t line, const LineInput& in);

// Kept background pixels of the installed focus transform (only while it is valid with keep
// enabled): writes into kept[x] the candidate of every shown, opaque text-background pixel of a kept
// layer whose map tile lies in the transform's map rectangle and whose position lies in its screen
// rectangle. kept[] must start empty.
void keep_text_backgrounds(uint32_t* kept, const LineStack& stack, const LineInput& in);

// [SECTION] Line

// Draws native `line` (0-159) as 240 pixels of red, green, blue at `frame` + line x `stride`.
// Lines of 160 and above write nothing. `io` holds at least the bytes 0x00-0x55 of the I/O registers;
// `vram` is 96 KiB, `oam` and `palette` 1 KiB each; all are read-only. `sprite_index` (may be null)
// finds the sprites of the line without testing every entry; the picture is the same either way.
void render_scanline_internal(uint8_t* frame, uint32_t stride, uint32_t line, uint16_t dispcnt,
                              const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
                              const uint8_t* palette, SpriteLineIndex* sprite_index);

// Draws row `line` (-top .. 159 + bottom margin) of the extended view, `width` (at most 576) pixels
// with native x 0 at column `left`, at `frame` + width x (line + top) x 3. Rows outside the native
// picture are black unless authored margins with a tilemap provider (and no pillarbox) fill them;
// text backgrounds reach across the whole width and into margin rows, affine and bitmap layers and
// sprites across the whole width of native rows; the hook globals of gba/ppu/wide_view.h supply
// margin content (gba/ppu/wide.cpp).
void render_scanline_wide(uint8_t* frame, int32_t line, uint16_t dispcnt, const uint8_t* io,
                          const uint8_t* vram, const uint8_t* oam, const uint8_t* palette, uint32_t width,
                          uint32_t left, uint32_t top);

}  // namespace gba
