#pragma once
// A flat-memory bus for tests: a few RAM regions, no timing (one cycle per access), reads outside
// every region yield 0 and writes there are dropped. It can record the ordered list of writes, which
// is what two executions of the same code are compared on.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "armv4t/bus.h"

namespace armv4t::testing {

struct MemWrite {
    uint32_t address;
    uint32_t value;
    uint8_t size;  // bytes

    bool operator==(const MemWrite&) const = default;
};

class FlatBus : public Bus {
  public:
    // Adds a zero-filled region [base, base + size). Regions must not overlap.
    void add_region(uint32_t base, uint32_t size) {
        regions_.push_back({base, size, std::make_unique<uint8_t[]>(size)});
        const uint32_t last = size == 0 ? base : base + size - 1;
        for (uint32_t block = base >> 24; block <= (last >> 24); ++block) {
            block_region_[block] =
                block_region_[block] == kNone ? static_cast<uint8_t>(regions_.size() - 1) : kShared;
        }
    }

    // Copies `size` bytes into memory at `address`; bytes outside every region are dropped.
    void load(uint32_t address, const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) {
            if (uint8_t* p = find(address + static_cast<uint32_t>(i), 1)) *p = bytes[i];
        }
    }

    uint8_t read8(uint32_t address) override { return read<uint8_t>(address); }
    uint16_t read16(uint32_t address) override { return read<uint16_t>(address); }
    uint32_t read32(uint32_t address) override { return read<uint32_t>(address); }
    void write8(uint32_t address, uint8_t value) override { write(address, value); }
    void write16(uint32_t address, uint16_t value) override { write(address, value); }
    void write32(uint32_t address, uint32_t value) override { write(address, value); }

    // Every write from now on is appended to writes().
    void record_writes(bool on) { recording_ = on; }
    const std::vector<MemWrite>& writes() const { return writes_; }
    void clear_writes() { writes_.clear(); }

    // Whole-memory comparison of two buses with the same regions.
    bool same_memory(const FlatBus& other) const {
        if (regions_.size() != other.regions_.size()) return false;
        for (size_t i = 0; i < regions_.size(); ++i) {
            const Region& a = regions_[i];
            const Region& b = other.regions_[i];
            if (a.base != b.base || a.size != b.size ||
                std::memcmp(a.bytes.get(), b.bytes.get(), a.size) != 0) {
                return false;
            }
        }
        return true;
    }

  private:
    struct Region {
        uint32_t base;
        uint32_t size;
        std::unique_ptr<uint8_t[]> bytes;
    };

    uint8_t* find(uint32_t address, uint32_t size) {
        // Most 16 MiB blocks hold at most one region: look it up directly.
        const uint8_t index = block_region_[address >> 24];
        if (index == kNone) return nullptr;
        if (index != kShared) return in_region(regions_[index], address, size);
        for (Region& r : regions_) {
            if (uint8_t* p = in_region(r, address, size)) return p;
        }
        return nullptr;
    }

    static constexpr std::array<uint8_t, 256> filled_blocks() {
        std::array<uint8_t, 256> blocks{};
        blocks.fill(kNone);
        return blocks;
    }

    static uint8_t* in_region(Region& r, uint32_t address, uint32_t size) {
        const uint32_t offset = address - r.base;
        return (offset < r.size && r.size - offset >= size) ? r.bytes.get() + offset : nullptr;
    }

    template <typename T>
    T read(uint32_t address) {
        T value = 0;
        if (const uint8_t* p = find(address, sizeof(T))) std::memcpy(&value, p, sizeof(T));
        return value;
    }

    template <typename T>
    void write(uint32_t address, T value) {
        if (recording_) writes_.push_back({address, value, static_cast<uint8_t>(sizeof(T))});
        if (uint8_t* p = find(address, sizeof(T))) std::memcpy(p, &value, sizeof(T));
    }

    static constexpr uint8_t kNone = 0xFF;    // no region in the block
    static constexpr uint8_t kShared = 0xFE;  // several regions: search them all

    std::vector<Region> regions_;
    std::array<uint8_t, 256> block_region_ = filled_blocks();
    std::vector<MemWrite> writes_;
    bool recording_ = false;
};

}  // namespace armv4t::testing
