// Every BIOS call served at high level against the same call served by our BIOS through its
// translation: registers and memory must agree over tables of inputs, and the high-level charges
// follow the BIOS's own cost model where it is pinned down.

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gba/bios.h"
#include "generated_tables.h"
#include "runtime/bios_hle.h"
#include "tests/runtime/bios_call_fixtures.h"
#include "tests/runtime/core_rig.h"

namespace {

// The SWI sits in the four bytes before this address, so every call returns to the word right
// after it.
constexpr uint32_t kReturn = 0x08000004;  // where the call returns to, after the SWI at 0x08000000
constexpr uint32_t kSrc = 0x02001000;
constexpr uint32_t kDst = 0x02008000;
constexpr uint32_t kVramDst = 0x06004000;

// The dispatch row for kReturn leads here. The empty body adds no guest work, so registers and
// memory stay as the BIOS call left them when control falls back to run().
void returned() {}

// A copy of everything a call may change. It holds values and not pointers because the bus it is
// read from dies at the end of run().
struct Outcome {
    std::array<uint32_t, 16> r{};
    uint32_t cpsr = 0;
    uint64_t cycles = 0;
    std::vector<uint8_t> ewram, iwram_low, vram;
    uint16_t sound_bias = 0;
};

using Prepare = std::function<void(gba::GbaBus&)>;

// Each test runs a call through run() on a fresh bus and PPU, and expect_same() does so once per
// back end and compares the two outcomes. The loaded BIOS image is the one object the runs share.
// Cycles are kept out of the comparison, so tests that pin a charge call run() with hle set and
// check the number themselves.
class BiosDifferential : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // One image serves the whole suite. A failed load leaves this function early with bios_
        // already set, and TearDownTestSuite still deletes it.
        bios_ = new gba::GbaBios();
        std::string error;
        ASSERT_TRUE(bios_->load_from_file(KWY_TESTROM_KWY_BIOS, "", &error)) << error;
    }
    static void TearDownTestSuite() {
        delete bios_;
        bios_ = nullptr;
    }

    // One SWI from System mode in ARM state with R0-R3 = regs, after `setup` prepared memory.
    static Outcome run(bool hle, uint8_t number, std::array<uint32_t, 4> regs, const Prepare& setup) {
        auto bus = std::make_unique<gba::GbaBus>();
        auto ppu = std::make_unique<gba::GbaPpu>();
        // The bus only borrows the image; the suite owns it and outlives every run.
        bus->bios = bios_;
        // Our BIOS reads the call number from the SWI instruction itself.
        const uint32_t swi = 0xEF000000u | (static_cast<uint32_t>(number) << 16);
        // Call 0x06 encodes as 0xEF060000, stored little-endian as 00 00 06 EF at the start of the
        // ROM, which is guest address 0x08000000.
        std::vector<uint8_t> rom(0x200, 0);
        for (int i = 0; i < 4; ++i) rom[i] = static_cast<uint8_t>(swi >> (8 * i));
        bus->set_rom(rom.data(), rom.size());
        bus->io.bus = bus.get();
        bus->io.ppu = ppu.get();
        kwy_test::TestTables tables;
        tables.main = {kwy_test::row(kReturn, false, returned)};
        tables.install();
        // The active tables are the test's own rows with the BIOS part swapped for the generated
        // translation. `record` and `tables` are both locals, so the pointer handed over below has
        // to be cleared before this function returns.
        corvex::DispatchTables record = tables.record;
        record.bios = corvex::kGeneratedDispatchTables.bios;
        record.bios_count = corvex::kGeneratedDispatchTables.bios_count;
        corvex::set_dispatch_tables(&record);
        corvex::set_active_bus(bus.get());
        corvex::set_active_ppu(ppu.get());
        runtime_init(bus.get());
        kwy_test::reset_core_state();
        kwy_test::write_reset_registers();
        gba::bios_hle_set_mode(hle ? gba::BiosHleMode::Hle : gba::BiosHleMode::Lle);
        // The preparation comes after the reset registers are written, so that its own register
        // writes, such as the one to 0x88 in the sound bias test, are not overwritten.
        if (setup) setup(*bus);
        // 0x1F is System mode with the T bit clear, hence ARM state. R13 points at the top of the
        // stack area in IWRAM, above the part that is compared.
        g_cpu.cpsr = 0x1F;
        g_cpu.R[13] = 0x03007F00;
        for (int i = 0; i < 4; ++i) g_cpu.R[i] = regs[i];
        g_cpu.R[15] = kReturn;
        // Sampling the clock here leaves set-up and reset out of the measured cost.
        const uint64_t before = g_runtime_cycles;
        // In ARM state the call number sits in bits 16-23 of the SWI's comment field, so 0x06 is
        // passed as 0x060000. A Thumb caller passes the plain number.
        runtime_swi(static_cast<uint32_t>(number) << 16);

        Outcome o;
        for (int i = 0; i < 16; ++i) o.r[i] = g_cpu.R[i];
        o.cpsr = g_cpu.cpsr;
        o.cycles = g_runtime_cycles - before;
        o.ewram.assign(bus->ewram.begin(), bus->ewram.end());
        // The translated BIOS may leave saved registers on the stacks where a high-level call
        // leaves none, so only the first 0x7000 bytes are compared.
        o.iwram_low.assign(bus->iwram.begin(), bus->iwram.begin() + 0x7000);  // the stacks lie above
        o.vram.assign(bus->vram.begin(), bus->vram.end());
        o.sound_bias = bus->io.read16(0x88);

        // The globals are put back while the bus, PPU and tables still exist, so none of them is
        // left pointing at a destroyed local. Going back to Lle also removes the SWI hook for
        // whatever test comes next.
        gba::bios_hle_set_mode(gba::BiosHleMode::Lle);
        runtime_shutdown();
        kwy_test::reset_core_state();
        corvex::set_dispatch_tables(nullptr);
        corvex::set_active_bus(nullptr);
        corvex::set_active_ppu(nullptr);
        return o;
    }

    // Runs both back ends and compares everything; returns the high-level outcome.
    static Outcome expect_same(const std::string& what, uint8_t number, std::array<uint32_t, 4> regs,
                               const Prepare& setup = nullptr) {
        // Both runs start from the same prepared state because run() builds everything anew and
        // applies `setup` each time.
        const Outcome low = run(false, number, regs, setup);
        const Outcome high = run(true, number, regs, setup);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(high.r[i], low.r[i]) << what << ": R" << i;
        EXPECT_EQ(high.cpsr, low.cpsr) << what;
        // The memories are compared inside EXPECT_TRUE so that a mismatch prints one line and not
        // the contents of both vectors.
        EXPECT_TRUE(high.ewram == low.ewram) << what << ": EWRAM differs";
        EXPECT_TRUE(high.iwram_low == low.iwram_low) << what << ": IWRAM differs";
        EXPECT_TRUE(high.vram == low.vram) << what << ": VRAM differs";
        EXPECT_EQ(high.sound_bias, low.sound_bias) << what;
        return high;
    }

    static gba::GbaBios* bios_;
};

