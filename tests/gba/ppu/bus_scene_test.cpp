// The picture unit with the console bus and I/O block: a scene written through guest stores, the
// live DISPSTAT and VCOUNT bits, HBlank interrupt and DMA at their cycle, and affine reference writes
// reported by the I/O block. The stepping below follows the core's device scheduler: advance by at
// most the next event, render and then run HBlank DMA at the HBlank of a visible line, latch and run
// VBlank DMA at the VBlank start, and request IF bits as DISPSTAT enables them.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "gba/bus.h"
#include "gba/ppu/ppu.h"
#include "tests/gba/ppu/scene.h"

namespace {

using gba::PpuEvents;
using ppu_test::bgr;
using ppu_test::rgb;

constexpr uint32_t kIo = 0x04000000;
constexpr uint32_t kPalette = 0x05000000;
constexpr uint32_t kVram = 0x06000000;
constexpr uint32_t kOam = 0x07000000;
constexpr uint32_t kEwram = 0x02000000;

struct Console {
    std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
    gba::GbaPpu ppu;
    uint64_t cycles = 0;

    Console() {
        bus->io.ppu = &ppu;
        bus->io.bus = bus.get();
    }

    uint16_t dispstat() const { return bus->io.dispstat(); }

    void step(uint64_t count) {
        while (count > 0) {
            const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(count, ppu.cycles_until_next_event()));
            const uint32_t events = ppu.tick(step, static_cast<uint16_t>(dispstat() >> 8));
            count -= step;
            cycles += step;
            if ((events & PpuEvents::kHBlankStart) && ppu.vcount <= 159) {
                const uint16_t dispcnt = static_cast<uint16_t>(bus->io.regs[0] | bus->io.regs[1] << 8);
                ppu.render_scanline(ppu.vcount, dispcnt, bus->io.regs.data(), bus->vram.data(), bus->oam.data(),
                                    bus->palette.data());
                bus->io.run_timed_dma(2);
                if (dispstat() & 0x10) bus->io.request_irq(1u << 1);
            }
            if (events & PpuEvents::kVBlankStart) {
                ppu.mark_framebuffer_latched();
                bus->io.run_timed_dma(1);
                if (dispstat() & 0x08) bus->io.request_irq(1u << 0);
            }
            if ((events & PpuEvents::kVCountMatch) && (dispstat() & 0x20)) bus->io.request_irq(1u << 2);
        }
    }

    uint32_t latched(uint32_t x, uint32_t y) const {
        const uint8_t* p = ppu.latched_frame.data() + (y * 240 + x) * 3;
        return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
    }
};

TEST(BusScene, a_scene_written_through_guest_stores) {
    Console c;
    gba::GbaBus& bus = *c.bus;
    // BG0: screen block 8, one 16-colour tile (tile 1, solid colour 3) at map (2, 1); backdrop blue.
    bus.write16(kPalette + 0, bgr(0, 0, 31));
    bus.write16(kPalette + 3 * 2, bgr(31, 0, 0));
    for (uint32_t i = 0; i < 8; ++i) bus.write32(kVram + 32 + i * 4, 0x33333333);
    bus.write16(kVram + 0x4000 + (1 * 32 + 2) * 2, 1);
    bus.write16(kIo + 0x08, 8 << 8);
    // Sprite 0: 8x8 at (100, 50), OBJ tile 2 solid colour 5 (green); other entries disabled.
    for (uint32_t i = 1; i < 128; ++i) bus.write16(kOam + i * 8, 0x0200);
    bus.write16(kPalette + 0x200 + 5 * 2, bgr(0, 31, 0));
    for (uint32_t i = 0; i < 8; ++i) bus.write32(kVram + 0x10000 + 64 + i * 4, 0x55555555);
    bus.write16(kOam + 0, 50);
    bus.write16(kOam + 2, 100);
    bus.write16(kOam + 4, 2);
    // WIN0 hides the sprite's right half; outside shows everything.
    bus.write16(kIo + 0x40, 104 << 8 | 240);
    bus.write16(kIo + 0x44, 0 << 8 | 160);
    bus.write16(kIo + 0x48, 0x0001);
    bus.write16(kIo + 0x4A, 0x0011);
    bus.write16(kIo + 0x00, 0x3140);

    c.step(gba::kPpuCyclesPerFrame);
    ASSERT_TRUE(c.ppu.frame_latched);
    EXPECT_EQ(c.latched(16, 8), rgb(bgr(31, 0, 0)));
    EXPECT_EQ(c.latched(23, 15), rgb(bgr(31, 0, 0)));
    EXPECT_EQ(c.latched(24, 8), rgb(bgr(0, 0, 31)));
    EXPECT_EQ(c.latched(100, 50), rgb(bgr(0, 31, 0)));
    EXPECT_EQ(c.latched(103, 57), rgb(bgr(0, 31, 0)));
    EXPECT_EQ(c.latched(104, 50), rgb(bgr(0, 0, 31)));
}

