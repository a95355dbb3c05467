// Direct-sound FIFOs, sample events, catch-up, mixing arithmetic, the output ring and the rate.

#include "tests/gba/audio/audio_rig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <vector>

namespace {

using audio_test::Cap;
using audio_test::Rig;
using gba::GbaAudio;

// FIFO A on both sides at full volume, clocked by timer 0; master on.
void route_fifo_a(Rig& rig) {
    rig.w8(0x84, 0x80);
    rig.w8(0x82, 0x04);
    rig.w8(0x83, 0x03);
}

uint32_t pack(const std::vector<int8_t>& bytes, size_t word) {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= uint32_t(uint8_t(bytes[word * 4 + i])) << (8 * i);
    return w;
}

// One timer overflow at the end of every output sample, the timer being stepped after the sound unit
// as the device scheduler does it. Sample j of the result (from 1) is the byte played by overflow j.
std::vector<Cap> play_one_byte_per_sample(Rig& rig, int timer, size_t overflows) {
    const uint64_t start = rig.audio.total_samples();
    for (size_t i = 0; i < overflows; ++i) {
        rig.audio.tick(rig.audio.sample_period());
        rig.audio.timer_overflow(timer);
    }
    rig.audio.tick(rig.audio.cycles_until_next_sample());
    std::vector<Cap> out(rig.audio.total_samples() - start);
    uint64_t first = 0;
    rig.audio.query_capture(start, out.size(), out.data(), &first);
    return out;
}

TEST(GbaAudioFifo, bytes_play_lowest_first_and_a_ninth_word_replaces_the_oldest) {
    Rig rig;
    route_fifo_a(rig);
    std::vector<int8_t> bytes(36);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = int8_t(i * 7 - 100);
    for (size_t w = 0; w < 9; ++w) rig.audio.write_io32(0xA0, pack(bytes, w));
    EXPECT_EQ(rig.audio.fifo(0).count, 8);
    EXPECT_EQ(rig.audio.fifo(0).read_index, 1);
    EXPECT_EQ(rig.audio.fifo(1).count, 0);

    const std::vector<Cap> out = play_one_byte_per_sample(rig, 0, 34);
    for (size_t j = 1; j <= 32; ++j) EXPECT_EQ(out[j].tap.fifo_a, bytes[4 + j - 1]) << j;  // word 0 lost
    EXPECT_EQ(out[33].tap.fifo_a, 0);  // underrun: the emptied shift word plays silence
    EXPECT_EQ(out[1].mixed, bytes[4] * 4 * 48);
}

TEST(GbaAudioFifo, small_writes_to_fifo_registers_change_nothing) {
    Rig rig;
    rig.audio.write_io8(0xA0, 0x11);
    rig.audio.write_io16(0xA4, 0x2222);
    rig.audio.write_io32(0xA8, 0x33333333);
    EXPECT_EQ(rig.audio.fifo(0).count, 0);
    EXPECT_EQ(rig.audio.fifo(1).count, 0);
    EXPECT_EQ(rig.audio.fifo(0).words[0], 0u);
}

TEST(GbaAudioFifo, needs_dma_at_three_words_or_fewer) {
    Rig rig;
    route_fifo_a(rig);
    for (int i = 0; i < 4; ++i) rig.audio.fifo_push_word(0, 0x01010101);
    EXPECT_FALSE(rig.audio.fifo_needs_dma(0));
    rig.audio.timer_overflow(0);  // pops one word into the shift register
    EXPECT_TRUE(rig.audio.fifo_needs_dma(0));
    rig.audio.timer_overflow(0);  // only shifts
    EXPECT_EQ(rig.audio.fifo(0).count, 3);
    EXPECT_TRUE(rig.audio.fifo_needs_dma(0));
    EXPECT_TRUE(rig.audio.fifo_needs_dma(1));
}

TEST(GbaAudioFifo, clear_queue_keeps_the_playing_word) {
    Rig rig;
    route_fifo_a(rig);
    rig.audio.fifo_push_word(0, 0x44332211);
    rig.audio.fifo_push_word(0, 0x88776655);
    rig.audio.timer_overflow(0);
    rig.w8(0x83, 0x0B);  // reset FIFO A, keep its routing
    EXPECT_EQ(rig.audio.fifo(0).count, 0);
    EXPECT_EQ(rig.audio.fifo(0).write_index, 0);
    EXPECT_EQ(rig.audio.fifo(0).bytes_remaining, 3);
    rig.audio.timer_overflow(0);
    EXPECT_EQ(rig.audio.debug_fifo_state(0).slot_samples[0], 0x22);
}

TEST(GbaAudioFifo, overflow_fills_slots_from_the_present_to_the_event_end) {
    Rig rig;
    rig.set_resolution(1);  // P = 256, 4 slots
    rig.w8(0x83, 0x43);     // A on timer 0, B on timer 1
    rig.audio.fifo_push_word(0, 0x0000000A);
    rig.audio.fifo_push_word(1, 0x0000000B);
    rig.audio.tick(600);
    rig.audio.timer_overflow(0);
    const GbaAudio::FifoDebugState a = rig.audio.debug_fifo_state(0);
    EXPECT_EQ(a.slot_samples[0], 0);
    EXPECT_EQ(a.slot_samples[1], 0);
    EXPECT_EQ(a.slot_samples[2], 0x0A);
    EXPECT_EQ(a.slot_samples[3], 0x0A);
    EXPECT_EQ(rig.audio.debug_fifo_state(1).slot_samples[3], 0);  // B is on timer 1

    rig.audio.tick(424);  // the event ends; the next starts from the last level
    rig.audio.timer_overflow(1);
    const GbaAudio::FifoDebugState b = rig.audio.debug_fifo_state(1);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(b.slot_samples[k], 0x0B) << k;
    for (int k = 0; k < 16; ++k) EXPECT_EQ(rig.audio.debug_fifo_state(0).slot_samples[k], 0x0A) << k;
}

// The device scheduler's order, every sample event a step's bound.
void schedule(Rig& rig, uint64_t cycles) {
    rig.step_devices(cycles, &GbaAudio::cycles_until_next_sample);
}

TEST(GbaAudioFifo, timer_overflows_with_dma_refill_play_the_stream_without_gaps) {
    Rig rig;
    std::vector<int8_t> bytes(1024);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = int8_t(i * 37 + 5);
    for (size_t w = 0; w < bytes.size() / 4; ++w)
        rig.bus.write32(0x02000000 + 4 * uint32_t(w), pack(bytes, w));

    rig.w16(0x84, 0x0080);  // master enable
    rig.w16(0x82, 0x0304);  // FIFO A full volume, both sides, timer 0
    // DMA 1: EWRAM to FIFO A, 32-bit, repeat, special timing.
    rig.w32(0xBC, 0x02000000);
    rig.w32(0xC0, 0x040000A0);
    rig.w16(0xC6, 0x8000 | 0x3000 | 0x0400 | 0x0200 | 0x0040);
    // Timer 0 overflows every 512 cycles, once per output sample at P = 512, at each sample's end.
    rig.w16(0x100, 0xFE00);
    rig.w16(0x102, 0x0080);

    const uint64_t start = rig.audio.total_samples();
    const size_t overflows = 300;
    for (size_t i = 0; i < overflows; ++i) {
        schedule(rig, 512);
        ASSERT_GE(rig.audio.fifo(0).count, 3) << i;  // never runs dry once started
    }
    schedule(rig, rig.audio.cycles_until_next_sample());
    std::vector<Cap> out(overflows + 1);
    uint64_t first = 0;
    ASSERT_EQ(rig.audio.query_capture(start, out.size(), out.data(), &first), out.size());

    // The first overflow finds the FIFO empty (silence) and asks; every later one plays the next byte.
    EXPECT_EQ(out[1].tap.fifo_a, 0);
    for (size_t j = 2; j <= overflows; ++j) {
        ASSERT_EQ(out[j].tap.fifo_a, bytes[j - 2]) << j;
        ASSERT_EQ(out[j].mixed, bytes[j - 2] * 4 * 48) << j;
    }
    // One refill at the first overflow, one at the third (3 words left), then one per 16 bytes played.
    EXPECT_EQ(rig.bus.io.dma_runs[1], 2u + (overflows - 3) / 16);
    EXPECT_EQ(rig.bus.io.dma_next_source[1], 0x02000000u + 16 * uint32_t(rig.bus.io.dma_runs[1]));
}

// Wave channel playing a constant +15 (all nibbles 15) from bank 0.
void start_constant_wave(Rig& rig) {
    rig.w8(0x70, 0x40);
    for (int i = 0; i < 16; ++i) rig.w8(0x90 + i, 0xFF);
    rig.w8(0x70, 0x80);
    rig.w8(0x73, 0x20);
    rig.w8(0x75, 0x80);
}

TEST(GbaAudioMix, psg_level_follows_master_volumes_ratio_and_routing) {
    struct Case {
        uint8_t volume;   // SOUNDCNT_L low
        uint8_t routing;  // SOUNDCNT_L high
        uint8_t ratio;    // SOUNDCNT_H low
        int16_t mixed;
    };
    const Case cases[] = {
        {0x77, 0x44, 2, 9000},  // 15 x 14 / 14 x 600
        {0x77, 0x44, 1, 4200},  // 15 / 2 = 7
        {0x77, 0x44, 0, 1800},  // 15 / 4 = 3
        {0x77, 0x44, 3, 0},     // ratio code 3 silences the PSG
        {0x30, 0x44, 2, 1800},  // 15 x 3 / 14 = 3
        {0x00, 0x44, 2, 0},     // both master volumes 0
        {0x77, 0x40, 2, 9000},  // one side counts like both: the output is mono
        {0x77, 0x04, 2, 9000},  // right only
        {0x77, 0xBB, 2, 0},     // channel 3 not routed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "vol=" << int(c.volume) << " route=" << int(c.routing) << " ratio=" << int(c.ratio));
        Rig rig;
        rig.w8(0x84, 0x80);
        rig.w8(0x80, c.volume);
        rig.w8(0x81, c.routing);
        rig.w8(0x82, c.ratio);
        start_constant_wave(rig);
        for (const Cap& s : rig.run(4)) {
            EXPECT_EQ(s.mixed, c.mixed);
            EXPECT_EQ(s.tap.ch3, 15);  // the tap is taken before routing and volumes
        }
    }
}

TEST(GbaAudioMix, fifo_levels_routing_and_clamping) {
    struct Case {
        int8_t a, b;
        uint8_t lo, hi;  // SOUNDCNT_H low and high bytes (PSG ratio bits 0)
        int16_t mixed;
    };
    const Case cases[] = {
        {127, 0, 0x04, 0x03, 24384},       // A full volume, both sides: ((508 + 508) / 2) x 48
        {127, 0, 0x00, 0x03, 12192},       // A half volume
        {127, 0, 0x04, 0x02, 12192},       // A left only: half of both sides
        {-3, 0, 0x00, 0x01, -144},         // (-6 / 2) x 48
        {-1, 0, 0x00, 0x02, -48},          // (-2 / 2) x 48
        {127, 127, 0x0C, 0x33, 32767},     // 48,768 clamps
        {-128, -128, 0x0C, 0x33, -32767},  // -49,152 clamps to -32,767, never -32,768
        {100, -100, 0x0C, 0x12, 0},        // A left, B right: they cancel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.a) << "," << int(c.b) << " h=" << int(c.hi));
        Rig rig;
        rig.w8(0x84, 0x80);
        rig.w8(0x82, c.lo);
        rig.w8(0x83, uint8_t(c.hi & 0x33));  // both FIFOs on timer 0
        rig.audio.fifo_push_word(0, uint8_t(c.a));
        rig.audio.fifo_push_word(1, uint8_t(c.b));
        rig.audio.timer_overflow(0);
        for (const Cap& s : rig.run(2)) EXPECT_EQ(s.mixed, c.mixed);
    }
}

TEST(GbaAudioMix, psg_and_fifo_add_before_clamping) {
    Rig rig;
    rig.w8(0x84, 0x80);
    rig.w8(0x80, 0x77);
    rig.w8(0x81, 0x44);
    rig.w8(0x82, 0x06);  // PSG 100 %, FIFO A full volume
    rig.w8(0x83, 0x03);
    start_constant_wave(rig);
    rig.audio.fifo_push_word(0, 0x10);
    rig.audio.timer_overflow(0);
    EXPECT_EQ(rig.run(2)[0].mixed, 9000 + 16 * 4 * 48);
    rig.audio.fifo_push_word(0, 0x7F);
    rig.audio.fifo_clear_queue(0);
    rig.audio.fifo_push_word(0, 0x7F);
    rig.audio.timer_overflow(0);  // still playing the first word: its next byte is 0
    rig.audio.timer_overflow(0);
    rig.audio.timer_overflow(0);
    rig.audio.timer_overflow(0);
    EXPECT_EQ(rig.run(2)[0].mixed, 32767);  // 9,000 + 24,384
}

TEST(GbaAudioMix, master_off_mixes_silence_even_with_fifo_data) {
    Rig rig;
    rig.w8(0x82, 0x04);
    rig.w8(0x83, 0x03);
    rig.audio.fifo_push_word(0, 0x7F);
    rig.audio.timer_overflow(0);
    for (const Cap& s : rig.run(4)) {
        EXPECT_EQ(s.mixed, 0);
        EXPECT_EQ(s.tap.fifo_a, 0);
    }
}

TEST(GbaAudioRate, soundbias_resolution_sets_period_slots_and_rate) {
    struct Case {
        uint32_t r, period, slots, rate;
    };
    for (const Case& c :
         {Case{0, 512, 2, 32768}, Case{1, 256, 4, 65536}, Case{2, 128, 8, 131072}, Case{3, 64, 16, 262144}}) {
        SCOPED_TRACE(c.r);
        Rig rig;
        rig.set_resolution(c.r);
        EXPECT_EQ(rig.audio.soundbias(), 0x0200 | (c.r << 14));
        EXPECT_EQ(rig.audio.sample_period(), c.period);
        EXPECT_EQ(rig.audio.samples_per_event(), c.slots);
        EXPECT_EQ(rig.audio.sample_rate(), c.rate);
        const uint64_t before = rig.audio.total_samples();
        for (int i = 0; i < 1024; ++i) rig.audio.tick(1u << 14);  // one emulated second
        EXPECT_EQ(rig.audio.total_samples() - before, c.rate);
    }
}

TEST(GbaAudioRate, low_bias_byte_keeps_the_resolution) {
    Rig rig;
    rig.set_resolution(1);
    rig.w8(0x88, 0x00);
    EXPECT_EQ(rig.audio.soundbias(), 0x4200 & 0xFF00);
    EXPECT_EQ(rig.audio.sample_rate(), 65536u);
    rig.w8(0x89, 0xC0);
    EXPECT_EQ(rig.audio.sample_rate(), 262144u);
}

TEST(GbaAudioClock, tick_batches_one_event_per_1024_cycles) {
    Rig rig;
    EXPECT_EQ(rig.audio.cycles_until_next_sample(), 1024u);
    EXPECT_EQ(rig.audio.cycles_until_next_sample_event(), 1024u);
    rig.audio.tick(1000);
    EXPECT_EQ(rig.audio.cycles_until_next_sample(), 24u);
    const uint64_t before = rig.audio.total_samples();
    rig.audio.tick(24 + 2048);
    EXPECT_EQ(rig.audio.total_samples() - before, 6u);
    EXPECT_EQ(rig.audio.cycles_until_next_sample(), 1024u);
}

TEST(GbaAudioCatchUp, a_write_mid_event_splits_the_event_at_the_present_sample) {
    Rig rig;
    rig.set_resolution(1);
    rig.enable_psg_full();
    start_constant_wave(rig);
    rig.drain();
    const uint64_t start = rig.audio.total_samples();
    rig.audio.tick(600);  // slots 0 and 1 (cycles 0-511) are in the past
    rig.w8(0x80, 0x00);   // master volumes 0 from slot 2 on
    rig.audio.tick(424);
    EXPECT_EQ(rig.drain(), (std::vector<int16_t>{9000, 9000, 0, 0}));

    std::vector<Cap> caps(4);
    uint64_t first = 0;
    rig.audio.query_capture(start, 4, caps.data(), &first);
    EXPECT_EQ(caps[0].mixed, 0);  // mixed early: its record stays zero
    EXPECT_EQ(caps[1].tap.ch3, 0);
    EXPECT_EQ(caps[2].mixed, 0);
    EXPECT_EQ(caps[2].tap.ch3, 15);
}

TEST(GbaAudioCatchUp, soundcnt_h_applies_to_every_slot_not_yet_mixed) {
    Rig rig;
    rig.set_resolution(1);
    rig.enable_psg_full();
    start_constant_wave(rig);
    rig.drain();
    rig.audio.tick(600);
    rig.w8(0x82, 0x03);  // PSG off, without catching up
    rig.audio.tick(424);
    EXPECT_EQ(rig.drain(), (std::vector<int16_t>{0, 0, 0, 0}));
}

TEST(GbaAudioRing, keeps_the_newest_16383_unread_samples) {
    Rig rig;
    rig.enable_psg_full();
    rig.w8(0x69, 0xF0);
    rig.w8(0x6C, 0x00);
    rig.w8(0x6D, 0x87);  // channel 2: a square wave of 64 samples
    rig.drain();
    rig.run(20000);
    const std::vector<int16_t> drained = rig.drain();
    ASSERT_EQ(drained.size(), GbaAudio::kRingSize - 1);

    std::vector<Cap> caps(drained.size());
    uint64_t first = 0;
    rig.audio.query_capture(rig.audio.total_samples() - drained.size(), caps.size(), caps.data(), &first);
    for (size_t i = 0; i < drained.size(); ++i) ASSERT_EQ(drained[i], caps[i].mixed) << i;

    int16_t out[4];
    EXPECT_EQ(rig.audio.drain_samples(out, 4), 0u);
    rig.run(2);
    EXPECT_EQ(rig.audio.drain_samples(out, 4), 2u);
}

TEST(GbaAudioCatchUp, resolution_change_mid_event_keeps_the_event_in_bounds) {
    Rig rig;
    rig.set_resolution(3);
    rig.enable_psg_full();
    start_constant_wave(rig);
    rig.audio.tick(900);    // 14 of 16 slots in the past
    rig.set_resolution(0);  // those 14 are mixed at P = 64 first
    uint64_t before = rig.audio.total_samples();
    rig.audio.tick(124);
    EXPECT_EQ(rig.audio.total_samples() - before, 2u);  // the event now has 2 slots, both already mixed
    rig.audio.tick(300);
    rig.set_resolution(3);
    before = rig.audio.total_samples();
    rig.audio.tick(724);
    EXPECT_EQ(rig.audio.total_samples() - before, 16u);
    for (int16_t s : rig.drain()) EXPECT_TRUE(s == 0 || s == 9000) << s;
}

// A unit nobody listens to skips the mix, but what the guest and the save state see moves exactly as in
// a unit that mixes: channels 1 and 2 with length, envelope and sweep, the wave and noise channels, a
// mid-event register write (the catch-up), the FIFO fed by timer 0 and DMA.
TEST(GbaAudioMixing, a_unit_that_does_not_mix_keeps_the_same_channel_and_fifo_state) {
    Rig mixing;
    Rig silent;
    silent.audio.set_mixing(false);
    silent.drain();  // the rig's first events were mixed
    for (Rig* rig : {&mixing, &silent}) {
        rig->set_resolution(1);
        rig->enable_psg_full();
        rig->w8(0x60, 0x13);       // channel 1 sweep: time 1, shift 3, up
        rig->w8(0x62, 0x80 | 63);  // one length step: runs out after 256 samples
        rig->w8(0x63, 0xF1);
        rig->w8(0x64, 0x00);
        rig->w8(0x65, 0xC6);  // trigger with length enable
        rig->w8(0x68, 0x40 | 50);
        rig->w8(0x69, 0x3A);  // rising envelope
        rig->w8(0x6C, 0x80);
        rig->w8(0x6D, 0xC3);
        start_constant_wave(*rig);
        rig->w8(0x78, 0x20);
        rig->w8(0x79, 0xF3);
        rig->w8(0x7C, 0x51);
        rig->w8(0x7D, 0xC0);
        for (uint32_t w = 0; w < 64; ++w) rig->bus.write32(0x02000000 + 4 * w, 0x01020304u * (w + 1));
        rig->w16(0x82, 0x0306);  // FIFO A full volume, both sides, timer 0
        rig->w32(0xBC, 0x02000000);
        rig->w32(0xC0, 0x040000A0);
        rig->w16(0xC6, 0x8000 | 0x3000 | 0x0400 | 0x0200 | 0x0040);
        rig->w16(0x100, 0xFC19);  // an overflow every 999 cycles, off the event grid
        rig->w16(0x102, 0x0080);
    }
    for (int round = 0; round < 40; ++round) {
        for (Rig* rig : {&mixing, &silent}) {
            schedule(*rig, 5000 + 37 * round);
            rig->w8(0x69, uint8_t(0x30 | (round & 7)));  // a write in mid-event
        }
        SCOPED_TRACE(round);
        EXPECT_EQ(silent.bus.read8(0x04000084), mixing.bus.read8(0x04000084));
        EXPECT_EQ(silent.audio.total_samples(), mixing.audio.total_samples());
        for (int c = 1; c <= 2; ++c) {
            const gba::SquareChannel& a = c == 1 ? mixing.audio.ch1() : mixing.audio.ch2();
            const gba::SquareChannel& b = c == 1 ? silent.audio.ch1() : silent.audio.ch2();
            EXPECT_EQ(std::tie(b.active, b.length_counter, b.volume, b.frequency, b.freq_acc, b.duty_pos,
                               b.env_counter, b.length_clock, b.sweep_counter),
                      std::tie(a.active, a.length_counter, a.volume, a.frequency, a.freq_acc, a.duty_pos,
                               a.env_counter, a.length_clock, a.sweep_counter))
                << "channel " << c;
        }
        const gba::WaveChannel& wa = mixing.audio.ch3();
        const gba::WaveChannel& wb = silent.audio.ch3();
        EXPECT_EQ(std::tie(wb.active, wb.length_counter, wb.freq_acc, wb.sample_pos, wb.length_clock),
                  std::tie(wa.active, wa.length_counter, wa.freq_acc, wa.sample_pos, wa.length_clock));
        const gba::NoiseChannel& na = mixing.audio.ch4();
        const gba::NoiseChannel& nb = silent.audio.ch4();
        EXPECT_EQ(std::tie(nb.active, nb.length_counter, nb.volume, nb.lfsr, nb.period_acc, nb.env_counter),
                  std::tie(na.active, na.length_counter, na.volume, na.lfsr, na.period_acc, na.env_counter));
        const gba::GbaAudio::DirectFifo& fa = mixing.audio.fifo(0);
        const gba::GbaAudio::DirectFifo& fb = silent.audio.fifo(0);
        EXPECT_EQ(std::tie(fb.count, fb.read_index, fb.shift_word, fb.bytes_remaining, fb.slot_samples),
                  std::tie(fa.count, fa.read_index, fa.shift_word, fa.bytes_remaining, fa.slot_samples));
        EXPECT_EQ(silent.bus.io.dma_runs[1], mixing.bus.io.dma_runs[1]);
    }
    EXPECT_FALSE(mixing.drain().empty());
    EXPECT_TRUE(silent.drain().empty());      // nothing was mixed into the ring
    EXPECT_EQ(silent.audio.ch1().active, 0);  // the length ran out on the way, unmixed
}

}  // namespace
