// The sound-driver shadow mixer: memory view, voices from fake driver state, envelope levels,
// compressed samples, the hold path, the ramp and the echo.

#include "gba/audio/shadow_mixer.h"
#include "tests/gba/audio/shadow_guest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using audio_test::ChannelSpec;
using audio_test::driver_gain;
using audio_test::Guest;
using gba::MemView;
using gba::Mp2kShadow;

const std::vector<gba::Mp2kSig> kOneHit = {gba::Mp2kSig{0x100, 0x03000001}};

struct Out {
    float left = 0.0f, right = 0.0f;
    std::string message;
};

Out render(Mp2kShadow& s, const MemView& view) {
    Out o;
    s.render(view, 0, 0, &o.left, &o.right, &o.message);
    return o;
}

TEST(MemView, regions_offsets_and_bounds) {
    Guest g;
    g.iwram[0x10] = 0x11;
    g.ewram[0x20] = 0x22;
    g.rom[0x30] = 0x33;
    const MemView v = g.view();
    struct Case {
        uint32_t address;
        int value;  // -1: does not resolve
    };
    const Case cases[] = {
        {0x03000010, 0x11}, {0x03FF8010, 0x11},                      // IWRAM at a AND 0x7FFF
        {0x02000020, 0x22}, {0x02FC0020, 0x22},                      // EWRAM at a AND 0x3FFFF
        {0x08000030, 0x33}, {0x0A000030, 0x33}, {0x0C000030, 0x33},  // image at a AND 0x1FFFFFF
        {0x0D000030, -1},   {0x0E000030, -1},   {0x04000000, -1},
        {0x00000010, -1},   {0x08010000, -1},  // past a 64 KiB image
    };
    for (const Case& c : cases) {
        uint8_t b = 0xEE;
        EXPECT_EQ(v.u8(c.address, &b), c.value >= 0) << std::hex << c.address;
        if (c.value >= 0) {
            EXPECT_EQ(b, c.value) << std::hex << c.address;
        }
    }
    EXPECT_NE(v.slice(0x03007FFC, 4), nullptr);
    EXPECT_EQ(v.slice(0x03007FFD, 4), nullptr);  // no wrap into the mirror
    g.put32(0x02000101, 0x12345678);
    uint32_t w = 0;
    ASSERT_TRUE(v.u32(0x02000101, &w));  // exact, unaligned
    EXPECT_EQ(w, 0x12345678u);
    const MemView none{};
    EXPECT_EQ(none.slice(0x03000000, 1), nullptr);
}

// [SECTION] A PCM voice

struct PcmVoice : ::testing::Test {
    Guest g;
    Mp2kShadow s;
    const std::vector<int8_t> data = {0, 64, -64, 32, 100, -100, 8, 16};
    void SetUp() override {
        s.init(kOneHit);
        g.state(16384);  // hold period 4 output samples
        g.wave(0x02000100, 8, 0, false, data);
        ChannelSpec c;
        c.status = 0x80;  // note start
        c.right = 255;
        c.left = 128;
        c.attack = 255;
        c.decay = 128;
        c.sustain = 100;
        c.freq = 0x8000;  // half a sample per output sample
        c.wave = 0x02000100;
        g.channel(0, c);
        s.frame_hook(g.view(), 0);
    }
    float w(int k) const {  // the interpolated voice sample of render k
        const double pos = 0.5 * k;
        const int i = int(pos);
        if (i >= 8) return 0.0f;
        const double f = pos - i;
        const int next = i + 1 < 8 ? i + 1 : i;
        return float((data[size_t(i)] + f * (data[size_t(next)] - data[size_t(i)])) / 128.0);
    }
};

