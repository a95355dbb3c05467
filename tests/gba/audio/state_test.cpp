// The "AUD0" section (with and without its channel 3/4 tail, and damaged), the capture ring queries
// and the FIFO trace.

#include "tests/gba/audio/audio_rig.h"

#include "gba/snapshot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

using audio_test::Cap;
using audio_test::Rig;
using corvex::debug::SnapshotReader;
using corvex::debug::SnapshotWriter;
using gba::GbaAudio;

// The whole binary runs with the FIFO trace on; it changes no output.
const bool g_trace_switched_on = setenv("CORVEX_AUDIO_FIFO_TRACE", "1", 1) == 0;

constexpr size_t kBaseSize = 33042;
constexpr size_t kTailSize = 84;
constexpr size_t kRingBlock = 214;
constexpr size_t kAfterRing = kRingBlock + 2 * GbaAudio::kRingSize;

std::vector<uint8_t> save(const GbaAudio& audio) {
    SnapshotWriter w;
    audio.serialize(w);
    return w.buffer;
}

bool load(GbaAudio& audio, const std::vector<uint8_t>& bytes) {
    SnapshotReader r(bytes.data(), bytes.size());
    audio.deserialize(r);
    return r.ok;
}

uint64_t le(const std::vector<uint8_t>& b, size_t at, int size) {
    uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}

