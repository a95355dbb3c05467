// The four generator channels, driven through their register bytes and observed through the capture
// ring's per-channel outputs. Timings are counted in output samples, sample 1 being the first after
// the trigger.

#include "tests/gba/audio/audio_rig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using audio_test::Cap;
using audio_test::Rig;

std::vector<int> ch_outputs(const std::vector<Cap>& caps, int channel) {
    std::vector<int> out;
    for (const Cap& c : caps) {
        const int16_t v[4] = {c.tap.ch1, c.tap.ch2, c.tap.ch3, c.tap.ch4};
        out.push_back(v[channel - 1]);
    }
    return out;
}

bool periodic(const std::vector<int>& v, size_t period) {
    for (size_t i = 0; i + period < v.size(); ++i) {
        if (v[i] != v[i + period]) return false;
    }
    return true;
}

// The register bytes of one square channel. Channel 1's sweep stays off unless a test sets it.
struct SquarePort {
    int channel;
    uint32_t duty_length, envelope, freq_low, freq_high;
};
constexpr SquarePort kSquarePorts[2] = {{1, 0x62, 0x63, 0x64, 0x65}, {2, 0x68, 0x69, 0x6C, 0x6D}};

gba::SquareChannel square(const Rig& rig, const SquarePort& port) {
    return port.channel == 1 ? rig.audio.ch1() : rig.audio.ch2();
}

// Writes duty and length, envelope and frequency, then triggers (with length enable when asked).
void start_square(Rig& rig, const SquarePort& port, uint8_t duty_length, uint8_t envelope, uint16_t f,
                  bool length_enable = false) {
    rig.w8(port.duty_length, duty_length);
    rig.w8(port.envelope, envelope);
    rig.w8(port.freq_low, uint8_t(f));
    rig.w8(port.freq_high, uint8_t(0x80 | (length_enable ? 0x40 : 0) | (f >> 8)));
}

std::vector<int> run_square(Rig& rig, const SquarePort& port, size_t n) {
    return ch_outputs(rig.run(n), port.channel);
}

TEST(GbaAudioSquare, duty_50_waveform_one_step_per_two_samples) {
    for (const SquarePort& port : kSquarePorts) {
        SCOPED_TRACE(port.channel);
        Rig rig;
        rig.enable_psg_full();
        start_square(rig, port, 0x80, 0xF0, 1984);  // step 16 x 64 = 1,024 cycles = 2 samples at P = 512
        const std::vector<int> expected = {15, -15, -15, -15, -15, -15, -15, -15, -15,
                                           15, 15,  15,  15,  15,  15,  15,  15,  -15};
        EXPECT_EQ(run_square(rig, port, 18), expected);
    }
}

TEST(GbaAudioSquare, period_follows_frequency_and_resolution) {
    struct Case {
        uint16_t f;
        uint32_t r;
        size_t period_samples;  // 8 steps of 16 x (2048 - f) cycles, over P
    };
    for (const SquarePort& port : kSquarePorts) {
        for (const Case& c : {Case{1984, 0, 16}, Case{1792, 0, 64}, Case{1984, 3, 128}, Case{2016, 1, 16},
                              Case{2040, 3, 16}}) {
            SCOPED_TRACE(testing::Message() << "channel " << port.channel << " f=" << c.f << " r=" << c.r);
            Rig rig;
            rig.set_resolution(c.r);
            rig.enable_psg_full();
            start_square(rig, port, 0x80, 0xF0, c.f);
            const std::vector<int> out = run_square(rig, port, c.period_samples * 4);
            EXPECT_TRUE(periodic(out, c.period_samples));
            EXPECT_FALSE(periodic(out, c.period_samples / 2));
        }
    }
}

TEST(GbaAudioSquare, duty_sets_share_of_high_samples) {
    const int high_of_64[4] = {8, 16, 32, 48};  // 12.5, 25, 50, 75 % of 4 periods of 16 samples
    for (const SquarePort& port : kSquarePorts) {
        for (int duty = 0; duty < 4; ++duty) {
            SCOPED_TRACE(testing::Message() << "channel " << port.channel << " duty " << duty);
            Rig rig;
            rig.enable_psg_full();
            start_square(rig, port, uint8_t(duty << 6), 0xF0, 1984);
            const std::vector<int> out = run_square(rig, port, 64);
            int high = 0;
            for (int v : out) high += v > 0;
            EXPECT_EQ(high, high_of_64[duty]);
            for (int v : out) EXPECT_EQ(std::abs(v), 15);
        }
    }
}