TEST_F(PcmVoice, note_start_sets_up_the_voice) {
    ASSERT_TRUE(s.live());
    const Mp2kShadow::Voice& v = s.voice(0);
    EXPECT_TRUE(v.active);
    EXPECT_EQ(v.data, 0x02000110u);
    EXPECT_EQ(v.size, 8u);
    EXPECT_FALSE(v.loop);
    EXPECT_FALSE(v.compressed);
    EXPECT_EQ(v.position, 0.0);
    EXPECT_EQ(v.step, 0.5);
    // Attack 255: now 255, target max((128 * 255) >> 8, 100) = 127.
    EXPECT_FLOAT_EQ(v.right_now, driver_gain(255, 255));
    EXPECT_FLOAT_EQ(v.left_now, driver_gain(255, 128));
    EXPECT_FLOAT_EQ(v.right_target, driver_gain(127, 255));
    EXPECT_FLOAT_EQ(v.left_target, driver_gain(127, 128));
    EXPECT_DOUBLE_EQ(s.hold_period(), 4.0);
    for (int i = 1; i < 12; ++i) EXPECT_FALSE(s.voice(i).active) << i;
}

TEST_F(PcmVoice, smooth_path_interpolates_and_ramps_toward_the_next_gains) {
    const Mp2kShadow::Voice v0 = s.voice(0);
    for (int k = 0; k < 20; ++k) {
        const Out o = render(s, g.view());
        const float ramp = std::min(1.0f, float(k) / 256.0f);
        const float right = 0.25f * (v0.right_now + (v0.right_target - v0.right_now) * ramp) * w(k);
        const float left = 0.25f * (v0.left_now + (v0.left_target - v0.left_now) * ramp) * w(k);
        EXPECT_NEAR(o.right, right, 1e-6) << k;
        EXPECT_NEAR(o.left, left, 1e-6) << k;
        EXPECT_TRUE(o.message.empty());
    }
    // A one-shot past its end plays 0 and stays where it ended.
    EXPECT_EQ(s.voice(0).position, 8.0);
}

TEST_F(PcmVoice, hold_path_keeps_each_value_for_one_driver_period) {
    const float rn = s.voice(0).right_now, ln = s.voice(0).left_now;
    // The countdown starts at 0: a new value at renders 0, 3, 7, 11, then every 4.
    const int takes[] = {0, 0, 0, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15};
    for (int k = 0; k < 16; ++k) {
        render(s, g.view());
        const float held = w(takes[k]);
        EXPECT_FLOAT_EQ(s.last_hold().first, std::clamp(rn * held, -1.0f, 0.9921875f)) << k;
        EXPECT_FLOAT_EQ(s.last_hold().second, std::clamp(ln * held, -1.0f, 0.9921875f)) << k;
    }
}

TEST_F(PcmVoice, hook_keeps_a_playing_voice_and_fails_safe_on_bad_state) {
    for (int k = 0; k < 5; ++k) render(s, g.view());
    ChannelSpec c;
    c.status = 0x01;  // playing, no longer starting: envelope volume only
    c.env = 90;
    c.wave = 0x02000100;
    g.channel(0, c);
    s.frame_hook(g.view(), 5);
    EXPECT_TRUE(s.voice(0).active);
    EXPECT_EQ(s.voice(0).position, 2.5);  // not repositioned
    EXPECT_FLOAT_EQ(s.voice(0).right_now, driver_gain(90));
    EXPECT_FLOAT_EQ(s.voice(0).right_target, driver_gain(90));

    // An identifier of a driver not yet running: the hook ends, voices as they were.
    g.put32(audio_test::kDriverState, 0x68736D53);
    g.channel(0, ChannelSpec{.status = 0});
    s.frame_hook(g.view(), 6);
    EXPECT_TRUE(s.voice(0).active);
    // A zero PCM rate ends the hook after the reverb.
    g.put32(audio_test::kDriverState, 0x68736D54);
    g.put32(audio_test::kDriverState + 20, 0);
    g.put8(audio_test::kDriverState + 5, 0x85);
    s.frame_hook(g.view(), 7);
    EXPECT_TRUE(s.voice(0).active);
    // The pointer leaving RAM also ends it.
    g.put32(audio_test::kDriverState + 20, 16384);
    g.put32(0x03007FF0, 0x08000000);
    s.frame_hook(g.view(), 8);
    EXPECT_TRUE(s.voice(0).active);
    g.put32(0x03007FF0, audio_test::kDriverState);
    s.frame_hook(g.view(), 9);
    EXPECT_FALSE(s.voice(0).active);  // status 0 now counts
}

