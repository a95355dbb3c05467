// The save-state container: its header and section catalog, the CPU, META and MODS sections, and
// the hardware sections applied to a whole machine (undone again when one of them is damaged).
#include <memory>
#include <string>
#include <vector>

#include "gba/bus.h"
#include "gba/ppu/ppu.h"
#include "runtime/session/save_state.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

namespace {

struct Machine {
    std::vector<uint8_t> image = std::vector<uint8_t>(0x10000, 0);
    std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
    std::unique_ptr<gba::GbaPpu> ppu = std::make_unique<gba::GbaPpu>();
    uint64_t steps = 0, halt_cycles = 0, frames = 0;
    Machine() {
        bus->set_rom(image.data(), image.size());
        bus->save.configure_sram(0x8000);
    }
};

}  // namespace

int fuzz_save_state(const uint8_t* data, size_t size) {
    // One machine for the whole run: a load replaces all of it or, when refused, none of it (its own
    // tests show that; comparing whole machines here would cost most of each run).
    static Machine machine;
    corvex::debug::SnapshotContext context;
    context.bus = machine.bus.get();
    context.ppu = machine.ppu.get();
    context.step_count = &machine.steps;
    context.halt_cycles = &machine.halt_cycles;
    context.sync_frames = &machine.frames;

    std::string error;
    if (!corvex::debug::load_state_bytes(data, size, context, &error)) {
        require(error.rfind("snapshot: ", 0) == 0 || error.rfind("mod state: ", 0) == 0,
                "a refusal says where it comes from");
    }
    return 0;
}

}  // namespace kwy::fuzz
