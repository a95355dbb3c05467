// The I/O write capture ring and the unhandled-access warnings are process-wide and switched on once
// from the environment, so this suite runs in its own executable with both switched on before any
// test starts.

#include "gba/io.h"
#include "gba/mmio_capture.h"
#include "gba/runtime_link.h"
#include "gba/serial_device.h"
#include "tests/gba/core/runtime_stub.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const bool kSwitchesOn = [] {
    setenv("CORVEX_MMIO_CAP", "1", 1);
    setenv("CORVEX_VERBOSE_IO_WARNINGS", "1", 1);
    return true;
}();

gba::MmioCapEntry newest_entry() {
    gba::MmioCapEntry entry{};
    uint64_t start = 0;
    EXPECT_EQ(gba::gba_mmio_cap_query(gba::gba_mmio_cap_total() - 1, 1, &entry, start), 1u);
    return entry;
}

TEST(MmioCapture, word_write_is_one_entry_with_time_and_pc) {
    ASSERT_TRUE(kSwitchesOn);
    ASSERT_TRUE(gba::gba_mmio_cap_enabled());
    gba::GbaIo io;
    g_runtime_cycles = 123456789;
    test_runtime::current_pc = 0x08000ABC;
    const uint64_t before = gba::gba_mmio_cap_total();
    io.write32(0x100, 0x00C0FFFF);  // timer 0: reload then control, captured once as a word
    EXPECT_EQ(gba::gba_mmio_cap_total(), before + 1);
    const gba::MmioCapEntry entry = newest_entry();
    EXPECT_EQ(entry.address, 0x04000100u);
    EXPECT_EQ(entry.value, 0x00C0FFFFu);
    EXPECT_EQ(entry.size, 4u);
    EXPECT_EQ(entry.cycles, 123456789u);
    EXPECT_EQ(entry.pc, 0x08000ABCu);
    EXPECT_EQ(io.timer_control[0], 0x00C0);

    io.write8(0x301, 0);
    EXPECT_EQ(newest_entry().size, 1u);
    io.write16(0x202, 0xFFFF);
    EXPECT_EQ(newest_entry().address, 0x04000202u);
    EXPECT_EQ(newest_entry().value, 0xFFFFu);
    EXPECT_EQ(gba::gba_mmio_cap_total(), before + 3);
}

TEST(MmioCapture, byte_at_0x410_is_captured_without_a_warning) {
    gba::GbaIo io;
    const uint64_t before = gba::gba_mmio_cap_total();
    testing::internal::CaptureStderr();
    io.write8(0x410, 0x5A);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(io.io_unhandled, 0u);
    EXPECT_EQ(gba::gba_mmio_cap_total(), before + 1);
    const gba::MmioCapEntry entry = newest_entry();
    EXPECT_EQ(entry.address, 0x04000410u);
    EXPECT_EQ(entry.size, 1u);
    EXPECT_EQ(entry.value, 0x5Au);
}

class NullDevice : public gba::GbaSerialDevice {
public:
    uint16_t read16(uint32_t) override { return 0; }
    void write16(uint32_t, uint16_t, uint16_t) override {}
    void tick(uint32_t) override {}
    uint32_t cycles_until_next_event() override { return 1; }
};

TEST(MmioCapture, writes_routed_to_a_serial_device_are_not_captured) {
    gba::GbaIo io;
    NullDevice device;
    io.set_serial_device(&device);
    const uint64_t before = gba::gba_mmio_cap_total();
    io.write16(0x128, 0x0083);
    io.write8(0x134, 1);
    EXPECT_EQ(gba::gba_mmio_cap_total(), before);
    io.set_serial_device(nullptr);
}