void put_le(std::vector<uint8_t>& b, size_t at, int size, uint64_t v) {
    for (int i = 0; i < size; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Every source busy mid-note and mid-event: channel 1 sweeping with a falling envelope, channel 2,
// the wave channel in two-bank mode, 7-bit noise, FIFO A holding words, P = 256, 300 cycles into
// an event.
void make_busy(Rig& rig) {
    rig.set_resolution(1);
    rig.enable_psg_full();
    rig.w8(0x82, 0x06);
    rig.w8(0x83, 0x03);
    rig.w8(0x60, 0x13);
    rig.w8(0x62, 0x40 | 10);
    rig.w8(0x63, 0xC2);
    rig.w8(0x64, 0x10);
    rig.w8(0x65, 0xC5);
    rig.w8(0x68, 0xC0);
    rig.w8(0x69, 0x7B);
    rig.w8(0x6C, 0x55);
    rig.w8(0x6D, 0x86);
    rig.w8(0x70, 0x40);
    for (int i = 0; i < 16; ++i) rig.w8(0x90 + i, uint8_t(i * 0x1D));
    rig.w8(0x70, 0x00);
    for (int i = 0; i < 16; ++i) rig.w8(0x90 + i, uint8_t(0xF0 - i * 0x0B));
    rig.w8(0x70, 0xA0);
    rig.w8(0x73, 0x20);
    rig.w8(0x74, 0x33);
    rig.w8(0x75, 0x87);
    rig.w8(0x79, 0xA3);
    rig.w8(0x7C, 0x2A);
    rig.w8(0x7D, 0x80);
    for (uint32_t w = 0; w < 6; ++w) rig.audio.fifo_push_word(0, 0x9A7F3105u * (w + 1));
    for (int i = 0; i < 700; ++i) {
        rig.audio.tick(256);
        if (i % 3 == 0) rig.audio.timer_overflow(0);
    }
    rig.audio.tick(300);
    rig.audio.timer_overflow(0);
}

// Drives a unit the same way every time and returns what it produced.
std::vector<Cap> drive(GbaAudio& audio) {
    const uint64_t start = audio.total_samples();
    for (int i = 0; i < 3000; ++i) {
        audio.tick(200);
        if (i % 2 == 0) audio.timer_overflow(0);
        if (i % 40 == 0) audio.fifo_push_word(0, 0x01F0E2D3u * uint32_t(i + 1));
    }
    std::vector<Cap> out(audio.total_samples() - start);
    uint64_t first = 0;
    audio.query_capture(start, out.size(), out.data(), &first);
    return out;
}

bool same(const Cap& a, const Cap& b) {
    return std::memcmp(&a, &b, sizeof(Cap)) == 0;
}

TEST(GbaAudioState, payload_of_a_fresh_unit) {
    GbaAudio audio;
    const std::vector<uint8_t> b = save(audio);
    ASSERT_EQ(b.size(), kBaseSize + kTailSize);
    EXPECT_EQ(le(b, 2, 1), 64u);       // channel 1 length counter
    EXPECT_EQ(le(b, 65, 2), 0x0707u);  // PSG master volumes
    EXPECT_EQ(le(b, 200, 2), 0x0200u);
    EXPECT_EQ(le(b, 202, 4), 512u);
    EXPECT_EQ(le(b, 206, 4), 1024u);
    EXPECT_EQ(le(b, 210, 4), 16384u);
    for (size_t i = kRingBlock; i < kAfterRing; ++i) ASSERT_EQ(b[i], 0) << i;
    EXPECT_EQ(le(b, kAfterRing, 8), 0u);                     // head
    EXPECT_EQ(le(b, kAfterRing + 8, 8), 0u);                 // tail
    EXPECT_EQ(le(b, kAfterRing + 16, 8), 0u);                // total
    EXPECT_EQ(le(b, kBaseSize + 4, 2), 256u);                // tail: channel 3 length counter
    EXPECT_EQ(le(b, kBaseSize + 24 + 32 + 10, 2), 0x7FFFu);  // tail: channel 4 shift register
}

TEST(GbaAudioState, round_trip_with_tail_continues_every_source_exactly) {
    Rig a;
    make_busy(a);
    const std::vector<uint8_t> bytes = save(a.audio);

    Rig b;
    b.set_resolution(3);
    b.w8(0x84, 0x80);
    ASSERT_TRUE(load(b.audio, bytes));
    EXPECT_EQ(save(b.audio), bytes);
    EXPECT_TRUE(b.audio.ch3().active);
    EXPECT_TRUE(b.audio.ch4().active);
    EXPECT_EQ(b.audio.wave_ram(), a.audio.wave_ram());

    const std::vector<Cap> from_a = drive(a.audio);
    const std::vector<Cap> from_b = drive(b.audio);
    ASSERT_EQ(from_a.size(), from_b.size());
    int ch3_sounding = 0;
    for (size_t i = 0; i < from_a.size(); ++i) {
        ASSERT_TRUE(same(from_a[i], from_b[i])) << i;
        ch3_sounding += from_a[i].tap.ch3 != 0;
    }
    EXPECT_GT(ch3_sounding, 0);
    std::vector<int16_t> da = a.drain(), db = b.drain();
    EXPECT_EQ(da, db);
}

TEST(GbaAudioState, section_without_tail_silences_channels_3_and_4_and_keeps_their_routing) {
    Rig a;
    make_busy(a);
    std::vector<uint8_t> bytes = save(a.audio);
    bytes.resize(kBaseSize);

    Rig b;
    b.w8(0x81, 0x0C);  // channels 3 and 4 routed right only
    b.w8(0x79, 0xF0);
    b.w8(0x7D, 0x80);
    ASSERT_TRUE(load(b.audio, bytes));
    EXPECT_FALSE(b.audio.ch3().active);
    EXPECT_FALSE(b.audio.ch4().active);
    EXPECT_EQ(b.audio.ch4().lfsr, 0x7FFF);
    EXPECT_EQ(b.audio.ch3().length_counter, 256);
    EXPECT_EQ(b.audio.wave_ram(), gba::WaveRam{});

    const std::vector<uint8_t> again = save(b.audio);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), again.begin()));
    EXPECT_EQ(le(again, again.size() - 4, 4), 0x01000100u);  // ch3 L 0, R 1, ch4 L 0, R 1

    // Channels 1 and 2 continue mid-note exactly; 3 and 4 stay silent until triggered again.
    const std::vector<Cap> from_a = drive(a.audio);
    const std::vector<Cap> from_b = drive(b.audio);
    ASSERT_EQ(from_a.size(), from_b.size());
    for (size_t i = 0; i < from_a.size(); ++i) {
        ASSERT_EQ(from_a[i].tap.ch1, from_b[i].tap.ch1) << i;
        ASSERT_EQ(from_a[i].tap.ch2, from_b[i].tap.ch2) << i;
        ASSERT_EQ(from_a[i].tap.fifo_a, from_b[i].tap.fifo_a) << i;
        ASSERT_EQ(from_b[i].tap.ch3, 0) << i;
        ASSERT_EQ(from_b[i].tap.ch4, 0) << i;
    }
}

