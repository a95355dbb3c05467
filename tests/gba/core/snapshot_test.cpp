/*
 * Checks the byte format of debug snapshots and how the reader behaves when data runs out.
 * SnapshotWriter appends to its buffer, and SnapshotReader walks the same bytes through cur, so
 * fields must be read in the order they were written. A failed read clears ok for good but does
 * not block later reads, so a caller can check ok once at the end.
 */
#include "gba/snapshot.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using corvex::debug::SnapshotReader;
using corvex::debug::SnapshotWriter;

TEST(Snapshot, writer_is_little_endian_and_u64_is_two_u32) {
    SnapshotWriter w;
    w.u8(0xAB);
    w.u16(0x1234);
    w.u32(0x12345678);
    w.u64(0x0102030405060708ull);
    const std::vector<uint8_t> expected = {0xAB, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x08,
                                           0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(w.buffer, expected);

    SnapshotWriter halves;
    halves.u32(0x05060708);
    halves.u32(0x01020304);
    // Skips the 1 + 2 + 4 bytes before the u64; the low word comes first.
    EXPECT_EQ(std::vector<uint8_t>(w.buffer.begin() + 7, w.buffer.end()), halves.buffer);
}

TEST(Snapshot, round_trip_keeps_ok) {
    SnapshotWriter w;
    w.u8(7);
    w.u16(0xBEEF);
    w.u32(0x12345678);
    w.u64(0xFEDCBA9876543210ull);
    const std::array<uint8_t, 5> block = {1, 2, 3, 4, 5};
    w.bytes(block.data(), block.size());

    SnapshotReader r(w.buffer);
    EXPECT_EQ(r.u8(), 7);
    EXPECT_EQ(r.u16(), 0xBEEF);
    EXPECT_EQ(r.u32(), 0x12345678u);
    EXPECT_EQ(r.u64(), 0xFEDCBA9876543210ull);
    std::array<uint8_t, 5> back{};
    r.bytes(back.data(), back.size());
    EXPECT_EQ(back, block);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.at_end());
}

TEST(Snapshot, absent_section_reads_zero_and_fails) {
    SnapshotReader r;
    // An empty reader is at its end from the start, but ok turns false only at the first read.
    EXPECT_TRUE(r.at_end());
    EXPECT_EQ(r.u8(), 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.u64(), 0u);
    std::array<uint8_t, 3> dst = {9, 9, 9};
    r.bytes(dst.data(), dst.size());
    EXPECT_EQ(dst, (std::array<uint8_t, 3>{0, 0, 0}));
    EXPECT_TRUE(r.at_end());
}

TEST(Snapshot, short_multibyte_read_keeps_consumed_bytes) {
    const uint8_t data[] = {0xAA, 0xBB};
    SnapshotReader r(data, sizeof data);
    // The bytes present fill the low end and the missing ones count as 0: 0xAA | 0xBB << 8.
    EXPECT_EQ(r.u32(), 0x0000BBAAu);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.at_end());
    EXPECT_EQ(r.cur, data + 2);
}

TEST(Snapshot, short_block_read_zero_fills_without_moving) {
    const uint8_t data[] = {0x11, 0x22, 0x33};
    SnapshotReader r(data, sizeof data);
    std::array<uint8_t, 4> dst = {5, 5, 5, 5};
    r.bytes(dst.data(), dst.size());
    // Unlike the integers, a block is all or nothing: three available bytes do not partly fill
    // four.
    EXPECT_EQ(dst, (std::array<uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.cur, data);
    // Position alone decides later reads; ok stays false.
    EXPECT_EQ(r.u8(), 0x11);
    EXPECT_EQ(r.u16(), 0x3322);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.at_end());
}

TEST(Snapshot, boolean_byte_reads_true_when_not_zero) {
    const uint8_t data[] = {0x02, 0x00};
    SnapshotReader r(data, sizeof data);
    EXPECT_TRUE(r.u8() != 0);
    EXPECT_FALSE(r.u8() != 0);
    EXPECT_TRUE(r.ok);
}

}  // namespace