TEST(MmioCapture, ring_keeps_the_newest_entries) {
    gba::GbaIo io;
    const uint64_t start_total = gba::gba_mmio_cap_total();
    for (uint32_t i = 0; i <= gba::kMmioRingEntries; ++i) io.write16(0x010, static_cast<uint16_t>(i));
    const uint64_t total = gba::gba_mmio_cap_total();
    EXPECT_EQ(total, start_total + gba::kMmioRingEntries + 1);
    EXPECT_EQ(gba::gba_mmio_cap_oldest(), total - gba::kMmioRingEntries);

    std::vector<gba::MmioCapEntry> out(3);
    uint64_t first = 99;
    EXPECT_EQ(gba::gba_mmio_cap_query(0, out.size(), out.data(), first), 3u);
    EXPECT_EQ(first, total - gba::kMmioRingEntries);
    // The oldest surviving entry is the write of i = total - 262,144 - start_total.
    EXPECT_EQ(out[0].value, static_cast<uint16_t>(first - start_total));
    EXPECT_EQ(out[1].value, static_cast<uint16_t>(first - start_total + 1));

    // From the total or beyond: nothing, and start is the number asked for.
    EXPECT_EQ(gba::gba_mmio_cap_query(total, 3, out.data(), first), 0u);
    EXPECT_EQ(first, total);
    EXPECT_EQ(gba::gba_mmio_cap_query(total + 50, 3, out.data(), first), 0u);
    EXPECT_EQ(first, total + 50);
    // A count larger than what is left copies what is left.
    EXPECT_EQ(gba::gba_mmio_cap_query(total - 2, 3, out.data(), first), 2u);
    EXPECT_EQ(out[1].value, static_cast<uint16_t>(gba::kMmioRingEntries));
    EXPECT_EQ(gba::gba_mmio_cap_query(0, 0, out.data(), first), 0u);
    EXPECT_EQ(gba::gba_mmio_cap_query(0, 3, nullptr, first), 0u);
    EXPECT_EQ(first, 0u);
}

size_t count_lines(const std::string& text, const std::string& prefix) {
    size_t count = 0;
    size_t at = 0;
    while ((at = text.find(prefix, at)) != std::string::npos) {
        ++count;
        at += prefix.size();
    }
    return count;
}

// The only test of this suite that reaches past the register file, so the process-wide set of
// reported accesses starts empty here.
TEST(IoWarnings, first_64_distinct_accesses_are_reported_once) {
    gba::GbaIo io;
    g_runtime_cycles = 42;
    test_runtime::current_pc = 0x03000010;
    const uint64_t captured = gba::gba_mmio_cap_total();
    testing::internal::CaptureStderr();
    io.read8(0x500);
    io.read16(0x500);  // same offset, another size: a distinct access
    io.write16(0x3FF, 0xBEEF);
    for (uint32_t i = 0; i < 67; ++i) io.write8(0x1000 + i, static_cast<uint8_t>(i));
    io.read8(0x500);  // repeats print nothing
    io.write8(0x2000, 1);
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(io.io_unhandled, 72u);
    EXPECT_EQ(gba::gba_mmio_cap_total(), captured);  // out-of-range writes are not captured
    EXPECT_EQ(count_lines(log, "[gba:io] unhandled "), 64u);
    EXPECT_EQ(count_lines(log, "[gba:io] further unhandled-I/O warnings suppressed; the aggregate io_unhandled "
                               "counter remains available\n"),
              1u);
    EXPECT_NE(log.find("[gba:io] unhandled R1 @ 0x04000500 = 0x0 pc=0x03000010 cycles=42\n"), std::string::npos);
    EXPECT_NE(log.find("[gba:io] unhandled R2 @ 0x04000500 = 0x0 pc=0x03000010 cycles=42\n"), std::string::npos);
    EXPECT_NE(log.find("[gba:io] unhandled W2 @ 0x040003ff = 0xbeef pc=0x03000010 cycles=42\n"), std::string::npos);
    EXPECT_NE(log.find("[gba:io] unhandled W1 @ 0x04001000 = 0x0"), std::string::npos);
}

}  // namespace
