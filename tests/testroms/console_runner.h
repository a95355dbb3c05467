#pragma once
// Runs a cartridge from power-on through our BIOS in the reference interpreter against the console
// model (bus, I/O, timers, DMA, picture and sound units), delivering interrupts and HALT the way
// the execution core does, but without any translated code. Slow, but enough for a few hundred
// frames of the stand-in game.

#include <cstdint>
#include <string>
#include <vector>

#include "armv4t/cpu_state.h"
#include "gba/bios.h"
#include "gba/bus.h"
#include "gba/ppu/ppu.h"

namespace kwy::testing {

class ConsoleRunner {
public:
    // Loads the BIOS image file and attaches `rom` (kept by the runner) with 32 KiB of SRAM.
    ConsoleRunner(const std::string& bios_path, std::vector<uint8_t> rom);
    ConsoleRunner(const ConsoleRunner&) = delete;
    ConsoleRunner& operator=(const ConsoleRunner&) = delete;

    // Steps until the picture unit has completed `frames` more frames; false when an instruction was
    // rejected (see stop_listing) or max_steps ran out.
    bool run_frames(uint64_t frames, uint64_t max_steps);

    std::vector<uint8_t> rom;
    gba::GbaBios bios;
    gba::GbaBus bus;
    gba::GbaPpu ppu;
    armv4t::CPUState cpu;
    uint64_t steps = 0;
    uint64_t irqs_taken = 0;
    uint64_t swis_taken = 0;
    std::string stop_listing;  // the rejected instruction, when there was one

private:
    void step_devices(uint32_t cycles);

    uint64_t pending_cycles_ = 0;
};

}  // namespace kwy::testing
