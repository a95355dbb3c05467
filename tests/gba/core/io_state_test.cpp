/*
 * Covers saving, loading, hashing and dumping the state of a GbaIo. fill() puts recognisable
 * values straight into the members, save() serializes a block into bytes, and a SnapshotReader
 * over intact, cut or inverted bytes feeds deserialize(). The checks then look at single members,
 * a second save, the digest and register reads. A load also has to leave derived state, such as
 * the wait states, matching the loaded registers.
 */
#include "gba/io.h"
#include "gba/snapshot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A block with every saved member set to something recognisable.
void fill(gba::GbaIo& io) {
    // Members are set directly, so no register write runs its side effects.
    for (size_t i = 0; i < io.regs.size(); ++i) io.regs[i] = static_cast<uint8_t>(i * 7 + 3);
    io.halted = true;
    io.io_unhandled = 0x0102030405060708ull;
    for (int i = 0; i < 4; ++i) {
        io.dma_runs[i] = 0x1111111100000000ull * (i + 1) + i;
        io.dma_words[i] = 0x2222222200000000ull * (i + 1) + i;
        io.timer_reload[i] = static_cast<uint16_t>(0x1000 + i);
        io.timer_counter[i] = static_cast<uint16_t>(0x2000 + i);
        io.timer_control[i] = static_cast<uint16_t>(0x0080 + i);
        // A carry above 1,023 would be cut on load and break the round trip; the largest here is
        // 0x333, or 819.
        io.timer_prescale_acc[i] = 0x300u + 0x11 * i;  // below the largest prescaler, as a running timer holds
        io.dma_next_source[i] = 0x02000000u + i;
        io.dma_next_dest[i] = 0x03000000u + 0x11 * i;
    }
}

std::vector<uint8_t> save(const gba::GbaIo& io) {
    corvex::debug::SnapshotWriter w;
    io.serialize(w);
    return w.buffer;
}

TEST(IoState, round_trip_reproduces_every_saved_member) {
    gba::GbaIo io;
    fill(io);
    const std::vector<uint8_t> bytes = save(io);
    // 1,024 register bytes, 1 for halted, 8 for io_unhandled and 34 for each of the four timer and
    // DMA slots: 1,024 + 9 + 136 = 1,169.
    ASSERT_EQ(bytes.size(), 1169u);
    // Layout spot checks: halted after the register file, each u64 low word first.
    EXPECT_EQ(bytes[1024], 1);
    EXPECT_EQ(bytes[1025], 0x08);
    EXPECT_EQ(bytes[1032], 0x01);

    gba::GbaIo restored;
    corvex::debug::SnapshotReader r(bytes);
    restored.deserialize(r);
    EXPECT_TRUE(r.ok);
    // Loading must use up exactly what saving wrote, or the two have drifted apart.
    EXPECT_TRUE(r.at_end());
    EXPECT_EQ(restored.regs, io.regs);
    EXPECT_TRUE(restored.halted);
    EXPECT_EQ(restored.io_unhandled, io.io_unhandled);
    EXPECT_EQ(restored.dma_runs, io.dma_runs);
    EXPECT_EQ(restored.dma_words, io.dma_words);
    EXPECT_EQ(restored.timer_reload, io.timer_reload);
    EXPECT_EQ(restored.timer_counter, io.timer_counter);
    EXPECT_EQ(restored.timer_control, io.timer_control);
    EXPECT_EQ(restored.timer_prescale_acc, io.timer_prescale_acc);
    EXPECT_EQ(restored.dma_next_source, io.dma_next_source);
    EXPECT_EQ(restored.dma_next_dest, io.dma_next_dest);
    EXPECT_EQ(save(restored), bytes);
    EXPECT_EQ(restored.cosim_hash(), io.cosim_hash());
}