TEST(GbaAudioState, flag_bytes_load_as_one) {
    GbaAudio audio;
    std::vector<uint8_t> bytes = save(audio);
    bytes[64] = 2;   // master enable
    bytes[192] = 5;  // FIFO A left
    bytes[194] = 9;  // FIFO A timer select
    ASSERT_TRUE(load(audio, bytes));
    EXPECT_TRUE(audio.master_enable());
    EXPECT_EQ(audio.fifo_timer_select(0), 1);
    const std::vector<uint8_t> again = save(audio);
    EXPECT_EQ(again[64], 1);
    EXPECT_EQ(again[192], 1);
    EXPECT_EQ(again[194], 1);
}

TEST(GbaAudioState, unusable_ring_rejects_the_section_and_leaves_the_unit_untouched) {
    Rig rig;
    make_busy(rig);
    const std::vector<uint8_t> good = save(rig.audio);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"absent", {}});
    cases.push_back({"short header", std::vector<uint8_t>(good.begin(), good.begin() + 100)});
    cases.push_back({"ring cut", std::vector<uint8_t>(good.begin(), good.begin() + kRingBlock + 1000)});
    for (uint64_t length : {0ull, 100ull, 16383ull, 16385ull, 0xFFFFFFFFull}) {
        std::vector<uint8_t> b = good;
        put_le(b, 210, 4, length);
        cases.push_back({"ring length", b});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SnapshotReader r =
            c.bytes.empty() ? SnapshotReader() : SnapshotReader(c.bytes.data(), c.bytes.size());
        rig.audio.deserialize(r);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(save(rig.audio), good);
    }
}

TEST(GbaAudioState, section_cut_after_the_ring_loads_with_zeros_and_reports_it) {
    Rig a;
    make_busy(a);
    std::vector<uint8_t> bytes = save(a.audio);
    bytes.resize(kAfterRing + 3);  // inside head
    GbaAudio b;
    EXPECT_FALSE(load(b, bytes));
    drive(b);  // keeps working
    int16_t out[64];
    EXPECT_LE(b.drain_samples(out, 64), 64u);
}

TEST(GbaAudioState, stored_period_is_recomputed_from_soundbias) {
    GbaAudio audio;
    std::vector<uint8_t> bytes = save(audio);
    put_le(bytes, 200, 2, 0x4200);
    put_le(bytes, 202, 4, 0);
    ASSERT_TRUE(load(audio, bytes));
    EXPECT_EQ(audio.sample_period(), 256u);
    const uint64_t before = audio.total_samples();
    audio.tick(1);  // the accumulator is due: one event of 4 samples
    EXPECT_EQ(audio.total_samples() - before, 4u);
}

