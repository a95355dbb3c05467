#pragma once
// Runs our BIOS in the reference interpreter on a flat bus, so its calls can be checked register by
// register: a SWI instruction placed in EWRAM is stepped like any other; the interpreter reports
// it and we take the exception into the BIOS, which runs until it returns to the caller.

#include <array>
#include <cstdint>
#include <vector>

#include "armv4t/cpu_state.h"
#include "tests/armv4t/flat_bus.h"

namespace kwy::testing {

class BiosMachine {
public:
    static constexpr uint32_t kCallSite = 0x0203F000;  // where call() places its SWI

    // Loads the BIOS image at 0 and maps EWRAM, IWRAM, the I/O page and VRAM as plain memory.
    explicit BiosMachine(const std::vector<uint8_t>& bios);

    // Issues SWI `number` from System mode in ARM (or Thumb) state with R0-R3 = regs and returns
    // R0-R3 as the BIOS left them. Fails the current test when the BIOS does not return within
    // `max_steps` instructions or steps an instruction the interpreter rejects.
    std::array<uint32_t, 4> call(uint8_t number, std::array<uint32_t, 4> regs, bool thumb = false,
                                 uint64_t max_steps = 2'000'000);

    // Steps until R15 == stop in System mode (serving SWIs); false on a rejected instruction or
    // when max_steps run out.
    bool run_until(uint32_t stop, uint64_t max_steps);

    armv4t::testing::FlatBus bus;
    armv4t::CPUState cpu;
};

}  // namespace kwy::testing
