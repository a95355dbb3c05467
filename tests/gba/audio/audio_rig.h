#pragma once
// The sound unit inside a console bus, driven the way the console drives it: register writes go
// through the bus and the I/O block, and land on event boundaries, so every sample's capture record
// (mixed value and channel outputs) is kept and can be checked.

#include "gba/audio/audio.h"
#include "gba/bus.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace audio_test {

using Cap = gba::GbaAudio::CapSample;

struct Rig {
    std::unique_ptr<gba::GbaBus> owned = std::make_unique<gba::GbaBus>();
    gba::GbaBus& bus = *owned;
    gba::GbaAudio& audio = bus.audio;

    // Runs the event that a fresh unit owes at once and one more, leaving the accumulator at 0.
    Rig() {
        bus.io.bus = &bus;
        audio.tick(gba::GbaAudio::kEventCycles);
    }

    // Sound register writes by I/O offset, as the guest makes them.
    void w8(uint32_t offset, uint8_t value) { bus.write8(0x04000000 + offset, value); }
    void w16(uint32_t offset, uint16_t value) { bus.write16(0x04000000 + offset, value); }
    void w32(uint32_t offset, uint32_t value) { bus.write32(0x04000000 + offset, value); }

    // Master on, both PSG master volumes 7, PSG ratio 100 %; every channel routed to both sides.
    void enable_psg_full() {
        w8(0x84, 0x80);
        w8(0x80, 0x77);
        w8(0x81, 0xFF);
        w8(0x82, 0x02);
    }

    // SOUNDBIAS resolution r (0-3), bias level 0x200 kept.
    void set_resolution(uint32_t r) { w16(0x88, uint16_t(0x0200 | (r << 14))); }

    // Runs whole events until at least n more samples exist (n should be a multiple of the samples per
    // event, or later state checks see the rest of the last event too); returns the first n of them.
    std::vector<Cap> run(size_t n) {
        const uint64_t start = audio.total_samples();
        while (audio.total_samples() < start + n) audio.tick(gba::GbaAudio::kEventCycles);
        std::vector<Cap> out(n);
        uint64_t first = 0;
        audio.query_capture(start, n, out.data(), &first);
        return out;
    }

    // Steps the sound unit, then the timers (whose overflows clock the FIFOs and start the sound DMA),
    // as the execution core's scheduler does: each step bounded by the timers' next event and by the
    // sound unit's, as `next_audio_event` answers it.
    void step_devices(uint64_t cycles, uint32_t (gba::GbaAudio::*next_audio_event)() const) {
        while (cycles > 0) {
            const uint64_t step = std::min<uint64_t>(
                {cycles, (audio.*next_audio_event)(), bus.io.cycles_until_next_timer_event()});
            audio.tick(uint32_t(step));
            bus.io.tick_timers(uint32_t(step));
            cycles -= step;
        }
    }

    // Everything waiting in the output ring.
    std::vector<int16_t> drain() {
        std::vector<int16_t> out(gba::GbaAudio::kRingSize);
        out.resize(audio.drain_samples(out.data(), out.size()));
        return out;
    }
};

}  // namespace audio_test
