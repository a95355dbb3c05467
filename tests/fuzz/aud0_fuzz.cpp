// The sound unit's save-state section, then a few sample events with both FIFOs and every channel
// running from the loaded state.
#include <memory>

#include "gba/audio/audio.h"
#include "gba/snapshot.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

int fuzz_aud0(const uint8_t* data, size_t size) {
    // One unit for the whole run (its capture ring takes megabytes); a reset before each load
    // leaves nothing of the previous input where a refused section keeps the unit as it is.
    static const std::unique_ptr<gba::GbaAudio> unit = std::make_unique<gba::GbaAudio>();
    gba::GbaAudio& audio = *unit;
    audio.reset();
    corvex::debug::SnapshotReader r(data, size);
    audio.deserialize(r);
    const uint32_t period = audio.sample_period();
    require(period == 512 || period == 256 || period == 128 || period == 64,
            "the sample period is one of four");

    for (int event = 0; event < 8; ++event) {
        for (int timer = 0; timer < 2; ++timer) {
            if (audio.fifo_needs_dma(timer)) audio.fifo_push_word(timer, 0x80FF7F01u * uint32_t(event + 1));
            audio.timer_overflow(timer);
        }
        audio.tick(audio.cycles_until_next_sample());
        if (event == 4) audio.write_io8(0x84, 0x80);  // master enable on, whatever was loaded
    }
    int16_t out[256];
    require(audio.drain_samples(out, 256) <= 256, "a drain never passes its buffer");
    return 0;
}

}  // namespace kwy::fuzz
