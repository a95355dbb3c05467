#pragma once
// gba::GbaAudio, the console's sound unit: the four generator channels, the two direct-sound FIFOs,
// the master mixer, the output ring the session drains, the capture ring and FIFO trace for tools, and
// the "AUD0" save-state section. One instance lives by value in the console bus.
//
// Time base: CPU cycles of the 2^24 Hz clock. The unit works in sample events of 1,024 cycles; each
// event mixes N = min(1,024 / P, 16) output samples of P = 512 >> r cycles each, r being the SOUNDBIAS
// resolution (bits 14-15). The output is mono signed 16-bit at 2^24 / P samples per second.
//
// Who calls what (all on the guest thread; the unit takes no lock):
// - The I/O block forwards every guest write in 0x60-0xAF (offset from 0x04000000) to `write_io8`,
//   `write_io16` or `write_io32` by access width. Reads are answered from the I/O block's own
//   register file; the unit has no read path.
// - The device scheduler bounds each step by `cycles_until_next_mix` and calls `tick` first in the
//   step, before the timers.
// - At every overflow of timer t (0 or 1) the I/O block does, in this order:
//     need_a = FIFO A selects t && fifo_needs_dma(0);  need_b = FIFO B selects t && fifo_needs_dma(1);
//     timer_overflow(t);
//     if (need_a) sound DMA of four words to 0x040000A0;  if (need_b) the same to 0x040000A4;
//   The words arrive back through `write_io32` (0xA0 / 0xA4). Timer selection is SOUNDCNT_H bits 10
//   and 14 as the I/O block stores them; `fifo_timer_select` gives the same answer.
//   Overflows that would ask for no refill the unit can take on itself: whenever the I/O block
//   reschedules its timers it tells `follow_timer` when timer 0 and 1 overflow, and delivers through
//   `timer_overflow` only the overflows after the ones the answer says the unit takes.
// - The console bus calls `configure_shadow` once when it attaches the game image.
// - The session driver drains with `drain_samples` and asks `sample_rate` to convert the rate.
// - The debug server reads `query_capture`, `debug_fifo_state` and `debug_trace_entry` while the
//   guest is not inside the unit.

#include "gba/audio/mp2k_detect.h"
#include "gba/audio/psg_channels.h"
#include "gba/audio/shadow_mixer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvex::debug {
class SnapshotWriter;
class SnapshotReader;
}  // namespace corvex::debug

namespace gba {

class GbaAudio {
  public:
    static constexpr uint32_t kEventCycles = 1024;     // cycles per sample event
    static constexpr uint32_t kMaxSlots = 16;          // most samples one event can hold
    static constexpr uint32_t kRingSize = 16384;       // output ring, samples
    static constexpr uint32_t kCaptureSize = 0x40000;  // capture ring, records
    static constexpr uint32_t kTraceSize = 1024;       // FIFO trace ring, entries
    static constexpr uint16_t kResetSoundBias = 0x0200;

    // One direct-sound FIFO: a queue of up to 8 words played byte by byte, lowest byte first.
    struct DirectFifo {
        std::array<uint32_t, 8> words{};
        uint8_t write_index = 0;      // 0-7
        uint8_t read_index = 0;       // 0-7
        uint8_t count = 0;            // 0-8
        uint32_t shift_word = 0;      // the word being played; its low byte is the current sample
        uint8_t bytes_remaining = 0;  // 0-4
        std::array<int8_t, kMaxSlots> slot_samples{};  // the FIFO's level in each slot of the event
    };

    // SOUNDCNT_H's direct-sound half, per FIFO.
    struct FifoControl {
        uint8_t left = 0;
        uint8_t right = 0;
        uint8_t timer = 0;        // 0 = timer 0, 1 = timer 1
        uint8_t full_volume = 0;  // 1 = 100 %, 0 = 50 %
    };

    // What mixing one sample reports besides the sample: channel outputs before routing and volume,
    // and the FIFO levels (0 when the slot was mixed without the FIFOs).
    struct ChannelTap {
        int16_t ch1 = 0, ch2 = 0, ch3 = 0, ch4 = 0;
        int16_t fifo_a = 0, fifo_b = 0;
    };