TEST(Mp2kShadow, channel_filters) {
    struct Case {
        const char* what;
        uint8_t channels;
        int index;
        uint8_t type;
        bool active;
    };
    const Case cases[] = {
        {"plain PCM", 12, 0, 0x00, true},
        {"fixed-rate PCM", 12, 0, 0x08, true},
        {"tone channel", 12, 0, 0x01, false},
        {"type bit 4", 12, 0, 0x10, false},
        {"past the limit", 2, 2, 0x00, false},
        {"limit 0 counts as 1", 0, 0, 0x00, true},
        {"limit 200 counts as 12", 200, 11, 0x00, true},
    };
    for (const Case& c : cases) {
        Guest g;
        Mp2kShadow s;
        s.init(kOneHit);
        g.state(0x10000, c.channels);
        g.wave(0x02000100, 4, 0, false, {1, 2, 3, 4});
        g.channel(c.index, ChannelSpec{.type = c.type, .wave = 0x02000100});
        s.frame_hook(g.view(), 0);
        EXPECT_EQ(s.voice(c.index).active, c.active) << c.what;
    }
    // Without a hit the hook does nothing at all.
    Guest g;
    Mp2kShadow s;
    g.state();
    g.wave(0x02000100, 4, 0, false, {1, 2, 3, 4});
    g.channel(0, ChannelSpec{.wave = 0x02000100});
    s.frame_hook(g.view(), 0);
    EXPECT_FALSE(s.live());
    EXPECT_FALSE(s.voice(0).active);
}

TEST(Mp2kShadow, fixed_rate_voices_step_at_the_pcm_rate) {
    Guest g;
    Mp2kShadow s;
    s.init(kOneHit);
    g.state(13379);
    g.wave(0x02000100, 4, 0, false, {1, 2, 3, 4});
    g.channel(0, ChannelSpec{.type = 0x08, .freq = 0x123456, .wave = 0x02000100});
    s.frame_hook(g.view(), 0);
    EXPECT_DOUBLE_EQ(s.voice(0).step, 13379.0 / 65536.0);
    EXPECT_DOUBLE_EQ(s.hold_period(), 65536.0 / 13379.0);
}

// [SECTION] Envelope levels

TEST(Mp2kShadow, envelope_levels_by_channel_status) {
    struct Case {
        const char* what;
        ChannelSpec c;
        int now;  // -1: the voice becomes inactive
        int target;
    };
    const Case cases[] = {
        {"start and release together", {.status = 0xC0}, -1, 0},
        {"start, full attack", {.status = 0x80, .attack = 255, .decay = 128, .sustain = 100}, 255, 127},
        {"start, full attack, high sustain",
         {.status = 0x80, .attack = 255, .decay = 64, .sustain = 100},
         255,
         100},
        {"start, slow attack", {.status = 0x80, .attack = 100}, 100, 200},
        {"start, attack capped", {.status = 0x80, .attack = 200}, 200, 255},
        {"echo, too short", {.status = 0x04, .env = 77, .echo_length = 1}, -1, 0},
        {"echo", {.status = 0x04, .env = 77, .echo_length = 2}, 77, 77},
        {"release falling", {.status = 0x40, .release = 128, .env = 200, .echo_volume = 30}, 100, 50},
        {"release onto echo floor",
         {.status = 0x40, .release = 128, .env = 200, .echo_volume = 150},
         150,
         150},
        {"release finished", {.status = 0x40, .release = 128, .env = 0}, -1, 0},
        {"attack reaching the top",
         {.status = 0x03, .attack = 60, .decay = 128, .sustain = 10, .env = 200},
         255,
         127},
        {"attack rising", {.status = 0x03, .attack = 60, .env = 100}, 160, 220},
        {"decay falling", {.status = 0x02, .decay = 128, .sustain = 50, .env = 200}, 100, 50},
        {"decay at sustain", {.status = 0x02, .decay = 128, .sustain = 150, .env = 200}, 150, 150},
        {"decay to echo", {.status = 0x02, .decay = 128, .env = 0, .echo_volume = 40}, 40, 40},
        {"decay to silence", {.status = 0x02, .decay = 128, .env = 0}, -1, 0},
        {"sustain", {.status = 0x01, .env = 90}, 90, 90},
        {"inactive status", {.status = 0x38, .env = 90}, -1, 0},
    };
    for (const Case& k : cases) {
        Guest g;
        Mp2kShadow s;
        s.init(kOneHit);
        g.state();
        g.wave(0x02000100, 4, 0, false, {1, 2, 3, 4});
        ChannelSpec c = k.c;
        c.wave = 0x02000100;
        g.channel(0, c);
        s.frame_hook(g.view(), 0);
        const Mp2kShadow::Voice& v = s.voice(0);
        ASSERT_EQ(v.active, k.now >= 0) << k.what;
        if (k.now < 0) continue;
        EXPECT_FLOAT_EQ(v.right_now, driver_gain(uint32_t(k.now))) << k.what;
        EXPECT_FLOAT_EQ(v.right_target, driver_gain(uint32_t(k.target))) << k.what;
    }
    // A note start whose wave header does not resolve leaves the voice inactive.
    Guest g;
    Mp2kShadow s;
    s.init(kOneHit);
    g.state();
    g.channel(0, ChannelSpec{.wave = 0x01000000});
    s.frame_hook(g.view(), 0);
    EXPECT_FALSE(s.voice(0).active);
}