gba::GbaBios* BiosDifferential::bios_ = nullptr;

// The lambda holds its own copy of the bytes, so the result may outlive the arguments. Writing
// byte by byte suits the sources here, which all lie in EWRAM; VRAM would not do, as a byte write
// there fills a whole halfword. An empty vector writes nothing.
Prepare put(uint32_t address, std::vector<uint8_t> bytes) {
    return [address, bytes](gba::GbaBus& bus) {
        for (size_t i = 0; i < bytes.size(); ++i) bus.write8(address + static_cast<uint32_t>(i), bytes[i]);
    };
}

// A linear congruential generator, so equal seeds give equal bytes; the copy test counts on that
// when it rebuilds its source. The byte comes from bits 16-23 because the low bits of such a
// generator repeat after a short period. Seed 7 gives 0x6C first.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

// Text-like data with repeats, so the compressors find runs and matches.
std::vector<uint8_t> repetitive(size_t n) {
    static const char kText[] = "AAAAABABABAB the cat sat on the mat; the cat sat. ZZZZZZZZZZZZ";
    std::vector<uint8_t> out(n);
    // The index moves 7 characters for every 5 bytes (0, 1, 2, 4, 5, 7, ...), so the text is
    // thinned but still repeats. The size less one keeps the terminating zero out.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(kText[(i * 7 / 5) % (sizeof kText - 1)]);
    return out;
}

