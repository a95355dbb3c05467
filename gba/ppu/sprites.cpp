// Sprites (OBJ) of the line renderers and the OBJ-window mask. Both walk the same geometry: all 128
// OAM entries on every line, with no per-line limit and no cycle budget (the console drops sprites
// past its budget; this model draws every covering entry in full). The extended view places them
// through its x providers, and a foreign focus transform may move, scale or hide them.
//
// Index (search for "[SECTION] <name>"):
//   Attributes    OAM entry fields and kSpriteWH
//   Texels        the texel fetch shared by drawing and the mask; affine rows
//   Geometry      regular, affine and scaled sprites on one line; placement in the extended view
//   Layer         the front two sprite pixels of a line and their merge into the stack
//   Drawing       draw_sprites, draw_wide_sprites
//   Line index    SpriteLineIndex
//   OBJ window    mark_obj_window_scanline

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "gba/ppu/foreign.h"
#include "gba/ppu/palette_lookup.h"
#include "gba/ppu/scanline.h"
#include "gba/ppu/sprite_line_index.h"
#include "gba/ppu/tile_rows.h"
#include "gba/ppu/wide_view.h"

namespace gba {

// [SECTION] Attributes

const SpriteSize kSpriteWH[3][4] = {
    {{8, 8}, {16, 16}, {32, 32}, {64, 64}},  // square
    {{16, 8}, {32, 8}, {32, 16}, {64, 32}},  // wide
    {{8, 16}, {8, 32}, {16, 32}, {32, 64}},  // tall
};

namespace {

// One OAM entry.
//   attribute 0: 15-14 shape   13 256 colours   12 mosaic   11-10 mode (0 normal, 1 semi-transparent,
//                2 OBJ window, 3 hidden)   9 double size (affine) / disabled (regular)   8 affine   7-0 Y
//   attribute 1: 15-14 size   13 vertical flip / 13-9 affine group   12 horizontal flip   8-0 X (signed)
//   attribute 2: 15-12 palette bank   11-10 priority   9-0 tile number
class ObjAttributes {
  public:
    ObjAttributes(const uint8_t* oam, uint32_t index)
        : a0_(load16(oam, index * 8)), a1_(load16(oam, index * 8 + 2)), a2_(load16(oam, index * 8 + 4)) {}

    bool affine() const { return (a0_ >> 8) & 1u; }
    bool double_size() const { return (a0_ >> 9) & 1u; }
    bool disabled() const { return !affine() && double_size(); }
    uint32_t mode() const { return (a0_ >> 10) & 3u; }
    bool mosaic() const { return (a0_ >> 12) & 1u; }
    bool colors256() const { return (a0_ >> 13) & 1u; }
    uint32_t shape() const { return a0_ >> 14; }
    // Y of 160-255 stands for a sprite starting above the screen.
    int32_t y() const {
        const int32_t y = a0_ & 0xFFu;
        return y >= 160 ? y - 256 : y;
    }
    int32_t x() const {
        const int32_t x = a1_ & 0x1FFu;
        return x >= 256 ? x - 512 : x;
    }
    uint32_t affine_group() const { return (a1_ >> 9) & 31u; }
    bool hflip() const { return (a1_ >> 12) & 1u; }
    bool vflip() const { return (a1_ >> 13) & 1u; }
    uint32_t size() const { return a1_ >> 14; }
    uint32_t tile() const { return a2_ & 0x3FFu; }
    uint32_t priority() const { return (a2_ >> 10) & 3u; }
    uint32_t bank() const { return a2_ >> 12; }

  private:
    uint16_t a0_;
    uint16_t a1_;
    uint16_t a2_;
};

// Entries that take part at all: not disabled, a drawable shape, and in bitmap modes only tiles from
// 512 up (the lower tiles overlap the bitmap frames).
bool selectable(const ObjAttributes& obj, uint32_t display_mode) {
    if (obj.disabled() || obj.shape() == 3) return false;
    return !(display_mode >= 3 && obj.tile() < 512);
}

// [SECTION] Texels

// Sprite texels travel as OBJ palette indexes, one byte each, so that a line of them is looked up in
// one go: a 256-colour texel is its byte, a 16-colour one its nibble with the palette bank above it.
// A texel is transparent when its `opaque_bits` are 0 (the nibble, or the whole byte); every opaque
// texel is therefore a non-zero index.
struct TexelFormat {
    uint8_t bank_bits;    // ORed into every texel
    uint8_t opaque_bits;  // 0x0F for 16 colours, 0xFF for 256