TEST(GbaAudioSquare, envelope_steps_every_s_over_64_samples) {
    // Threshold per step time 1: S >> 6 samples, 512 at P = 512 and 4,096 at P = 64.
    const size_t threshold[4] = {512, 1024, 2048, 4096};
    for (const SquarePort& port : kSquarePorts) {
        for (uint32_t r = 0; r < 4; ++r) {
            SCOPED_TRACE(testing::Message() << "channel " << port.channel << " r=" << r);
            Rig rig;
            rig.set_resolution(r);
            rig.enable_psg_full();
            // Volume 15, falling, step time 1; f = 0 so the magnitude is simply the volume.
            start_square(rig, port, 0x80, 0xF1, 0);
            const std::vector<int> out = run_square(rig, port, threshold[r] * 2);
            EXPECT_EQ(std::abs(out[threshold[r] - 2]), 15);
            EXPECT_EQ(std::abs(out[threshold[r] - 1]), 14);
            EXPECT_EQ(std::abs(out[2 * threshold[r] - 1]), 13);
        }
    }
}

TEST(GbaAudioSquare, envelope_step_time_multiplies_the_interval_and_rising_stops_at_15) {
    for (const SquarePort& port : kSquarePorts) {
        SCOPED_TRACE(port.channel);
        Rig rig;
        rig.enable_psg_full();
        start_square(rig, port, 0x80, 0x0B, 0);  // volume 0, rising, step time 3: a step per 1,536 samples
        EXPECT_TRUE(square(rig, port).active);
        const std::vector<int> out = run_square(rig, port, 1536 * 17);
        EXPECT_EQ(out[1534], 0);
        EXPECT_EQ(std::abs(out[1535]), 1);
        EXPECT_EQ(std::abs(out[1536 * 15 - 1]), 15);
        EXPECT_EQ(std::abs(out.back()), 15);
    }
}

TEST(GbaAudioSquare, silent_envelope_trigger_leaves_channel_off) {
    for (const SquarePort& port : kSquarePorts) {
        SCOPED_TRACE(port.channel);
        Rig rig;
        rig.enable_psg_full();
        start_square(rig, port, 0x80, 0x00, 0);  // volume 0, falling
        EXPECT_FALSE(square(rig, port).active);
        start_square(rig, port, 0x80, 0x08, 0);  // volume 0, rising
        EXPECT_TRUE(square(rig, port).active);
    }
}

TEST(GbaAudioSquare, length_runs_out_after_its_steps) {
    // Length 60 leaves 4 steps of S >> 8 samples; the channel is silent from the 4th step's sample on.
    const size_t step[4] = {128, 256, 512, 1024};
    for (const SquarePort& port : kSquarePorts) {
        for (uint32_t r = 0; r < 4; ++r) {
            SCOPED_TRACE(testing::Message() << "channel " << port.channel << " r=" << r);
            Rig rig;
            rig.set_resolution(r);
            rig.enable_psg_full();
            start_square(rig, port, 0x80 | 60, 0xF0, 0, true);
            EXPECT_EQ(square(rig, port).length_counter, 4);
            const std::vector<int> out = run_square(rig, port, step[r] * 4 + 8);
            EXPECT_NE(out[step[r] * 4 - 2], 0);
            EXPECT_EQ(out[step[r] * 4 - 1], 0);
            EXPECT_EQ(out.back(), 0);
            EXPECT_FALSE(square(rig, port).active);
        }
    }
}

TEST(GbaAudioSquare, length_disabled_keeps_sounding_and_run_out_counter_reloads_at_trigger) {
    for (const SquarePort& port : kSquarePorts) {
        SCOPED_TRACE(port.channel);
        Rig rig;
        rig.enable_psg_full();
        start_square(rig, port, 0x80 | 63, 0xF0, 0);
        rig.run(2000);
        EXPECT_TRUE(square(rig, port).active);
        EXPECT_EQ(square(rig, port).length_counter, 1);
        rig.w8(port.freq_high, 0xC0);  // length 1 now runs out at the first length step
        rig.run(128);
        EXPECT_FALSE(square(rig, port).active);
        EXPECT_EQ(square(rig, port).length_counter, 0);
        rig.w8(port.freq_high, 0x80);
        EXPECT_EQ(square(rig, port).length_counter, 64);
    }
}