std::string hex(uint32_t v) {
    // The longest result, 0xFFFFFFFF, takes 11 bytes with its terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// The cases include division by zero and INT_MIN / -1, which are undefined in C++, so expected
// values come from the translated BIOS and not from a host division. DivArm takes the same
// operands with R0 and R1 swapped.
TEST_F(BiosDifferential, division_and_its_edge_cases) {
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {7, -2},      {-7, 2},           {-7, -2}, {0, 5},  {5, 0},       {-5, 0},    {0, 0},  {INT_MIN, -1},
        {INT_MIN, 1}, {123456789, 1000}, {-1, 3},  {1, -1}, {INT_MAX, 7}, {100, 100}, {3, 100}};
    for (auto [n, d] : cases) {
        const std::string what = std::to_string(n) + " / " + std::to_string(d);
        expect_same("Div " + what, 0x06, {static_cast<uint32_t>(n), static_cast<uint32_t>(d), 0, 0});
        expect_same("DivArm " + what, 0x07, {static_cast<uint32_t>(d), static_cast<uint32_t>(n), 0, 0});
    }
    // The quotient is cut towards zero: 7 / -2 gives -3 in R0, the remainder 7 - 6 = 1 in R1 and
    // the absolute quotient 3 in R3.
    const Outcome seven = run(true, 0x06, {7, static_cast<uint32_t>(-2), 0, 0}, nullptr);
    EXPECT_EQ(seven.r[0], static_cast<uint32_t>(-3));
    EXPECT_EQ(seven.r[1], 1u);
    EXPECT_EQ(seven.r[3], 3u);
    // The charge depends on the operands, so a division by zero and a zero numerator are both
    // pinned.
    EXPECT_EQ(run(true, 0x06, {static_cast<uint32_t>(-5), 0, 0, 0}, nullptr).cycles, 427u);
    EXPECT_EQ(run(true, 0x06, {0, 9, 0, 0}, nullptr).cycles, 24u);
}

TEST_F(BiosDifferential, square_roots) {
    // The values surround perfect squares (15, 16, 17 and 0xFFFF, 0x10000), where rounding down
    // shows, and go past 0x7FFFFFFF, where a signed reading of the operand would show.
    for (uint32_t x : {0u, 1u, 2u, 3u, 4u, 15u, 16u, 17u, 99u, 0xFFFFu, 0x10000u, 1000000u, 0x7FFFFFFFu,
                       0xFFFFFFFEu, 0xFFFFFFFFu}) {
        expect_same("Sqrt " + hex(x), 0x08, {x, 0, 0, 0});
    }
    // The cost does not simply grow with the operand: zero is charged more than one.
    EXPECT_EQ(run(true, 0x08, {1, 0, 0, 0}, nullptr).cycles, 34u);
    EXPECT_EQ(run(true, 0x08, {0, 0, 0, 0}, nullptr).cycles, 53u);
}

TEST_F(BiosDifferential, arctangents) {
    // 46340 is the largest integer whose square still fits in a signed 32-bit word, so the outer
    // values come close to overflow without reaching it.
    for (int32_t i : {0, 1, 0x1000, -0x1000, 0x2000, 0x4000, -0x4000, 12345, 46340, -46340}) {
        expect_same("ArcTan " + std::to_string(i), 0x09, {static_cast<uint32_t>(i), 0, 0, 0});
    }
    // The points cover both directions of each axis, all eight octants and two diagonals, so each
    // choice by sign and by the larger coordinate is taken.
    const std::vector<std::pair<int32_t, int32_t>> points = {
        {1, 0},     {-1, 0},     {0, 5},      {0, -5},    {100, 50},  {50, 100},        {-50, 100},
        {-100, 50}, {-100, -50}, {-50, -100}, {100, -50}, {50, -100}, {0x1000, 0x1000}, {-7, 7}};
    for (auto [x, y] : points) {
        expect_same("ArcTan2 " + std::to_string(x) + "," + std::to_string(y), 0x0A,
                    {static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, 0});
    }
    // A full turn is 0x10000: the positive x axis is 0, the positive y axis a quarter turn and the
    // negative x axis a half.
    EXPECT_EQ(run(true, 0x0A, {1, 0, 0, 0}, nullptr).r[0], 0u);
    EXPECT_EQ(run(true, 0x0A, {static_cast<uint32_t>(-1), 0, 0, 0}, nullptr).r[0], 0x8000u);
    EXPECT_EQ(run(true, 0x0A, {0, 5, 0, 0}, nullptr).r[0], 0x4000u);
}