TEST(GbaAudioState, out_of_range_fields_are_clamped) {
    Rig rig;
    make_busy(rig);
    std::vector<uint8_t> b = save(rig.audio);
    b[1] = 9;                       // duty
    b[2] = 200;                     // length counter
    b[7] = 99;                      // volume
    put_le(b, 8, 2, 0xFFFF);        // frequency
    b[16] = 99;                     // duty position
    b[72 + 32] = 200;               // FIFO A write index
    b[72 + 33] = 99;                // read index
    b[72 + 34] = 250;               // count
    b[72 + 40] = 77;                // bytes remaining
    b[71] = 9;                      // PSG ratio code
    put_le(b, 206, 4, 0xFFFFFFFF);  // event accumulator
    put_le(b, kAfterRing, 8, 0xFFFFFFFFFFFFull);
    put_le(b, kAfterRing + 8, 8, 123456789);
    put_le(b, kAfterRing + 16 + 8 + 32, 4, 1000);   // samples mixed
    b[kBaseSize + 16] = 200;                        // channel 3 sample position
    put_le(b, kBaseSize + 56 + 10, 2, 0xFFFF);      // channel 4 shift register
    put_le(b, kBaseSize + 56 + 12, 4, 0xFFFFFFFF);  // channel 4 period accumulator
    ASSERT_TRUE(load(rig.audio, b));

    EXPECT_LE(rig.audio.ch1().duty, 3);
    EXPECT_LE(rig.audio.ch1().length_counter, 64);
    EXPECT_LE(rig.audio.ch1().volume, 15);
    EXPECT_LE(rig.audio.ch1().frequency, 2047);
    EXPECT_LE(rig.audio.ch1().duty_pos, 7);
    const GbaAudio::DirectFifo& f = rig.audio.fifo(0);
    EXPECT_LE(f.write_index, 7);
    EXPECT_LE(f.read_index, 7);
    EXPECT_LE(f.count, 8);
    EXPECT_LE(f.bytes_remaining, 4);
    EXPECT_LE(rig.audio.ch3().sample_pos, 63);
    EXPECT_LE(rig.audio.ch4().lfsr, 0x7FFF);
    EXPECT_GE(rig.audio.cycles_until_next_sample(), 1u);
    for (int i = 0; i < 40; ++i) rig.audio.fifo_push_word(0, 0x01020304);
    drive(rig.audio);
    EXPECT_LT(rig.drain().size(), GbaAudio::kRingSize);
}

// What a unit holds after any load, whatever its section said: every index, count and position
// inside the range its arrays and tables have, and a next sample event that is not "now".
void expect_unit_invariants(const GbaAudio& a) {
    for (const gba::SquareChannel& c : {a.ch1(), a.ch2()}) {
        EXPECT_LE(c.duty, 3);
        EXPECT_LE(c.length_counter, 64);
        EXPECT_LE(c.volume, 15);
        EXPECT_LE(c.frequency, 2047);
        EXPECT_LE(c.duty_pos, 7);
    }
    EXPECT_LE(a.ch3().sample_pos, 63);
    EXPECT_LE(a.ch3().bank_select, 1);
    EXPECT_LE(a.ch3().volume_code, 3);
    EXPECT_LE(a.ch3().length_counter, 256);
    EXPECT_LE(a.ch3().frequency, 2047);
    EXPECT_LE(a.ch4().lfsr, 0x7FFF);
    EXPECT_LE(a.ch4().divisor_code, 7);
    EXPECT_LE(a.ch4().volume, 15);
    for (int i = 0; i < 2; ++i) {
        const GbaAudio::DirectFifo& f = a.fifo(i);
        EXPECT_LE(f.write_index, 7);
        EXPECT_LE(f.read_index, 7);
        EXPECT_LE(f.count, 8);
        EXPECT_LE(f.bytes_remaining, 4);
    }
    EXPECT_GE(a.cycles_until_next_sample(), 1u);
}

// Seeded damage of the fields around the ring (the seed is fixed and printed, so a failure repeats):
// a load either takes the section with every field brought into range, or refuses it and leaves the
// unit exactly as it was; either way the unit then runs and drains normally.
TEST(GbaAudioState, random_damage_never_breaks_the_unit) {
    Rig rig;
    make_busy(rig);
    const std::vector<uint8_t> good = save(rig.audio);
    constexpr uint32_t kSeed = 0x5EED2026;
    std::printf("random_damage_never_breaks_the_unit: seed=0x%08X\n", kSeed);
    std::mt19937 rng(kSeed);
    const std::vector<uint8_t> untouched = save(GbaAudio{});
    int taken = 0, refused = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(testing::Message() << "seed=0x" << std::hex << kSeed << std::dec << " round=" << round);
        std::vector<uint8_t> b = good;
        for (int flips = 0; flips < 24; ++flips) {
            // Damage the fields around the ring rather than the samples themselves.
            size_t at = rng() % (kRingBlock + 48 + 2 * kTailSize);
            if (at >= kRingBlock) at = at - kRingBlock + kAfterRing;
            if (at >= b.size()) at = rng() % kRingBlock;
            b[at] = uint8_t(rng());
        }
        if (rng() % 4 == 0) b.resize(rng() % b.size());
        GbaAudio audio;
        if (load(audio, b)) {
            ++taken;
        } else {
            ++refused;
            EXPECT_EQ(save(audio), untouched) << "a refused section changes nothing";
        }
        expect_unit_invariants(audio);
        const uint64_t before = audio.total_samples();
        drive(audio);
        EXPECT_GT(audio.total_samples(), before) << "the unit still produces samples";
        int16_t out[256];
        EXPECT_LE(audio.drain_samples(out, 256), 256u);
        expect_unit_invariants(audio);
    }
    EXPECT_GT(taken, 0) << "the damage must leave some sections loadable";
    EXPECT_GT(refused, 0) << "and make others refused";
}

