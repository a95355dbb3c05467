#pragma once
// Snapshot writer and reader: the byte sink and bounded cursor through which every hardware class
// writes and reads its own save-state section. Neither knows section names, tags or versions; each
// class owns its field layout. All values are little-endian with no padding and no per-field tags.
//
// Conventions for values without an operation of their own:
// - a boolean is a u8, 1 or 0; it reads as true when the byte is not zero;
// - a signed integer goes through the unsigned operation of its width;
// - a variable-length block is a u32 length followed by `bytes` of that length;
// - an optional tail at the end of a section is detected with `SnapshotReader::at_end`.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace corvex::debug {

// A growable byte sink. Every operation appends at the end of `buffer`; nothing can fail.
class SnapshotWriter {
public:
    std::vector<uint8_t> buffer;

    void u8(uint8_t value) { buffer.push_back(value); }
    void u16(uint16_t value) {
        u8(static_cast<uint8_t>(value));
        u8(static_cast<uint8_t>(value >> 8));
    }
    void u32(uint32_t value) {
        u16(static_cast<uint16_t>(value));
        u16(static_cast<uint16_t>(value >> 16));
    }
    void u64(uint64_t value) {
        u32(static_cast<uint32_t>(value));
        u32(static_cast<uint32_t>(value >> 32));
    }
    // Appends `count` bytes unchanged with one bulk copy (sections carry whole memories).
    void bytes(const void* data, size_t count) {
        if (count == 0) return;
        const auto* first = static_cast<const uint8_t*>(data);
        buffer.insert(buffer.end(), first, first + count);
    }
};

// A cursor over bytes it does not own (they must outlive it). A read that would pass `end` clears
// `ok` (never set back) and yields zeros; the cursor never moves past `end`. A reader over an
// absent section has `cur` = `end` = null, so every read on it fails.
class SnapshotReader {
public:
    const uint8_t* cur = nullptr;
    const uint8_t* end = nullptr;
    bool ok = true;

    SnapshotReader() = default;
    SnapshotReader(const uint8_t* data, size_t size) : cur(data), end(data ? data + size : data) {}
    explicit SnapshotReader(const std::vector<uint8_t>& data) : SnapshotReader(data.data(), data.size()) {}

    // The next byte, or 0 with `ok` cleared when none remains (the cursor stays put).
    uint8_t u8() {
        if (cur == end) {
            ok = false;
            return 0;
        }
        return *cur++;
    }
    // Multi-byte reads take their bytes lowest first; bytes consumed before running out stay in the
    // result and the missing ones read as 0 (two bytes left: `u32` gives them as its low half).
    uint16_t u16() {
        const uint16_t low = u8();
        return static_cast<uint16_t>(low | (u8() << 8));
    }
    uint32_t u32() {
        const uint32_t low = u16();
        return low | (static_cast<uint32_t>(u16()) << 16);
    }
    uint64_t u64() {
        const uint64_t low = u32();
        return low | (static_cast<uint64_t>(u32()) << 32);
    }
    // Copies `count` bytes into `destination`; when they do not all fit, zero-fills the destination,
    // clears `ok` and leaves the cursor where it was (a following smaller read may still succeed).
    void bytes(void* destination, size_t count) {
        if (count > remaining()) {
            ok = false;
            if (count) std::memset(destination, 0, count);
            return;
        }
        if (count) std::memcpy(destination, cur, count);
        cur += count;
    }
    bool at_end() const { return cur == end; }
    size_t remaining() const { return static_cast<size_t>(end - cur); }
};

}  // namespace corvex::debug