// Timers whose overflows nobody sees are counted from the clock between reads: registers, saves, the
// digest and the dump see what stepping and reading them after every step shows.
TEST(IoState, counted_timer_cycles_read_as_if_stepped) {
    auto start = [](gba::GbaIo& io) {
        io.write16(0x100, 0xFFF0);  // prescaler 1, no interrupt, nothing cascading: unseen overflows
        io.write16(0x102, 0x0080);
        io.write16(0x10C, 0x8000);  // prescaler 64
        io.write16(0x10E, 0x0081);
    };
    gba::GbaIo counted;
    gba::GbaIo stepped;
    start(counted);
    start(stepped);
    for (int i = 0; i < 1000; ++i) {
        counted.tick_timers(7);
        stepped.tick_timers(7);
        // The read makes this block settle its counted cycles after every step, while the other
        // block leaves all 7,000 to the end.
        stepped.read16(0x100);
    }
    // No overflow here has an effect that must happen on time, so there is no next event and the
    // largest value comes back.
    EXPECT_EQ(counted.cycles_until_next_timer_event(), 0xFFFFFFFFu);
    EXPECT_EQ(save(counted), save(stepped));
    EXPECT_EQ(counted.cosim_hash(), stepped.cosim_hash());
    char counted_text[512];
    char stepped_text[512];
    counted.cosim_dump(counted_text, sizeof counted_text);
    stepped.cosim_dump(stepped_text, sizeof stepped_text);
    EXPECT_STREQ(counted_text, stepped_text);
    // 7,000 cycles: 16 to the first overflow, then 6,984 % 16 = 8 past the reload; timer 3 has 109
    // ticks of 64 cycles and 24 cycles over.
    EXPECT_EQ(counted.read8(0x10C), 0x6D);
    // timer_prescale_acc is a plain member and settles nothing by itself; the accesses before it
    // have brought it up to date.
    EXPECT_EQ(counted.timer_prescale_acc[3], 24u);
    EXPECT_EQ(counted.read16(0x100), 0xFFF8);
    EXPECT_EQ(counted.if_reg(), 0);
    // A byte stored into a counter after counted cycles stays until the count moves again.
    counted.tick_timers(3);
    counted.write8(0x101, 0x12);
    EXPECT_EQ(counted.read8(0x101), 0x12);
    counted.tick_timers(1);
    EXPECT_EQ(counted.read8(0x101), 0xFF);
    EXPECT_EQ(counted.read16(0x100), 0xFFFC);
}

TEST(IoState, save_change_load_restores_the_guest_view) {
    gba::GbaIo io;
    io.write16(0x200, 0x00FF);
    io.write16(0x100, 0xFF00);
    io.write16(0x102, 0x00C0);
    io.tick_timers(5);
    const std::vector<uint8_t> bytes = save(io);
    io.write16(0x200, 0);
    // From 0xFF05 the timer overflows after 251 cycles and again after 256 more, so these 0x200
    // cycles set its IF bit. The load has to take that back, along with the cleared IE and the
    // halt from the write to 0x301.
    io.tick_timers(0x200);
    io.write8(0x301, 0);
    corvex::debug::SnapshotReader r(bytes);
    io.deserialize(r);
    EXPECT_EQ(io.ie(), 0x00FF);
    EXPECT_EQ(io.read16(0x100), 0xFF05);
    EXPECT_FALSE(io.halted);
    EXPECT_EQ(io.if_reg(), 0);
}

TEST(IoState, one_byte_short_loses_only_the_last_byte) {
    gba::GbaIo io;
    fill(io);
    std::vector<uint8_t> bytes = save(io);
    bytes.pop_back();
    gba::GbaIo restored;
    corvex::debug::SnapshotReader r(bytes);
    restored.deserialize(r);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(restored.regs, io.regs);
    EXPECT_EQ(restored.dma_next_dest[2], io.dma_next_dest[2]);
    // dma_next_dest[3] is saved last, so the missing byte is its top one and reads as 0:
    // 0x03000033 becomes 0x00000033.
    EXPECT_EQ(restored.dma_next_dest[3], io.dma_next_dest[3] & 0x00FFFFFF);
}