    // One capture record: the sample that went into the output ring, then its tap. A record of a slot
    // that a register write mixed early (catch-up) is all zero.
    struct CapSample {
        int16_t mixed = 0;
        ChannelTap tap;
    };

    struct FifoDebugState {
        uint8_t write_index = 0;
        uint8_t read_index = 0;
        uint8_t count = 0;
        uint32_t shift_word = 0;
        uint8_t bytes_remaining = 0;
        std::array<int8_t, kMaxSlots> slot_samples{};
    };

    struct FifoTraceEntry {
        uint64_t base = 0;      // sequence number of slot 0 of the event at the step
        uint8_t fifo = 0;       // 0 = A, 1 = B
        uint32_t until = 0;     // cycles to the end of the event (1 when already due)
        uint32_t start = 0;     // first slot written
        uint32_t slots = 0;     // N
        uint8_t count = 0;      // words queued after the step's pop
        uint8_t remaining = 0;  // bytes remaining after the pop, before the shift
        int8_t sample = 0;      // the sample written
    };

    // Allocates the rings (output ring, capture ring) and resets.
    GbaAudio();

    // Reset values: channels silent with their register defaults, FIFOs empty, SOUNDBIAS 0x0200 (P = 512),
    // event accumulator 1,024 (so the first `tick` runs an event at once), output ring empty and zero,
    // total 0, FIFO trace emptied. The capture ring is left as it is.
    void reset();

    // [SECTION] Registers

    // One register byte at offset 0x60-0xAF. Every handled byte except SOUNDCNT_H (0x82, 0x83) first
    // mixes the samples of the current event whose time has passed, so the new value applies from the
    // current sample on; SOUNDCNT_H applies to every slot not yet mixed. Bytes 0xA0-0xAF change nothing.
    void write_io8(uint32_t offset, uint8_t value);
    // Low byte at offset, then high byte at offset + 1.
    void write_io16(uint32_t offset, uint16_t value);
    // At 0xA0 / 0xA4 the word is pushed into FIFO A / B; elsewhere its four bytes go to `write_io8`,
    // lowest first.
    void write_io32(uint32_t offset, uint32_t value);

    // [SECTION] Clock

    // Adds CPU cycles; runs one sample event per 1,024 cycles accumulated.
    void tick(uint32_t cycles);
    // Cycles until the next event is due: 1,024 minus the accumulator, at least 1. Never 0.
    uint32_t cycles_until_next_sample() const;
    uint32_t cycles_until_next_sample_event() const { return cycles_until_next_sample(); }
    // What the device scheduler bounds its steps by: the next event while the unit mixes, 0xFFFFFFFF
    // (none) while it does not, since `tick` then takes any number of events at once.
    uint32_t cycles_until_next_mix() const { return mixing_ ? cycles_until_next_sample() : 0xFFFFFFFF; }
    // N, the samples per event at the current P: 2, 4, 8 or 16.
    uint32_t samples_per_event() const;
    // Output samples per second, 2^24 / P: 32,768 at reset, 65,536 for r = 1, up to 262,144. The host
    // path converts drained samples from this rate.
    uint32_t sample_rate() const;
    // P in cycles.
    uint32_t sample_period() const { return period_; }
    uint16_t soundbias() const { return soundbias_; }
    // Cycles accumulated towards the next sample event.
    uint32_t event_cycle_accumulator() const { return event_acc_; }

    // [SECTION] Direct-sound FIFOs (fifo 0 = A, 1 = B; any other value means B)

    // Queues a word; a full FIFO drops its oldest queued word (count stays 8).
    void fifo_push_word(int fifo, uint32_t word);
    // Empties the queue; the word being played and the slot levels stay.
    void fifo_clear_queue(int fifo);
    // An overflow of timer 0 or 1: FIFO A steps if it selects that timer, then FIFO B likewise. Each step
    // plays the FIFO's next byte from the current slot to the end of the event.
    void timer_overflow(int timer);
    // True when the FIFO holds 3 words or fewer. Ask before `timer_overflow` (see the top of this file).
    bool fifo_needs_dma(int fifo) const;

