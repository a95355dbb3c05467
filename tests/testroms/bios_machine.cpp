/*
 * Steps a CPU through a flat memory that has the BIOS at address 0. The constructor sets the mode
 * and stacks directly, so calls work without running the reset code first. call() writes a SWI
 * into EWRAM, points R15 at it and hands over to run_until(), which enters the exception and stops
 * once the BIOS is back behind the instruction. Memory and registers carry over between calls.
 */
#include "tests/testroms/bios_machine.h"

#include <gtest/gtest.h>

#include "armv4t/interpreter.h"
#include "tests/armv4t/image_runner.h"

namespace kwy::testing {

BiosMachine::BiosMachine(const std::vector<uint8_t>& bios) {
    bus.add_region(0x00000000, 0x4000);
    bus.add_region(0x02000000, 0x40000);
    bus.add_region(0x03000000, 0x8000);
    bus.add_region(0x04000000, 0x400);
    bus.add_region(0x06000000, 0x18000);
    bus.load(0, bios.data(), bios.size());
    cpu.cpsr.set_word(0x1F);
    cpu.R[13] = 0x03007F00;
    cpu.sp_bank[2] = 0x03007FA0;
    cpu.sp_bank[3] = 0x03007FE0;
}

bool BiosMachine::run_until(uint32_t stop, uint64_t max_steps) {
    for (uint64_t steps = 0; steps < max_steps; ++steps) {
        // The mode is checked too, so passing the address inside an exception does not count as
        // the return.
        if (cpu.R[15] == stop && cpu.cpsr.mode() == armv4t::kModeSystem) {
            return true;
        }
        const uint32_t at = cpu.R[15];
        const bool thumb = cpu.thumb != 0;
        const uint8_t code = armv4t::testing::fetch_and_step(cpu, bus, nullptr);
        if (code == armv4t::kStepSwi) {
            // The return address is the instruction after the SWI, 2 bytes on in Thumb and 4 in
            // ARM.
            armv4t::Interpreter::enter_swi(cpu, at + (thumb ? 2 : 4), false);
        } else if (code >= armv4t::kStepUndefined) {
            ADD_FAILURE() << "step code " << int(code) << " at 0x" << std::hex << at;
            return false;
        }
    }
    ADD_FAILURE() << "did not reach 0x" << std::hex << stop << " (R15 = 0x" << cpu.R[15] << ")";
    return false;
}

std::array<uint32_t, 4> BiosMachine::call(uint8_t number, std::array<uint32_t, 4> regs, bool thumb,
                                          uint64_t max_steps) {
    if (thumb) {
        bus.write16(kCallSite, static_cast<uint16_t>(0xDF00 | number));
    } else {
        bus.write32(kCallSite, 0xEF000000u | static_cast<uint32_t>(number) << 16);
    }
    cpu.cpsr.set_word(0x1F | (thumb ? 0x20 : 0));
    cpu.thumb = thumb;
    for (int i = 0; i < 4; ++i) {
        cpu.R[i] = regs[i];
    }
    cpu.R[15] = kCallSite;
    run_until(kCallSite + (thumb ? 2 : 4), max_steps);
    return {cpu.R[0], cpu.R[1], cpu.R[2], cpu.R[3]};
}

}  // namespace kwy::testing
