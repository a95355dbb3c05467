// The shadow mixer inside the sound unit: arming, the frame-hook interval, taking the FIFOs' place in
// the mix while the verifier accepts, and the degradation report.

#include "gba/audio/audio.h"
#include "tests/gba/audio/shadow_guest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using audio_test::ChannelSpec;
using audio_test::Guest;
using gba::GbaAudio;

const std::vector<gba::Mp2kSig> kOneHit = {gba::Mp2kSig{0x100, 0x03000001}};
constexpr const char* kArmedMessage =
    "[audio] MP2K shadow mixer ARMED (verified-enhancement; reverts to hardware mix on divergence)\n";

void configure(GbaAudio& audio, Guest& g, const std::vector<gba::Mp2kSig>& hits, bool default_on) {
    audio.configure_shadow(hits, g.rom.data(), g.rom.size(), g.ewram.data(), g.ewram.size(), g.iwram.data(),
                           g.iwram.size(), default_on);
}

// Runs whole events until n more samples exist; returns their capture records.
std::vector<GbaAudio::CapSample> run(GbaAudio& audio, size_t n) {
    const uint64_t start = audio.total_samples();
    while (audio.total_samples() < start + n) audio.tick(GbaAudio::kEventCycles);
    std::vector<GbaAudio::CapSample> out(n);
    uint64_t first = 0;
    audio.query_capture(start, n, out.data(), &first);
    return out;
}

// FIFO A at full volume on both sides, timer 0; master on; one word of samples queued per event.
void feed_fifo(GbaAudio& audio, uint32_t word) {
    audio.write_io32(0xA0, word);
}

class ShadowSwitch : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Each case runs in a child process: the switch belongs to the process environment.
TEST_F(ShadowSwitch, armed_only_with_a_hit_and_by_the_switch_or_the_default) {
    struct Case {
        const char* env;  // null: unset
        bool hits;
        bool default_on;
        bool armed;
    };
    const Case cases[] = {
        {"1", false, true, false},   {"0", true, true, false},      {"00", true, false, true},
        {"1", true, false, true},    {"", true, false, true},       {"off", true, false, true},
        {nullptr, true, true, true}, {nullptr, true, false, false}, {nullptr, false, true, false},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.env ? c.env : "(unset)") + (c.hits ? " hit" : " no hit") +
                                  (c.default_on ? " default on" : " default off");
        auto child = [&] {
            if (c.env) {
                setenv("CORVEX_AUDIO_SHADOW", c.env, 1);
            } else {
                unsetenv("CORVEX_AUDIO_SHADOW");
            }
            Guest g;
            auto audio = std::make_unique<GbaAudio>();
            configure(*audio, g, c.hits ? kOneHit : std::vector<gba::Mp2kSig>{}, c.default_on);
            std::exit(audio->shadow_armed() ? 0 : 3);
        };
        if (c.armed) {
            EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), ::testing::HasSubstr(kArmedMessage)) << label;
        } else {
            EXPECT_EXIT(child(), ::testing::ExitedWithCode(3), ::testing::Not(::testing::HasSubstr("ARMED")))
                << label;
        }
    }
}

class ShadowInSoundUnit : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("CORVEX_AUDIO_SHADOW");
        audio->tick(
            GbaAudio::kEventCycles);   // the owed event and one more: register writes land on a boundary
        audio->write_io8(0x84, 0x80);  // master on
        audio->write_io8(0x82, 0x04);  // FIFO A full volume
        audio->write_io8(0x83, 0x03);  // FIFO A left and right, timer 0
        g.state();
        g.wave(0x02000100, 4, 0, true, {64, 64, 64, 64});
        g.channel(0, ChannelSpec{.status = 0x80, .attack = 128, .wave = 0x02000100});
        testing::internal::CaptureStderr();
        configure(*audio, g, kOneHit, true);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), kArmedMessage);
        ASSERT_TRUE(audio->shadow_armed());
    }

    // Runs until the second frame hook has passed, the voice then steady at envelope level 128.
    void reach_steady_voice() {
        run(*audio, 546);  // first hook: the note starts
        ASSERT_TRUE(audio->shadow().live());
        g.channel(0, ChannelSpec{.status = 0x01, .env = 128, .wave = 0x02000100});
        run(*audio, 546);  // second hook: level 128 now and next
    }

    Guest g;
    std::unique_ptr<GbaAudio> audio = std::make_unique<GbaAudio>();
};

