#pragma once
// The CPU-side memory interface: how the interpreter (and anything else that executes guest
// instructions) reaches guest memory and asks what an access costs. It knows nothing of the console.

#include <cstdint>

namespace armv4t {

class Bus {
public:
    virtual ~Bus() = default;

    // Reads return the stored value zero-extended; sign extension, rotation of misaligned data and
    // the choice of width are the caller's. Word addresses arrive rounded down to a multiple of 4 and
    // halfword addresses to a multiple of 2; byte addresses are exact.
    virtual uint8_t read8(uint32_t address) = 0;
    virtual uint16_t read16(uint32_t address) = 0;
    virtual uint32_t read32(uint32_t address) = 0;

    // A write stores exactly the given width.
    virtual void write8(uint32_t address, uint8_t value) = 0;
    virtual void write16(uint32_t address, uint16_t value) = 0;
    virtual void write32(uint32_t address, uint32_t value) = 0;

    // CPU cycles one access of `size` bytes (1, 2 or 4) at `address` takes, wait states included.
    // `sequential` is set when the access directly continues the previous one (later words of a block
    // transfer). A bus that models no timing charges one cycle per access.
    virtual uint32_t access_cycles(uint32_t address, uint8_t size, bool sequential) const {
        (void)address;
        (void)size;
        (void)sequential;
        return 1;
    }
};

}  // namespace armv4t