struct SweepCase {
    uint8_t sweep;  // SOUND1CNT_L
    uint16_t f;
    uint16_t f_after_1;  // after the first step (256 samples at P = 512 for time 1)
    bool silent_after_1;
};

TEST(GbaAudioSquare, sweep_steps_every_s_over_128_samples) {
    const SweepCase cases[] = {
        {0x11, 1024, 1536, false},  // shift 1 up
        {0x19, 1024, 512, false},   // shift 1 down
        {0x18, 1024, 0, false},     // shift 0 down: f - f
        {0x10, 1000, 2000, false},  // shift 0 up doubles
        {0x10, 1024, 1024, true},   // doubled above 2047: silenced
        {0x12, 2000, 2000, true},   // 2000 + 500 overflows
    };
    for (const SweepCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "sweep=" << int(c.sweep) << " f=" << c.f);
        Rig rig;
        rig.enable_psg_full();
        rig.w8(0x60, c.sweep);
        rig.w8(0x62, 0x80);
        rig.w8(0x63, 0xF0);
        rig.w8(0x64, uint8_t(c.f));
        rig.w8(0x65, uint8_t(0x80 | (c.f >> 8)));
        const std::vector<int> out = ch_outputs(rig.run(254), 1);  // whole events of 2 samples
        EXPECT_EQ(rig.audio.ch1().frequency, c.f);
        EXPECT_NE(out.back(), 0);
        const int at_step = ch_outputs(rig.run(2), 1)[1];
        EXPECT_EQ(rig.audio.ch1().frequency, c.f_after_1);
        EXPECT_EQ(at_step == 0, c.silent_after_1);
        EXPECT_EQ(rig.audio.ch1().active, !c.silent_after_1);
    }
}

TEST(GbaAudioSquare, sweep_time_scales_interval_and_second_step_can_overflow) {
    Rig rig;
    rig.enable_psg_full();
    rig.w8(0x60, 0x21);  // time 2, shift 1, up: 512 samples per step
    rig.w8(0x62, 0x80);
    rig.w8(0x63, 0xF0);
    rig.w8(0x64, 0x00);
    rig.w8(0x65, 0x84);  // f = 1024
    rig.run(510);
    EXPECT_EQ(rig.audio.ch1().frequency, 1024);
    rig.run(2);
    EXPECT_EQ(rig.audio.ch1().frequency, 1536);
    rig.run(510);
    EXPECT_TRUE(rig.audio.ch1().active);
    EXPECT_EQ(ch_outputs(rig.run(2), 1)[1], 0);  // 1536 + 768 > 2047
    EXPECT_FALSE(rig.audio.ch1().active);
}

// Channel 4 with volume 15, no envelope, divisor code 1 and shift clock 0: one shift per 64 cycles,
// so one shift per sample at P = 64.
std::vector<int> noise_run(bool seven_bit, size_t n) {
    Rig rig;
    rig.set_resolution(3);
    rig.enable_psg_full();
    rig.w8(0x79, 0xF0);
    rig.w8(0x7C, uint8_t(0x01 | (seven_bit ? 0x08 : 0)));
    rig.w8(0x7D, 0x80);
    EXPECT_EQ(rig.audio.ch4().lfsr, 0x7FFF);
    return ch_outputs(rig.run(n), 4);
}

TEST(GbaAudioNoise, fifteen_bit_register_starts_low_then_repeats_every_32767) {
    const std::vector<int> out = noise_run(false, 32767 * 2 + 10);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(out[i], -15) << i;  // ones shift out first
    EXPECT_EQ(out[14], 15);                                    // the first fed-back zero
    EXPECT_TRUE(periodic(out, 32767));
    for (size_t p : {32767 / 7, 32767 / 31, 32767 / 151}) EXPECT_FALSE(periodic(out, p)) << p;
}

TEST(GbaAudioNoise, seven_bit_register_repeats_every_127) {
    const std::vector<int> out = noise_run(true, 127 * 3);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], -15) << i;
    EXPECT_EQ(out[6], 15);
    EXPECT_TRUE(periodic(out, 127));
    EXPECT_FALSE(periodic(out, 1));
}