TEST(Mp2kShadow, master_volume_scales_the_gains) {
    Guest g;
    Mp2kShadow s;
    s.init(kOneHit);
    g.state(0x10000, 12, 0x07);  // m = 8
    g.wave(0x02000100, 4, 0, false, {1, 2, 3, 4});
    g.channel(0, ChannelSpec{.status = 0x01, .right = 200, .left = 10, .env = 255});
    s.frame_hook(g.view(), 0);
    EXPECT_FLOAT_EQ(s.voice(0).right_now, float((((255 * 8) >> 4) * 200) >> 8) / 256.0f);
    EXPECT_FLOAT_EQ(s.voice(0).left_now, float((((255 * 8) >> 4) * 10) >> 8) / 256.0f);
}

// [SECTION] Wave data

TEST(Mp2kShadow, note_on_checks_header_size_and_data) {
    Guest g;
    Mp2kShadow s;
    Mp2kShadow::Voice v;
    const MemView view = g.view();
    // Size 100 compressed needs (100 * 33 + 63) >> 6 = 52 bytes; place the data at the end of EWRAM.
    const uint32_t fits = 0x02040000 - 52 - 16;
    g.wave(fits, 100, 0, true, {});
    EXPECT_TRUE(s.note_on(v, view, 0x20, 0, fits));
    EXPECT_TRUE(v.compressed);
    EXPECT_TRUE(v.loop);
    EXPECT_EQ(v.data, fits + 16);
    EXPECT_EQ(v.decoded_block, Mp2kShadow::kNoBlock);
    EXPECT_FALSE(s.note_on(v, view, 0x00, 0, fits));  // plain data would need 100 bytes
    g.wave(fits + 1, 100, 0, true, {});
    EXPECT_FALSE(s.note_on(v, view, 0x20, 0, fits + 1));  // one byte short

    struct Bad {
        uint32_t size, loop_start;
    };
    for (const Bad& b : {Bad{0, 0}, Bad{16777217, 0}, Bad{10, 11}}) {
        Mp2kShadow::Voice u;
        g.wave(0x02000100, b.size, b.loop_start, false, {});
        EXPECT_FALSE(s.note_on(u, view, 0x00, 0, 0x02000100)) << b.size << " " << b.loop_start;
        EXPECT_EQ(u.size, 0u);  // unchanged
    }
    g.wave(0x02000100, 10, 10, false, {});
    EXPECT_TRUE(s.note_on(v, view, 0x00, 7, 0x02000100));
    EXPECT_EQ(v.position, 0.0);  // start mode 0: from the first sample
    EXPECT_FALSE(v.loop);
}