TEST(IoState, ten_bytes_fill_from_the_front_after_a_failed_register_file) {
    gba::GbaIo io;
    fill(io);
    // The register file needs 1,024 bytes at once; with only ten there it becomes all zero and
    // takes none of them. The 1 then goes to halted, the next eight bytes to io_unhandled and 0x99
    // to the low byte of dma_runs[0], with zeros for the rest.
    const std::vector<uint8_t> bytes = {1, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
    corvex::debug::SnapshotReader r(bytes);
    io.deserialize(r);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(io.regs, (std::array<uint8_t, 1024>{}));
    EXPECT_TRUE(io.halted);
    EXPECT_EQ(io.io_unhandled, 0x8877665544332211ull);
    EXPECT_EQ(io.dma_runs[0], 0x99u);
    EXPECT_EQ(io.dma_runs[1], 0u);
    EXPECT_EQ(io.timer_control[3], 0);
    EXPECT_EQ(io.dma_next_dest[3], 0u);
}

// Any cut or scramble of a section leaves a block that still works: reads and writes of every
// register, timer and DMA steps, and a fresh save.
TEST(IoState, damaged_sections_leave_a_working_block) {
    gba::GbaIo good;
    fill(good);
    const std::vector<uint8_t> bytes = save(good);
    // The lengths end just before, at and after the end of the register file, one byte short of a
    // full section, and far beyond it.
    for (size_t length : {size_t{0}, size_t{1}, size_t{500}, size_t{1023}, size_t{1024}, size_t{1025},
                          size_t{1100}, size_t{1168}, size_t{1169}, size_t{4000}}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> cut(length);
        for (size_t i = 0; i < length; ++i) cut[i] = i < bytes.size() ? static_cast<uint8_t>(bytes[i] ^ 0xFF) : 0xFF;
        gba::GbaIo io;
        corvex::debug::SnapshotReader r(cut);
        io.deserialize(r);
        EXPECT_LE(r.cur, r.end);
        for (uint32_t offset = 0; offset < 0x400; offset += 2) io.read16(offset);
        io.tick_timers(100000);
        io.cycles_until_next_timer_event();
        io.run_timed_dma(1);
        io.run_timed_dma(2);
        // A section has a fixed size, so whatever was loaded saves as 1,169 bytes again.
        EXPECT_EQ(save(io).size(), 1169u);
    }
}

// A damaged cycle carry is cut to 1,023, the most a running timer can hold (a prescaler change keeps
// the carry), so the next step cannot run billions of overflows.
TEST(IoState, damaged_prescaler_carry_is_cut_below_the_largest_prescaler) {
    gba::GbaIo io;
    io.timer_reload[0] = 0xFFFF;
    io.timer_counter[0] = 0xFFFF;
    io.timer_control[0] = 0x0080;  // prescaler 1, reloading at 0xFFFF: one overflow per tick
    io.timer_prescale_acc[0] = 0xFFFFFFFF;
    io.timer_control[1] = 0x0084;  // counts timer 0's overflows
    io.timer_prescale_acc[1] = 0x3FF;
    const std::vector<uint8_t> bytes = save(io);
    gba::GbaIo loaded;
    corvex::debug::SnapshotReader r(bytes);
    loaded.deserialize(r);
    EXPECT_EQ(loaded.timer_prescale_acc[0], 0x3FFu);
    EXPECT_EQ(loaded.timer_prescale_acc[1], 0x3FFu);
    loaded.tick_timers(1);
    // The carry of 1,023 plus one cycle gives 1,024 ticks at prescaler 1. Reloading at 0xFFFF
    // makes each tick an overflow, so timer 1 counts 1,024; its own carry plays no part while it
    // cascades.
    EXPECT_EQ(loaded.timer_counter[1], 1024u);
    EXPECT_EQ(loaded.timer_counter[0], 0xFFFFu);
    EXPECT_EQ(loaded.timer_prescale_acc[0], 0u);
}

TEST(IoState, cosim_hash_covers_state_but_not_counters) {
    gba::GbaIo io;
    fill(io);
    const uint64_t base = io.cosim_hash();
    // Each mutation gets its own filled block, so changes do not add up and a true result is due
    // to that one member.
    auto changed = [&](auto&& mutate) {
        gba::GbaIo copy;
        fill(copy);
        mutate(copy);
        return copy.cosim_hash() != base;
    };
    EXPECT_TRUE(changed([](gba::GbaIo& c) { c.regs[0x3FF] ^= 1; }));
    EXPECT_TRUE(changed([](gba::GbaIo& c) { c.halted = false; }));
    EXPECT_TRUE(changed([](gba::GbaIo& c) { c.timer_reload[3] ^= 1; }));
    EXPECT_TRUE(changed([](gba::GbaIo& c) { c.timer_counter[0] ^= 1; }));
    EXPECT_TRUE(changed([](gba::GbaIo& c) { c.timer_control[1] ^= 1; }));
    EXPECT_TRUE(changed([](gba::GbaIo& c) { c.timer_prescale_acc[2] ^= 0x100; }));
    EXPECT_TRUE(changed([](gba::GbaIo& c) { c.dma_next_source[1] ^= 1; }));
    EXPECT_TRUE(changed([](gba::GbaIo& c) { c.dma_next_dest[3] ^= 0x80000000; }));
    // The statistics and keys_physical stay out of the digest, so two blocks that differ only
    // there compare as equal.
    EXPECT_FALSE(changed([](gba::GbaIo& c) { c.io_unhandled += 5; }));
    EXPECT_FALSE(changed([](gba::GbaIo& c) { c.dma_runs[0] += 1; }));
    EXPECT_FALSE(changed([](gba::GbaIo& c) { c.dma_words[3] += 1; }));
    EXPECT_FALSE(changed([](gba::GbaIo& c) { c.keys_physical = 0; }));
}

TEST(IoState, cosim_hash_of_a_fresh_block_is_fixed) {
    // FNV-1a over 1,024 register bytes (KEYINPUT and SOUNDBIAS set), halted and 72 zero bytes.
    gba::GbaIo io;
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint8_t b : io.regs) h = (h ^ b) * 0x100000001B3ull;
    // One byte for halted, ten for each of four timers and eight for each of four DMA channels
    // make 73. XOR with 0 changes nothing, but the multiplication does, so the number of zero
    // bytes matters.
    for (int i = 0; i < 73; ++i) h = (h ^ 0) * 0x100000001B3ull;
    EXPECT_EQ(io.cosim_hash(), h);
}

