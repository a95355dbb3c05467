/*
 * Checks the four hardware timers and the serial port of gba::GbaIo by advancing time by hand with
 * tick_timers and tick_sio. Control writes start a timer or transfer, ticks move it on, and
 * completion shows up as bits in IF. Cycles too few for a full timer step are carried in
 * timer_prescale_acc. The cycles_until_next calls must agree with the ticks, since stepping by
 * their answer has to land exactly on the event.
 */
#include "gba/io.h"
#include "gba/serial_device.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Each timer takes four bytes, reload then control, so timer 2 sits at 0x108 and 0x10A. The reload
// must be written first, because setting the enable bit copies it into the counter.
void start_timer(gba::GbaIo& io, int t, uint16_t reload, uint16_t control) {
    io.write16(0x100 + 4 * t, reload);
    io.write16(0x102 + 4 * t, control);
}

TEST(Timers, each_prescaler_divides_the_cycles) {
    const struct {
        uint16_t select;
        uint32_t per_tick;
    } cases[] = {{0, 1}, {1, 64}, {2, 256}, {3, 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.per_tick);
        gba::GbaIo io;
        start_timer(io, 2, 0x0100, 0x0080 | c.select);
        // One cycle short of five steps: the count shows four, and the next single cycle completes
        // the fifth with nothing left over.
        io.tick_timers(c.per_tick * 5 - 1);
        EXPECT_EQ(io.read16(0x108), 0x0104);
        io.tick_timers(1);
        EXPECT_EQ(io.read16(0x108), 0x0105);
        EXPECT_EQ(io.read8(0x108), 0x05);  // the counter bytes follow the count
        EXPECT_EQ(io.timer_prescale_acc[2], 0u);
    }
}

TEST(Timers, prescaler_64_waits_for_the_64th_cycle) {
    gba::GbaIo io;
    start_timer(io, 0, 0, 0x0081);
    io.tick_timers(63);
    EXPECT_EQ(io.read16(0x100), 0);
    EXPECT_EQ(io.timer_prescale_acc[0], 63u);
    io.tick_timers(1);
    EXPECT_EQ(io.read16(0x100), 1);
}

TEST(Timers, overflows_reload_interrupt_and_cascade) {
    gba::GbaIo io;
    start_timer(io, 0, 0xFFFF, 0x00C0);
    start_timer(io, 1, 0x1000, 0x0084);
    // Set after the start, which loaded 0x1000 into the counter.
    io.timer_counter[1] = 0xFFFE;
    // With reload 0xFFFF timer 0 overflows on each of the three cycles, so timer 1 goes 0xFFFE,
    // 0xFFFF, overflow to 0x1000, then 0x1001.
    io.tick_timers(3);
    EXPECT_EQ(io.read16(0x100), 0xFFFF);
    EXPECT_EQ(io.if_reg(), 0x0008);
    EXPECT_EQ(io.read16(0x104), 0x1001);
    // Timer 1 had no interrupt enable.
    start_timer(io, 2, 0xFFFF, 0x00C4);
    io.tick_timers(1);
    EXPECT_EQ(io.if_reg(), 0x0008);  // timer 1 did not overflow, so timer 2 saw no tick
}

TEST(Timers, timer_0_never_cascades) {
    gba::GbaIo io;
    // Bit 2 asks for cascading, but timer 0 has no timer before it, so the bit is ignored and it
    // counts cycles.
    start_timer(io, 0, 0xFFF0, 0x0084);
    io.tick_timers(4);
    EXPECT_EQ(io.read16(0x100), 0xFFF4);
}

TEST(Timers, cascade_chain_overflows_in_one_call) {
    gba::GbaIo io;
    start_timer(io, 0, 0xFFFF, 0x0080);
    start_timer(io, 1, 0xFFFF, 0x0084);
    start_timer(io, 2, 0xFFFF, 0x0084);
    start_timer(io, 3, 0xFFFF, 0x00C4);
    io.tick_timers(1);
    // One cycle ripples through all four timers. Only timer 3 has its interrupt enabled, which is
    // bit 6 of IF.
    EXPECT_EQ(io.if_reg(), 0x0040);
}

TEST(Timers, enable_edge_reloads_and_discards_carried_cycles) {
    gba::GbaIo io;
    start_timer(io, 0, 0x1000, 0x0081);
    // 202 cycles make three steps of 64 and leave 10 carried.
    io.tick_timers(64 * 3 + 10);
    EXPECT_EQ(io.read16(0x100), 0x1003);
    io.write16(0x100, 0x2000);  // new reload: the running count is not changed
    io.write16(0x102, 0x0081);  // enable already set: no reload
    EXPECT_EQ(io.read16(0x100), 0x1003);
    EXPECT_EQ(io.timer_prescale_acc[0], 10u);
    io.write16(0x102, 0x0001);  // stop where it is
    io.tick_timers(1000);
    EXPECT_EQ(io.read16(0x100), 0x1003);
    // Enable goes from 0 to 1 here, so the reload written earlier takes effect and the 10 carried
    // cycles are dropped.
    io.write16(0x102, 0x0081);
    EXPECT_EQ(io.read16(0x100), 0x2000);
    EXPECT_EQ(io.timer_prescale_acc[0], 0u);
}

