// Output samples per second of the sound unit's sample events at 65,536 samples per second (r = 1),
// with the sound-driver shadow mixer off and with it in control of twelve PCM voices (half of them
// compressed), as the device scheduler drives the unit.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "gba/audio/audio.h"

namespace {

constexpr uint32_t kState = 0x03001000;

struct Memories {
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000, 0);
    std::vector<uint8_t> ewram = std::vector<uint8_t>(0x40000, 0);
    std::vector<uint8_t> iwram = std::vector<uint8_t>(0x8000, 0);

    uint8_t* at(uint32_t a) { return (a >> 24) == 3 ? &iwram[a & 0x7FFF] : &ewram[a & 0x3FFFF]; }
    void put32(uint32_t a, uint32_t v) {
        for (int i = 0; i < 4; ++i) at(a)[i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

// A live driver state with twelve looping voices of 4,096 samples at assorted pitches.
void twelve_voices(Memories& m) {
    m.put32(0x03007FF0, kState);
    m.put32(kState, 0x68736D54);
    *m.at(kState + 6) = 12;
    *m.at(kState + 7) = 15;
    m.put32(kState + 16, 224);
    m.put32(kState + 20, 13379);
    for (uint32_t i = 0; i < 12; ++i) {
        const uint32_t header = 0x02000000 + i * 0x2000;
        m.put32(header, 0x40000000);  // loop flag in the high half of the status word
        m.put32(header + 8, 0);
        m.put32(header + 12, 4096);
        for (uint32_t k = 0; k < 4096; ++k) *m.at(header + 16 + k) = static_cast<uint8_t>(k * (i + 3));
        const uint32_t r = kState + 80 + 64 * i;
        *m.at(r) = 0x80;
        *m.at(r + 1) = (i & 1) ? 0x20 : 0x00;
        *m.at(r + 2) = 200;
        *m.at(r + 3) = 150;
        *m.at(r + 4) = 255;
        m.put32(r + 32, 0x8000 + i * 0x1111);
        m.put32(r + 36, header);
    }
}

void run_events(benchmark::State& state, bool shadow) {
    unsetenv("CORVEX_AUDIO_SHADOW");
    Memories m;
    twelve_voices(m);
    auto audio = std::make_unique<gba::GbaAudio>();
    audio->tick(gba::GbaAudio::kEventCycles);
    audio->write_io8(0x84, 0x80);
    audio->write_io16(0x88, 0x4200);
    const std::vector<gba::Mp2kSig> hits = {gba::Mp2kSig{0, 0x03000001}};
    audio->configure_shadow(shadow ? hits : std::vector<gba::Mp2kSig>{}, m.rom.data(), m.rom.size(),
                            m.ewram.data(), m.ewram.size(), m.iwram.data(), m.iwram.size(), true);
    if (shadow) audio->shadow().verifier().apply(0.9f, 1.0f);
    std::vector<int16_t> sink(4096);
    for (auto _ : state) {
        for (int i = 0; i < 1024; ++i) audio->tick(gba::GbaAudio::kEventCycles);
        audio->drain_samples(sink.data(), sink.size());
    }
    state.SetItemsProcessed(state.iterations() * 1024 * audio->samples_per_event());
}

void BM_SampleEventsHardwareMix(benchmark::State& state) {
    run_events(state, false);
}
BENCHMARK(BM_SampleEventsHardwareMix);

void BM_SampleEventsShadowTwelveVoices(benchmark::State& state) {
    run_events(state, true);
}
BENCHMARK(BM_SampleEventsShadowTwelveVoices);

}  // namespace
