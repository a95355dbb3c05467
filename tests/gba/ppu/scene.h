#pragma once
// A small scene builder for picture-unit tests: plain register, VRAM, OAM and palette arrays that the
// tests fill, rendered through the public `GbaPpu` interface and read back pixel by pixel.

#include <cstdint>
#include <vector>

#include "gba/ppu/ppu.h"

namespace ppu_test {

// 0xRRGGBB of a BGR555 colour after the 5-to-8-bit conversion (v << 3 | v >> 2).
inline uint32_t rgb(uint16_t color) {
    auto expand = [](uint32_t v) { return (v << 3) | (v >> 2); };
    return expand(color & 31u) << 16 | expand((color >> 5) & 31u) << 8 | expand((color >> 10) & 31u);
}
inline constexpr uint16_t bgr(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint16_t>(r | g << 5 | b << 10);
}

// A reproducible stream of 24-bit values for filling test memories from a seed.
class SeededValues {
  public:
    explicit SeededValues(uint32_t seed) : state_(seed) {}
    uint32_t next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }

  private:
    uint32_t state_;
};

// Register offsets the tests write.
inline constexpr uint32_t kDispCnt = 0x00;
inline constexpr uint32_t kBgCnt = 0x08;  // + 2n
inline constexpr uint32_t kBgHofs = 0x10; // + 4n; VOFS at + 2
inline constexpr uint32_t kBg2Pa = 0x20;
inline constexpr uint32_t kBg2X = 0x28;
inline constexpr uint32_t kBg2Y = 0x2C;
inline constexpr uint32_t kBg3Pa = 0x30;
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

class Scene {
public:
    std::vector<uint8_t> io = std::vector<uint8_t>(0x400, 0);
    std::vector<uint8_t> vram = std::vector<uint8_t>(0x18000, 0);
    std::vector<uint8_t> oam = std::vector<uint8_t>(0x400, 0);
    std::vector<uint8_t> palette = std::vector<uint8_t>(0x400, 0);
    gba::GbaPpu ppu;
    std::vector<uint8_t> frame = std::vector<uint8_t>(gba::kPpuNativeFrameBytes, 0);

    void reg16(uint32_t offset, uint16_t value) { put16(io, offset, value); }
    void reg32(uint32_t offset, uint32_t value) {
        put16(io, offset, static_cast<uint16_t>(value));
        put16(io, offset + 2, static_cast<uint16_t>(value >> 16));
    }
    uint16_t dispcnt() const { return static_cast<uint16_t>(io[0] | io[1] << 8); }

    // BG2 parameters of an unrotated, unscaled layer at the origin (bitmap modes).
    void params_identity() {
        reg16(kBg2Pa, 256);
        reg16(kBg2Pa + 6, 256);
    }

    void bg_color(uint32_t index, uint16_t color) { put16(palette, index * 2, color); }
    void obj_color(uint32_t index, uint16_t color) { put16(palette, 0x200 + index * 2, color); }

    // Text map entry `index` (row x 32 + column) of the 2 KiB screen block at `map_address`.
    void map_entry(uint32_t map_address, uint32_t index, uint16_t entry) { put16(vram, map_address + index * 2, entry); }

    // 16-colour tile pixels and whole tiles (32 bytes per tile from `tile_address`).
    void pixel4(uint32_t tile_address, int x, int y, uint8_t nibble) {
        uint8_t& byte = vram[tile_address + y * 4 + x / 2];
        byte = (x & 1) ? static_cast<uint8_t>((byte & 0x0F) | nibble << 4) : static_cast<uint8_t>((byte & 0xF0) | nibble);
    }
    void solid4(uint32_t tile_address, uint8_t nibble) {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) pixel4(tile_address, x, y, nibble);
    }
    // 256-colour tile pixels and whole tiles (64 bytes per tile).
    void pixel8(uint32_t tile_address, int x, int y, uint8_t index) { vram[tile_address + y * 8 + x] = index; }
    void solid8(uint32_t tile_address, uint8_t index) {
        for (int i = 0; i < 64; ++i) vram[tile_address + i] = index;
    }

    void obj(uint32_t index, uint16_t a0, uint16_t a1, uint16_t a2) {
        put16(oam, index * 8, a0);
        put16(oam, index * 8 + 2, a1);
        put16(oam, index * 8 + 4, a2);
    }
    void obj_affine(uint32_t group, int16_t pa, int16_t pb, int16_t pc, int16_t pd) {
        put16(oam, group * 32 + 6, static_cast<uint16_t>(pa));
        put16(oam, group * 32 + 14, static_cast<uint16_t>(pb));
        put16(oam, group * 32 + 22, static_cast<uint16_t>(pc));
        put16(oam, group * 32 + 30, static_cast<uint16_t>(pd));
    }
    // Every OAM entry hidden (disabled regular sprites), as a game clears OAM.
    void hide_all_objs() {
        for (uint32_t i = 0; i < 128; ++i) obj(i, 0x0200, 0, 0);
    }

    // A whole frame from the current state, drawn the way the present step's fallback does.
    void render() { ppu.render(frame.data(), dispcnt(), io.data(), vram.data(), oam.data(), palette.data()); }
    uint32_t px(uint32_t x, uint32_t y) const {
        const uint8_t* p = frame.data() + (y * 240 + x) * 3;
        return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
    }

private:
    static void put16(std::vector<uint8_t>& bytes, uint32_t offset, uint16_t value) {
        bytes[offset] = static_cast<uint8_t>(value);
        bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
    }
};

inline constexpr uint16_t kSceneBackdrop = bgr(31, 0, 31);

// An 8-bit affine map of 16x16 tiles (128x128) at screen block 8; tile t (1-16) is solid index t with
// colour bgr(t, 0, 0); map column c shows tile c + 1 on every row.
struct AffineScene : Scene {
    explicit AffineScene(uint16_t mode = 2, uint32_t n = 2, uint16_t bgcnt_extra = 0) {
        reg16(kDispCnt, static_cast<uint16_t>(mode | 0x100u << n));
        reg16(kBgCnt + 2 * n, static_cast<uint16_t>(8 << 8 | bgcnt_extra));
        bg_color(0, kSceneBackdrop);
        for (uint8_t t = 1; t <= 16; ++t) {
            solid8(t * 64u, t);
            bg_color(t, bgr(t, 0, 0));
        }
        for (uint32_t ty = 0; ty < 16; ++ty)
            for (uint32_t tx = 0; tx < 16; ++tx) vram[0x4000 + ty * 16 + tx] = static_cast<uint8_t>(tx + 1);
        params(n, 256, 0, 0, 256, 0, 0);
    }
    void params(uint32_t n, int16_t pa, int16_t pb, int16_t pc, int16_t pd, int32_t x, int32_t y) {
        const uint32_t base = n == 2 ? kBg2Pa : kBg3Pa;
        reg16(base, static_cast<uint16_t>(pa));
        reg16(base + 2, static_cast<uint16_t>(pb));
        reg16(base + 4, static_cast<uint16_t>(pc));
        reg16(base + 6, static_cast<uint16_t>(pd));
        reg32(base + 8, static_cast<uint32_t>(x) & 0x0FFFFFFF);
        reg32(base + 12, static_cast<uint32_t>(y) & 0x0FFFFFFF);
    }
    static uint32_t column(int32_t tx) { return rgb(bgr(static_cast<uint32_t>((tx & 127) >> 3) + 1, 0, 0)); }
};

}  // namespace ppu_test
