// The mod audio mixer: clips on 8 voices, the guarded pull stream and the native gain.

#include "gba/audio/mod_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace {

using corvex::mod_audio_engine_private::begin_stream_activation;
using corvex::mod_audio_engine_private::end_stream_activation;

// The sample rate clip_of registers every clip with. Registration is strict about it: 44100 is
// refused below with otherwise good arguments.
constexpr int kRate = 65536;

// Clip slots are never freed, so each distinct clip is registered once per process.
int clip_of(const std::vector<int16_t>& samples) {
    // Keyed by the sample values, so equal clips in different tests share one id. The map outlives
    // the fixture's reset, so each test must enable its clips itself and assume nothing about
    // their earlier state.
    static std::map<std::vector<int16_t>, int> registered;
    auto it = registered.find(samples);
    if (it != registered.end()) return it->second;
    // A refused registration is remembered too: its 0 goes into the map and later calls return it
    // without trying again.
    const int clip = gba_mod_audio_register_pcm_s16_mono(samples.data(), int(samples.size()), kRate);
    registered.emplace(samples, clip);
    return clip;
}

int constant_clip(int16_t value, size_t length = 64) {
    return clip_of(std::vector<int16_t>(length, value));
}

// Takes the buffer by value because the mixer works in place. The input plays the part of the
// native sound, and the caller's own vector stays unchanged for comparison.
std::vector<int16_t> mix(std::vector<int16_t> buffer) {
    gba_mod_audio_mix(buffer.data(), int(buffer.size()));
    return buffer;
}

class ModAudio : public testing::Test {
  protected:
    // Both calls leave a known start: voices silent and native gain back at full, so a gain set by
    // one test cannot scale the samples of the next.
    void SetUp() override {
        gba_mod_audio_reset();
        gba_mod_audio_on_savestate_load();
    }
    // Stream sources are locals of the test bodies, and the registered pointer would outlive them.
    // Reset retires the token, so no later mix can call into a dead object.
    void TearDown() override { gba_mod_audio_reset(); }
};

// A stream that hands out a fixed answer count and a ramp of samples.
struct StreamSource {
    int answer = -1;  // samples claimed per call; -1 = exactly as many as asked
    int calls = 0;
    static int pull(void* user, int16_t* out, int max) {
        auto* self = static_cast<StreamSource*>(user);
        ++self->calls;
        const int n = self->answer < 0 ? max : self->answer;
        // Writes stop at max even when the answer claims more: with answer 5 and max 2, two
        // samples are written and 5 is returned. The ramp restarts at 1000 on each call, which
        // makes the start of every pull visible in the output.
        for (int i = 0; i < std::min(n, max); ++i) out[i] = int16_t(1000 + i);
        return n;
    }
};

// Registration works only between begin and end, so the pair is wrapped here. The source must stay
// alive for as long as the token may be played.
uint64_t open_stream(StreamSource& source) {
    begin_stream_activation();
    const uint64_t token = gba_mod_audio_stream_register_s16_mono(&StreamSource::pull, &source);
    end_stream_activation();
    return token;
}

TEST_F(ModAudio, registration_refusals) {
    const int16_t samples[4] = {1, 2, 3, 4};
    EXPECT_EQ(gba_mod_audio_register_pcm_s16_mono(samples, 4, 44100), 0);
    EXPECT_EQ(gba_mod_audio_register_pcm_s16_mono(samples, 0, kRate), 0);
    EXPECT_EQ(gba_mod_audio_register_pcm_s16_mono(nullptr, 4, kRate), 0);
    EXPECT_EQ(gba_mod_audio_set_enabled(0, 1), 0);
    EXPECT_EQ(gba_mod_audio_set_enabled(65, 1), 0);
    EXPECT_EQ(gba_mod_audio_play(65, 100, 0), 0);
}

TEST_F(ModAudio, nothing_playing_at_full_native_gain_leaves_samples_alone) {
    const std::vector<int16_t> in = {0, 1, -1, 32767, -32768, 1234};
    EXPECT_EQ(mix(in), in);
    gba_mod_audio_mix(nullptr, 4);
    std::vector<int16_t> untouched = {5};
    gba_mod_audio_mix(untouched.data(), 0);
    EXPECT_EQ(untouched[0], 5);
}