TEST(GbaAudioNoise, slow_period_first_output_is_low_and_trigger_reloads_register) {
    Rig rig;
    rig.enable_psg_full();
    rig.w8(0x79, 0xA0);  // volume 10
    rig.w8(0x7C, 0x77);  // divisor 112, shift 7: far longer than a sample
    rig.w8(0x7D, 0x80);
    EXPECT_EQ(ch_outputs(rig.run(1), 4)[0], -10);
    rig.w8(0x7C, 0x01);
    rig.run(300);
    EXPECT_NE(rig.audio.ch4().lfsr, 0x7FFF);
    rig.w8(0x7D, 0x80);
    EXPECT_EQ(rig.audio.ch4().lfsr, 0x7FFF);
}

TEST(GbaAudioNoise, length_and_envelope_as_tone_channels) {
    Rig rig;
    rig.enable_psg_full();
    rig.w8(0x78, 62);    // 2 steps of 128 samples
    rig.w8(0x79, 0xF1);  // 15, falling, every 512 samples
    rig.w8(0x7D, 0xC0);
    const std::vector<int> out = ch_outputs(rig.run(300), 4);
    EXPECT_EQ(std::abs(out[254]), 15);
    EXPECT_EQ(out[255], 0);
    EXPECT_FALSE(rig.audio.ch4().active);
}

// Bank 0 holds the nibbles 0..15 twice, bank 1 the nibbles 15..0 twice.
void load_wave_banks(Rig& rig) {
    rig.w8(0x70, 0x40);  // bank 1 selected: the guest writes bank 0
    for (int i = 0; i < 16; ++i) rig.w8(0x90 + i, uint8_t(((2 * i) % 16) << 4 | ((2 * i + 1) % 16)));
    rig.w8(0x70, 0x00);  // bank 0 selected: the guest writes bank 1
    for (int i = 0; i < 16; ++i)
        rig.w8(0x90 + i, uint8_t((15 - (2 * i) % 16) << 4 | (15 - (2 * i + 1) % 16)));
}

// Plays one wave sample per output sample (step length 8 x 64 = 512 cycles = P).
std::vector<int> wave_run(Rig& rig, uint8_t select, uint8_t volume, size_t n) {
    rig.w8(0x70, select);
    rig.w8(0x73, volume);
    rig.w8(0x74, 0xC0);
    rig.w8(0x75, 0x87);
    return ch_outputs(rig.run(n), 3);
}

int bank_nibble(int bank, int k) {
    return bank == 0 ? k % 16 : 15 - k % 16;
}

TEST(GbaAudioWave, writes_land_in_the_bank_not_playing) {
    Rig rig;
    load_wave_banks(rig);
    const gba::WaveRam& ram = rig.audio.wave_ram();
    EXPECT_EQ(ram[0], 0x01);
    EXPECT_EQ(ram[15], 0xEF);
    EXPECT_EQ(ram[16], 0xFE);
    EXPECT_EQ(ram[31], 0x10);
}

TEST(GbaAudioWave, one_bank_plays_the_selected_bank) {
    for (int bank = 0; bank < 2; ++bank) {
        SCOPED_TRACE(bank);
        Rig rig;
        rig.enable_psg_full();
        load_wave_banks(rig);
        const std::vector<int> out = wave_run(rig, uint8_t(0x80 | bank << 6), 0x20, 96);
        for (size_t j = 1; j <= out.size(); ++j) {
            // The position advances before the sample is taken: sample j plays position j mod 32.
            ASSERT_EQ(out[j - 1], 2 * bank_nibble(bank, int(j % 32)) - 15) << j;
        }
    }
}

TEST(GbaAudioWave, two_bank_plays_64_samples_starting_in_the_selected_bank) {
    for (int bank = 0; bank < 2; ++bank) {
        SCOPED_TRACE(bank);
        Rig rig;
        rig.enable_psg_full();
        load_wave_banks(rig);
        const std::vector<int> out = wave_run(rig, uint8_t(0xA0 | bank << 6), 0x20, 160);
        for (size_t j = 1; j <= out.size(); ++j) {
            const int pos = int(j % 64);
            const int playing = pos < 32 ? bank : 1 - bank;
            ASSERT_EQ(out[j - 1], 2 * bank_nibble(playing, pos) - 15) << j;
        }
    }
}