TEST(GbaAudioCapture, query_window_follows_the_newest_262144_records) {
    Rig rig;  // two events so far: samples 0-3
    std::vector<Cap> out(8);
    uint64_t first = 99;
    EXPECT_EQ(rig.audio.query_capture(0, 8, out.data(), &first), 4u);
    EXPECT_EQ(first, 0u);

    rig.set_resolution(3);
    rig.enable_psg_full();
    rig.w8(0x69, 0xF0);
    rig.w8(0x6D, 0x87);
    while (rig.audio.total_samples() < 300000) rig.audio.tick(1u << 16);
    const uint64_t total = rig.audio.total_samples();
    EXPECT_EQ(rig.audio.query_capture(0, 8, out.data(), &first), 8u);
    EXPECT_EQ(first, total - 262144);
    EXPECT_EQ(rig.audio.query_capture(total - 3, 8, out.data(), &first), 3u);
    EXPECT_EQ(first, total - 3);
    EXPECT_EQ(rig.audio.query_capture(total, 8, out.data(), &first), 0u);
    EXPECT_EQ(first, total);
    EXPECT_EQ(rig.audio.query_capture(5, 0, out.data(), &first), 0u);
    EXPECT_EQ(first, 5u);

    // The records are what went into the output ring.
    std::vector<int16_t> drained = rig.drain();
    std::vector<Cap> tail(drained.size());
    rig.audio.query_capture(total - drained.size(), tail.size(), tail.data(), &first);
    for (size_t i = 0; i < drained.size(); ++i) ASSERT_EQ(drained[i], tail[i].mixed) << i;
}

TEST(GbaAudioTrace, keeps_the_newest_1024_fifo_steps) {
    ASSERT_TRUE(g_trace_switched_on);
    ASSERT_TRUE(GbaAudio::debug_fifo_trace_enabled());
    Rig rig;
    rig.w8(0x83, 0x43);  // FIFO A on timer 0, B on timer 1: one traced step per overflow
    const uint64_t start = rig.audio.total_samples();
    for (int step = 0; step < 1500; ++step) {
        if (step % 4 == 0) rig.audio.fifo_push_word(0, 0x04030201u + uint32_t(step));
        rig.audio.timer_overflow(0);
        rig.audio.tick(1024);
    }
    const GbaAudio::FifoTraceEntry oldest = rig.audio.debug_trace_entry(0);
    EXPECT_EQ(oldest.base, start + 2 * 476);  // the 477th step
    EXPECT_EQ(oldest.fifo, 0);
    EXPECT_EQ(oldest.until, 1024u);
    EXPECT_EQ(oldest.start, 0u);
    EXPECT_EQ(oldest.slots, 2u);
    EXPECT_EQ(oldest.count, 0);
    EXPECT_EQ(oldest.remaining, 4);  // step 476 pops a fresh word
    EXPECT_EQ(oldest.sample, int8_t(uint8_t(0x01 + 476)));
    EXPECT_EQ(rig.audio.debug_trace_entry(1023).base, start + 2 * 1499);
    EXPECT_EQ(rig.audio.debug_trace_entry(1024).base, 0u);

    rig.audio.reset();
    EXPECT_EQ(rig.audio.debug_trace_entry(0).base, 0u);
}

}  // namespace