TEST_F(BiosDifferential, checksum) {
    // The values are pinned as well as compared, since two back ends that agreed on another
    // checksum would pass expect_same.
    const Outcome o = expect_same("GetBiosChecksum", 0x0D, {0, 0, 0, 0});
    EXPECT_EQ(o.r[0], 0xBAAE187Fu);
    EXPECT_EQ(o.r[1], 1u);
}

TEST_F(BiosDifferential, copies_and_fills_of_every_size_and_mode) {
    const Prepare source = put(kSrc, pattern(0x200, 7));
    // The counts lie around eight because CpuFastSet works in blocks of eight words: 9 becomes 16
    // and 33 becomes 40. Even 40 words from kSrc + 4 end at byte 164, inside the 0x200 prepared.
    for (uint32_t count : {0u, 1u, 2u, 7u, 8u, 9u, 16u, 33u}) {
        // Bit 24 turns a copy into a fill from the first unit; bit 26 makes CpuSet move words in
        // place of halfwords.
        for (uint32_t mode : {0u, 1u << 24, 1u << 26, (1u << 24) | (1u << 26)}) {
            expect_same("CpuSet count " + std::to_string(count) + " mode " + hex(mode), 0x0B,
                        {kSrc + 4, kDst, count | mode, 0}, source);
            expect_same("CpuFastSet count " + std::to_string(count) + " mode " + hex(mode), 0x0C,
                        {kSrc + 4, kDst, count | mode, 0}, source);
        }
    }
    const Outcome rounded = run(true, 0x0C, {kSrc, kDst, 3, 0}, source);
    const std::vector<uint8_t> src = pattern(0x200, 7);
    EXPECT_TRUE(std::equal(src.begin(), src.begin() + 32, rounded.ewram.begin() + (kDst - 0x02000000)))
        << "three words round up to eight";
    // The first byte after the 32 copied ones is untouched, so the rounding stops at one block.
    EXPECT_EQ(rounded.ewram[kDst + 32 - 0x02000000], 0);
}