TEST(Timers, byte_writes_never_start_a_timer) {
    gba::GbaIo io;
    io.write8(0x100, 0x34);
    // Bit 7 is the enable bit, but a byte write only reaches the stored byte, not the timer's own
    // control.
    io.write8(0x102, 0x80);
    EXPECT_EQ(io.timer_control[0], 0);
    EXPECT_EQ(io.timer_reload[0], 0);
    io.tick_timers(100);
    EXPECT_EQ(io.timer_counter[0], 0);
    EXPECT_EQ(io.read8(0x100), 0x34);
}

TEST(Timers, word_write_sets_the_reload_before_the_control) {
    gba::GbaIo io;
    // The low half is the reload and the high half the control. In the other order the counter
    // would start from the old reload, 0.
    io.write32(0x104, 0x0080'ABCD);
    EXPECT_EQ(io.read16(0x104), 0xABCD);
    EXPECT_EQ(io.timer_control[1], 0x0080);
}

TEST(Timers, next_event_counts) {
    gba::GbaIo io;
    // All ones means that no event is due.
    EXPECT_EQ(io.cycles_until_next_timer_event(), 0xFFFFFFFFu);
    // A cascading timer moves with its neighbour's overflows, so it has no cycle count of its own
    // to report.
    start_timer(io, 1, 0xFFF0, 0x0084);  // cascading only
    EXPECT_EQ(io.cycles_until_next_timer_event(), 0xFFFFFFFFu);
    start_timer(io, 0, 0xFFF0, 0x0081);
    // 0x10000 - 0xFFF0 leaves 16 steps of 64 cycles.
    EXPECT_EQ(io.cycles_until_next_timer_event(), 16u * 64u);
    io.tick_timers(100);
    EXPECT_EQ(io.cycles_until_next_timer_event(), 16u * 64u - 100u);
    start_timer(io, 3, 0, 0x0083);
    // Timer 3 needs 65536 steps of 1024 cycles, so timer 0 is still the nearest event.
    EXPECT_EQ(io.cycles_until_next_timer_event(), 16u * 64u - 100u);
    // Stepping by the answer produces exactly the overflow.
    io.write16(0x200, 0x0008);
    io.write16(0x102, 0x00C1);
    // Dropping enable and setting it again gives a fresh count from 0xFFF0 with no carried cycles.
    io.write16(0x102, 0x0041);
    io.write16(0x102, 0x00C1);
    io.tick_timers(io.cycles_until_next_timer_event() - 1);
    EXPECT_EQ(io.if_reg(), 0);
    io.tick_timers(1);
    EXPECT_EQ(io.if_reg(), 0x0008);
}

// [SECTION] Serial port

TEST(Serial, internal_clock_transfer_completes_with_all_ones) {
    gba::GbaIo io;
    // Bit 7 starts the transfer, bit 0 selects the internal clock and bit 1 its fast rate: 8 bits
    // at 8 cycles each take 64.
    io.write16(0x128, 0x0083);
    EXPECT_TRUE(io.sio_active);
    EXPECT_EQ(io.cycles_until_next_sio_event(), 64u);
    io.tick_sio(63);
    EXPECT_EQ(io.read16(0x128), 0x0083);
    io.tick_sio(1);
    EXPECT_FALSE(io.sio_active);
    // With no partner the input line stays high, so every bit received is a 1. Completion also
    // clears bit 7 of the control register.
    EXPECT_EQ(io.read32(0x120), 0xFFFFFFFFu);
    EXPECT_EQ(io.read16(0x128), 0x0003);
    EXPECT_EQ(io.if_reg(), 0);
    EXPECT_EQ(io.cycles_until_next_sio_event(), 0xFFFFFFFFu);

    // Bit 14 asks for an interrupt on completion, which sets bit 7 of IF.
    io.write16(0x128, 0x4083);
    io.tick_sio(100);
    EXPECT_EQ(io.if_reg(), 0x0080);
}

TEST(Serial, transfer_times_by_length_and_clock) {
    // Bit 12 selects 32 bits instead of 8, and bit 1 selects 8 cycles per bit instead of 64:
    // 0x1081 takes 32 * 64 = 2048.
    const struct {
        uint16_t control;
        uint32_t cycles;
    } cases[] = {{0x0081, 512}, {0x0083, 64}, {0x1081, 2048}, {0x1083, 256}};
    for (const auto& c : cases) {
        gba::GbaIo io;
        io.write16(0x128, c.control);
        EXPECT_EQ(io.sio_cycles_left, c.cycles);
    }
}

TEST(Serial, restarts_and_clears_during_a_transfer_change_nothing) {
    gba::GbaIo io;
    io.write16(0x128, 0x0081);
    io.tick_sio(100);
    io.write16(0x128, 0x0001);  // clearing bit 7 does not cancel
    io.write16(0x128, 0x0083);  // a second start while active is ignored
    // 512 - 100: neither write altered the remaining time.
    EXPECT_EQ(io.sio_cycles_left, 412u);
    io.tick_sio(412);
    EXPECT_FALSE(io.sio_active);
    // External clock never completes without a partner; byte writes never start.
    io.write16(0x128, 0x0000);
    io.write16(0x128, 0x0080);
    EXPECT_FALSE(io.sio_active);
    // Clears bit 7 so that the byte write below sets it afresh.
    io.write16(0x128, 0x0000);
    io.write8(0x128, 0x81);
    EXPECT_FALSE(io.sio_active);
}

// Serial device that records what GbaIo passes on. Reads return 0xA000 plus the offset, so the
// value shows which halfword was asked for, and 77 marks an event time that can only come from
// here.
class RecordingDevice : public gba::GbaSerialDevice {
public:
    ~RecordingDevice() override = default;
    uint16_t read16(uint32_t offset) override { return static_cast<uint16_t>(0xA000 | offset); }
    void write16(uint32_t offset, uint16_t value, uint16_t mask) override {
        last_offset = offset;
        last_value = value;
        last_mask = mask;
    }
    void tick(uint32_t cycles) override { ticked += cycles; }
    uint32_t cycles_until_next_event() override { return 77; }
    void connection_changed() override { ++changes; }

    uint32_t last_offset = 0;
    uint16_t last_value = 0;
    uint16_t last_mask = 0;
    uint64_t ticked = 0;
    int changes = 0;
};

TEST(Serial, an_attached_device_owns_the_serial_registers) {
    gba::GbaIo io;
    RecordingDevice device;
    io.write16(0x128, 0x0083);
    io.set_serial_device(&device);
    EXPECT_EQ(device.owner, &io);
    EXPECT_EQ(device.changes, 1);
    // Attaching a device drops the built-in transfer that was under way.
    EXPECT_FALSE(io.sio_active);
    EXPECT_EQ(io.read16(0x12A), 0xA12A);
    // Byte reads fetch the whole halfword, 0xA134, and take the half they need.
    EXPECT_EQ(io.read8(0x135), 0xA1);
    EXPECT_EQ(io.read32(0x120), 0xA122A120u);
    io.write8(0x129, 0x5A);
    // A byte write arrives as its aligned halfword, with the value shifted into place and the mask
    // marking the valid half.
    EXPECT_EQ(device.last_offset, 0x128u);
    EXPECT_EQ(device.last_value, 0x5A00);
    EXPECT_EQ(device.last_mask, 0xFF00);
    io.write16(0x134, 0x8000);
    EXPECT_EQ(device.last_mask, 0xFFFF);
    EXPECT_EQ(io.regs[0x134], 0);
    io.tick_sio(5);
    EXPECT_EQ(device.ticked, 5u);
    EXPECT_FALSE(io.sio_active);
    EXPECT_EQ(io.cycles_until_next_sio_event(), 77u);
    device.request_irq();
    EXPECT_EQ(io.if_reg(), 0x0080);

    io.set_serial_device(&device);  // the same device again: nothing
    EXPECT_EQ(device.changes, 1);
    gba::GbaIo other;
    // A device has one owner at a time; the refused attach must leave both sides as they were.
    EXPECT_THROW(other.set_serial_device(&device), std::logic_error);
    EXPECT_EQ(other.serial_device, nullptr);
    EXPECT_EQ(io.serial_device, &device);

    io.set_serial_device(nullptr);
    EXPECT_EQ(device.owner, nullptr);
    EXPECT_EQ(device.changes, 2);
}

TEST(Serial, destroying_a_device_detaches_it) {
    gba::GbaIo io;
    {
        RecordingDevice device;
        io.set_serial_device(&device);
    }
    // The device's destructor has to clear this pointer, or the next serial access would use a
    // dead object.
    EXPECT_EQ(io.serial_device, nullptr);
    io.write16(0x128, 0x0083);
    EXPECT_TRUE(io.sio_active);
}

}  // namespace
