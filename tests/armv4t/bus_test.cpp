/*
 * Checks that a bus implementing just the reads and writes inherits a cost of one cycle per access
 * from armv4t::Bus, for sizes 1, 2 and 4 and for both values of the last argument.
 */
#include "armv4t/bus.h"

#include <gtest/gtest.h>

namespace {

// A bus that overrides only the six access operations.
class UntimedBus : public armv4t::Bus {
public:
    uint8_t read8(uint32_t) override { return 0; }
    uint16_t read16(uint32_t) override { return 0; }
    uint32_t read32(uint32_t) override { return 0; }
    void write8(uint32_t, uint8_t) override {}
    void write16(uint32_t, uint16_t) override {}
    void write32(uint32_t, uint32_t) override {}
};

TEST(Bus, untimed_bus_charges_one_cycle_for_every_access) {
    UntimedBus bus;
    for (uint8_t size : {1, 2, 4}) {
        EXPECT_EQ(bus.access_cycles(0x08000000, size, false), 1u);
        EXPECT_EQ(bus.access_cycles(0x08000004, size, true), 1u);
    }
}

}  // namespace