    // Timer `timer` (0 or 1) overflows next in `first` cycles and then every `period` cycles, until the
    // I/O block calls again (period 0: it does not, or every overflow comes through `timer_overflow`).
    // `fed` says which FIFOs a sound DMA channel refills. Returns how many of the coming overflows the
    // unit takes on itself, playing their FIFO steps from the clock whenever a FIFO is read, changed or
    // mixed (kEveryOverflow: all of them): those that leave each fed FIFO it clocks above 3 words
    // before its step, so that no refill is due, and none while the FIFO trace records steps. The
    // overflow after them must come through `timer_overflow`.
    static constexpr uint64_t kEveryOverflow = UINT64_MAX;
    uint64_t follow_timer(int timer, uint64_t first, uint64_t period, std::array<bool, 2> fed);
    // Plays the FIFO steps of followed overflows up to the present.
    void settle_fifos();
    // The timer (0 or 1) that clocks the FIFO.
    uint8_t fifo_timer_select(int fifo) const { return control_[fifo_index(fifo)].timer; }

    // [SECTION] Output

    // Whether anyone receives the mixed sound (an audio device, the capture ring's readers, a
    // recorder). On at construction. While off, the mix itself, the shadow mixer, the output ring and
    // the capture records are skipped, and the four generator channels, which the save state and the
    // tools see, advance only when someone reads them or a register write changes them, by as many
    // samples as a mix would have run; the views below show them advanced. The FIFOs, their timer steps
    // and DMA requests and the event timing are the same either way.
    void set_mixing(bool on);
    bool mixing() const { return mixing_; }
    // Moves up to n samples from the output ring into out, oldest first; returns how many.
    size_t drain_samples(int16_t* out, size_t n);
    // Samples produced since the last reset (the next capture sequence number).
    uint64_t total_samples() const { return total_; }

    // [SECTION] Sound-driver shadow mixer

    // Arms the shadow mixer or leaves it off, once, when the game image is attached: gives it the
    // detection hits and the memories it reads (image, EWRAM, IWRAM; not owned, they must outlive the
    // unit), zeroes its counters and fixes the frame-hook interval at S / 60 output samples for the
    // current rate S = 2^24 / P (546 at reset; 1,097 when S < 60). Armed only with at least one hit, and
    // then when CORVEX_AUDIO_SHADOW is set to anything but exactly "0", or, when it is unset, when
    // `default_on` (the bus's `shadow_mixer`) is true. Arming prints "[audio] MP2K shadow mixer ARMED
    // (verified-enhancement; reverts to hardware mix on divergence)" to standard error. The variable is
    // read at every call.
    //
    // While armed, each slot of a sample event (not slots mixed early by a register write) is rendered
    // by the shadow from the slot's FIFO levels; every interval the shadow refreshes from the driver's
    // state. While the shadow has seen a live driver state and its verifier accepts, the slot is mixed
    // without the FIFOs plus trunc((left + right) * 12,000) of the shadow, clamped to +-32,767; otherwise
    // as usual. A degradation prints "[audio] MP2K shadow DEGRADED: <reason>". Neither `reset` nor a
    // state load touches the shadow.
    void configure_shadow(const std::vector<Mp2kSig>& hits, const uint8_t* rom, uint64_t rom_size,
                          const uint8_t* ewram, uint64_t ewram_size, const uint8_t* iwram,
                          uint64_t iwram_size, bool default_on);
    bool shadow_armed() const { return shadow_armed_; }
    uint32_t shadow_hook_interval() const { return shadow_hook_interval_; }
    uint64_t shadow_sample_count() const { return shadow_samples_; }
    Mp2kShadow& shadow() { return shadow_; }

    // [SECTION] State views for tools and tests (channels as of the present sample)
    SquareChannel ch1() const;
    SquareChannel ch2() const;
    WaveChannel ch3() const;
    NoiseChannel ch4() const;
    const WaveRam& wave_ram() const { return wave_ram_; }
    DirectFifo fifo(int fifo) const;  // with the followed overflows up to now played
    bool master_enable() const { return master_enable_; }

