#include "runtime/session/frame_sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gba/audio/audio.h"
#include "gba/audio/mod_audio.h"

namespace corvex {
namespace {

constexpr uint32_t kFrameCycles = 280896;

// A sound unit with its registers written by I/O offset, as the guest writes them.
struct Unit {
    gba::GbaAudio audio;

    // SOUNDBIAS resolution r (0-3), bias level 0x200 kept.
    void set_resolution(uint32_t r) { audio.write_io16(0x88, uint16_t(0x0200 | (r << 14))); }
    // Tone channel 2 as a 50 % square at 512 Hz (8 steps of 16 x (2,048 - 1,792) cycles), full volume,
    // on both sides at full PSG volume.
    void start_tone() {
        audio.write_io8(0x84, 0x80);
        audio.write_io8(0x80, 0x77);
        audio.write_io8(0x81, 0xFF);
        audio.write_io8(0x82, 0x02);
        audio.write_io8(0x68, 0x80);
        audio.write_io8(0x69, 0xF0);
        audio.write_io8(0x6C, uint8_t(1792 & 0xFF));
        audio.write_io8(0x6D, uint8_t(0x80 | (1792 >> 8)));
    }
    void run_frame() { audio.tick(kFrameCycles); }
    size_t drain_all() {
        std::vector<int16_t> out(gba::GbaAudio::kRingSize);
        return audio.drain_samples(out.data(), out.size());
    }
};

// Frequency from the rising edges through the block's mean level.
double measured_hz(const std::vector<int16_t>& s, double rate) {
    double mean = 0;
    for (int16_t v : s) mean += v;
    mean /= s.size();
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i - 1] < mean && s[i] >= mean) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    return crossings < 2 ? 0 : (crossings - 1) * rate / (last - first);
}

TEST(HostAudioSession, EveryResolutionReachesTheHostAt65536PerSecond) {
    for (uint32_t r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        Unit rig;
        rig.set_resolution(r);
        rig.start_tone();
        rig.drain_all();
        FrameSound sound;
        std::vector<int16_t> host;
        for (int frame = 0; frame < 120; ++frame) {
            rig.run_frame();
            const size_t n = sound.take(rig.audio, false);
            EXPECT_NEAR(static_cast<double>(n), 65536.0 * kFrameCycles / 16777216.0, 8) << frame;
            host.insert(host.end(), sound.samples(), sound.samples() + n);
        }
        // Two seconds of sound, nothing left behind, the tone's pitch kept.
        EXPECT_NEAR(static_cast<double>(host.size()), 120 * 65536.0 * kFrameCycles / 16777216.0, 8);
        EXPECT_EQ(rig.drain_all(), 0u);
        EXPECT_NEAR(measured_hz(host, 65536), 512, 512 * 0.005);
    }
}

TEST(HostAudioSession, ResolutionChangeMidRunKeepsTimeAndPitch) {
    Unit rig;
    rig.set_resolution(0);  // the rate after reset and after the BIOS's sound-bias call
    rig.start_tone();
    rig.drain_all();
    FrameSound sound;
    std::vector<int16_t> host;
    for (int frame = 0; frame < 180; ++frame) {
        if (frame == 60) rig.set_resolution(2);
        if (frame == 120) rig.set_resolution(1);
        rig.run_frame();
        const size_t n = sound.take(rig.audio, false);
        host.insert(host.end(), sound.samples(), sound.samples() + n);
    }
    EXPECT_NEAR(static_cast<double>(host.size()), 180 * 65536.0 * kFrameCycles / 16777216.0, 16);
    EXPECT_NEAR(measured_hz(host, 65536), 512, 512 * 0.01);
}

TEST(HostAudioSession, OneFrameHandsOnAtMost2048AndLeavesTheRest) {
    Unit rig;
    rig.set_resolution(3);  // 262,144 per second: 4,389 a frame, 1,097 once converted
    rig.start_tone();
    rig.drain_all();
    for (int frame = 0; frame < 3; ++frame) rig.run_frame();
    FrameSound sound;
    EXPECT_EQ(sound.take(rig.audio, false), 2048u);  // 8,192 drained
    const size_t rest = sound.take(rig.audio, false);
    EXPECT_NEAR(static_cast<double>(rest), 3 * 4389 / 4.0 - 2048, 4);
    EXPECT_EQ(sound.take(rig.audio, false), 0u);
    EXPECT_EQ(rig.drain_all(), 0u);
}

TEST(HostAudioSession, FastForwardDrainsAndDrops) {
    Unit rig;
    rig.set_resolution(1);
    rig.start_tone();
    rig.run_frame();
    FrameSound sound;
    EXPECT_EQ(sound.take(rig.audio, true), 0u);
    EXPECT_EQ(rig.drain_all(), 0u);
}

TEST(HostAudioSession, ModAudioIsMixedIntoTheConvertedBlock) {
    Unit rig;
    rig.set_resolution(0);
    rig.drain_all();
    const std::vector<int16_t> clip(4096, 1000);
    const int id = gba_mod_audio_register_pcm_s16_mono(clip.data(), static_cast<int>(clip.size()), 65536);
    ASSERT_GT(id, 0);
    ASSERT_EQ(gba_mod_audio_set_enabled(id, 1), 1);
    ASSERT_EQ(gba_mod_audio_play(id, 100, 0), 1);
    rig.run_frame();
    FrameSound sound;
    const size_t n = sound.take(rig.audio, false);
    ASSERT_GT(n, 1000u);
    // The console is silent (no channel on), so the block is the clip at 65,536 per second.
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(sound.samples()[i], 1000) << i;
    gba_mod_audio_reset();
}

}  // namespace
}  // namespace corvex
