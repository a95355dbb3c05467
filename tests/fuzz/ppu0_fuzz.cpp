// The picture unit's save-state section, then one whole frame of timing from the loaded counters.
#include <memory>

#include "gba/ppu/ppu.h"
#include "gba/snapshot.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

int fuzz_ppu0(const uint8_t* data, size_t size) {
    // One unit for the whole run: building one clears two frames of the largest view (3 MiB), and a
    // load replaces every counter and the native frame.
    static const std::unique_ptr<gba::GbaPpu> ppu = std::make_unique<gba::GbaPpu>();
    corvex::debug::SnapshotReader r(data, size);
    ppu->deserialize(r);
    require(ppu->line <= 227 && ppu->dot <= 307 && ppu->dot_cycles <= 3 && ppu->vcount == ppu->line,
            "a loaded unit's counters are in range");
    uint64_t cycles = 0;
    while (cycles < 280896) {
        const uint32_t step = ppu->cycles_until_next_event();
        require(step != 0, "the next event is never 0 cycles away");
        ppu->tick(step, 0);
        cycles += step;
    }
    require(ppu->line <= 227 && ppu->dot <= 307, "the counters stay in range");
    return 0;
}

}  // namespace kwy::fuzz