TEST(Mp2kShadow, compressed_blocks_decode_deltas_with_wrap) {
    Guest g;
    Mp2kShadow s;
    Mp2kShadow::Voice v;
    const uint32_t header = 0x02000100;
    std::vector<int8_t> bytes(66, 0);
    bytes[0] = 120;
    bytes[1] = int8_t(0xF7);  // low nibble 7: +49 (120 + 49 wraps to -87); high nibble unused
    bytes[2] = int8_t(0x8F);  // high 8: -64 (wraps to 105), then low F: -1
    bytes[32] = 0x21;         // samples 62 (+1) and 63 (+4)
    bytes[33] = -5;           // block 1
    bytes[34] = 0x02;         // +4
    g.wave(header, 100, 0, false, bytes);
    ASSERT_TRUE(s.note_on(v, g.view(), 0x20, 0, header));
    const MemView view = g.view();
    EXPECT_EQ(s.fetch(v, view, 0), 120.0f);
    EXPECT_EQ(s.fetch(v, view, 1), -87.0f);
    EXPECT_EQ(s.fetch(v, view, 2), 105.0f);
    EXPECT_EQ(s.fetch(v, view, 3), 104.0f);
    EXPECT_EQ(s.fetch(v, view, 61), 104.0f);
    EXPECT_EQ(s.fetch(v, view, 62), 108.0f);
    EXPECT_EQ(s.fetch(v, view, 63), 109.0f);
    EXPECT_EQ(v.decoded_block, 0u);
    EXPECT_EQ(s.fetch(v, view, 64), -5.0f);
    EXPECT_EQ(s.fetch(v, view, 65), -1.0f);
    EXPECT_EQ(v.decoded_block, 1u);

    // A block that does not fit in memory reads 0 and is not cached.
    Mp2kShadow::Voice edge;
    edge.compressed = true;
    edge.data = 0x0203FFF0;
    edge.size = 64;
    EXPECT_EQ(s.fetch(edge, view, 5), 0.0f);
    EXPECT_EQ(edge.decoded_block, Mp2kShadow::kNoBlock);
    // Plain data outside memory reads 0.
    Mp2kShadow::Voice plain;
    plain.data = 0x01000000;
    EXPECT_EQ(s.fetch(plain, view, 0), 0.0f);
}

TEST(Mp2kShadow, compressed_voice_renders_through_the_decoded_block) {
    Guest g;
    Mp2kShadow s;
    s.init(kOneHit);
    g.state();
    std::vector<int8_t> bytes(33, 0);
    bytes[0] = 64;
    bytes[1] = 0x01;  // +1
    g.wave(0x02000100, 64, 0, false, bytes);
    g.channel(0, ChannelSpec{.type = 0x20, .attack = 255, .wave = 0x02000100});
    s.frame_hook(g.view(), 0);
    ASSERT_TRUE(s.voice(0).compressed);
    const float gain = s.voice(0).right_now;
    EXPECT_NEAR(render(s, g.view()).right, 0.25f * gain * 64 / 128, 1e-6);
    EXPECT_NEAR(render(s, g.view()).right, 0.25f * (gain + (s.voice(0).right_target - gain) / 256) * 65 / 128,
                1e-6);
}

TEST(Mp2kShadow, looping_voice_wraps_into_its_loop) {
    Guest g;
    Mp2kShadow s;
    std::vector<int8_t> data(100);
    for (int i = 0; i < 100; ++i) data[size_t(i)] = int8_t(i);
    g.wave(0x02000100, 100, 10, true, data);
    Mp2kShadow::Voice v;
    ASSERT_TRUE(s.note_on(v, g.view(), 0, 0, 0x02000100));
    v.step = 0.25;
    v.position = 103.0;  // size + 3
    EXPECT_FLOAT_EQ(s.sample_voice(v, g.view()), 13.0f / 128);
    EXPECT_DOUBLE_EQ(v.position, 13.25);
    // The last sample interpolates toward the loop start.
    v.position = 99.5;
    EXPECT_FLOAT_EQ(s.sample_voice(v, g.view()), float((99 + 0.5 * (10 - 99)) / 128.0));
    // Without a loop it holds its last sample, then stops where it ended.
    v.loop = false;
    v.position = 99.5;
    EXPECT_FLOAT_EQ(s.sample_voice(v, g.view()), 99.0f / 128);
    v.position = 100.0;
    EXPECT_EQ(s.sample_voice(v, g.view()), 0.0f);
    EXPECT_EQ(v.position, 100.0);
}

