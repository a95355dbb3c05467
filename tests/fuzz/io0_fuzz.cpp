// The I/O block's save-state section, then every register, the timers and the DMA triggers.
#include <algorithm>

#include "gba/io.h"
#include "gba/snapshot.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

int fuzz_io0(const uint8_t* data, size_t size) {
    gba::GbaIo io;
    corvex::debug::SnapshotReader r(data, size);
    io.deserialize(r);
    require(r.cur <= r.end, "the reader stays inside the section");
    for (uint32_t offset = 0; offset < 0x400; offset += 2) io.read16(offset);
    // Steps as the device scheduler takes them: at most to the next timer event.
    for (int step = 0; step < 16; ++step)
        io.tick_timers(std::min<uint32_t>(io.cycles_until_next_timer_event(), 4096));
    for (int mode = 1; mode <= 2; ++mode) io.run_timed_dma(mode);
    io.tick_sio(100000);
    corvex::debug::SnapshotWriter w;
    io.serialize(w);
    require(w.buffer.size() == 1169, "a loaded block saves a whole section");
    return 0;
}

}  // namespace kwy::fuzz
