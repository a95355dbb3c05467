// Pins the renderer's output for busy random scenes by a digest of every frame, so that work on the
// renderer's speed can show that no pixel changed. The digests were taken from the straightforward
// renderer before any of that work; a mismatch names the scene and its seed.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gba/ppu/ppu.h"

namespace {

// xorshift32: reproducible from the seed alone.
struct Random {
    uint32_t state;
    explicit Random(uint32_t seed) : state(seed * 2654435761u | 1u) {}
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    uint32_t below(uint32_t n) { return next() % n; }
    bool chance(uint32_t percent) { return below(100) < percent; }
};

struct Memories {
    std::vector<uint8_t> io = std::vector<uint8_t>(0x400, 0);
    std::vector<uint8_t> vram = std::vector<uint8_t>(0x18000, 0);
    std::vector<uint8_t> oam = std::vector<uint8_t>(0x400, 0);
    std::vector<uint8_t> palette = std::vector<uint8_t>(0x400, 0);

    void reg16(uint32_t offset, uint32_t value) {
        io[offset] = static_cast<uint8_t>(value);
        io[offset + 1] = static_cast<uint8_t>(value >> 8);
    }
    void reg32(uint32_t offset, uint32_t value) {
        reg16(offset, value & 0xFFFFu);
        reg16(offset + 2, value >> 16);
    }
    uint16_t dispcnt() const { return static_cast<uint16_t>(io[0] | io[1] << 8); }
};

// A scene that exercises every layer: random memories, then registers shaped so that most lines
// show several backgrounds, sprites, windows and an effect. Every fourth scene keeps the registers
// fully random instead.
Memories busy_scene(uint32_t seed) {
    Random rng(seed);
    Memories m;
    for (auto* bytes : {&m.vram, &m.oam, &m.palette}) {
        for (uint8_t& b : *bytes) b = static_cast<uint8_t>(rng.next());
    }
    for (uint32_t i = 0; i < 0x60; ++i) m.io[i] = static_cast<uint8_t>(rng.next());
    if (seed % 4 == 3) {
        m.reg16(0x00, m.dispcnt() & 0xFF7Fu);
        return m;
    }
    // Sparse tiles: a quarter of the nibbles and bytes transparent, so lower layers show through.
    for (uint32_t i = 0; i < 0x18000; ++i) {
        if (rng.chance(25)) m.vram[i] &= rng.chance(50) ? 0xF0 : 0x0F;
    }
    const uint32_t mode = seed % 8 < 6 ? seed % 6 : rng.below(8);
    uint32_t dispcnt = mode | 0x1F00u | (rng.next() & 0x0050u);
    if (rng.chance(15)) dispcnt &= ~(0x100u << rng.below(4));
    if (rng.chance(60)) dispcnt |= 0x2000u;
    if (rng.chance(40)) dispcnt |= 0x4000u;
    if (rng.chance(40)) dispcnt |= 0x8000u;
    m.reg16(0x00, dispcnt);
    for (uint32_t n = 0; n < 4; ++n) {
        uint32_t cnt = rng.next() & 0xFFFFu;
        if (rng.chance(70)) cnt &= ~0x40u;  // mosaic on a third of the layers
        m.reg16(0x08 + 2 * n, cnt);
    }
    for (uint32_t b = 0; b < 2; ++b) {
        const uint32_t base = 0x20 + 0x10 * b;
        for (uint32_t k = 0; k < 4; ++k) {
            const int32_t identity = (k == 0 || k == 3) ? 256 : 0;
            m.reg16(base + 2 * k, static_cast<uint32_t>(identity + static_cast<int32_t>(rng.below(401)) - 200));
        }
        m.reg32(base + 8, (rng.below(0xC000) - 0x6000) & 0x0FFFFFFFu);
        m.reg32(base + 12, (rng.below(0xC000) - 0x6000) & 0x0FFFFFFFu);
    }
    m.reg16(0x40, rng.below(256) << 8 | rng.below(256));
    m.reg16(0x42, rng.below(256) << 8 | rng.below(256));
    m.reg16(0x44, rng.below(180) << 8 | rng.below(180));
    m.reg16(0x46, rng.below(180) << 8 | rng.below(180));
    // Window controls with three bits in four set, so windows mostly select rather than blank.
    m.reg16(0x48, rng.next() | rng.next());
    m.reg16(0x4A, rng.next() | rng.next());
    if (rng.chance(50)) m.reg16(0x4C, 0);
    m.reg16(0x52, rng.below(20) << 8 | rng.below(20));
    m.reg16(0x54, rng.below(20));
    // Sprites: mostly on screen, every mode and shape, some affine.
    for (uint32_t i = 0; i < 128; ++i) {
        uint32_t a0 = rng.next() & 0xFFFFu;
        if (rng.chance(60)) a0 &= ~0x0200u;  // fewer disabled entries
        if (rng.chance(50)) a0 &= ~0x0C00u;  // mostly normal sprites
        if (rng.chance(70)) a0 &= ~0x1000u;
        m.oam[i * 8] = static_cast<uint8_t>(a0);
        m.oam[i * 8 + 1] = static_cast<uint8_t>(a0 >> 8);
        if (rng.chance(70)) m.oam[i * 8 + 1] = static_cast<uint8_t>(rng.below(240) & 0xFF);
    }
    return m;
}

uint64_t fnv1a(uint64_t hash, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    return hash;
}

// Renders the scene line by line as the scheduler does, changing a scroll, a window edge and an affine
// reference register now and then between lines, latches, then renders it whole; the digest covers
// the latched frame and the whole render.
uint64_t scene_digest(uint32_t seed) {
    Memories m = busy_scene(seed);
    Random rng(seed ^ 0x5A5A5A5Au);
    gba::GbaPpu ppu;
    for (uint32_t line = 0; line < 160; ++line) {
        if (rng.chance(10)) m.reg16(0x10 + 2 * rng.below(8), rng.next());
        if (rng.chance(5)) m.reg16(0x40, rng.below(256) << 8 | rng.below(256));
        if (rng.chance(5)) {
            const uint32_t background = 2 + rng.below(2);
            const bool y = rng.chance(50);
            m.reg32((background == 2 ? 0x28 : 0x38) + (y ? 4 : 0), rng.next() & 0x0FFFFFFFu);
            ppu.note_affine_reference_write(background, y);
        }
        ppu.render_scanline(line, m.dispcnt(), m.io.data(), m.vram.data(), m.oam.data(), m.palette.data());
    }
    ppu.mark_framebuffer_latched();
    uint64_t hash = fnv1a(0xCBF29CE484222325ull, ppu.latched_frame.data(), gba::kPpuNativeFrameBytes);
    std::vector<uint8_t> whole(gba::kPpuNativeFrameBytes);
    ppu.render(whole.data(), m.dispcnt(), m.io.data(), m.vram.data(), m.oam.data(), m.palette.data());
    return fnv1a(hash, whole.data(), whole.size());
}

// One per scene seed, 0 upwards.
constexpr uint64_t kDigests[] = {
    0x6770E88424E2D268ull,
    0xAD5DBC63BEDC1F73ull,
    0xD0C41FBDDB8F8745ull,
    0xA0EC961B8E9961E1ull,
    0xCE06F4CCF1D36C39ull,
    0xBC24B8D00AC4CD75ull,
    0xC876041A8ACF6AF1ull,
    0xFB9AEF5D69D40925ull,
    0x4553562D663B6DD4ull,
    0x8A9B06CE52B91F45ull,
    0x7647514E962F0A0Cull,
    0x7985ABE549446F25ull,
    0xF0B365DF9F6EC232ull,
    0xB0C685C83198943Cull,
    0x35079A609990BD7Full,
    0x8281ECC2CB7F0D67ull,
    0x3B2000739EB00325ull,
    0x172B46BABB34BBF1ull,
    0x067DC5C84D6D57F2ull,
    0x21B7CBD47F991725ull,
    0x71CB7602A0D6FD05ull,
    0x5AB8AEAF9DC9332Dull,
    0x62094DA918F13475ull,
    0x1A392D6E2ECDA88Full,
    0x37760AF1BD90F778ull,
    0x54CA48CA3370EA8Aull,
    0x6BA8ED07265F17A9ull,
    0xB449C299F5F9C0A9ull,
    0x118014FF6E89F2A1ull,
    0x38819F8BC5D0E735ull,
    0xEEE3E1F89B54B546ull,
    0xCBB3694C43476BDCull,
    0x48091BCFAEF9C27Bull,
    0xD06DA9B28CB30B98ull,
    0xCE8DFE80B2B32F25ull,
    0x854A7FFE46BA06CDull,
    0x5C4C541FF6C7A6BAull,
    0xDB0FB05005624A73ull,
    0x3B5EF629C9A91928ull,
    0x4C0208506769D0FAull,
    0xA8A4EE03DF25025Full,
    0xBD211D90DC5A2C7Dull,
    0x4AED5C763B197D2Cull,
    0xE3900C69BD2A6A4Bull,
    0x5FABC8BF751B52E8ull,
    0x6A8856E197BA3016ull,
    0xE4373B33840EE405ull,
    0x187FC7BDA0FDFC4Dull,
};

TEST(RendererDigest, busy_random_scenes_render_as_recorded) {
    constexpr uint32_t kScenes = sizeof kDigests / sizeof kDigests[0];
    for (uint32_t seed = 0; seed < kScenes; ++seed) {
        EXPECT_EQ(scene_digest(seed), kDigests[seed]) << "scene seed " << seed;
    }
}

}  // namespace