TEST_F(ModAudio, clip_plays_only_once_enabled_and_gain_is_clamped) {
    const int clip = constant_clip(1000);
    ASSERT_GE(clip, 1);
    EXPECT_EQ(gba_mod_audio_play(clip, 100, 1), 0);
    ASSERT_EQ(gba_mod_audio_set_enabled(clip, 1), 1);
    ASSERT_EQ(gba_mod_audio_play(clip, 100, 1), 1);
    // The clip is added to what is already in the buffer: 0 + 1000 and 5 + 1000.
    EXPECT_EQ(mix({0, 5}), (std::vector<int16_t>{1000, 1005}));

    gba_mod_audio_stop_all();
    gba_mod_audio_play(clip, 250, 1);  // stored as 200
    EXPECT_EQ(mix({0}), (std::vector<int16_t>{2000}));
    gba_mod_audio_stop(clip);
    gba_mod_audio_play(clip, -5, 1);  // stored as 0
    EXPECT_EQ(mix({7}), (std::vector<int16_t>{7}));

    gba_mod_audio_stop_all();
    gba_mod_audio_play(clip, 50, 1);
    EXPECT_EQ(gba_mod_audio_set_enabled(clip, 0), 1);  // disabling frees its voices
    // Enabling again before the mix tells a freed voice from a muted one, which would now be heard
    // at 500.
    EXPECT_EQ(gba_mod_audio_set_enabled(clip, 1), 1);
    EXPECT_EQ(mix({0}), (std::vector<int16_t>{0}));
}

TEST_F(ModAudio, ninth_play_steals_voice_0_then_voice_1) {
    for (int k = 0; k < 8; ++k) {
        // Each clip is a different power of two, so the mixed sum shows exactly which voices
        // sound: 1 + 2 + ... + 128 = 255.
        const int clip = constant_clip(int16_t(1 << k));
        gba_mod_audio_set_enabled(clip, 1);
        ASSERT_EQ(gba_mod_audio_play(clip, 100, 1), 1);
    }
    EXPECT_EQ(mix({0}), (std::vector<int16_t>{255}));
    const int big = constant_clip(1000);
    gba_mod_audio_set_enabled(big, 1);
    gba_mod_audio_play(big, 100, 1);
    EXPECT_EQ(mix({0}), (std::vector<int16_t>{254 + 1000}));  // the voice playing 1 was taken
    // The same clip may hold two voices. The steal moves on to the next voice instead of replacing
    // the one just taken, so both 1000 and 2000 are in the sum.
    gba_mod_audio_play(big, 200, 1);
    EXPECT_EQ(mix({0}), (std::vector<int16_t>{252 + 1000 + 2000}));  // then the one playing 2
}

TEST_F(ModAudio, voices_saturate_at_the_full_16_bit_range) {
    const int loud = constant_clip(32767);
    const int low = constant_clip(-32768);
    gba_mod_audio_set_enabled(loud, 1);
    gba_mod_audio_set_enabled(low, 1);
    gba_mod_audio_play(loud, 200, 1);
    gba_mod_audio_play(loud, 200, 1);
    // Two voices at 200 % add up to 131068, far past 16 bits, so the sum must be clamped and not
    // wrapped.
    EXPECT_EQ(mix({0, 32767}), (std::vector<int16_t>{32767, 32767}));
    gba_mod_audio_stop_all();
    gba_mod_audio_play(low, 200, 1);
    EXPECT_EQ(mix({-32768}), (std::vector<int16_t>{-32768}));
}