    // [SECTION] Capture ring and FIFO trace

    // Copies capture records in sequence order. Only the newest 262,144 records are kept: start =
    // max(from, oldest kept); count = min(total - start, max) (0 when start >= total); *first = start.
    // With max 0 nothing is copied and *first = from.
    size_t query_capture(uint64_t from, size_t max, CapSample* out, uint64_t* first) const;
    // A copy of the FIFO's state without its words; 0 selects A, anything else B.
    FifoDebugState debug_fifo_state(int fifo) const;
    // CORVEX_AUDIO_FIFO_TRACE, read once per process: on when set, non-empty and not starting with '0'.
    static bool debug_fifo_trace_enabled();
    // Trace entry i counted from the oldest kept one; all zero when i >= the entries kept.
    FifoTraceEntry debug_trace_entry(uint32_t i) const;
    // Trace entries kept (at most 1,024).
    uint32_t debug_trace_count() const { return trace_count_; }

    // [SECTION] Save state "AUD0"
    //
    // Base layout (33,042 bytes with the ring of 16,384 samples), little-endian:
    //     0  36  channel 1 record            72  60  FIFO A record         202   4  sample period P
    //    36  28  channel 2 record           132  60  FIFO B record         206   4  event cycle accumulator
    //    64   1  master enable              192   8  FIFO A left, right,   210   4  ring length L = 16,384
    //    65   2  PSG volume left, right              timer, full volume;   214  2L  ring samples
    //    67   4  ch1 L, ch1 R, ch2 L, ch2 R          then the same for B   +8 head, +8 tail, +8 total,
    //    71   1  PSG ratio code             200   2  SOUNDBIAS                  +32 event samples,
    //                                                                           +4 samples mixed
    // Channel 1 record: 0 active, 1 duty, 2 length counter, 3 length enable, 4 envelope initial volume,
    //   5 envelope increase, 6 envelope step time, 7 volume, 8-9 frequency, 10-11 zero, 12-15 frequency
    //   accumulator, 16 duty position, 17-19 zero, 20-23 envelope counter, 24-27 length clock, 28 sweep
    //   shift, 29 sweep decrease, 30 sweep time, 31 zero, 32-35 sweep counter. Channel 2: bytes 0-27 of it.
    // FIFO record: 0-31 words, 32 write index, 33 read index, 34 count, 35 zero, 36-39 shift word,
    //   40 bytes remaining, 41-56 slot samples, 57-59 zero.
    //
    // Tail (84 bytes; older sections end before it and load channels 3 and 4 silent):
    //   channel 3 record (24): 0 active, 1 playback, 2 two-bank, 3 bank select, 4-5 length counter,
    //     6 length enable, 7 volume code, 8 force 75 %, 9 zero, 10-11 frequency, 12-15 frequency
    //     accumulator, 16 sample position, 17-19 zero, 20-23 length clock;
    //   wave RAM (32): bank 0 then bank 1;
    //   channel 4 record (24): 0 active, 1 length counter, 2 length enable, 3 envelope initial volume,
    //     4 envelope increase, 5 envelope step time, 6 volume, 7 divisor code, 8 7-bit mode, 9 shift clock,
    //     10-11 shift register, 12-15 period accumulator, 16-19 envelope counter, 20-23 length clock;
    //   routing (4): ch3 left, ch3 right, ch4 left, ch4 right.
    //
    // Writes the base layout and the tail.
    void serialize(corvex::debug::SnapshotWriter& w) const;
    // Loads the section. A section without the tail loads channels 3 and 4 and the wave RAM at their reset
    // values and keeps the channel 3/4 routing. A ring length other than 16,384, or a ring that does not
    // fit, rejects the section: the unit is untouched and r.ok is cleared. Other short sections load with
    // zeros for what is missing and r.ok cleared. Out-of-range fields are clamped, and P is recomputed
    // from SOUNDBIAS.
    void deserialize(corvex::debug::SnapshotReader& r);

  private:
    static constexpr int fifo_index(int fifo) { return fifo == 0 ? 0 : 1; }

