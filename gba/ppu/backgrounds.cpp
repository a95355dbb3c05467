// Background layers of the native line renderer: text (tiled), affine (rotated and scaled) and the
// bitmap BG2 of modes 3-5, each with mosaic.
//
// Index (search for "[SECTION] <name>"):
//   Shared        mosaic sizes, affine coordinate walk, a background's line of pixels
//   Text          draw_text_background, keep_text_backgrounds
//   Affine        draw_affine_background
//   Bitmap        draw_bitmap_background

#include <algorithm>
#include <cstring>

#include "gba/ppu/foreign.h"
#include "gba/ppu/palette_lookup.h"
#include "gba/ppu/scanline.h"
#include "gba/ppu/tile_rows.h"

namespace gba {
namespace {

// [SECTION] Shared

struct Mosaic {
    uint32_t h;
    uint32_t v;
};

Mosaic bg_mosaic(const uint8_t* io) {
    const uint16_t raw = load16(io, reg::kMosaic);
    return {(raw & 15u) + 1, ((raw >> 4) & 15u) + 1};
}

uint32_t mosaic_floor(uint32_t value, uint32_t size) {
    return value - value % size;
}

// The texture coordinates of every pixel of an affine or bitmap line. Pixel x samples
// ((start + PA x u) >> 8, (start' + PC x u) >> 8) with u = x, or the mosaic column under mosaic; the
// start is the reference point plus (mosaic) line x PB and x PD. Values stay far inside 32 bits:
// a 28-bit reference plus at most 400 steps of a 16-bit parameter.
struct AffineWalk {
    int32_t start_x;
    int32_t start_y;
    int32_t pa;
    int32_t pc;
    bool mosaic;
    uint32_t mosaic_h;

    AffineWalk(const LineInput& in, uint32_t pa_offset, bool use_mosaic) {
        const Mosaic m = bg_mosaic(in.io);
        mosaic = use_mosaic;
        mosaic_h = m.h;
        const int32_t line = static_cast<int32_t>(use_mosaic ? mosaic_floor(in.line, m.v) : in.line);
        pa = static_cast<int16_t>(load16(in.io, pa_offset));
        const int32_t pb = static_cast<int16_t>(load16(in.io, pa_offset + 2));
        pc = static_cast<int16_t>(load16(in.io, pa_offset + 4));
        const int32_t pd = static_cast<int16_t>(load16(in.io, pa_offset + 6));
        start_x = sign_extend28(load32(in.io, pa_offset + 8)) + line * pb;
        start_y = sign_extend28(load32(in.io, pa_offset + 12)) + line * pd;
    }

    void texel(uint32_t x, int32_t& tx, int32_t& ty) const {
        const int32_t u = static_cast<int32_t>(mosaic ? mosaic_floor(x, mosaic_h) : x);
        tx = (start_x + pa * u) >> 8;
        ty = (start_y + pc * u) >> 8;
    }
};

// A background's line of pixels (colours alone, kNone where transparent) in the caller's buffer,
// joined to the stack later with `base`: rank p x 256 + 128 + n keeps every background behind every
// sprite of the same priority and a lower background number in front of a higher one.
struct BgLine {
    uint32_t* data;
    uint32_t base;  // rank, layer and second-target flag, added to every opaque pixel
    uint32_t n;

    BgLine(BgLineBuffer& buffer, const LineInput& in, uint32_t layer, uint32_t priority)
        : data(buffer.pixels),
          base(PixelCandidate::base(priority * 256 + 128 + layer, layer, (in.bld_second >> layer) & 1u)),
          n(layer) {}

    static uint32_t pixel(uint16_t color) { return PixelCandidate::with_color(0, color); }

    // The line's pixels from one palette index each (0 transparent), 256 colours.
    void set_from_indexes(const LineInput& in, const uint8_t* indexes) {
        indexes_to_candidates(data, indexes, kLineWidth, in.palette, 0xFF, 0);
    }

    // Replaces every pixel by the one at the start of its mosaic block (in place: a block's first
    // pixel never changes).
    static void apply_mosaic(uint32_t* pixels, uint32_t size) {
        for (uint32_t x = 0; x < kLineWidth; ++x) pixels[x] = pixels[x - x % size];
    }

