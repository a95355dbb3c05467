#pragma once
// A flat-memory bus for tests: a few RAM regions, no timing (one cycle per access), reads outside
// every region yield 0 and writes there are dropped. It can record the ordered list of writes, which
// is what two executions of the same code are compared on.

#include <cstdint>
#include <cstring>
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
    void add_region(uint32_t base, uint32_t size) { regions_.push_back({base, std::vector<uint8_t>(size)}); }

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
            if (regions_[i].base != other.regions_[i].base || regions_[i].bytes != other.regions_[i].bytes) {
                return false;
            }
        }
        return true;
    }

private:
    struct Region {
        uint32_t base;
        std::vector<uint8_t> bytes;
    };

    uint8_t* find(uint32_t address, uint32_t size) {
        for (Region& r : regions_) {
            const uint32_t offset = address - r.base;
            if (offset < r.bytes.size() && r.bytes.size() - offset >= size) return r.bytes.data() + offset;
        }
        return nullptr;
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

    std::vector<Region> regions_;
    std::vector<MemWrite> writes_;
    bool recording_ = false;
};

}  // namespace armv4t::testing