    explicit TexelFormat(const ObjAttributes& obj)
        : bank_bits(static_cast<uint8_t>(obj.colors256() ? 0 : obj.bank() << 4)),
          opaque_bits(obj.colors256() ? 0xFF : 0x0F) {}
};

// VRAM address of the 8-texel row `ty` of tile column `column` of a sprite, or kVramSize when the row
// lies at or past the end of VRAM (rows never straddle the end: both are multiples of the row size).
uint32_t obj_row_address(bool one_d, uint32_t tile, uint32_t width_tiles, bool colors256, uint32_t column,
                         uint32_t ty) {
    const uint32_t step = colors256 ? 2 : 1;
    const uint32_t row = ty >> 3;
    const uint32_t index =
        one_d ? tile + step * (column + row * width_tiles) : tile + step * column + row * 32;
    const uint32_t address = kObjTileBase + index * 32 + (ty & 7u) * (colors256 ? 8 : 4);
    return address < kVramSize ? address : kVramSize;
}

// Texel `in_x` (0-7) of a row: the byte for 256 colours, the nibble for 16 colours; 0 is transparent.
uint32_t row_texel(const uint8_t* vram, uint32_t row_address, bool colors256, uint32_t in_x) {
    if (row_address >= kVramSize) return 0;
    if (colors256) return vram[row_address + in_x];
    return (vram[row_address + in_x / 2] >> ((in_x & 1u) * 4)) & 15u;
}

uint32_t obj_texel(const uint8_t* vram, bool one_d, uint32_t tile, uint32_t width_tiles, bool colors256,
                   int32_t tx, int32_t ty) {
    const uint32_t x = static_cast<uint32_t>(tx);
    const uint32_t address =
        obj_row_address(one_d, tile, width_tiles, colors256, x >> 3, static_cast<uint32_t>(ty));
    return row_texel(vram, address, colors256, x & 7u);
}

// Writes the tile columns [begin, end) of texel row `ty` of a regular sprite, 8 texels each, at
// out + column x 8 in the order the screen shows them: under horizontal flip column c is tile
// column width_tiles - 1 - c mirrored.
inline void regular_row(uint8_t* out, const uint8_t* vram, const ObjAttributes& obj, bool one_d,
                        uint32_t width_tiles, uint32_t ty, uint32_t begin, uint32_t end) {
    const bool colors256 = obj.colors256();
    const bool flip = obj.hflip();
    const uint64_t bank = uint64_t{TexelFormat(obj).bank_bits} * 0x0101010101010101ull;
    // Tile columns lie a fixed step apart in both mappings.
    const uint32_t first = obj_row_address(one_d, obj.tile(), width_tiles, colors256, 0, ty);
    const uint32_t step = colors256 ? 64 : 32;
    for (uint32_t column = begin; column < end; ++column) {
        const uint32_t address = first + step * (flip ? width_tiles - 1 - column : column);
        uint64_t bits = 0;
        if (address < kVramSize) {
            if (colors256) {
                std::memcpy(&bits, vram + address, 8);
            } else {
                bits = nibbles_to_bytes(load32(vram, address));
            }
        }
        bits |= bank;
        if (flip) bits = __builtin_bswap64(bits);
        std::memcpy(out + column * 8, &bits, 8);
    }
}

// The texels along one line of an affine sprite: the fetch of obj_texel with the sprite's constants
// hoisted out of the pixel loop. Tile rows and columns are powers of two apart, so the address is
// built with shifts.
struct AffineTexels {
    const uint8_t* vram;
    uint32_t tile_address;  // VRAM address of the sprite's first tile
    uint32_t row_shift;     // log2 of the bytes from one tile row to the next
    uint8_t bank_bits;

    AffineTexels(const uint8_t* vram_bytes, const ObjAttributes& obj, uint32_t width_tiles, bool one_d)
        : vram(vram_bytes),
          tile_address(kObjTileBase + obj.tile() * 32),
          // One-dimensional mapping steps whole rows of the sprite's own tiles (256 colours two tiles
          // each), two-dimensional mapping 32 tiles.
          row_shift(static_cast<uint32_t>(
              std::countr_zero(one_d ? width_tiles * (obj.colors256() ? 64u : 32u) : 1024u))),
          bank_bits(TexelFormat(obj).bank_bits) {}

    // Writes `count` texels at `out` for the 8.8 coordinates (x, y) stepping by (dx, dy), and up to
    // kBlock - 1 bytes of no meaning after them; the caller has clipped the columns to those whose
    // coordinates fall inside the sprite. Kept out of line so that the loops have the registers to
    // themselves. Each block of columns works out its addresses as vector code, fetches their bytes
    // in a loop that does nothing else, and turns the bytes into texels as vector code again; the
    // vector loops run over whole blocks, so that no scalar tail follows them. An address past VRAM
    // reads byte 0 and is masked to a transparent texel.
    static constexpr int32_t kBlock = 64;