TEST_F(BiosDifferential, affine_set_ups) {
    std::vector<uint8_t> bg;
    // Appends the low half of x in little-endian order. Negative values arrive in two's
    // complement: -0xA1 is stored as 5F FF.
    auto put16 = [](std::vector<uint8_t>& v, uint32_t x) {
        v.push_back(static_cast<uint8_t>(x));
        v.push_back(static_cast<uint8_t>(x >> 8));
    };
    auto put32 = [&](std::vector<uint8_t>& v, uint32_t x) {
        put16(v, x);
        put16(v, x >> 16);
    };
    // The BIOS takes the angle from the upper byte. 0x1234 and 0x80FF have low bits set, so a back
    // end that used them would differ.
    const uint32_t angles[] = {0x0000, 0x4000, 0x1234, 0xFF00, 0x80FF, 0xC000};
    for (uint32_t k = 0; k < 6; ++k) {
        put32(bg, 0x12345 * (k + 1));                                 // origin x (24.8)
        put32(bg, static_cast<uint32_t>(-0x5432 * int32_t(k)));       // origin y
        put16(bg, 120 - 10 * k);                                      // centre x
        put16(bg, static_cast<uint32_t>(80 - 40 * int32_t(k)));       // centre y
        put16(bg, 0x100 + 0x37 * k);                                  // scale x
        put16(bg, static_cast<uint32_t>(-0x80 - 0x21 * int32_t(k)));  // scale y
        put16(bg, angles[k]);
        // Pads the record to 20 bytes, which keeps the 32-bit origins of the next one
        // word-aligned.
        put16(bg, 0);
    }
    for (uint32_t count : {0u, 1u, 6u}) {
        expect_same("BgAffineSet " + std::to_string(count), 0x0E, {kSrc, kDst, count, 0}, put(kSrc, bg));
    }
    std::vector<uint8_t> obj;
    for (uint32_t k = 0; k < 6; ++k) {
        put16(obj, 0x100 + 0x40 * k);
        // The y scale falls from 0x200 by 0x90 a step and is negative from k = 4 on, so both signs
        // are covered.
        put16(obj, static_cast<uint32_t>(0x200 - 0x90 * int32_t(k)));
        put16(obj, angles[k]);
        put16(obj, 0);
    }
    // A stride of 2 packs the four parameters together; 8 leaves the gaps of OAM, where each
    // parameter sits in the last halfword of an 8-byte entry.
    for (uint32_t stride : {2u, 8u}) {
        expect_same("ObjAffineSet stride " + std::to_string(stride), 0x0F, {kSrc, kDst, 6, stride},
                    put(kSrc, obj));
    }
}