TEST(BusScene, dispstat_vcount_and_interrupts_follow_the_unit) {
    Console c;
    gba::GbaBus& bus = *c.bus;
    bus.write16(kIo + 0x04, 100 << 8 | 0x38);  // VBlank, HBlank and VCOUNT interrupts; compare 100
    c.step(1007);
    EXPECT_EQ(bus.read16(kIo + 0x04) & 7, 0);
    EXPECT_EQ(bus.io.if_reg(), 0);
    c.step(1);  // cycle 1008 of line 0: HBlank
    EXPECT_EQ(bus.read16(kIo + 0x04) & 7, 2);
    EXPECT_EQ(bus.io.if_reg(), 2);
    c.step(1232 - 1008);
    EXPECT_EQ(bus.read16(kIo + 0x06), 1);
    EXPECT_EQ(bus.read16(kIo + 0x04) & 7, 0);

    c.step(99 * 1232 - 1);
    EXPECT_EQ(bus.read16(kIo + 0x06), 99);
    EXPECT_EQ(bus.io.if_reg() & 4, 0);
    bus.write16(kIo + 0x202, 0xFFFF);  // acknowledge the HBlanks so far
    c.step(1);  // entering line 100
    EXPECT_EQ(bus.read16(kIo + 0x06), 100);
    EXPECT_EQ(bus.read16(kIo + 0x04) & 7, 4);
    EXPECT_EQ(bus.io.if_reg(), 4);

    bus.write16(kIo + 0x202, 0xFFFF);
    c.step(60 * 1232);
    EXPECT_EQ(bus.read16(kIo + 0x06), 160);
    EXPECT_EQ(bus.read16(kIo + 0x04) & 7, 1);
    EXPECT_EQ(bus.io.if_reg() & 1, 1);
    EXPECT_EQ(c.cycles, 160u * 1232);
}

TEST(BusScene, hblank_dma_changes_the_following_lines) {
    Console c;
    gba::GbaBus& bus = *c.bus;
    // Line n's HBlank copies halfword n of a table in EWRAM into palette entry 0 (the backdrop).
    bus.write16(kPalette, bgr(1, 1, 1));
    for (uint32_t n = 0; n < 160; ++n) bus.write16(kEwram + n * 2, static_cast<uint16_t>(n % 32));
    bus.write32(kIo + 0xB0, kEwram);
    bus.write32(kIo + 0xB4, kPalette);
    bus.write16(kIo + 0xB8, 1);
    bus.write16(kIo + 0xBA, 0x8000 | 2 << 12 | 1 << 9 | 2 << 5);  // HBlank, repeat, destination fixed
    bus.write16(kIo + 0x00, 0x0000);
    c.step(gba::kPpuCyclesPerFrame);
    EXPECT_EQ(c.latched(0, 0), rgb(bgr(1, 1, 1)));
    for (uint32_t y = 1; y < 160; ++y) ASSERT_EQ(c.latched(239, y), rgb(static_cast<uint16_t>((y - 1) % 32))) << y;
}

TEST(BusScene, affine_reference_writes_restart_the_next_line) {
    Console c;
    gba::GbaBus& bus = *c.bus;
    bus.write16(kIo + 0x20, 256);
    bus.write16(kIo + 0x22, 256);  // PB: one texel right per line
    bus.write16(kIo + 0x26, 256);
    bus.write16(kIo + 0x00, 0x0402);
    c.step(10 * 1232);  // lines 0-9 drawn
    EXPECT_EQ(c.ppu.bg2_ref.x, 10 * 256);
    bus.write32(kIo + 0x28, 0x3000);
    EXPECT_TRUE(c.ppu.bg2_ref.x_written);
    EXPECT_FALSE(c.ppu.bg2_ref.y_written);
    c.step(1232);
    EXPECT_EQ(c.ppu.bg2_ref.x, 0x3000 + 256);
    EXPECT_EQ(c.ppu.bg2_ref.y, 11 * 256);
    bus.write8(kIo + 0x3E, 1);
    EXPECT_TRUE(c.ppu.bg3_ref.y_written);
}

}  // namespace