    SampleClock clock() const;
    void update_soundbias(uint16_t value);
    void sample_until_current_time();
    void run_sample_event();
    int16_t mix_one_sample(uint32_t slot, bool include_fifos, ChannelTap* tap);
    // Advances channels 1-4 by one output sample and stores their outputs (the caller checks the master
    // enable: with it off nothing advances).
    void advance_channels(int out[4]);
    // Whole events while nobody receives the mix: their slots are only owed to the channels.
    void skip_events(uint32_t events);
    // Applies the owed slots to the channels (before a register write changes them).
    void settle_channels();
    // Slot k of the event while the shadow is armed; see `configure_shadow`.
    int16_t mix_shadow_slot(uint32_t slot, ChannelTap* tap);
    void fifo_timer_step(DirectFifo& f, int index);
    // The first slot a FIFO step fills when it happened `late` cycles ago (0: now); a step in an earlier
    // event fills every slot, as the event boundary would have carried its level over.
    uint32_t first_slot_of_step(uint64_t late) const;
    // The followed overflows of one timer clock that happened before `before` (absolute cycles).
    struct TimerClock {
        uint64_t next = 0;    // absolute cycle of the next followed overflow
        uint64_t period = 0;  // cycles between overflows
        uint64_t left = 0;    // followed overflows still to come (kEveryOverflow: no end)
    };
    static uint64_t steps_before(const TimerClock& clock, uint64_t before);
    // Plays `count` steps of a FIFO, the first `first_late` cycles ago and then every `period` cycles.
    void play_followed_steps(DirectFifo& f, uint64_t count, uint64_t first_late, uint64_t period) const;
    // Plays the followed steps of every FIFO that happened before `before`.
    void settle_fifos_before(uint64_t before);
    void trace_push(const FifoTraceEntry& entry);
    // Puts every field the save state carries back into the range this unit can produce.
    void clamp_loaded_state();

    // Generator channels and PSG mixer control.
    SquareChannel ch1_;
    SquareChannel ch2_;
    WaveChannel ch3_;
    WaveRam wave_ram_{};
    NoiseChannel ch4_;
    uint8_t master_enable_ = 0;
    uint8_t psg_volume_left_ = 7;          // 0-7
    uint8_t psg_volume_right_ = 7;         // 0-7
    std::array<uint8_t, 4> route_left_{};  // channels 1-4
    std::array<uint8_t, 4> route_right_{};
    uint8_t psg_ratio_ = 1;  // 0 = 25 %, 1 = 50 %, 2 = 100 %, 3 = off

    // Direct sound.
    std::array<DirectFifo, 2> fifo_{};
    std::array<FifoControl, 2> control_{};

    // Followed FIFO timer overflows (timers 0 and 1), in cycles counted by `now_`.
    std::array<TimerClock, 2> timer_clocks_{};
    uint64_t now_ = 0;  // cycles ticked since construction

    // Event timing.
    uint16_t soundbias_ = kResetSoundBias;
    uint32_t period_ = 512;
    uint32_t event_acc_ = kEventCycles;

    // Output.
    std::vector<int16_t> ring_;
    uint64_t head_ = 0;
    uint64_t tail_ = 0;
    uint64_t total_ = 0;
    std::array<int16_t, kMaxSlots> event_samples_{};
    uint32_t samples_mixed_ = 0;
    bool mixing_ = true;
    uint64_t owed_samples_ = 0;  // slots passed without a mix and not yet applied to the channels

    // Tools.
    std::vector<CapSample> capture_;
    std::array<CapSample, kMaxSlots> event_capture_{};
    std::vector<FifoTraceEntry> trace_;  // sized once, at construction, only when tracing is on, so a
                                        // debug-server read never meets it being resized
    uint32_t trace_write_ = 0;
    uint32_t trace_count_ = 0;

    // Sound-driver shadow mixer.
    Mp2kShadow shadow_;
    MemView shadow_view_;
    bool shadow_armed_ = false;
    uint64_t shadow_samples_ = 0;           // slots rendered since arming
    uint32_t shadow_since_hook_ = 0;        // slots since the last frame hook
    uint32_t shadow_hook_interval_ = 1097;  // output samples between frame hooks
};

}  // namespace gba