TEST_F(ModAudio, one_shot_clip_spans_blocks_and_frees_its_voice) {
    // Longer than one 1024-sample block and with no value repeated, so a sample lost or doubled at
    // the block edge would show.
    std::vector<int16_t> ramp(1500);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = int16_t(i + 1);
    const int clip = clip_of(ramp);
    gba_mod_audio_set_enabled(clip, 1);
    gba_mod_audio_play(clip, 100, 0);
    const std::vector<int16_t> out = mix(std::vector<int16_t>(2048, 0));
    for (size_t i = 0; i < 1500; ++i) ASSERT_EQ(out[i], ramp[i]) << i;  // the last 476 in block two
    for (size_t i = 1500; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(mix(std::vector<int16_t>(4, 0)), std::vector<int16_t>(4, 0));
}

TEST_F(ModAudio, looping_clip_wraps_and_keeps_its_position_between_mixes) {
    const int clip = clip_of({10, 20, 30});
    gba_mod_audio_set_enabled(clip, 1);
    gba_mod_audio_play(clip, 100, 1);
    EXPECT_EQ(mix({0, 0}), (std::vector<int16_t>{10, 20}));
    // The first mix left off after 20, so this one starts with 30 and wraps to 10 and 20.
    EXPECT_EQ(mix({0, 0, 0}), (std::vector<int16_t>{30, 10, 20}));
    gba_mod_audio_on_savestate_load();
    // A voice that survived the load would give 30 here.
    EXPECT_EQ(mix({0}), (std::vector<int16_t>{0}));
}

TEST_F(ModAudio, native_gain_needs_the_stream_token_and_resets_on_load) {
    StreamSource source;
    const uint64_t token = open_stream(source);
    ASSERT_GT(token, 0xFFFFu);
    // Native gain above 100 is refused and changes nothing, unlike the play gains, which are
    // clamped.
    EXPECT_EQ(gba_mod_audio_stream_set_native_gain_percent(token, 101), 0);
    EXPECT_EQ(mix({-3}), (std::vector<int16_t>{-3}));
    EXPECT_EQ(gba_mod_audio_stream_set_native_gain_percent(token + 1, 50), 0);
    ASSERT_EQ(gba_mod_audio_stream_set_native_gain_percent(token, 50), 1);
    // Halves are cut toward zero: -1.5 becomes -1, where an arithmetic shift would give -2, and
    // 3.5 becomes 3.
    EXPECT_EQ(mix({-3, 7, 100}), (std::vector<int16_t>{-1, 3, 50}));
    gba_mod_audio_on_savestate_load();
    EXPECT_EQ(mix({-3}), (std::vector<int16_t>{-3}));
    EXPECT_EQ(source.calls, 0);  // never played
}

TEST_F(ModAudio, stream_registers_only_inside_an_activation) {
    StreamSource source;
    EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(&StreamSource::pull, &source), 0);
    begin_stream_activation();
    EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(nullptr, &source), 0u);
    const uint64_t token = gba_mod_audio_stream_register_s16_mono(&StreamSource::pull, &source);
    EXPECT_NE(token, 0u);
    // Registering again in the same generation keeps the token.
    EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(&StreamSource::pull, &source), token);
    end_stream_activation();
    end_stream_activation();  // never below 0

    // A later activation is a new generation: the old token cannot be re-registered.
    begin_stream_activation();
    EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(&StreamSource::pull, &source), 0u);
    end_stream_activation();

    // Reset retires the token; the next registration gets a different one.
    gba_mod_audio_reset();
    // Stopping a retired token returns 0; a token still registered gives 1 even when its stream is
    // silent.
    EXPECT_EQ(gba_mod_audio_stream_stop(token), 0);
    const uint64_t next = open_stream(source);
    EXPECT_NE(next, 0u);
    EXPECT_NE(next, token);
}

TEST_F(ModAudio, stream_plays_when_enabled_and_stops_on_a_short_answer) {
    StreamSource source;
    const uint64_t token = open_stream(source);
    EXPECT_EQ(gba_mod_audio_stream_play(token, 100), 0);  // not enabled yet
    ASSERT_EQ(gba_mod_audio_stream_set_enabled(token, 1), 1);
    ASSERT_EQ(gba_mod_audio_stream_play(token, 50), 1);
    EXPECT_EQ(mix({0, 0}), (std::vector<int16_t>{500, 500}));  // 1000 and 1001 at 50 %

    source.answer = 1;  // fewer than asked: used, then the stream stops
    EXPECT_EQ(mix({0, 0}), (std::vector<int16_t>{500, 0}));
    EXPECT_EQ(mix({0}), (std::vector<int16_t>{0}));
    // Two pulls for three mixes: the stopped stream was not asked again.
    EXPECT_EQ(source.calls, 2);

    source.answer = 5;  // more than asked: counts as nothing, and stops
    // Playing again is enough to restart it, since a stop caused by the answer leaves the stream
    // enabled.
    gba_mod_audio_stream_play(token, 250);
    // The callback did write 1000 and 1001, but the impossible count makes the mixer drop them.
    EXPECT_EQ(mix({0, 0}), (std::vector<int16_t>{0, 0}));
    EXPECT_EQ(mix({0}), (std::vector<int16_t>{0}));
    EXPECT_EQ(source.calls, 3);

    source.answer = -1;
    gba_mod_audio_stream_play(token, 250);  // clamped to 200 %
    EXPECT_EQ(mix({0}), (std::vector<int16_t>{2000}));
    EXPECT_EQ(gba_mod_audio_stream_set_enabled(token, 0), 1);  // disabling also stops
    EXPECT_EQ(gba_mod_audio_stream_play(token, 100), 0);
    EXPECT_EQ(mix({0}), (std::vector<int16_t>{0}));
    EXPECT_EQ(gba_mod_audio_stream_stop(token), 1);
}

TEST_F(ModAudio, stream_is_pulled_in_blocks_of_1024) {
    StreamSource source;
    const uint64_t token = open_stream(source);
    gba_mod_audio_stream_set_enabled(token, 1);
    gba_mod_audio_stream_play(token, 100);
    // 1500 samples take two pulls, asking for 1024 and then 476, so the last one is 1000 + 475.
    const std::vector<int16_t> out = mix(std::vector<int16_t>(1500, 0));
    EXPECT_EQ(source.calls, 2);
    EXPECT_EQ(out[1023], 1000 + 1023);
    EXPECT_EQ(out[1024], 1000);  // the second block starts a new pull
    EXPECT_EQ(out[1499], 1000 + 475);
}

}  // namespace