TEST(IoState, cosim_dump_text_and_truncation) {
    gba::GbaIo io;
    io.write16(0x200, 0x1234);
    io.request_irq(0x0008);
    io.write16(0x208, 1);
    io.write16(0x204, 0x4317);
    io.timer_counter[1] = 0xBEEF;
    io.dma_next_dest[3] = 0x03007FF0;
    char text[1024];
    const int n = io.cosim_dump(text, sizeof text);
    const std::string expected =
        "ie 1234 if 0008 ime 1 dispstat 0000 waitcnt 4317 halted 0"
        " t0_cnt 0000 t0_rld 0000 t0_ctl 0000 t0_acc 00000000"
        " t1_cnt beef t1_rld 0000 t1_ctl 0000 t1_acc 00000000"
        " t2_cnt 0000 t2_rld 0000 t2_ctl 0000 t2_acc 00000000"
        " t3_cnt 0000 t3_rld 0000 t3_ctl 0000 t3_acc 00000000"
        " d0_src 00000000 d0_dst 00000000 d1_src 00000000 d1_dst 00000000"
        " d2_src 00000000 d2_dst 00000000 d3_src 00000000 d3_dst 03007ff0\n";
    EXPECT_EQ(std::string(text), expected);
    EXPECT_EQ(n, static_cast<int>(expected.size()));

    char small[16];
    // Filled with x so that a missing terminator would show in the string compared below.
    std::memset(small, 'x', sizeof small);
    const int first = io.cosim_dump(small, sizeof small);
    // With too small a buffer the dump stops after its first group and returns the full length of
    // that group, 57, as snprintf would; only 15 characters and the terminator fit.
    EXPECT_EQ(first, static_cast<int>(std::strlen("ie 1234 if 0008 ime 1 dispstat 0000 waitcnt 4317 halted 0")));
    EXPECT_EQ(std::string(small), "ie 1234 if 0008");
    EXPECT_EQ(io.cosim_dump(nullptr, 0), first);
}

TEST(IoState, a_load_rebuilds_the_wait_states_of_the_loaded_waitcnt) {
    gba::GbaIo saved;
    saved.write16(0x204, 0x0014);  // window 0: first access 4, second 2
    const std::vector<uint8_t> bytes = save(saved);
    gba::GbaIo io;
    ASSERT_EQ(io.wait_states().of(0x08000000, 4, false), 8u);
    corvex::debug::SnapshotReader r(bytes);
    io.deserialize(r);
    // 0x0014 makes the two halfword accesses of a ROM word cost 4 + 2 = 6 instead of the 8 seen
    // before the load. The register bytes arrive without a guest write to WAITCNT, so the load
    // must refresh the wait states itself.
    EXPECT_EQ(io.wait_states().of(0x08000000, 4, false), 6u);
    EXPECT_EQ(io.wait_states().of(0x08000000, 2, true), 2u);
}

}  // namespace
