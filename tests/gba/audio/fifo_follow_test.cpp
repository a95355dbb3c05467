// Timer overflows that the sound unit plays from its own clock (those that ask for no refill) against
// the same overflows delivered one by one. This suite runs without the FIFO trace, which makes the
// I/O block deliver every overflow.

#include "tests/gba/audio/audio_rig.h"

#include "gba/snapshot.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <tuple>
#include <vector>

namespace {

using audio_test::Rig;
using gba::GbaAudio;

// Steps devices the way the execution core's scheduler does, bounded by the mix events it waits for.
void run_devices(Rig& rig, uint64_t cycles) {
    rig.step_devices(cycles, &GbaAudio::cycles_until_next_mix);
}

auto fifo_fields(const GbaAudio::DirectFifo& f) {
    return std::tie(f.words, f.write_index, f.read_index, f.count, f.shift_word, f.bytes_remaining,
                    f.slot_samples);
}

std::vector<uint8_t> audio_section(const GbaAudio& audio) {
    corvex::debug::SnapshotWriter w;
    audio.serialize(w);
    return w.buffer;
}

TEST(GbaAudioFifo, overflows_the_unit_plays_on_itself_match_delivered_ones) {
    // An interrupt at overflow makes the I/O block deliver every overflow of timer 0; without one, the
    // unit takes those that ask for no refill. Everything anyone can see must stay the same, the
    // moment of each refill included.
    for (bool mixing : {true, false}) {
        SCOPED_TRACE(mixing ? "mixing" : "not mixing");
        Rig delivered;
        Rig followed;
        for (Rig* rig : {&delivered, &followed}) {
            rig->audio.set_mixing(mixing);
            rig->drain();
            rig->set_resolution(2);  // 8 slots per event
            for (uint32_t w = 0; w < 256; ++w) rig->bus.write32(0x02000000 + 4 * w, 0x9D2F0471u * (w + 3));
            rig->w8(0x84, 0x80);
            rig->w16(0x82, 0x1306);  // FIFO A full volume both sides, FIFO B left only, both on timer 0
            for (uint32_t w = 0; w < 6; ++w) rig->w32(0xA4, 0x05F3A1C7u * (w + 1));  // B: no refill, runs dry
            rig->w32(0xBC, 0x02000000);
            rig->w32(0xC0, 0x040000A0);
            rig->w16(0xC6, 0x8000 | 0x3000 | 0x0400 | 0x0200);  // DMA 1 refills A
            rig->w16(0x100, 0xFF19);  // an overflow every 231 cycles, off the event grid
        }
        delivered.w16(0x102, 0x00C0);
        followed.w16(0x102, 0x0080);
        const auto expect_same = [&](int round) {
            SCOPED_TRACE(round);
            for (int f = 0; f < 2; ++f) {
                ASSERT_EQ(fifo_fields(followed.audio.fifo(f)), fifo_fields(delivered.audio.fifo(f)))
                    << "FIFO " << f;
            }
            ASSERT_EQ(followed.bus.io.dma_runs[1], delivered.bus.io.dma_runs[1]);
            ASSERT_EQ(followed.bus.io.dma_next_source[1], delivered.bus.io.dma_next_source[1]);
            ASSERT_EQ(followed.audio.total_samples(), delivered.audio.total_samples());
        };
        for (int round = 0; round < 120; ++round) {
            // Short steps catch a refill made at another overflow; long ones cross many events unread.
            const uint64_t cycles = round % 10 == 9 ? 40000 + 77 * round : 13 + 29 * (round % 7);
            for (Rig* rig : {&delivered, &followed}) run_devices(*rig, cycles);
            expect_same(round);
            if (HasFatalFailure()) return;
            if (round == 40) {
                for (Rig* rig : {&delivered, &followed})
                    rig->w16(0x100, 0xFE00);  // a new period after the next overflow
            }
            if (round == 60) {
                for (Rig* rig : {&delivered, &followed})
                    rig->w16(0x82, 0x5306);  // B moves to timer 1 (stopped)
            }
            if (round == 70) {
                for (Rig* rig : {&delivered, &followed}) {
                    rig->w16(0x82, 0x1B06);  // back to timer 0, FIFO A emptied
                    rig->w32(0xA4, 0x11223344);
                }
            }
            if (round == 90) {
                for (Rig* rig : {&delivered, &followed})
                    rig->w8(0x88, 0x00);  // a write that catches up the mix
            }
        }
        EXPECT_GT(followed.bus.io.dma_runs[1], 20u);
        EXPECT_EQ(audio_section(followed.audio), audio_section(delivered.audio));
        if (mixing) {
            const std::vector<int16_t> heard = followed.drain();
            EXPECT_FALSE(heard.empty());
            EXPECT_EQ(heard, delivered.drain());
        }
    }
}

TEST(GbaAudioFifo, the_unit_takes_the_overflows_before_a_fed_fifo_asks_for_a_refill) {
    Rig rig;
    rig.w16(0x82, 0x0300);  // FIFO A on timer 0, B on timer 0 as well
    const auto taken = [&](std::array<bool, 2> fed) { return rig.audio.follow_timer(0, 10, 100, fed); };
    EXPECT_EQ(taken({false, false}), GbaAudio::kEveryOverflow);
    EXPECT_EQ(taken({true, false}), 0u);  // empty: the next overflow asks
    for (int i = 0; i < 8; ++i) rig.audio.fifo_push_word(0, 0x01010101);
    // Eight words and nothing in the shift word: pops on steps 1, 5, 9, 13, 17; step 18 finds 3 words.
    EXPECT_EQ(taken({true, false}), 17u);
    EXPECT_EQ(taken({true, true}), 0u);  // B, empty, asks at once
    rig.audio.timer_overflow(0);         // pops, plays a byte: 7 words, 3 bytes left
    EXPECT_EQ(taken({true, false}), 3u + 1 + 4 * 3);
    EXPECT_EQ(rig.audio.follow_timer(1, 10, 100, {true, true}),
              GbaAudio::kEveryOverflow);                            // no FIFO on timer 1
    EXPECT_EQ(rig.audio.follow_timer(0, 0, 0, {true, false}), 0u);  // not running
}

}  // namespace