    template <bool Colors256>
    [[gnu::noinline]] KWY_HOT_LOOP void row(uint8_t* out, int32_t count, int32_t x, int32_t y, int32_t dx,
                                            int32_t dy) const {
        // Locals, since stores through `out` could otherwise change the members as far as the
        // compiler knows.
        const uint8_t* const bytes = vram;
        const uint32_t first = tile_address;
        const uint32_t shift = row_shift;
        const uint8_t bank = bank_bits;
        uint32_t addresses[kBlock];
        uint8_t high[kBlock];  // 1 where the texel is the high nibble of its byte
        uint8_t masks[kBlock];
        uint8_t raw[kBlock] = {};
        for (int32_t done = 0; done < count; done += kBlock, x += kBlock * dx, y += kBlock * dy) {
            const int32_t n = std::min(kBlock, count - done);
            for (int32_t i = 0; i < kBlock; ++i) {
                const uint32_t tx = static_cast<uint32_t>((x + i * dx) >> 8);
                const uint32_t ty = static_cast<uint32_t>((y + i * dy) >> 8);
                const uint32_t address = first + ((tx >> 3) << (Colors256 ? 6 : 5)) + ((ty >> 3) << shift) +
                                         (ty & 7u) * (Colors256 ? 8 : 4) +
                                         (Colors256 ? (tx & 7u) : (tx & 7u) / 2);
                const bool inside = address < kVramSize;
                addresses[i] = inside ? address : 0;
                high[i] = static_cast<uint8_t>(Colors256 ? 0 : tx & 1u);
                masks[i] = inside ? (Colors256 ? 0xFF : 0x0F) : 0;
            }
            for (int32_t i = 0; i < n; ++i) raw[i] = bytes[addresses[i]];
            for (int32_t i = 0; i < kBlock; ++i) {
                const uint8_t byte = high[i] ? static_cast<uint8_t>(raw[i] >> 4) : raw[i];
                out[done + i] = static_cast<uint8_t>((byte & masks[i]) | bank);
            }
        }
    }
};

// [SECTION] Geometry

// Largest integer not above a / b (b non-zero).
inline int32_t floor_div(int32_t a, int32_t b) {
    const int32_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Narrows [lo, hi) to the i for which 0 <= start + step x i <= limit. Sprite coordinates stay far
// inside 32 bits: 8.8 values of at most 128 columns or rows times a parameter below 2^15.
inline void clip_linear(int32_t start, int32_t step, int32_t limit, int32_t& lo, int32_t& hi) {
    int32_t first = lo;
    int32_t last = hi;  // exclusive
    if (step == 0) {
        if (start < 0 || start > limit) last = first;
    } else if (step > 0) {
        first = std::max(first, -floor_div(start, step));  // ceil(-start / step)
        last = std::min(last, floor_div(limit - start, step) + 1);
    } else {
        first = std::max(first, -floor_div(start - limit, step));  // ceil((limit - start) / step)
        last = std::min(last, floor_div(-start, step) + 1);
    }
    lo = std::clamp(first, lo, hi);
    hi = std::clamp(last, lo, hi);
}

struct ObjMosaic {
    uint32_t h;
    uint32_t v;
};

ObjMosaic obj_mosaic(const uint8_t* io) {
    const uint16_t raw = load16(io, reg::kMosaic);
    return {((raw >> 8) & 15u) + 1, ((raw >> 12) & 15u) + 1};
}

// The screen columns [begin, end) a sprite spans on one line.
struct ScreenSpan {
    uint32_t begin = 0;
    uint32_t end = 0;
};

// Where a sprite meets one line: its position, size, box, the texel row (before flips) it shows
// and the scale it is drawn at (256 = unscaled; only a foreign focus transform scales).
struct SpriteRow {
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
    int32_t box_w;
    int32_t box_h;
    int32_t mosaic_row;
    int32_t scale;
};

// Size and box of a sprite; its position from its attributes, unscaled.
inline void measure(const ObjAttributes& obj, SpriteRow& row) {
    const SpriteSize size = kSpriteWH[obj.shape()][obj.size()];
    const bool doubled = obj.affine() && obj.double_size();
    row.w = size.width;
    row.h = size.height;
    row.box_w = doubled ? 2 * size.width : size.width;
    row.box_h = doubled ? 2 * size.height : size.height;
    row.x = obj.x();
    row.y = obj.y();
    row.scale = 256;
}

// The box height of every OAM entry that draws, by attribute 0 bits 8-15 (affine, double size, mode,
// mosaic, colours, shape) and attribute 1 bits 14-15 (size); 0 for entries that never draw on a line:
// disabled, shape 3, and the OBJ-window and hidden modes.
const std::array<std::array<uint8_t, 4>, 256> kDrawnBoxHeight = [] {
    std::array<std::array<uint8_t, 4>, 256> heights{};
    for (uint32_t high = 0; high < 256; ++high) {
        const bool affine = high & 1u;
        const bool doubled = (high >> 1) & 1u;
        const uint32_t shape = high >> 6;
        if ((!affine && doubled) || shape == 3 || ((high >> 2) & 3u) >= 2) continue;
        for (uint32_t size = 0; size < 4; ++size) {
            heights[high][size] =
                static_cast<uint8_t>(kSpriteWH[shape][size].height << (affine && doubled ? 1 : 0));
        }
    }
    return heights;
}();

// Whether OAM entry i certainly does not draw on `line` (0-159): a quick test on attributes 0 and 1,
// read as one word; entries it keeps are located in full. The row offset is taken modulo 256, which
// keeps every entry that covers the line (Y of 160-255 starts above the screen) and a few that do not.
inline bool misses_line(const uint8_t* oam, uint32_t index, uint32_t line) {
    const uint32_t attrs = load32(oam, index * 8);
    return ((line - attrs) & 0xFFu) >= kDrawnBoxHeight[(attrs >> 8) & 0xFFu][attrs >> 30];
}

// The displayed size of a regular sprite side of `size` pixels drawn at `scale` / 256.
inline int32_t scaled_size(int32_t size, int32_t scale) {
    return size * scale < 384 ? 1 : (size * scale + 128) >> 8;
}

// Whether a measured sprite covers `line` (both the line and its mosaic line lie in its displayed
// box); sets the texel row when it does. It runs for every entry on every line, so it stays small.
inline bool locate(const ObjAttributes& obj, uint32_t line, ObjMosaic mosaic, SpriteRow& row) {
    const int32_t shown_h = row.scale == 256 ? row.box_h : scaled_size(row.h, row.scale);
    if (static_cast<uint32_t>(static_cast<int32_t>(line) - row.y) >= static_cast<uint32_t>(shown_h))
        return false;
    row.mosaic_row = static_cast<int32_t>(obj.mosaic() ? line - line % mosaic.v : line) - row.y;
    return static_cast<uint32_t>(row.mosaic_row) < static_cast<uint32_t>(shown_h);
}

// The texels of one line of a sprite are written to texels[x + column_of_x0] for the screen x in
// [lo, hi) that its box covers; the function returns the covered columns.
struct SpriteWindow {
    int32_t lo;
    int32_t hi;
    int32_t column_of_x0;
};

// Sprite lines are merged 32 columns at a time: a loop of fixed length becomes vector code whatever
// a sprite's width. Line buffers are padded to whole chunks.
inline constexpr uint32_t kChunk = 32;
constexpr uint32_t padded(uint32_t width) {
    return (width + kChunk - 1) / kChunk * kChunk;
}

// One sprite's texels on a line of `Width` columns. Regular rows are written a whole tile at a time,
// so up to 7 texels spill past either end of the window into the margins, and affine rows a whole
// block at a time, which may spill further past the end. Starts all zero, so that whole chunks may
// be read.
template <uint32_t Width>
class TexelLine {
  public:
    uint8_t* columns() { return bytes_ + kBefore; }

  private:
    static constexpr uint32_t kBefore = 8;
    static constexpr uint32_t kAfter = AffineTexels::kBlock;
    uint8_t bytes_[kBefore + padded(Width) + kAfter] = {};
};

// Writes the texel (TexelFormat) of every covered column of an unscaled sprite located on the line
// and returns the columns written (empty when the box misses the window); `columns` is a TexelLine's.
// An affine sprite without mosaic writes only the columns whose coordinates fall inside its texture:
// the rest of its box is transparent.
KWY_HOT_LOOP ScreenSpan sprite_texels(const ObjAttributes& obj, const SpriteRow& geometry,
                                      const uint8_t* vram, const uint8_t* oam, bool one_d, ObjMosaic mosaic,
                                      const SpriteWindow& window, uint8_t* columns) {
    const int32_t w = geometry.w;
    const int32_t h = geometry.h;
    const int32_t box_w = geometry.box_w;
    const int32_t box_h = geometry.box_h;
    const int32_t mosaic_row = geometry.mosaic_row;
    const int32_t x = geometry.x;
    const int32_t first = std::max(0, window.lo - x);
    const int32_t last = std::min(box_w, window.hi - x);
    if (first >= last) return {};
    uint8_t* texels = columns + window.column_of_x0;
    const uint32_t width_tiles = static_cast<uint32_t>(w) / 8;

    if (!obj.affine()) {
        const uint32_t ty = static_cast<uint32_t>(obj.vflip() ? h - 1 - mosaic_row : mosaic_row);
        if (!obj.mosaic()) {
            // Straight to the screen columns, whole tiles: the covered ones and their spill.
            regular_row(texels + x, vram, obj, one_d, width_tiles, ty, static_cast<uint32_t>(first) / 8,
                        static_cast<uint32_t>(last + 7) / 8);
        } else {
            // The whole texel row first, then the screen columns pick from it.
            uint8_t row[64];
            regular_row(row, vram, obj, one_d, width_tiles, ty, 0, width_tiles);
            for (int32_t i = first; i < last; ++i) {
                const int32_t sx = x + i;
                const int32_t column = sx - sx % static_cast<int32_t>(mosaic.h) - x;
                texels[sx] = (column < 0 || column >= w) ? 0 : row[column];
            }
        }
    } else {
        const uint32_t group = obj.affine_group() * 32;
        const int32_t pa = static_cast<int16_t>(load16(oam, group + 6));
        const int32_t pb = static_cast<int16_t>(load16(oam, group + 14));
        const int32_t pc = static_cast<int16_t>(load16(oam, group + 22));
        const int32_t pd = static_cast<int16_t>(load16(oam, group + 30));
        const int32_t r = mosaic_row - box_h / 2;
        // Texel coordinates in 8.8 fixed point, the sprite's centre added before the shift (adding a
        // multiple of 256 commutes with it); without mosaic they step by PA and PC per column.
        const int32_t centre_x = (w / 2) * 256 + pb * r;
        const int32_t centre_y = (h / 2) * 256 + pd * r;
        // Without mosaic the texture coordinates are linear in the column: only the columns whose
        // coordinates fall inside the sprite are fetched and offered, the rest of the box is
        // transparent.
        if (!obj.mosaic()) {
            int32_t lo = first;
            int32_t hi = last;
            clip_linear(centre_x - pa * (box_w / 2), pa, w * 256 - 1, lo, hi);
            clip_linear(centre_y - pc * (box_w / 2), pc, h * 256 - 1, lo, hi);
            if (lo >= hi) return {};
            const AffineTexels fetch(vram, obj, width_tiles, one_d);
            const int32_t start_x = centre_x + pa * (lo - box_w / 2);
            const int32_t start_y = centre_y + pc * (lo - box_w / 2);
            if (obj.colors256()) {
                fetch.row<true>(texels + x + lo, hi - lo, start_x, start_y, pa, pc);
            } else {
                fetch.row<false>(texels + x + lo, hi - lo, start_x, start_y, pa, pc);
            }
            return {static_cast<uint32_t>(x + lo + window.column_of_x0),
                    static_cast<uint32_t>(x + hi + window.column_of_x0)};
        }
        const uint32_t bank = TexelFormat(obj).bank_bits;
        for (int32_t i = first; i < last; ++i) {
            const int32_t sx = x + i;
            const int32_t c = i - sx % static_cast<int32_t>(mosaic.h) - box_w / 2;
            const int32_t tx = (centre_x + pa * c) >> 8;
            const int32_t ty = (centre_y + pc * c) >> 8;
            const bool inside = static_cast<uint32_t>(tx) < static_cast<uint32_t>(w) &&
                                static_cast<uint32_t>(ty) < static_cast<uint32_t>(h);
            const uint32_t texel =
                inside ? obj_texel(vram, one_d, obj.tile(), width_tiles, obj.colors256(), tx, ty) : 0;
            texels[sx] = static_cast<uint8_t>(texel | bank);
        }
    }
    return {static_cast<uint32_t>(x + first + window.column_of_x0),
            static_cast<uint32_t>(x + last + window.column_of_x0)};
}

// A regular sprite drawn at a scale other than 256 (only a foreign focus transform does that): its
// displayed columns sample the texture at their centres; no mosaic columns.
ScreenSpan scaled_sprite_texels(const ObjAttributes& obj, const SpriteRow& geometry, const uint8_t* vram,
                                bool one_d, const SpriteWindow& window, uint8_t* columns) {
    const int32_t shown_w = scaled_size(geometry.w, geometry.scale);
    const int32_t shown_h = scaled_size(geometry.h, geometry.scale);
    const int32_t first = std::max(0, window.lo - geometry.x);
    const int32_t last = std::min(shown_w, window.hi - geometry.x);
    if (first >= last) return {};
    int32_t ty = (geometry.h * (2 * geometry.mosaic_row + 1)) / (2 * shown_h);
    if (obj.vflip()) ty = geometry.h - 1 - ty;
    const uint32_t bank = TexelFormat(obj).bank_bits;
    for (int32_t i = first; i < last; ++i) {
        int32_t tx = (geometry.w * (2 * i + 1)) / (2 * shown_w);
        if (obj.hflip()) tx = geometry.w - 1 - tx;
        const uint32_t texel = obj_texel(vram, one_d, obj.tile(), static_cast<uint32_t>(geometry.w) / 8,
                                         obj.colors256(), tx, ty);
        columns[geometry.x + i + window.column_of_x0] = static_cast<uint8_t>(texel | bank);
    }
    return {static_cast<uint32_t>(geometry.x + first + window.column_of_x0),
            static_cast<uint32_t>(geometry.x + last + window.column_of_x0)};
}

// The x of a sprite in the extended view: from the attribute provider, else the raw-field provider,
// else its attribute.
int32_t wide_sprite_x(const uint8_t* oam, uint32_t index, int32_t native_x) {
    int new_x = native_x;
    if (g_ws_obj_attr_x_provider &&
        g_ws_obj_attr_x_provider(index, load16(oam, index * 8), load16(oam, index * 8 + 2),
                                 load16(oam, index * 8 + 4), &new_x)) {
        return new_x;
    }
    new_x = native_x;
    if (g_ws_obj_x_provider && g_ws_obj_x_provider(load16(oam, index * 8 + 2) & 0x1FFu, &new_x)) return new_x;
    return native_x;
}

// [SECTION] Layer

// a where mask is all ones, b where it is zero.
template <typename T>
inline T select_bits(T mask, T a, T b) {
    return static_cast<T>(b ^ ((a ^ b) & mask));
}

// One chunk of SpriteLayer::push: the opaque texels in[j] at the j of [first, last) go in front with
// `tag`, and what was in front moves below. Branch-free: texel runs of sprites are opaque and
// transparent in no predictable pattern. Every entry of the chunk is written back, changed or not:
// the next sprite reads the chunk again at once, and only whole stores forward their data to its
// loads.
inline void push_chunk(const uint8_t* __restrict in, uint8_t* __restrict front, uint8_t* __restrict back,
                       uint16_t* __restrict front_tag, uint16_t* __restrict back_tag, uint8_t first,
                       uint8_t last, uint8_t opaque_bits, uint16_t tag) {
    for (uint32_t j = 0; j < kChunk; ++j) {
        const uint8_t texel = in[j];
        // Byte arithmetic, so that the column test takes one byte compare per 32 columns.
        const bool inside = static_cast<uint8_t>(j - first) < static_cast<uint8_t>(last - first);
        const bool opaque = ((texel & opaque_bits) != 0) & inside;
        const uint8_t mask = opaque ? 0xFF : 0;
        const uint16_t mask16 = opaque ? 0xFFFF : 0;
        const uint8_t old = front[j];
        const uint16_t old_tag = front_tag[j];
        // A sum rather than a select: the compiler makes a masked store of a select whose other
        // side is the stored entry itself, and loads cannot take their data from masked stores.
        back[j] = static_cast<uint8_t>(back[j] + ((old - back[j]) & mask));
        back_tag[j] = select_bits(mask16, old_tag, back_tag[j]);
        front[j] = select_bits(mask, texel, old);
        front_tag[j] = select_bits(mask16, tag, old_tag);
    }
}

// The front two sprite pixels of every column of one line while its sprites are visited, as
// palette indexes (TexelFormat; 0 where no sprite pixel lies) and tags; their candidates are looked
// up once, when all sprites of the line are in. A chunk is cleared when a sprite first reaches it,
// so a line with few sprites clears little.
//   tag: 15 semi-transparent   9-0 rank
template <uint32_t Width>
class SpriteLayer {
  public:
    static constexpr uint32_t kColumns = padded(Width);

    // Puts the opaque texels of [begin, end) of a TexelLine in front with `tag`; what was in front
    // moves below.
    void push(const uint8_t* texels, uint32_t begin, uint32_t end, uint8_t opaque_bits, uint16_t tag) {
        for (uint32_t chunk = begin / kChunk * kChunk; chunk < end; chunk += kChunk) {
            clear_once(chunk);
            push_chunk(texels + chunk, top + chunk, below + chunk, top_tag + chunk, below_tag + chunk,
                       static_cast<uint8_t>(begin - std::min(begin, chunk)),
                       static_cast<uint8_t>(std::min(end - chunk, kChunk)), opaque_bits, tag);
        }
    }

    // Clears the chunks of [begin, end) that no sprite reached, before the line is read there.
    void fill_gaps(uint32_t begin, uint32_t end) {
        for (uint32_t chunk = begin / kChunk * kChunk; chunk < end; chunk += kChunk) clear_once(chunk);
    }

    uint8_t top[kColumns];
    uint8_t below[kColumns];
    uint16_t top_tag[kColumns];
    uint16_t below_tag[kColumns];

  private:
    void clear_once(uint32_t chunk) {
        const uint32_t bit = 1u << (chunk / kChunk);
        if (cleared_ & bit) return;
        cleared_ |= bit;
        std::memset(top + chunk, 0, kChunk);
        std::memset(top_tag + chunk, 0, kChunk * sizeof top_tag[0]);
        std::memset(below + chunk, 0, kChunk);
        std::memset(below_tag + chunk, 0, kChunk * sizeof below_tag[0]);
    }

    static_assert(kColumns / kChunk <= 32, "one bit per chunk");
    uint32_t cleared_ = 0;  // bit c: chunk c has been cleared
};

// Offers the sprite line of [begin, end) to the stack: front[x] and back[x] are the looked-up
// colours of the layer's two pixels (kNone where none), completed here by their tags. Each inserts
// where the window control has the OBJ bit and keeps its first-target flag only where the control
// has the effects bit. The second pixel joins only under a semi-transparent front pixel, when
// `WithBelow`: there it keeps the front one from blending with what lies behind; elsewhere the
// front pixel shows as it is, whatever lies below it.
template <uint32_t Width, bool WithBelow>
KWY_HOT_LOOP void merge_layer(BasicLineStack<Width>& stack, const SpriteLayer<Width>& layer,
                              const uint32_t* front, const uint32_t* back, uint32_t begin, uint32_t end) {
    for (uint32_t x = begin; x < end; ++x) {
        const uint32_t control = stack.control[x];
        const uint32_t hidden = (control & kCtrlObj) ? 0 : ~0u;  // all ones: kNone, no insertion
        const uint32_t keep = (control & kCtrlEffects) ? ~0u : ~PixelCandidate::kFirstTarget;
        const uint32_t tag = layer.top_tag[x];
        stack.insert(x, ((front[x] | tag << 22 | tag >> 15) & keep) | hidden);
        if (WithBelow) {
            const uint32_t below_tag = layer.below_tag[x];
            const uint32_t under_semi = (tag >> 15) - 1;  // all ones where the front pixel is not
            stack.insert(x, ((back[x] | below_tag << 22 | below_tag >> 15) & keep) | hidden | under_semi);
        }
    }
}

// Rank p x 256 + OAM index: at equal priority a lower index is in front and every sprite is in front
// of every background. Sprites are visited in falling rank order (priority 3 to 0, index 127 to 0),
// so each opaque texel simply pushes the sprite line's top entry down; the front two sprite pixels
// of every column then join the stack like any other layer.
template <uint32_t Width>
KWY_HOT_LOOP void draw_sprite_layer(BasicLineStack<Width>& stack, const LineInput& in,
                                    const SpriteWindow& window, bool wide, const uint8_t* order,
                                    uint32_t count) {
    // The extended view draws sprites without mosaic: blocks of one pixel.
    const ObjMosaic mosaic = wide ? ObjMosaic{1, 1} : obj_mosaic(in.io);
    const uint32_t display_mode = in.dispcnt.mode();
    const bool one_d = in.dispcnt.obj_1d();
    const bool focus =
        foreign_presentation_internal::valid_foreign_obj_focus(foreign_presentation_internal::obj_focus());

    SpriteLayer<Width> layer;
    TexelLine<Width> texel_line;
    uint8_t* const texels = texel_line.columns();
    uint32_t begin = Width;
    uint32_t end = 0;
    bool semi_drawn = false;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t i = order[k];
        const ObjAttributes obj(in.oam, i);
        if (!selectable(obj, display_mode) || obj.mode() >= 2) continue;
        SpriteRow row;
        measure(obj, row);
        if (wide) row.x = wide_sprite_x(in.oam, i, row.x);
        if (focus) {
            const bool regular = !obj.affine();
            const auto [code, scale] = foreign_presentation_internal::apply_foreign_obj_focus(
                row.x, row.y, regular ? row.w : row.box_w, regular ? row.h : row.box_h, obj.tile(), regular,
                i);
            if (code == 2) continue;
            row.scale = scale;
        }
        if (!locate(obj, in.line, mosaic, row)) continue;
        const ScreenSpan span = row.scale == 256
                                    ? sprite_texels(obj, row, in.vram, in.oam, one_d, mosaic, window, texels)
                                    : scaled_sprite_texels(obj, row, in.vram, one_d, window, texels);
        if (span.begin >= span.end) continue;
        // Only a semi-transparent sprite is a first target; BLDCNT bit 4 does not make one.
        const bool semi_transparent = obj.mode() == 1;
        semi_drawn |= semi_transparent;
        begin = std::min(begin, span.begin);
        end = std::max(end, span.end);
        const uint16_t tag =
            static_cast<uint16_t>((obj.priority() * 256 + i) | (semi_transparent ? 0x8000u : 0));
        layer.push(texels, span.begin, span.end, TexelFormat(obj).opaque_bits, tag);
    }
    if (begin >= end) return;
    stack.semi_transparent_drawn |= semi_drawn;
    layer.fill_gaps(begin, end);
    const uint8_t* obj_palette = in.palette + kObjPaletteOffset;
    const uint32_t base = PixelCandidate::base(0, kLayerObj, (in.bld_second >> 4) & 1u);
    uint32_t front[Width];
    indexes_to_candidates(front + begin, layer.top + begin, end - begin, obj_palette, 0xFF, base);
    if (semi_drawn) {
        uint32_t back[Width];
        indexes_to_candidates(back + begin, layer.below + begin, end - begin, obj_palette, 0xFF, base);
        merge_layer<Width, true>(stack, layer, front, back, begin, end);
    } else {
        merge_layer<Width, false>(stack, layer, front, nullptr, begin, end);
    }
}

// The entries that may draw on the line in drawing order (see draw_sprite_layer), and the line's
// sprites drawn from them. Most entries miss the line: the line index or a quick test on attribute
// 0's Y and the box height rejects those first, unless a focus transform may move them onto it.
template <uint32_t Width>
void draw_sprites_in(BasicLineStack<Width>& stack, const LineInput& in, const SpriteWindow& window,
                     bool wide) {
    const bool prefilter = !wide && !foreign_presentation_internal::valid_foreign_obj_focus(
                                        foreign_presentation_internal::obj_focus());
    uint8_t sorted[128];
    const uint8_t* order = sorted;
    uint32_t count = 0;
    if (prefilter && in.sprite_index) {
        const SpriteLineIndex::Entries entries = in.sprite_index->entries(in.oam, in.line);
        order = entries.indexes;
        count = entries.count;
    } else {
        // By priority, each in falling index order. Which entries hit is random, so the lists grow
        // without a branch.
        uint8_t by_priority[4][128];
        uint32_t counts[4] = {};
        for (uint32_t i = 128; i-- > 0;) {
            const uint32_t p = ObjAttributes(in.oam, i).priority();
            by_priority[p][counts[p]] = static_cast<uint8_t>(i);
            counts[p] += !prefilter || !misses_line(in.oam, i, in.line);
        }
        for (uint32_t p = 4; p-- > 0;) {
            std::memcpy(sorted + count, by_priority[p], counts[p]);
            count += counts[p];
        }
    }
    if (count != 0) draw_sprite_layer(stack, in, window, wide, order, count);
}

}  // namespace

// [SECTION] Drawing

void draw_sprites(LineStack& stack, const LineInput& in) {
    draw_sprites_in(stack, in, SpriteWindow{0, static_cast<int32_t>(kLineWidth), 0}, false);
}

void draw_wide_sprites(WideLineStack& stack, const LineInput& in, uint32_t width, uint32_t left) {
    const int32_t margin = static_cast<int32_t>(left);
    const SpriteWindow window = g_ws_obj_native_clip
                                    ? SpriteWindow{0, static_cast<int32_t>(kLineWidth), margin}
                                    : SpriteWindow{-margin, static_cast<int32_t>(width) - margin, margin};
    draw_sprites_in(stack, in, window, true);
}

// [SECTION] Line index

SpriteLineIndex::Entries SpriteLineIndex::entries(const uint8_t* oam, uint32_t line) {
    if (!built_ || std::memcmp(oam_, oam, sizeof oam_) != 0) {
        std::memcpy(oam_, oam, sizeof oam_);
        rebuild(oam_);
        built_ = true;
    }
    return {lines_[line], counts_[line]};
}

// The lines each entry's box covers: the same rows modulo 256 that the prefilter of `misses_line`
// keeps, walked once per entry instead of tested once per entry and line. Entries join their lines
// in drawing order.
void SpriteLineIndex::rebuild(const uint8_t* oam) {
    std::memset(counts_, 0, sizeof counts_);
    for (uint32_t p = 4; p-- > 0;) {
        for (uint32_t i = 128; i-- > 0;) {
            if (ObjAttributes(oam, i).priority() != p) continue;
            const uint32_t attrs = load32(oam, i * 8);
            const uint32_t height = kDrawnBoxHeight[(attrs >> 8) & 0xFFu][attrs >> 30];
            for (uint32_t row = 0; row < height; ++row) {
                const uint32_t line = (attrs + row) & 0xFFu;
                if (line < kLineCount) lines_[line][counts_[line]++] = static_cast<uint8_t>(i);
            }
        }
    }
}

// [SECTION] OBJ window

void mark_obj_window_scanline(uint8_t mask[kLineWidth], uint32_t line, uint8_t dispcnt_low, const uint8_t* io,
                              const uint8_t* vram, const uint8_t* oam) {
    std::memset(mask, 0, kLineWidth);
    const DispCnt dispcnt(dispcnt_low);
    const ObjMosaic mosaic = obj_mosaic(io);
    const SpriteWindow window{0, static_cast<int32_t>(kLineWidth), 0};
    TexelLine<kLineWidth> texel_line;
    uint8_t* const texels = texel_line.columns();
    for (uint32_t i = 128; i-- > 0;) {
        const ObjAttributes obj(oam, i);
        if (!selectable(obj, dispcnt.mode()) || obj.mode() != 2) continue;
        SpriteRow row;
        measure(obj, row);
        if (!locate(obj, line, mosaic, row)) continue;
        const ScreenSpan span = sprite_texels(obj, row, vram, oam, dispcnt.obj_1d(), mosaic, window, texels);
        const uint8_t opaque_bits = TexelFormat(obj).opaque_bits;
        for (uint32_t x = span.begin; x < span.end; ++x) mask[x] |= (texels[x] & opaque_bits) != 0;
    }
}

}  // namespace gba
