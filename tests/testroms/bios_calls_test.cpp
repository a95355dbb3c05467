// Our BIOS, run in the reference interpreter: reset, the interrupt trampoline and every call it
// serves, checked against the documented register conventions and results.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "armv4t/interpreter.h"
#include "tests/testroms/bios_machine.h"

namespace {

using kwy::testing::BiosMachine;

// Reads the whole file in binary. A file that cannot be opened gives an empty vector rather than a
// failure here.
std::vector<uint8_t> bios_image() {
    std::ifstream in(KWY_TESTROM_KWY_BIOS, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets its own machine, so memory and registers start afresh. Within a test they carry
// over from call to call, which is why many tests refill the destination before checking it again.
class BiosCalls : public ::testing::Test {
protected:
    BiosMachine m{bios_image()};

    void put_bytes(uint32_t address, const std::vector<uint8_t>& bytes) {
        m.bus.load(address, bytes.data(), bytes.size());
    }
    std::vector<uint8_t> get_bytes(uint32_t address, size_t count) {
        std::vector<uint8_t> out(count);
        for (size_t i = 0; i < count; ++i) out[i] = m.bus.read8(address + static_cast<uint32_t>(i));
        return out;
    }
    void fill(uint32_t address, size_t count, uint8_t value) {
        for (size_t i = 0; i < count; ++i) m.bus.write8(address + static_cast<uint32_t>(i), value);
    }
};

// Both buffers lie in the 256 KiB of EWRAM that BiosMachine maps, 64 KiB apart and below
// kCallSite, so test data does not overwrite the SWI that call() places there.
constexpr uint32_t kSrc = 0x02000000;
constexpr uint32_t kDst = 0x02010000;

// [SECTION] Reset and interrupts

TEST_F(BiosCalls, reset_sets_the_stacks_clears_the_shared_words_and_enters_the_cartridge) {
    // Nonzero values are seeded first, so the zeros read back at the end can only come from the
    // BIOS.
    m.bus.write32(0x03007FFC, 0xDEADBEEF);
    m.bus.write32(0x03007FF8, 0xFFFF);
    // 0xD3 is Supervisor mode in ARM state with IRQ and FIQ masked, the state in which the
    // processor takes its reset vector at address 0.
    m.cpu.cpsr.set_word(0xD3);
    m.cpu.R[15] = 0;
    // run_until() compares R15 before it fetches, so reaching the cartridge entry is enough and no
    // memory has to be mapped at 0x08000000.
    ASSERT_TRUE(m.run_until(0x08000000, 1000));
    EXPECT_EQ(m.cpu.cpsr.word() & 0xFF, 0x1Fu);  // System mode, ARM, interrupts enabled
    EXPECT_EQ(m.cpu.R[13], 0x03007F00u);
    EXPECT_EQ(m.cpu.sp_bank[2], 0x03007FA0u);
    EXPECT_EQ(m.cpu.sp_bank[3], 0x03007FE0u);
    EXPECT_EQ(m.bus.read32(0x03007FFC), 0u);
    EXPECT_EQ(m.bus.read32(0x03007FF8), 0u);
}

TEST_F(BiosCalls, irq_calls_the_user_handler_with_the_io_base_and_restores_the_thumb_caller) {
    // handler: str r0, [pc, #4]; mov r0, #0; mov r12, #0; bx lr; then the word it writes
    const uint32_t handler = 0x02030000;
    // The store reads PC as handler + 8, and its immediate of 8 puts R0 at handler + 16, the first
    // of the two zero words. Clearing R0 and R12 afterwards means that only the trampoline's own
    // save and restore can bring the old values back.
    const std::vector<uint32_t> code = {0xE58F0008, 0xE3A00000, 0xE3A0C000, 0xE12FFF1E, 0, 0};
    for (size_t i = 0; i < code.size(); ++i) m.bus.write32(handler + 4 * static_cast<uint32_t>(i), code[i]);
    // The BIOS reads the pointer through the IWRAM mirror at 0x03FFFFFC, which the flat bus lacks.
    m.bus.add_region(0x03FFFF00, 0x100);
    m.bus.write32(0x03FFFFFC, handler);

    const uint32_t interrupted = 0x02031000;
    // The Thumb state is held twice, as bit 5 of CPSR and in cpu.thumb, so both have to be set
    // together.
    m.cpu.cpsr.set_word(0x3F);  // System, Thumb
    m.cpu.thumb = 1;
    // A different value in each of R0-R12 shows a swapped register as well as a lost one.
    for (int r = 0; r < 13; ++r) m.cpu.R[r] = 0x100 + r;
    m.cpu.R[14] = 0x0800ABCD;
    armv4t::Interpreter::enter_irq(m.cpu, interrupted);
    // The interrupted address only counts as reached in System mode, so this also shows that the
    // exception mode was left.
    ASSERT_TRUE(m.run_until(interrupted, 1000));
    EXPECT_EQ(m.bus.read32(handler + 16), 0x04000000u);
    EXPECT_EQ(m.cpu.cpsr.word(), 0x3Fu);
    EXPECT_TRUE(m.cpu.thumb);
    for (int r = 0; r < 13; ++r) EXPECT_EQ(m.cpu.R[r], 0x100u + r) << "R" << r;
    EXPECT_EQ(m.cpu.R[14], 0x0800ABCDu);
    // The banked stack pointer is back at its starting value: whatever the trampoline pushed, it
    // popped.
    EXPECT_EQ(m.cpu.sp_bank[2], 0x03007FA0u);
}

// [SECTION] Arithmetic

struct DivResult {
    // The quotient, the remainder and the quotient's absolute value, named after the registers
    // that return them.
    uint32_t r0, r1, r3;
};

// Both special cases must come before the division, because INT32_MIN / -1 and division by zero
// are undefined in C++. For the rest C++ truncates toward zero: -7 / 2 gives quotient -3,
// remainder -1 and absolute value 3.
DivResult reference_div(int32_t n, int32_t d) {
    if (d == -1 && n == INT32_MIN) return {0x80000000u, 0, 0x80000000u};
    if (d == 0) return {n < 0 ? 0xFFFFFFFFu : 1u, static_cast<uint32_t>(n), 1};
    int32_t q = n / d;
    // Negating in 64 bits keeps INT32_MIN / 1 defined: its quotient has no positive int32_t, and
    // the cast back gives 0x80000000.
    return {static_cast<uint32_t>(q), static_cast<uint32_t>(n % d),
            static_cast<uint32_t>(q < 0 ? -static_cast<int64_t>(q) : q)};
}

TEST_F(BiosCalls, div_and_div_arm_follow_the_division_rule) {
    const int32_t cases[][2] = {{7, -2}, {-7, 2}, {-7, -2}, {100, 7}, {0, 5}, {5, 0}, {-5, 0},
                                {INT32_MIN, -1}, {INT32_MIN, 1}, {INT32_MAX, -3}, {1, INT32_MIN}};
    for (const auto& c : cases) {
        const DivResult want = reference_div(c[0], c[1]);
        // The 0x22 in R2 is a marker that has to come back untouched.
        auto got = m.call(0x06, {static_cast<uint32_t>(c[0]), static_cast<uint32_t>(c[1]), 0x22, 0});
        EXPECT_EQ(got[0], want.r0) << c[0] << " / " << c[1];
        EXPECT_EQ(got[1], want.r1) << c[0] << " / " << c[1];
        EXPECT_EQ(got[2], 0x22u) << "R2 is kept";
        EXPECT_EQ(got[3], want.r3) << c[0] << " / " << c[1];
        // DivArm takes the same operands the other way round, with the denominator in R0 and the
        // numerator in R1.
        auto arm = m.call(0x07, {static_cast<uint32_t>(c[1]), static_cast<uint32_t>(c[0]), 0, 0});
        EXPECT_EQ(arm[0], want.r0) << "DivArm " << c[0] << " / " << c[1];
        EXPECT_EQ(arm[1], want.r1) << "DivArm " << c[0] << " / " << c[1];
    }
}

TEST_F(BiosCalls, thumb_swi_takes_the_number_from_its_low_byte) {
    // 7 / -2 truncates to -3 and leaves 1. The final check on cpu.thumb shows that the BIOS
    // returned to Thumb state.
    auto got = m.call(0x06, {7, static_cast<uint32_t>(-2), 0, 0}, true);
    EXPECT_EQ(static_cast<int32_t>(got[0]), -3);
    EXPECT_EQ(got[1], 1u);
    EXPECT_EQ(got[3], 3u);
    EXPECT_TRUE(m.cpu.thumb);
}

TEST_F(BiosCalls, sqrt_is_the_floor_square_root) {
    // The last two values sit on either side of a step: 0xFFFE0001 is 65535 squared, so its root
    // is 65535, while 0xFFFE0000 gives 65534.
    for (uint32_t x : {0u, 1u, 2u, 3u, 4u, 15u, 16u, 17u, 65535u, 65536u, 1000000u, 0x7FFFFFFFu,
                       0xFFFFFFFFu, 0xFFFE0001u, 0xFFFE0000u}) {
        // The floating-point root is only a first guess. The two loops move it to the exact floor,
        // with the squares taken in 64 bits because 65536 squared does not fit in 32.
        uint32_t root = static_cast<uint32_t>(std::sqrt(static_cast<double>(x)));
        while (static_cast<uint64_t>(root) * root > x) --root;
        while (static_cast<uint64_t>(root + 1) * (root + 1) <= x) ++root;
        EXPECT_EQ(m.call(0x08, {x, 0, 0, 0})[0], root) << x;
    }
}

struct ArcTanResult {
    // The call returns the angle in R0 and also leaves its last intermediate values, a in R1 and b
    // in R3, so the test can compare all three.
    int32_t angle, a, b;
};

// The input is a tangent with 14 fraction bits, and a full turn is 0x10000. For i = 0x4000 (1.0),
// a is -0x4000, b runs from 0x2E7 up to 0x8000, and the product shifted down by 16 is 0x2000, an
// eighth of a turn.
ArcTanResult reference_arctan(int32_t i) {
    // Multiplying as unsigned wraps modulo 2^32, whereas an overflowing signed product would be
    // undefined.
    auto mul = [](int32_t x, int32_t y) { return static_cast<int32_t>(static_cast<uint32_t>(x) * static_cast<uint32_t>(y)); };
    int32_t a = -(mul(i, i) >> 14);
    int32_t b = (mul(0xA9, a) >> 14) + 0x390;
    for (int32_t k : {0x91C, 0xFB6, 0x16AA, 0x2081, 0x3651, 0xA2F9}) b = (mul(b, a) >> 14) + k;
    return {static_cast<int16_t>(static_cast<uint32_t>(mul(i, b)) >> 16), a, b};
}

TEST_F(BiosCalls, arctan_follows_the_polynomial) {
    // 46340 is the largest integer whose square still fits in a signed 32-bit word.
    for (int32_t i : {0, 1, -1, 0x1000, -0x1000, 0x4000, -0x4000, 12345, -30000, 46340}) {
        const ArcTanResult want = reference_arctan(i);
        auto got = m.call(0x09, {static_cast<uint32_t>(i), 0, 0, 0});
        EXPECT_EQ(got[0], static_cast<uint32_t>(want.angle)) << i;
        EXPECT_EQ(got[1], static_cast<uint32_t>(want.a)) << i;
        EXPECT_EQ(got[3], static_cast<uint32_t>(want.b)) << i;
    }
}

// Gives the angle of the vector (x, y) in 0..0xFFFF. Each branch divides the smaller magnitude by
// the larger, so the ratio stays within -1..1, then adds or subtracts the nearest axis. For (-64,
// -64) the ratio is 0x4000, its arctangent 0x2000 and the result 0xC000 - 0x2000 = 0xA000.
uint32_t reference_arctan2(int32_t x, int32_t y) {
    auto at = [](int32_t num, int32_t den) {
        return reference_arctan(static_cast<int32_t>(static_cast<uint32_t>(num) << 14) / den).angle;
    };
    int32_t r;
    // The axes go first because the later branches divide by x or y. (0, 0) is caught here too and
    // gives 0.
    if (y == 0) r = x >= 0 ? 0 : 0x8000;
    else if (x == 0) r = y > 0 ? 0x4000 : 0xC000;
    else if (x > 0 && y > 0) r = y <= x ? at(y, x) : 0x4000 - at(x, y);
    else if (x < 0 && y > 0) r = y > -x ? 0x4000 - at(x, y) : 0x8000 + at(y, x);
    else if (x < 0 && y < 0) r = y <= x ? 0xC000 - at(x, y) : 0x8000 + at(y, x);
    else r = x >= -y ? at(y, x) : 0xC000 - at(x, y);
    // Just below the positive x axis the angle is negative, as for (100, -30). The mask wraps it
    // to the top of the 16-bit range.
    return static_cast<uint32_t>(r) & 0xFFFF;
}

TEST_F(BiosCalls, arctan2_covers_every_octant) {
    const int32_t cases[][2] = {{1, 0},   {-1, 0},  {0, 5},    {0, -5},  {100, 30}, {30, 100},
                                {-30, 100}, {-100, 30}, {-100, -30}, {-30, -100}, {30, -100}, {100, -30},
                                {64, 64}, {-64, -64}, {1000, 1}};
    for (const auto& c : cases) {
        auto got = m.call(0x0A, {static_cast<uint32_t>(c[0]), static_cast<uint32_t>(c[1]), 0, 0});
        EXPECT_EQ(got[0], reference_arctan2(c[0], c[1])) << c[0] << ", " << c[1];
        EXPECT_EQ(got[3], 0x170u);
    }
    // These three results are written out as constants, so they hold independently of
    // reference_arctan2().
    EXPECT_EQ(m.call(0x0A, {1, 0, 0, 0})[0], 0u);
    EXPECT_EQ(m.call(0x0A, {static_cast<uint32_t>(-1), 0, 0, 0})[0], 0x8000u);
    EXPECT_EQ(m.call(0x0A, {0, 5, 0, 0})[0], 0x4000u);
}

TEST_F(BiosCalls, get_bios_checksum_reports_the_console_value) {
    auto got = m.call(0x0D, {0, 0, 0, 0});
    EXPECT_EQ(got[0], 0xBAAE187Fu);
    EXPECT_EQ(got[1], 1u);
    EXPECT_EQ(got[3], 0x4000u);
}

TEST_F(BiosCalls, numbers_it_does_not_serve_return_with_registers_unchanged) {
    for (uint8_t number : {0x1A, 0x1F, 0x20, 0x2A, 0xFF}) {
        // call() fails the test if the BIOS does not come back, so each number is checked for
        // returning as well as for leaving R0-R3 alone.
        auto got = m.call(number, {1, 2, 3, 4});
        EXPECT_EQ(got, (std::array<uint32_t, 4>{1, 2, 3, 4})) << int(number);
    }
}

// [SECTION] Copies

TEST_F(BiosCalls, cpu_set_copies_and_fills_halfwords_and_words) {
    for (uint32_t i = 0; i < 16; ++i) m.bus.write8(kSrc + i, static_cast<uint8_t>(0x10 + i));
    // The low bits of the control word count units, bit 24 keeps the source fixed so that one unit
    // is repeated, and bit 26 selects words instead of halfwords. 3 | 1 << 24 therefore writes the
    // halfword 10 11 three times, six bytes in all.
    struct Case {
        uint32_t control;
        std::vector<uint8_t> want;
    } cases[] = {
        {3, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0xEE, 0xEE}},
        {2 | (1u << 26), {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}},
        {3 | (1u << 24), {0x10, 0x11, 0x10, 0x11, 0x10, 0x11, 0xEE, 0xEE}},
        {2 | (1u << 24) | (1u << 26), {0x10, 0x11, 0x12, 0x13, 0x10, 0x11, 0x12, 0x13}},
        {0, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        // 0xEE does not occur in the source, so any byte still holding it was not written.
        fill(kDst, 8, 0xEE);
        auto got = m.call(0x0B, {kSrc, kDst, c.control, 0});
        EXPECT_EQ(get_bytes(kDst, 8), c.want) << std::hex << c.control;
        // The registers come back as passed in, not advanced past the data.
        EXPECT_EQ(got[0], kSrc);
        EXPECT_EQ(got[1], kDst);
        EXPECT_EQ(got[2], c.control);
    }
}

TEST_F(BiosCalls, cpu_fast_set_always_moves_words) {
    for (uint32_t i = 0; i < 64; ++i) m.bus.write8(kSrc + i, static_cast<uint8_t>(i));
    fill(kDst, 64, 0xEE);
    m.call(0x0C, {kSrc, kDst, 8, 0});
    EXPECT_EQ(get_bytes(kDst, 32), get_bytes(kSrc, 32));
    EXPECT_EQ(m.bus.read8(kDst + 32), 0xEE);
    fill(kDst, 64, 0xEE);
    // Three words become eight, so 32 bytes arrive and the guard byte after them stays 0xEE.
    m.call(0x0C, {kSrc, kDst, 3, 0});
    EXPECT_EQ(get_bytes(kDst, 32), get_bytes(kSrc, 32)) << "the count rounds up to eight words";
    EXPECT_EQ(m.bus.read8(kDst + 32), 0xEE);
    fill(kDst, 64, 0xEE);
    // The repeated word is the bytes 04 05 06 07, which read little-endian as 0x07060504. Bit 26
    // is clear here, yet whole words are moved.
    m.call(0x0C, {kSrc + 4, kDst, 16 | (1u << 24), 0});
    for (uint32_t i = 0; i < 64; i += 4) EXPECT_EQ(m.bus.read32(kDst + i), 0x07060504u) << i;
}

TEST_F(BiosCalls, register_ram_reset_clears_the_chosen_areas_only) {
    m.bus.write32(0x02000100, 1);
    m.bus.write32(0x03000100, 2);
    m.bus.write32(0x03007E10, 3);  // the top 0x200 bytes of IWRAM survive
    m.bus.write32(0x06000100, 4);
    // Bits 0 and 1 select EWRAM and IWRAM; the VRAM bit is left clear. The SWI itself lies in
    // EWRAM, but run_until() stops on the return address without fetching it, so clearing that
    // area does no harm. Filling this much memory needs more than the default step limit.
    m.call(0x01, {0x03, 0, 0, 0}, false, 20'000'000);
    EXPECT_EQ(m.bus.read32(0x02000100), 0u);
    EXPECT_EQ(m.bus.read32(0x03000100), 0u);
    EXPECT_EQ(m.bus.read32(0x03007E10), 3u);
    EXPECT_EQ(m.bus.read32(0x06000100), 4u);
}

// [SECTION] Waiting and sound

TEST_F(BiosCalls, intr_wait_returns_at_once_for_a_reported_interrupt_and_takes_its_flag) {
    // Two interrupts are reported and only bit 0 is waited for, so bit 1 has to survive. R0 = 0
    // asks for flags that are already set to count. Nothing raises interrupts on the flat bus, so
    // a call that really waited would run out of steps.
    m.bus.write16(0x03007FF8, 0x0003);
    m.call(0x04, {0, 1, 0, 0});
    EXPECT_EQ(m.bus.read16(0x03007FF8), 0x0002);
    EXPECT_EQ(m.bus.read16(0x04000208), 1);  // IME is left on
}

TEST_F(BiosCalls, halt_and_stop_write_haltcnt) {
    // The I/O page is plain memory here, so writing the halt register does not stop the CPU and
    // both calls return. The recorded writes are the evidence.
    m.bus.record_writes(true);
    m.call(0x02, {0, 0, 0, 0});
    m.call(0x03, {0, 0, 0, 0});
    std::vector<armv4t::testing::MemWrite> io;
    for (const auto& w : m.bus.writes()) {
        // Keeps only writes to the I/O page and drops others, such as the SWI that call() places
        // in EWRAM.
        if (w.address >> 24 == 0x04) io.push_back(w);
    }
    ASSERT_EQ(io.size(), 2u);
    EXPECT_EQ(io[0], (armv4t::testing::MemWrite{0x04000301, 0x00, 1}));
    EXPECT_EQ(io[1], (armv4t::testing::MemWrite{0x04000301, 0x80, 1}));
}

TEST_F(BiosCalls, sound_bias_moves_only_the_bias_level) {
    // 0x4123 is a level of 0x123 with bit 14 set. R0 = 1 brings the level to 0x200 and R0 = 0
    // brings it to 0, and bit 14 stays set both times.
    m.bus.write16(0x04000088, 0x4123);
    m.call(0x19, {1, 0, 0, 0});
    EXPECT_EQ(m.bus.read16(0x04000088), 0x4200) << "the resolution bits stay";
    m.call(0x19, {0, 0, 0, 0});
    EXPECT_EQ(m.bus.read16(0x04000088), 0x4000);
}

// [SECTION] Unpacking

TEST_F(BiosCalls, bit_unpack_widens_units_and_adds_the_offset) {
    // descriptor: 1 source byte, 1-bit units to 4-bit units, offset 1 applied to zeros too
    put_bytes(kSrc + 0x100, {0x01, 0x00, 0x01, 0x04, 0x01, 0x00, 0x00, 0x80});
    // From the lowest bit up, 0xA5 is 1 0 1 0 0 1 0 1. With the offset added to zeros as well, the
    // nibbles become 2 1 2 1 1 2 1 2 from the bottom, which is 0x21211212.
    put_bytes(kSrc, {0xA5});
    auto got = m.call(0x10, {kSrc, kDst, kSrc + 0x100, 0});
    EXPECT_EQ(m.bus.read32(kDst), 0x21211212u);
    EXPECT_EQ(got[0], kSrc + 1);
    EXPECT_EQ(got[1], kDst + 4);
    // without the zero flag, zero units stay zero
    put_bytes(kSrc + 0x100, {0x01, 0x00, 0x01, 0x04, 0x01, 0x00, 0x00, 0x00});
    m.call(0x10, {kSrc, kDst, kSrc + 0x100, 0});
    EXPECT_EQ(m.bus.read32(kDst), 0x20200202u);
}

// "ABC", then 6 bytes from 3 back, then "X": flags 0b0001'0000.
const std::vector<uint8_t> kLz77 = {0x10, 10, 0, 0, 0x10, 'A', 'B', 'C', 0x30, 0x02, 'X'};

// The bytes 0x30 0x02 hold length - 3 in the top nibble and distance - 1 below it: 6 bytes from 3
// back. The copy is longer than its distance, so it must go byte by byte and reread what it has
// just written.
TEST_F(BiosCalls, lz77_unpacks_literals_and_back_references) {
    for (uint8_t number : {0x11, 0x12}) {
        put_bytes(kSrc, kLz77);
        fill(kDst, 12, 0xEE);
        // The 0x55 in R3 makes the zero expected there afterwards a real change.
        auto got = m.call(number, {kSrc, kDst, 0, 0x55});
        EXPECT_EQ(get_bytes(kDst, 11), (std::vector<uint8_t>{'A', 'B', 'C', 'A', 'B', 'C', 'A', 'B', 'C', 'X', 0xEE}))
            << int(number);
        EXPECT_EQ(got[0], kSrc + 11);
        EXPECT_EQ(got[1], kDst + 10);
        EXPECT_EQ(got[3], 0u);
    }
}

TEST_F(BiosCalls, lz77_vram_leaves_an_odd_last_byte_unwritten) {
    std::vector<uint8_t> odd = kLz77;
    // Only the size in the header changes, from 10 to 9. The variant for video memory writes
    // halfwords, so the ninth byte, a 'C', has no partner and its place keeps 0xEE.
    odd[1] = 9;
    put_bytes(kSrc, odd);
    fill(kDst, 12, 0xEE);
    m.call(0x12, {kSrc, kDst, 0, 0});
    EXPECT_EQ(get_bytes(kDst, 10), (std::vector<uint8_t>{'A', 'B', 'C', 'A', 'B', 'C', 'A', 'B', 0xEE, 0xEE}));
}

TEST_F(BiosCalls, run_length_unpacks_runs_and_literals_then_pads_to_a_word) {
    for (uint8_t number : {0x14, 0x15}) {
        // 0x82 has bit 7 set for a run, and its low bits hold length - 3: five times 'A'. 0x00 is
        // a literal block of one byte. That makes the six bytes of the header, and two zeros fill
        // the second word.
        put_bytes(kSrc, {0x30, 6, 0, 0, 0x82, 'A', 0x00, 'B'});
        fill(kDst, 10, 0xEE);
        auto got = m.call(number, {kSrc, kDst, 0, 0});
        EXPECT_EQ(get_bytes(kDst, 10), (std::vector<uint8_t>{'A', 'A', 'A', 'A', 'A', 'B', 0, 0, 0xEE, 0xEE}))
            << int(number);
        EXPECT_EQ(got[0], kSrc + 8);
        EXPECT_EQ(got[1], kDst + 8);
    }
}

TEST_F(BiosCalls, difference_filters_sum_their_input) {
    // Each output is the running sum of the inputs, kept to the unit's width: 1, 2, 3, then 3 +
    // 0xFF = 0x102, which is 2 in a byte.
    put_bytes(kSrc, {0x81, 4, 0, 0, 1, 1, 1, 0xFF});
    m.call(0x16, {kSrc, kDst, 0, 0});
    EXPECT_EQ(get_bytes(kDst, 4), (std::vector<uint8_t>{1, 2, 3, 2}));
    // Clears the result of the first filter, so the second cannot pass on leftover bytes.
    fill(kDst, 4, 0);
    m.call(0x17, {kSrc, kDst, 0, 0});
    EXPECT_EQ(get_bytes(kDst, 4), (std::vector<uint8_t>{1, 2, 3, 2}));
    // The same sum over 16-bit units: 1, 1 + 2 = 3, 3 + 3 = 6.
    put_bytes(kSrc, {0x82, 6, 0, 0, 1, 0, 2, 0, 3, 0});
    auto got = m.call(0x18, {kSrc, kDst, 0, 0});
    EXPECT_EQ(get_bytes(kDst, 6), (std::vector<uint8_t>{1, 0, 3, 0, 6, 0}));
    EXPECT_EQ(got[0], kSrc + 10);
    EXPECT_EQ(got[1], kDst + 6);
}

TEST_F(BiosCalls, huffman_walks_the_tree_from_the_top_bit) {
    // 8-bit data, 4 bytes; tree: root with two data children 'A' (bit 0) and 'B' (bit 1);
    // stream bits 0 1 0 1.
    put_bytes(kSrc, {0x28, 4, 0, 0, 0x01, 0xC0, 'A', 'B', 0x00, 0x00, 0x00, 0x50});
    // The last four bytes load as the word 0x50000000, whose top bits are 0101. Decoding ends
    // after four symbols, and the 28 bits left over are ignored.
    auto got = m.call(0x13, {kSrc, kDst, 0, 0});
    EXPECT_EQ(get_bytes(kDst, 4), (std::vector<uint8_t>{'A', 'B', 'A', 'B'}));
    EXPECT_EQ(got[0], kSrc + 12);
    EXPECT_EQ(got[1], kDst + 4);
}

// [SECTION] Affine parameters

int16_t fixed(float v) { return static_cast<int16_t>(static_cast<int32_t>(v * 256.0f)); }

TEST_F(BiosCalls, obj_affine_set_writes_rotation_and_scale_at_the_stride) {
    // Only the upper byte of an angle counts, 256 steps to a turn, so 0x4000 is a quarter turn.
    const uint16_t angles[] = {0x0000, 0x2000, 0x4000, 0x6A00, 0xC000};
    for (uint16_t angle : angles) {
        // scale x 2.0, scale y 0.5
        put_bytes(kSrc, {0x00, 0x02, 0x80, 0x00, static_cast<uint8_t>(angle), static_cast<uint8_t>(angle >> 8), 0, 0});
        // R2 is the number of entries and R3 the distance between the four results, so they land
        // at offsets 0, 8, 16 and 24.
        m.call(0x0F, {kSrc, kDst, 1, 8});
        const float theta = static_cast<float>(angle >> 8) * 3.14159265f / 128.0f;
        const float s = std::sin(theta), c = std::cos(theta);
        EXPECT_EQ(static_cast<int16_t>(m.bus.read16(kDst)), fixed(2.0f * c)) << angle;
        EXPECT_EQ(static_cast<int16_t>(m.bus.read16(kDst + 8)), fixed(-2.0f * s)) << angle;
        EXPECT_EQ(static_cast<int16_t>(m.bus.read16(kDst + 16)), fixed(0.5f * s)) << angle;
        EXPECT_EQ(static_cast<int16_t>(m.bus.read16(kDst + 24)), fixed(0.5f * c)) << angle;
    }
}

TEST_F(BiosCalls, bg_affine_set_places_the_rotation_centre) {
    // origin (128.0, 64.0), screen centre (120, 80), scale 1.0 both, angle 0
    put_bytes(kSrc, {0x00, 0x80, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 120, 0, 80, 0, 0x00, 0x01, 0x00, 0x01, 0, 0, 0, 0});
    // With scale 1.0 and angle 0 the matrix is the identity, so each start coordinate is origin
    // minus screen centre with 8 fraction bits: 8 * 256 = 2048 and -16 * 256 = -4096.
    m.call(0x0E, {kSrc, kDst, 1, 0});
    EXPECT_EQ(m.bus.read16(kDst + 0), 0x0100);
    EXPECT_EQ(m.bus.read16(kDst + 2), 0x0000);
    EXPECT_EQ(m.bus.read16(kDst + 4), 0x0000);
    EXPECT_EQ(m.bus.read16(kDst + 6), 0x0100);
    EXPECT_EQ(static_cast<int32_t>(m.bus.read32(kDst + 8)), (128 - 120) * 256);
    EXPECT_EQ(static_cast<int32_t>(m.bus.read32(kDst + 12)), (64 - 80) * 256);
}

}  // namespace
