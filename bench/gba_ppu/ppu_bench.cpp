// Frames per second of the line renderers: the 160 line renders and the latch of one frame, as the
// device scheduler drives them, for a busy tiled scene and an affine scene, and for the busy scene
// in an extended view.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "gba/ppu/ppu.h"

namespace {

struct Memories {
    std::vector<uint8_t> io = std::vector<uint8_t>(0x400, 0);
    std::vector<uint8_t> vram = std::vector<uint8_t>(0x18000, 0);
    std::vector<uint8_t> oam = std::vector<uint8_t>(0x400, 0);
    std::vector<uint8_t> palette = std::vector<uint8_t>(0x400, 0);
    uint32_t seed = 12345;

    uint32_t next() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    }
    void reg16(uint32_t offset, uint16_t value) {
        io[offset] = static_cast<uint8_t>(value);
        io[offset + 1] = static_cast<uint8_t>(value >> 8);
    }
    void put16(std::vector<uint8_t>& bytes, uint32_t offset, uint16_t value) {
        bytes[offset] = static_cast<uint8_t>(value);
        bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
    }
    uint16_t dispcnt() const { return static_cast<uint16_t>(io[0] | io[1] << 8); }
};

// Four 512x256 text layers over random 16-colour tiles (about one pixel in sixteen transparent), 128
// sprites of every shape from 8x8 to 32x32 with a quarter semi-transparent, BG0 alpha-blended over the rest, and WIN0
// limiting BG3 to the left half.
Memories busy_text_scene() {
    Memories m;
    for (uint32_t i = 0; i < 0x10000; ++i) m.vram[i] = static_cast<uint8_t>(m.next());
    for (uint32_t n = 0; n < 4; ++n) {
        const uint32_t map = 0x8000 + n * 0x1000;
        for (uint32_t i = 0; i < 2048; ++i) m.put16(m.vram, map + i * 2, static_cast<uint16_t>(m.next() & 0xF3FF));
        m.reg16(0x08 + 2 * n, static_cast<uint16_t>(0x4000 | (16 + 2 * n) << 8 | n));
        m.reg16(0x10 + 4 * n, static_cast<uint16_t>(37 * n));
        m.reg16(0x12 + 4 * n, static_cast<uint16_t>(11 * n));
    }
    for (uint32_t i = 0x10000; i < 0x18000; ++i) m.vram[i] = static_cast<uint8_t>(m.next());
    for (uint32_t i = 0; i < 0x400; ++i) m.palette[i] = static_cast<uint8_t>(m.next());
    for (uint32_t i = 0; i < 128; ++i) {
        const uint16_t mode = i % 4 == 0 ? 0x0400 : 0;
        const uint16_t a0 = static_cast<uint16_t>(mode | (i % 3) << 14 | (m.next() % 160));
        const uint16_t a1 = static_cast<uint16_t>((m.next() % 3) << 14 | (m.next() % 240));
        const uint16_t a2 = static_cast<uint16_t>((m.next() % 4) << 10 | (m.next() & 0xF3FF));
        m.put16(m.oam, i * 8, a0);
        m.put16(m.oam, i * 8 + 2, a1);
        m.put16(m.oam, i * 8 + 4, a2);
    }
    m.reg16(0x00, 0x3F40);             // mode 0, BG0-3, OBJ 1D, WIN0
    m.reg16(0x40, 0 << 8 | 120);       // WIN0 x 0-119
    m.reg16(0x44, 0 << 8 | 160);
    m.reg16(0x48, 0x003F);             // inside: everything
    m.reg16(0x4A, 0x0037);             // outside: no BG3
    m.reg16(0x50, 0x1E41);             // BG0 over BG1-3 and OBJ, alpha
    m.reg16(0x52, 0x0A06);
    return m;
}

// Mode 2: two rotated and scaled 1024x1024 / 512x512 affine layers, one wrapping, over random tiles,
// with 32 affine sprites.
Memories affine_scene() {
    Memories m;
    for (uint32_t i = 0; i < 0x10000; ++i) m.vram[i] = static_cast<uint8_t>(m.next());
    for (uint32_t i = 0x10000; i < 0x18000; ++i) m.vram[i] = static_cast<uint8_t>(m.next());
    for (uint32_t i = 0; i < 0x400; ++i) m.palette[i] = static_cast<uint8_t>(m.next());
    m.reg16(0x0C, 0xE000 | 8 << 8 | 1 << 2 | 1);  // BG2: 1024x1024, wrap, map 0x4000, tiles 0x4000
    m.reg16(0x0E, 0x8000 | 0 << 8 | 2 << 2);      // BG3: 512x512, no wrap, map 0, tiles 0x8000
    const int16_t params[2][4] = {{181, -181, 181, 181}, {300, 40, -40, 300}};
    for (uint32_t b = 0; b < 2; ++b) {
        const uint32_t base = 0x20 + b * 0x10;
        for (uint32_t k = 0; k < 4; ++k) m.reg16(base + 2 * k, static_cast<uint16_t>(params[b][k]));
        m.reg16(base + 8, static_cast<uint16_t>(0x1800 * (b + 1)));
        m.reg16(base + 12, static_cast<uint16_t>(0x0C00 * (b + 1)));
    }
    for (uint32_t i = 0; i < 128; ++i) {
        const bool shown = i < 32;
        const uint16_t a0 = shown ? static_cast<uint16_t>(0x0300 | (m.next() % 160)) : 0x0200;
        const uint16_t a1 = static_cast<uint16_t>(2 << 14 | (i % 32) << 9 | (m.next() % 240));
        m.put16(m.oam, i * 8, a0);
        m.put16(m.oam, i * 8 + 2, a1);
        m.put16(m.oam, i * 8 + 4, static_cast<uint16_t>(m.next() & 0x0FFF));
        m.put16(m.oam, i * 8 + 6, static_cast<uint16_t>(m.next() % 512 - 256));
    }
    m.reg16(0x00, 0x1C42);  // mode 2, BG2, BG3, OBJ 1D
    return m;
}

void render_frames(benchmark::State& state, const Memories& m, uint32_t side_margin = 0) {
    gba::GbaPpu ppu;
    ppu.set_view_margins(side_margin, side_margin, 0, 0);
    for (auto _ : state) {
        for (uint32_t line = 0; line < 160; ++line) {
            ppu.render_scanline(line, m.dispcnt(), m.io.data(), m.vram.data(), m.oam.data(), m.palette.data());
        }
        ppu.mark_framebuffer_latched();
        benchmark::DoNotOptimize(ppu.latched_frame.data());
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BusyTextFrame(benchmark::State& state) { render_frames(state, busy_text_scene()); }
void BM_AffineFrame(benchmark::State& state) { render_frames(state, affine_scene()); }
// The busy scene in an extended view of 320 x 160 (40 columns each side), no providers.
void BM_WideBusyTextFrame(benchmark::State& state) { render_frames(state, busy_text_scene(), 40); }

BENCHMARK(BM_BusyTextFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AffineFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WideBusyTextFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
