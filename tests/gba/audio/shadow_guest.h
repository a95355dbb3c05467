#pragma once
// Fake MP2K driver state in plain EWRAM / IWRAM / image buffers, for the shadow mixer's tests.

#include "gba/audio/shadow_mixer.h"

#include <cstdint>
#include <vector>

namespace audio_test {

constexpr uint32_t kDriverState = 0x03001000;

// One channel record of the driver, as the tests set it up.
struct ChannelSpec {
    uint8_t status = 0x80;
    uint8_t type = 0x00;
    uint8_t right = 255, left = 255;
    uint8_t attack = 255, decay = 0, sustain = 0, release = 0;
    uint8_t env = 0;
    uint8_t echo_volume = 0, echo_length = 0;
    uint32_t count = 0;
    uint32_t freq = 0x10000;  // one sample per output sample
    uint32_t wave = 0;
};

struct Guest {
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000);
    std::vector<uint8_t> ewram = std::vector<uint8_t>(0x40000);
    std::vector<uint8_t> iwram = std::vector<uint8_t>(0x8000);

    gba::MemView view() const {
        return gba::MemView{rom.data(), rom.size(), ewram.data(), ewram.size(), iwram.data(), iwram.size()};
    }

    uint8_t* at(uint32_t address) {
        switch (address >> 24) {
            case 2:
                return ewram.data() + (address & 0x3FFFF);
            case 3:
                return iwram.data() + (address & 0x7FFF);
            default:
                return rom.data() + (address & 0xFFFF);
        }
    }
    void put8(uint32_t a, uint8_t v) { *at(a) = v; }
    void put16(uint32_t a, uint16_t v) {
        put8(a, uint8_t(v));
        put8(a + 1, uint8_t(v >> 8));
    }
    void put32(uint32_t a, uint32_t v) {
        for (int i = 0; i < 4; ++i) put8(a + i, uint8_t(v >> (8 * i)));
    }

    // A live driver state at kDriverState, pointed at from 0x03007FF0.
    void state(uint32_t pcm_freq = 0x10000, uint8_t channels = 12, uint8_t master = 15, uint8_t reverb = 0,
               uint8_t echo_delay = 1) {
        put32(0x03007FF0, kDriverState);
        put32(kDriverState, 0x68736D54);
        put8(kDriverState + 5, reverb);
        put8(kDriverState + 6, channels);
        put8(kDriverState + 7, master);
        put8(kDriverState + 11, echo_delay);
        put32(kDriverState + 16, 224);
        put32(kDriverState + 20, pcm_freq);
    }

    void channel(int i, const ChannelSpec& c) {
        const uint32_t r = kDriverState + 80 + 64 * uint32_t(i);
        put8(r, c.status);
        put8(r + 1, c.type);
        put8(r + 2, c.right);
        put8(r + 3, c.left);
        put8(r + 4, c.attack);
        put8(r + 5, c.decay);
        put8(r + 6, c.sustain);
        put8(r + 7, c.release);
        put8(r + 9, c.env);
        put8(r + 12, c.echo_volume);
        put8(r + 13, c.echo_length);
        put32(r + 24, c.count);
        put32(r + 32, c.freq);
        put32(r + 36, c.wave);
    }

    // A wave header at `header` followed by its data bytes.
    void wave(uint32_t header, uint32_t size, uint32_t loop_start, bool loop,
              const std::vector<int8_t>& data) {
        put16(header + 2, loop ? 0x4000 : 0);
        put32(header + 8, loop_start);
        put32(header + 12, size);
        for (size_t i = 0; i < data.size(); ++i) put8(header + 16 + uint32_t(i), uint8_t(data[i]));
    }
};

// A driver gain: envelope level through master volume 15 (m = 16) and channel volume `volume`.
inline float driver_gain(uint32_t level, uint32_t volume = 255) {
    return float((((level * 16) >> 4) * volume) >> 8) / 256.0f;
}

}  // namespace audio_test