TEST_F(ShadowInSoundUnit, frame_hook_interval_follows_the_rate_at_arming) {
    EXPECT_EQ(audio->shadow_hook_interval(), 546u);  // 32,768 / 60
    EXPECT_FALSE(audio->shadow().live());
    run(*audio, 544);
    EXPECT_FALSE(audio->shadow().live());
    run(*audio, 2);
    EXPECT_TRUE(audio->shadow().live());
    EXPECT_EQ(audio->shadow_sample_count(), 546u);

    for (const auto& [bias, interval] : {std::pair{0x4200, 1092u}, std::pair{0xC200, 4369u}}) {
        audio->write_io16(0x88, uint16_t(bias));
        configure(*audio, g, kOneHit, false);
        EXPECT_EQ(audio->shadow_hook_interval(), interval);
        EXPECT_EQ(audio->shadow_sample_count(), 0u);
    }
}

TEST_F(ShadowInSoundUnit, hardware_mix_until_the_verifier_accepts_then_the_shadow) {
    reach_steady_voice();
    // Not accepted yet: the FIFOs play as usual.
    feed_fifo(*audio, 0x10101010);
    audio->timer_overflow(0);
    std::vector<GbaAudio::CapSample> out = run(*audio, 2);
    EXPECT_EQ(out[1].tap.fifo_a, 0x10);
    EXPECT_EQ(out[1].mixed, 0x10 * 4 * 48);

    audio->shadow().verifier().apply(0.9f, 1.0f);
    ASSERT_TRUE(audio->shadow().verifier().accepted());
    // In control: the FIFOs leave the mix and trunc((l + r) * 12,000) of the shadow takes their place.
    // Both sides: 0.25 * gain(128) * 0.5 with gain(128) = 127 / 256, so trunc(1,488.28...).
    audio->timer_overflow(0);
    out = run(*audio, 4);
    for (const GbaAudio::CapSample& s : out) {
        EXPECT_EQ(s.mixed, 1488);
        EXPECT_EQ(s.tap.fifo_a, 0);
    }
    // With the master switch off the shadow still sounds.
    audio->write_io8(0x84, 0x00);
    EXPECT_EQ(run(*audio, 2)[1].mixed, 1488);
}

TEST_F(ShadowInSoundUnit, degradation_is_reported_and_the_fifos_return) {
    reach_steady_voice();
    audio->shadow().verifier().apply(0.9f, 1.0f);
    ASSERT_EQ(run(*audio, 2)[0].mixed, 1488);

    audio->shadow().verifier().pause("test reason");
    feed_fifo(*audio, 0x20202020);
    audio->timer_overflow(0);
    testing::internal::CaptureStderr();
    const std::vector<GbaAudio::CapSample> out = run(*audio, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[audio] MP2K shadow DEGRADED: test reason\n");
    EXPECT_EQ(out[1].mixed, 0x20 * 4 * 48);
    EXPECT_TRUE(audio->shadow().verifier().message().empty());
}

TEST_F(ShadowInSoundUnit, slots_mixed_early_by_a_register_write_bypass_the_shadow) {
    reach_steady_voice();
    audio->shadow().verifier().apply(0.9f, 1.0f);
    const uint64_t before = audio->shadow_sample_count();
    audio->tick(600);              // slot 0 of this event is due
    audio->write_io8(0x80, 0x77);  // PSG volume: catches slot 0 up, FIFOs included
    audio->tick(GbaAudio::kEventCycles - 600);
    EXPECT_EQ(audio->shadow_sample_count(), before + 1);
    std::vector<int16_t> ring(GbaAudio::kRingSize);
    ring.resize(audio->drain_samples(ring.data(), ring.size()));
    ASSERT_GE(ring.size(), 2u);
    EXPECT_EQ(ring[ring.size() - 2], 0);     // hardware mix of silent FIFOs
    EXPECT_EQ(ring[ring.size() - 1], 1488);  // the shadow
}

TEST(ShadowOff, unarmed_unit_never_touches_the_shadow) {
    unsetenv("CORVEX_AUDIO_SHADOW");
    Guest g;
    g.state();
    auto audio = std::make_unique<GbaAudio>();
    configure(*audio, g, {}, true);
    EXPECT_FALSE(audio->shadow_armed());
    EXPECT_EQ(audio->shadow_hook_interval(), 546u);
    run(*audio, 2000);
    EXPECT_EQ(audio->shadow_sample_count(), 0u);
    EXPECT_FALSE(audio->shadow().live());
}

}  // namespace