TEST_F(BiosDifferential, bit_unpack_widths_and_offsets) {
    struct Case {
        uint8_t src_width, dst_width;
        uint32_t offset;
    };
    // Bit 31 of the offset word asks for the offset to be added to zero units too, so some cases
    // set it and others leave it clear. The widths 3 and 12 are not ones the call is documented
    // for; both back ends must still treat them alike.
    const Case cases[] = {{1, 4, 0},  {1, 4, 0x80000001}, {2, 8, 3},  {4, 8, 0x80000010}, {8, 16, 0x100},
                          {1, 32, 0}, {4, 4, 0x80000000}, {8, 32, 7}, {3, 8, 0},          {4, 12, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = pattern(16, c.src_width * 31 + c.dst_width);
        // The descriptor starts well past the 16 source bytes, so neither overwrites the other.
        const uint32_t desc = kSrc + 0x100;
        // Source length in bytes as a halfword, the two widths, then the offset word, all
        // little-endian.
        const std::vector<uint8_t> d = {16,
                                        0,
                                        c.src_width,
                                        c.dst_width,
                                        static_cast<uint8_t>(c.offset),
                                        static_cast<uint8_t>(c.offset >> 8),
                                        static_cast<uint8_t>(c.offset >> 16),
                                        static_cast<uint8_t>(c.offset >> 24)};
        // Capturing by reference is enough here, as expect_same uses the function only within this
        // turn of the loop.
        const Prepare setup = [&](gba::GbaBus& bus) {
            put(kSrc, bytes)(bus);
            put(desc, d)(bus);
        };
        expect_same("BitUnPack " + std::to_string(c.src_width) + "->" + std::to_string(c.dst_width) +
                        " offset " + hex(c.offset),
                    0x10, {kSrc, kDst, desc, 0}, setup);
    }
}

TEST_F(BiosDifferential, decompressors_on_small_fixtures) {
    // An even and an odd length with repeats, bytes with little to compress, no data at all, and
    // 200 equal bytes, which exceed the longest run of 130 and must be split.
    const std::vector<std::vector<uint8_t>> inputs = {
        repetitive(64), repetitive(101), pattern(40, 3), {}, std::vector<uint8_t>(200, 0x5A)};
    for (size_t k = 0; k < inputs.size(); ++k) {
        const std::vector<uint8_t>& data = inputs[k];
        const std::string tag = " fixture " + std::to_string(k);
        // The same stream serves both LZ77 calls. The VRAM one writes halfwords, so a match at
        // distance 1 would read a byte not yet stored; the compressor's default minimum distance
        // of 2 rules that out.
        const std::vector<uint8_t> lz = kwy_test::lz77_compress(data);
        expect_same("LZ77Wram" + tag, 0x11, {kSrc, kDst, 0, 0}, put(kSrc, lz));
        expect_same("LZ77Vram" + tag, 0x12, {kSrc, kVramDst, 0, 0}, put(kSrc, lz));
        const std::vector<uint8_t> rl = kwy_test::rl_compress(data);
        expect_same("RLWram" + tag, 0x14, {kSrc, kDst, 0, 0}, put(kSrc, rl));
        expect_same("RLVram" + tag, 0x15, {kSrc, kVramDst, 0, 0}, put(kSrc, rl));
        if (!data.empty()) {
            const std::vector<uint8_t> d8 = kwy_test::diff8_filter(data);
            expect_same("Diff8Wram" + tag, 0x16, {kSrc, kDst, 0, 0}, put(kSrc, d8));
            expect_same("Diff8Vram" + tag, 0x17, {kSrc, kVramDst, 0, 0}, put(kSrc, d8));
        }
        const std::vector<uint8_t> d16 = kwy_test::diff16_filter(data);
        expect_same("Diff16" + tag, 0x18, {kSrc, kDst, 0, 0}, put(kSrc, d16));
        // huff4_compress takes multiples of four only, so the 101-byte input is left out, while
        // the empty one passes.
        if (data.size() % 4 == 0) {
            const std::vector<uint8_t> huff = kwy_test::huff4_compress(data);
            expect_same("Huff" + tag, 0x13, {kSrc, kDst, 0, 0}, put(kSrc, huff));
        }
    }
    // The fixtures decode back to their data (so the comparisons above compared real work).
    const std::vector<uint8_t> data = repetitive(64);
    // Agreement alone would also hold if both back ends did nothing, so three high-level results
    // are checked against the plain data.
    const Outcome lz = run(true, 0x11, {kSrc, kDst, 0, 0}, put(kSrc, kwy_test::lz77_compress(data)));
    const Outcome huff = run(true, 0x13, {kSrc, kDst, 0, 0}, put(kSrc, kwy_test::huff4_compress(data)));
    const Outcome rl = run(true, 0x14, {kSrc, kDst, 0, 0}, put(kSrc, kwy_test::rl_compress(data)));
    for (const Outcome* o : {&lz, &huff, &rl}) {
        EXPECT_TRUE(std::equal(data.begin(), data.end(), o->ewram.begin() + (kDst - 0x02000000)));
    }
}

TEST_F(BiosDifferential, sound_bias_moves_only_the_bias_level) {
    // 0x4123 has a resolution bit in its upper part and a level of 0x123. The call moves the level
    // to 0x200 or 0 and must keep the 0x4000.
    const Prepare resolution = [](gba::GbaBus& bus) { bus.io.write16(0x88, 0x4123); };
    EXPECT_EQ(expect_same("SoundBias on", 0x19, {1, 0, 0, 0}, resolution).sound_bias, 0x4200);
    EXPECT_EQ(expect_same("SoundBias off", 0x19, {0, 0, 0, 0}, resolution).sound_bias, 0x4000);
    EXPECT_EQ(run(true, 0x19, {1, 0, 0, 0}, nullptr).sound_bias, 0x0200) << "from the reset value";
}

TEST_F(BiosDifferential, unserved_numbers_reach_the_translated_bios) {
    // A result of 0 means the call was not served, and the SWI then goes on to the BIOS itself.
    EXPECT_EQ(gba::bios_hle_call(0x05, 0), 0);
    EXPECT_EQ(gba::bios_hle_call(0x1A, 0), 0);
    EXPECT_EQ(gba::bios_hle_call(0x20, 0), 0);
    EXPECT_STREQ(gba::bios_hle_mode_name(gba::BiosHleMode::Lle), "LLE (recompiled BIOS)");
    EXPECT_STREQ(gba::bios_hle_mode_name(gba::BiosHleMode::Hle), "HLE (with LLE fallback)");
    // A value outside the enumerators must still give a printable name.
    EXPECT_STREQ(gba::bios_hle_mode_name(static_cast<gba::BiosHleMode>(7)), "unknown");
}

}  // namespace