    BgLayerLine line(const LineInput& in, const uint32_t* pixels) const {
        return {pixels, base, n, (in.bld_first >> n) & 1u};
    }
    BgLayerLine line(const LineInput& in) const { return line(in, data); }
};

}  // namespace

// [SECTION] Text

namespace {

// Where a text background's line comes from in its map.
struct TextRow {
    BgCnt cnt;
    uint32_t hofs;
    uint32_t width_mask;
    uint32_t y;  // map row, 0-511
    bool mosaic;
    uint32_t mosaic_h;

    TextRow(const LineInput& in, uint32_t n)
        : cnt(load16(in.io, reg::kBg0Cnt + 2 * n)), hofs(load16(in.io, reg::kBg0Hofs + 4 * n) & 511u) {
        const uint32_t vofs = load16(in.io, reg::kBg0Hofs + 4 * n + 2) & 511u;
        const Mosaic m = bg_mosaic(in.io);
        mosaic = cnt.mosaic();
        mosaic_h = m.h;
        const uint32_t line = mosaic ? mosaic_floor(in.line, m.v) : in.line;
        width_mask = cnt.size_wide() ? 511u : 255u;
        y = (vofs + line) & (cnt.size_tall() ? 511u : 255u);
    }

    // The map column of screen pixel x.
    uint32_t map_x(uint32_t x) const {
        return (hofs + (mosaic ? mosaic_floor(x, mosaic_h) : x)) & width_mask;
    }
};

// The 240 pixels of a text background's line, decoded into the layer's buffer: whole tiles from the
// one holding the first pixel (kLineTiles = 31 tiles cover 240 pixels at any fine scroll), so the line starts
// at the fine scroll inside them.
KWY_HOT_LOOP const uint32_t* text_pixels(const LineInput& in, const TextRow& row, BgLine& layer) {
    const uint32_t row_block = row.y < 256 ? 0 : (row.cnt.size_wide() ? 2 : 1);
    const uint32_t map_row = row.cnt.screen_base() + ((row.y >> 3) & 31u) * 64;
    // The map entries first, then the tile rows as palette indexes, then the pixels: each pass's loads
    // are independent of one another, so they overlap instead of waiting one tile at a time.
    // The line's entries lie in the rows of at most two screen blocks (one block wraps onto itself in
    // a 256-wide map): both rows are copied whole, as fixed-size copies are a few vector moves, and the
    // entries are the 31 that follow the first column's place in them.
    const uint32_t first_column = (row.hofs >> 3) & (row.width_mask >> 3);
    const uint32_t first_block = first_column >> 5;
    const uint32_t next_block = row.cnt.size_wide() ? first_block ^ 1u : first_block;
    uint16_t block_rows[64];
    std::memcpy(block_rows, in.vram + map_row + (row_block + first_block) * 2048, 64);
    std::memcpy(block_rows + 32, in.vram + map_row + (row_block + next_block) * 2048, 64);
    const uint16_t* entries = block_rows + (first_column & 31u);
    uint64_t rows[kLineTiles];
    decode_tile_rows(rows, entries, in.vram, row.cnt.char_base(), row.y, row.cnt.colors256());
    uint32_t* tiles = layer.data;
    indexes_to_candidates(tiles, reinterpret_cast<const uint8_t*>(rows), sizeof rows, in.palette,
                          row.cnt.colors256() ? 0xFF : 0x0F, 0);
    uint32_t* pixels = tiles + (row.hofs & 7u);
    if (row.mosaic) BgLine::apply_mosaic(pixels, row.mosaic_h);
    return pixels;
}

}  // namespace

BgLayerLine draw_text_background(BgLineBuffer& buffer, const LineInput& in, uint32_t n) {
    const TextRow row(in, n);
    BgLine layer(buffer, in, n, row.cnt.priority());
    return layer.line(in, text_pixels(in, row, layer));
}

void keep_text_backgrounds(uint32_t* kept, const LineStack& stack, const LineInput& in) {
    const GbaForeignObjFocusTransform* t = foreign_presentation_internal::obj_focus();
    if (!foreign_presentation_internal::valid_foreign_obj_focus(t) || !t->keep_enable) return;
    const uint32_t mode = in.dispcnt.mode();
    if (mode > 1) return;
    if (in.line < t->screen_y || in.line >= static_cast<uint32_t>(t->screen_y + t->screen_height)) return;
    // BG3 first, so that a lower background number, drawn later, replaces it where both are kept.
    for (uint32_t n = mode == 0 ? 4 : 2; n-- > 0;) {
        if (!((t->kept_layers >> n) & 1u) || !in.dispcnt.bg_enabled(n)) continue;
        const TextRow row(in, n);
        if (row.y / 8 < t->map_y || row.y / 8 >= static_cast<uint32_t>(t->map_y + t->map_height)) continue;
        BgLineBuffer buffer;
        BgLine layer(buffer, in, n, row.cnt.priority());
        const uint32_t* pixels = text_pixels(in, row, layer);
        const uint32_t first = (in.bld_first >> n) & 1u;
        const uint32_t end = std::min<uint32_t>(kLineWidth, t->screen_x + t->screen_width);
        for (uint32_t x = t->screen_x; x < end; ++x) {
            const uint32_t c = stack.control[x];
            const uint32_t tile_x = row.map_x(x) / 8;
            if (pixels[x] == PixelCandidate::kNone || !((c >> n) & 1u)) continue;
            if (tile_x < t->map_x || tile_x >= static_cast<uint32_t>(t->map_x + t->map_width)) continue;
            kept[x] = pixels[x] | layer.base | (first & (c >> 5));
        }
    }
}

// [SECTION] Affine

namespace {

// The map of an affine background: `size` pixels square (128 << BGnCNT size), one tile number byte
// per map cell. It yields palette indexes (256 colours, 0 transparent).
struct AffineMap {
    const uint8_t* map;    // VRAM at the screen base
    const uint8_t* chars;  // VRAM at the character base
    uint32_t size;
    uint32_t row_shift;  // log2 of the map cells per row

