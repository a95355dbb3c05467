#pragma once
// Runs a raw console image built by our arm-none-eabi toolchain in the interpreter until it writes
// its result word (testroms/include/kwy_result.h), on a flat bus with the console's RAM areas.

#include <cstdint>
#include <string>
#include <vector>

#include "armv4t/bus.h"
#include "armv4t/cpu_state.h"

namespace armv4t::testing {

// Decodes the instruction at R15 with the decoder of the current state and steps it.
// Returns the step result code; `cycles` as for Interpreter::step.
uint8_t fetch_and_step(CPUState& s, Bus& bus, uint32_t* cycles);

struct ImageRun {
    uint32_t result = 0;  // the result word (0: the program never reported)
    uint32_t detail = 0;  // the detail word
    uint64_t steps = 0;
    uint8_t stop_code = 0;     // step code that stopped the run (3-5), or 0
    std::string last_listing;  // listing of the last instruction stepped
};

// Reads a whole file; empty when it cannot be read.
std::vector<uint8_t> read_image_file(const std::string& path);

// Loads `image` at `load_address`, starts at `entry` in ARM state and System mode with the console's
// reset stack pointers, and steps until the result word at 0x03000000 is non-zero, a step reports
// SWI, undefined or unimplemented, or `max_steps` have run.
ImageRun run_image(const std::vector<uint8_t>& image, uint32_t load_address, uint32_t entry,
                   uint64_t max_steps);

}  // namespace armv4t::testing