// [SECTION] Ramp and echo

TEST(Mp2kShadow, ramp_length_follows_the_hook_distance) {
    Guest g;
    Mp2kShadow s;
    s.init(kOneHit);
    EXPECT_EQ(s.ramp_length(), 256u);  // before the first restart
    const std::pair<uint64_t, uint32_t> steps[] = {
        {1000, 1000},
        {1050, 1000},   // 50 more: no restart
        {1100, 256},    // 100 more: the lower clamp
        {20000, 8192},  // the upper clamp
    };
    for (const auto& [sample, length] : steps) {
        s.frame_hook(g.view(), sample);
        EXPECT_EQ(s.ramp_length(), length) << sample;
    }
}

TEST(Mp2kShadow, echo_returns_the_hold_history_after_the_delay) {
    for (const uint8_t reverb : {uint8_t(0), uint8_t(100)}) {
        Guest g;
        Mp2kShadow s;
        s.init(kOneHit);
        g.state(0x10000, 12, 15, reverb, 1);  // hold period 1: the hold path follows every sample
        g.wave(0x02000100, 2, 0, false, {64, 64});
        g.channel(0, ChannelSpec{.right = 255, .left = 128, .attack = 255, .wave = 0x02000100});
        s.frame_hook(g.view(), 0);
        const float hr = s.voice(0).right_now * 0.5f, hl = s.voice(0).left_now * 0.5f;

        std::vector<Out> outs;
        for (int k = 0; k < 1100; ++k) outs.push_back(render(s, g.view()));
        // Renders 0 and 1 hold 0.5; the history is written whatever the reverb.
        EXPECT_EQ(s.voice(0).position, 2.0);
        if (reverb == 0) {
            for (int k = 2; k < 1100; ++k) EXPECT_EQ(outs[size_t(k)].right, 0.0f) << k;
            continue;
        }
        const float unit = float(reverb) / 512.0f;
        // One frame later slots i and i + 1 are read: render 1096 sees slot 0, 1097 slots 0 and 1,
        // 1098 slot 1.
        EXPECT_EQ(outs[1095].right, 0.0f);
        EXPECT_NEAR(outs[1096].right, 0.25f * (hr + hl) * unit, 1e-6);
        EXPECT_NEAR(outs[1097].right, 0.25f * 2 * (hr + hl) * unit, 1e-6);
        EXPECT_NEAR(outs[1098].right, 0.25f * (hr + hl) * unit, 1e-6);
        EXPECT_EQ(outs[1097].left, outs[1097].right);
        EXPECT_EQ(outs[1099].right, 0.0f);
    }
}

// A good level with no envelope correlation twice in a row, while not in control, makes notes start at
// the driver's count position instead of the first sample.
TEST(Mp2kShadow, start_mode_flips_after_two_weak_rejections_with_a_good_level) {
    Guest g;
    Mp2kShadow s;
    s.init(kOneHit);
    g.state();
    g.wave(0x02000100, 4, 0, true, {80, 80, 80, 80});  // a flat shadow envelope
    g.channel(0, ChannelSpec{.attack = 255, .count = 3, .wave = 0x02000100});
    s.frame_hook(g.view(), 0);
    ASSERT_EQ(s.voice(0).position, 0.0);

    // The hardware's level steps between 40 and 80 every 8,192 samples (seed-free, fixed pattern).
    float left = 0, right = 0;
    std::string message;
    for (int t = 0; t < 3 * 65536; ++t) {
        const int amp = ((t / 8192) * 5 % 3) == 0 ? 40 : 80;
        const int8_t x = int8_t((t & 1) ? amp : -amp);
        s.render(g.view(), x, x, &left, &right, &message);
    }
    EXPECT_FALSE(s.verifier().accepted());
    EXPECT_TRUE(s.verifier().retry_hint());
    ASSERT_TRUE(s.start_mode());

    s.frame_hook(g.view(), 3 * 65536);
    EXPECT_EQ(s.voice(0).position, 3.0);
}

}  // namespace