    AffineMap(const uint8_t* vram, BgCnt cnt)
        : map(vram + cnt.screen_base()),
          chars(vram + cnt.char_base()),
          size(128u << cnt.size()),
          row_shift(4 + cnt.size()) {}

    // The index at texture (tx, ty), wrapped with the map or transparent outside it. Neither base
    // plus its largest offset passes the end of VRAM.
    template <bool Wrap>
    uint8_t index(uint32_t tx, uint32_t ty) const {
        if (Wrap) {
            tx &= size - 1;
            ty &= size - 1;
        } else if ((tx | ty) >= size) {
            return 0;
        }
        const uint32_t tile = map[(tx >> 3) + ((ty >> 3) << row_shift)];
        return chars[tile * 64 + (ty & 7u) * 8 + (tx & 7u)];
    }

    // A line without mosaic: the coordinates step by PA and PC per pixel. The coordinates, their map
    // cells and places inside the tile are worked out for the whole line as vector code first; only the
    // two byte look-ups remain per pixel. Outside a map that does not wrap the look-ups read the
    // wrapped place and the index is then cleared to transparent.
    template <bool Wrap>
    KWY_HOT_LOOP void line(uint8_t* out, int32_t fx, int32_t fy, int32_t pa, int32_t pc) const {
        uint32_t cells[kLineWidth];
        uint32_t places[kLineWidth];
        uint8_t inside[kLineWidth];
        const uint32_t mask = size - 1;
        // Unsigned steps, so that a reference point near the 28-bit limits wraps instead of overflowing.
        uint32_t ux = static_cast<uint32_t>(fx);
        uint32_t uy = static_cast<uint32_t>(fy);
        const uint32_t step_x = static_cast<uint32_t>(pa);
        const uint32_t step_y = static_cast<uint32_t>(pc);
        for (uint32_t x = 0; x < kLineWidth; ++x, ux += step_x, uy += step_y) {
            const uint32_t tx = static_cast<uint32_t>(static_cast<int32_t>(ux) >> 8);
            const uint32_t ty = static_cast<uint32_t>(static_cast<int32_t>(uy) >> 8);
            inside[x] = !Wrap && (tx | ty) >= size ? 0 : 0xFF;
            const uint32_t wx = tx & mask;
            const uint32_t wy = ty & mask;
            cells[x] = (wx >> 3) + ((wy >> 3) << row_shift);
            places[x] = (wy & 7u) * 8 + (wx & 7u);
        }
        // Locals: byte stores through `out` could otherwise change the members as far as the compiler
        // knows, and it would reload them for every pixel.
        const uint8_t* const map_bytes = map;
        const uint8_t* const char_bytes = chars;
        for (uint32_t x = 0; x < kLineWidth; ++x) {
            out[x] = char_bytes[map_bytes[cells[x]] * 64u + places[x]] & inside[x];
        }
    }
};

}  // namespace

KWY_HOT_LOOP BgLayerLine draw_affine_background(BgLineBuffer& buffer, const LineInput& in, uint32_t n) {
    const BgCnt cnt(load16(in.io, reg::kBg0Cnt + 2 * n));
    const AffineWalk walk(in, n == 2 ? reg::kBg2Pa : reg::kBg3Pa, cnt.mosaic());
    BgLine layer(buffer, in, n, cnt.priority());
    const AffineMap map(in.vram, cnt);
    const bool wrap = cnt.wrap();
    uint8_t indexes[kLineWidth];
    if (walk.mosaic) {
        for (uint32_t x = 0; x < kLineWidth; ++x) {
            int32_t sx;
            int32_t sy;
            walk.texel(x, sx, sy);
            const uint32_t tx = static_cast<uint32_t>(sx);
            const uint32_t ty = static_cast<uint32_t>(sy);
            indexes[x] = wrap ? map.index<true>(tx, ty) : map.index<false>(tx, ty);
        }
    } else if (wrap) {
        map.line<true>(indexes, walk.start_x, walk.start_y, walk.pa, walk.pc);
    } else {
        map.line<false>(indexes, walk.start_x, walk.start_y, walk.pa, walk.pc);
    }
    layer.set_from_indexes(in, indexes);
    return layer.line(in);
}

// [SECTION] Bitmap

// Modes 3 (240x160 direct colour), 4 (240x160 palette indexes, two pages) and 5 (160x128 direct
// colour, two pages), placed by BG2's affine parameters without wrap.
BgLayerLine draw_bitmap_background(BgLineBuffer& buffer, const LineInput& in) {
    const BgCnt cnt(load16(in.io, reg::kBg0Cnt + 4));
    const AffineWalk walk(in, reg::kBg2Pa, cnt.mosaic());
    const uint32_t mode = in.dispcnt.mode();
    const uint32_t width = mode == 5 ? 160 : 240;
    const uint32_t height = mode == 5 ? 128 : 160;
    const uint32_t bytes_per_pixel = mode == 4 ? 1 : 2;
    const uint32_t frame_base = (mode != 3 && in.dispcnt.page()) ? 0xA000 : 0;
    BgLine layer(buffer, in, 2, cnt.priority());

    uint8_t indexes[kLineWidth];  // mode 4: palette indexes, 0 (transparent) outside the frame
    for (uint32_t x = 0; x < kLineWidth; ++x) {
        int32_t sx;
        int32_t sy;
        walk.texel(x, sx, sy);
        const uint32_t tx = static_cast<uint32_t>(sx);
        const uint32_t ty = static_cast<uint32_t>(sy);
        const uint32_t offset = frame_base + bytes_per_pixel * (tx + width * ty);
        const bool inside = tx < width && ty < height && offset + bytes_per_pixel <= kVramSize;
        if (bytes_per_pixel == 1) {
            indexes[x] = inside ? in.vram[offset] : 0;
        } else {
            layer.data[x] = inside ? layer.pixel(load16(in.vram, offset)) : PixelCandidate::kNone;
        }
    }
    if (bytes_per_pixel == 1) layer.set_from_indexes(in, indexes);
    return layer.line(in);
}

}  // namespace gba
