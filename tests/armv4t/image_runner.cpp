/*
 * Runs a program image in the interpreter on a private flat bus and reports how the run ended.
 * Registers and stack pointers are set up first. A loop then fetches, steps and polls the result
 * word until it is non-zero, a stop code appears or the step budget runs out.
 */
#include "tests/armv4t/image_runner.h"

#include <fstream>
#include <iterator>

#include "armv4t/arm_decoder.h"
#include "armv4t/interpreter.h"
#include "armv4t/listing.h"
#include "armv4t/thumb_decoder.h"
#include "tests/armv4t/flat_bus.h"

namespace armv4t::testing {

namespace {

constexpr uint32_t kResultAddress = 0x03000000;

// Only the bus address is aligned to the instruction size; the decoder still gets R15 as it
// stands.
Instr fetch(CPUState& s, Bus& bus) {
    const uint32_t pc = s.R[15];
    return s.thumb ? ThumbDecoder::decode(bus.read16(pc & ~1u), pc)
                   : ArmDecoder::decode(bus.read32(pc & ~3u), pc);
}

}  // namespace

uint8_t fetch_and_step(CPUState& s, Bus& bus, uint32_t* cycles) {
    const Instr in = fetch(s, bus);
    return Interpreter::step(s, bus, in, cycles);
}

std::vector<uint8_t> read_image_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

ImageRun run_image(const std::vector<uint8_t>& image, uint32_t load_address, uint32_t entry,
                   uint64_t max_steps) {
    FlatBus bus;
    bus.add_region(0x02000000, 0x40000);  // EWRAM
    bus.add_region(0x03000000, 0x8000);   // IWRAM
    bus.add_region(load_address, static_cast<uint32_t>(image.size()));
    bus.load(load_address, image.data(), image.size());

    CPUState s;
    s.cpsr.set_word(0xDF);  // System mode, interrupts masked
    s.R[13] = 0x03007F00;
    s.sp_bank[2] = 0x03007FA0;
    s.sp_bank[3] = 0x03007FE0;
    s.R[15] = entry;

    ImageRun run;
    while (run.steps < max_steps) {
        const Instr in = fetch(s, bus);
        const uint8_t code = Interpreter::step(s, bus, in, nullptr);
        ++run.steps;
        // A stopping step leaves before the poll, so `result` stays 0 on this path.
        if (code >= kStepSwi) {
            run.stop_code = code;
            run.last_listing = format_ir(in);
            break;
        }
        run.result = bus.read32(kResultAddress);
        if (run.result != 0) {
            run.last_listing = format_ir(in);
            break;
        }
    }
    // Read once, after the loop: a program must store its detail word before the non-zero result
    // word that ends the run.
    run.detail = bus.read32(kResultAddress + 4);
    return run;
}

}  // namespace armv4t::testing