TEST(GbaAudioWave, volume_codes_and_force_75_truncate_toward_zero) {
    struct Case {
        uint8_t volume;  // SOUND3CNT_H high byte
        int low;         // nibble 0 -> -15 scaled
        int high;        // nibble 15 -> +15 scaled
    };
    for (const Case& c : {Case{0x00, 0, 0}, Case{0x20, -15, 15}, Case{0x40, -7, 7}, Case{0x60, -3, 3},
                          Case{0x80, -11, 11}, Case{0xE0, -11, 11}}) {
        SCOPED_TRACE(int(c.volume));
        Rig rig;
        rig.enable_psg_full();
        load_wave_banks(rig);
        const std::vector<int> out = wave_run(rig, 0x80, c.volume, 32);
        EXPECT_EQ(out[31], c.low);   // sample 32 plays position 0, nibble 0
        EXPECT_EQ(out[14], c.high);  // sample 15 plays position 15, nibble 15
    }
}

TEST(GbaAudioWave, length_and_playback_switch) {
    Rig rig;
    rig.enable_psg_full();
    rig.w8(0x72, 0x00);
    EXPECT_EQ(rig.audio.ch3().length_counter, 256);
    rig.w8(0x72, 0xFF);
    EXPECT_EQ(rig.audio.ch3().length_counter, 1);

    rig.w8(0x70, 0x00);
    rig.w8(0x75, 0x80);
    EXPECT_FALSE(rig.audio.ch3().active);  // no trigger while playback is off

    rig.w8(0x70, 0x80);
    rig.w8(0x75, 0xC0);  // length 1, enabled: silent after one step of 128 samples
    EXPECT_TRUE(rig.audio.ch3().active);
    rig.run(128);
    EXPECT_FALSE(rig.audio.ch3().active);

    rig.w8(0x75, 0x80);
    EXPECT_TRUE(rig.audio.ch3().active);
    EXPECT_EQ(rig.audio.ch3().length_counter, 256);  // the run-out counter of 0 reloads
    rig.w8(0x70, 0x00);
    EXPECT_FALSE(rig.audio.ch3().active);
}

TEST(GbaAudioMaster, clearing_master_enable_stops_all_channels_for_good) {
    Rig rig;
    rig.enable_psg_full();
    load_wave_banks(rig);
    rig.w8(0x63, 0xF0);
    rig.w8(0x65, 0x80);
    rig.w8(0x69, 0xF0);
    rig.w8(0x6D, 0x80);
    rig.w8(0x70, 0x80);
    rig.w8(0x75, 0x80);
    rig.w8(0x79, 0xF0);
    rig.w8(0x7D, 0x80);
    EXPECT_TRUE(rig.audio.ch1().active && rig.audio.ch2().active && rig.audio.ch3().active &&
                rig.audio.ch4().active);
    rig.w8(0x84, 0x00);
    for (const Cap& c : rig.run(64)) EXPECT_EQ(c.mixed, 0);
    rig.w8(0x84, 0x80);
    EXPECT_FALSE(rig.audio.ch1().active || rig.audio.ch2().active || rig.audio.ch3().active ||
                 rig.audio.ch4().active);
}

TEST(GbaAudioReset, reset_values) {
    Rig rig;
    rig.enable_psg_full();
    rig.set_resolution(2);
    rig.w8(0x65, 0x80);
    rig.audio.reset();
    EXPECT_EQ(rig.audio.soundbias(), 0x0200);
    EXPECT_EQ(rig.audio.sample_period(), 512u);
    EXPECT_EQ(rig.audio.sample_rate(), 32768u);
    EXPECT_EQ(rig.audio.total_samples(), 0u);
    EXPECT_EQ(rig.audio.cycles_until_next_sample(), 1u);  // the first tick runs an event at once
    EXPECT_FALSE(rig.audio.master_enable());
    EXPECT_EQ(rig.audio.ch1().duty, 2);
    EXPECT_EQ(rig.audio.ch1().length_counter, 64);
    EXPECT_EQ(rig.audio.ch3().length_counter, 256);
    EXPECT_EQ(rig.audio.ch4().lfsr, 0x7FFF);
    rig.audio.tick(1);
    EXPECT_EQ(rig.audio.total_samples(), 2u);
    EXPECT_EQ(rig.audio.cycles_until_next_sample(), 1023u);
}

}  // namespace
