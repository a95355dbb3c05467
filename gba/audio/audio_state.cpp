// Index: [SECTION] Capture ring, [SECTION] FIFO trace, [SECTION] Save state "AUD0".

#include "gba/audio/audio.h"

#include "gba/snapshot.h"

#include <algorithm>
#include <cstdlib>

namespace gba {

// [SECTION] Capture ring

size_t GbaAudio::query_capture(uint64_t from, size_t max, CapSample* out, uint64_t* first) const {
    // With no room offered nothing is read, and *first echoes `from` even if that sample has
    // already been overwritten.
    if (max == 0) {
        *first = from;
        return 0;
    }
    // Samples are numbered from 0, total_ is one past the newest, and the ring keeps the last
    // kCaptureSize. With a ring of 1000 and total_ 1500 the oldest left is 500, so a request from
    // 200 starts at 500; the caller sees the 300 lost samples by comparing *first with `from`.
    const uint64_t oldest = total_ >= kCaptureSize ? total_ - kCaptureSize : 0;
    const uint64_t start = std::max(from, oldest);
    *first = start;
    // Also keeps the unsigned subtraction below from wrapping when `from` lies beyond the newest
    // sample.
    if (start >= total_) return 0;
    const size_t count = size_t(std::min<uint64_t>(total_ - start, max));
    for (size_t i = 0; i < count; ++i) out[i] = capture_[(start + i) % kCaptureSize];
    return count;
}

GbaAudio::FifoDebugState GbaAudio::debug_fifo_state(int fifo) const {
    // The parameter hides the accessor of the same name, hence `this->`.
    const DirectFifo f = this->fifo(fifo);
    return FifoDebugState{f.write_index, f.read_index,      f.count,
                          f.shift_word,  f.bytes_remaining, f.slot_samples};
}

// [SECTION] FIFO trace

bool GbaAudio::debug_fifo_trace_enabled() {
    // The environment is read once, on the first call; later changes to the variable have no
    // effect. Only the first character counts, so "0" and "01" both leave the trace off.
    static const bool on = [] {
        const char* value = std::getenv("CORVEX_AUDIO_FIFO_TRACE");
        return value != nullptr && value[0] != '\0' && value[0] != '0';
    }();
    return on;
}

// Overwrites the oldest entry once the ring is full. trace_ must already hold kTraceSize entries,
// since nothing here grows it.
void GbaAudio::trace_push(const FifoTraceEntry& entry) {
    trace_[trace_write_] = entry;
    trace_write_ = (trace_write_ + 1) % kTraceSize;
    if (trace_count_ < kTraceSize) ++trace_count_;
}

GbaAudio::FifoTraceEntry GbaAudio::debug_trace_entry(uint32_t i) const {
    if (i >= trace_count_ || trace_.empty()) return FifoTraceEntry{};
    // Index 0 is the oldest entry. With a ring of 8, a write index of 3 and 8 entries, i = 0 gives
    // (3 + 8 + 0 - 8) % 8 = 3, the slot due to be overwritten next. Adding kTraceSize first keeps
    // the unsigned sum from going below zero.
    return trace_[(trace_write_ + kTraceSize + i - trace_count_) % kTraceSize];
}

// [SECTION] Save state "AUD0" (layout in audio.h)

namespace {

using corvex::debug::SnapshotReader;
using corvex::debug::SnapshotWriter;

// Ahead of it lie the two squares (36 + 28 bytes), 8 bytes of master enable, volumes, routing and
// ratio, the FIFOs and their controls, and 10 bytes of SOUNDBIAS, period and event accumulator.
// Adding, removing or widening a field before the ring length must change this number too.
constexpr size_t kRingOffset = 210;  // where the ring length sits in the payload

void skip(SnapshotReader& r, size_t n) {
    for (size_t i = 0; i < n; ++i) r.u8();
}

uint8_t flag(SnapshotReader& r) {
    return r.u8() != 0 ? 1 : 0;
}

// The two directions of one field list: each block's layout below is written once and walked by a
// Saver (const block) or a Loader (mutable block). `pad` stands for n zero bytes.
struct Saver {
    SnapshotWriter& w;
    void u8(uint8_t v) { w.u8(v); }
    void s8(int8_t v) { w.u8(uint8_t(v)); }
    void u16(uint16_t v) { w.u16(v); }
    void u32(uint32_t v) { w.u32(v); }
    void pad(size_t n) {
        for (size_t i = 0; i < n; ++i) w.u8(0);
    }
};

struct Loader {
    SnapshotReader& r;
    // The loading methods take references, so a field whose type differs from the method's does
    // not compile here, whereas Saver would convert it silently.
    void u8(uint8_t& v) { v = r.u8(); }
    void s8(int8_t& v) { v = int8_t(r.u8()); }
    void u16(uint16_t& v) { v = r.u16(); }
    void u32(uint32_t& v) { v = r.u32(); }
    // The padding is skipped unchecked, so nonzero bytes there do not reject a section.
    void pad(size_t n) { skip(r, n); }
};

// The length counter and envelope that square and noise channels share, in that order.
template <typename Io, typename Channel>
void length_and_envelope_fields(Io& io, Channel& c) {
    io.u8(c.length_counter);
    io.u8(c.length_enable);
    io.u8(c.env_initial);
    io.u8(c.env_increase);
    io.u8(c.env_step_time);
    io.u8(c.volume);
}

// Takes 28 bytes, or 36 with the sweep. The padding puts each 32-bit field at a multiple of four
// from the block's start. `io` is a forwarding reference because the callers pass a temporary
// Saver or Loader.
template <typename Io, typename Square>
void square_fields(Io&& io, Square& c, bool with_sweep) {
    io.u8(c.active);
    io.u8(c.duty);
    length_and_envelope_fields(io, c);
    io.u16(c.frequency);
    io.pad(2);
    io.u32(c.freq_acc);
    io.u8(c.duty_pos);
    io.pad(3);
    io.u32(c.env_counter);
    io.u32(c.length_clock);
    // Channel 2 has no sweep unit, so its block ends here and a load leaves its sweep fields
    // untouched.
    if (!with_sweep) return;
    io.u8(c.sweep_shift);
    io.u8(c.sweep_decrease);
    io.u8(c.sweep_time);
    io.pad(1);
    io.u32(c.sweep_counter);
}

template <typename Io, typename Fifo>
void fifo_fields(Io&& io, Fifo& f) {
    for (auto& word : f.words) io.u32(word);
    io.u8(f.write_index);
    io.u8(f.read_index);
    io.u8(f.count);
    io.pad(1);
    io.u32(f.shift_word);
    io.u8(f.bytes_remaining);
    for (auto& s : f.slot_samples) io.s8(s);
    io.pad(3);
}

// Takes 24 bytes, with the padding again aligning the wider fields. Values are loaded raw;
// clamp_wave brings them into range afterwards.
template <typename Io, typename Wave>
void wave_fields(Io&& io, Wave& c) {
    io.u8(c.active);
    io.u8(c.playback);
    io.u8(c.two_bank);
    io.u8(c.bank_select);
    io.u16(c.length_counter);
    io.u8(c.length_enable);
    io.u8(c.volume_code);
    io.u8(c.force75);
    io.pad(1);
    io.u16(c.frequency);
    io.u32(c.freq_acc);
    io.u8(c.sample_pos);
    io.pad(3);
    io.u32(c.length_clock);
}

// Also 24 bytes, but the single-byte fields add up to ten, so the 16-bit and 32-bit fields fall
// into alignment without padding.
template <typename Io, typename Noise>
void noise_fields(Io&& io, Noise& c) {
    io.u8(c.active);
    length_and_envelope_fields(io, c);
    io.u8(c.divisor_code);
    io.u8(c.seven_bit);
    io.u8(c.shift_clock);
    io.u16(c.lfsr);
    io.u32(c.period_acc);
    io.u32(c.env_counter);
    io.u32(c.length_clock);
}

// The Loader stores flag bytes of the channels as they come, so a 2 in the section becomes 1 only
// here.
uint8_t bit(uint8_t v) {
    return v != 0 ? 1 : 0;
}

// The limits are those of the hardware's register fields: four bits of volume, three bits of step
// time.
void clamp_envelope(uint8_t& initial, uint8_t& increase, uint8_t& step_time, uint8_t& volume) {
    initial = std::min<uint8_t>(initial, 15);
    increase = bit(increase);
    step_time = std::min<uint8_t>(step_time, 7);
    volume = std::min<uint8_t>(volume, 15);
}

// Selectors and positions are masked, so they wrap, while magnitudes saturate: a duty of 5 becomes
// 1, but a frequency of 3000 becomes 2047.
void clamp_square(SquareChannel& c) {
    c.active = bit(c.active);
    c.duty &= 3;
    c.length_counter = std::min<uint8_t>(c.length_counter, 64);
    c.length_enable = bit(c.length_enable);
    clamp_envelope(c.env_initial, c.env_increase, c.env_step_time, c.volume);
    c.frequency = std::min<uint16_t>(c.frequency, 2047);
    c.freq_acc = std::min(c.freq_acc, kSquareStepMax);
    c.duty_pos &= 7;
    c.sweep_shift = std::min<uint8_t>(c.sweep_shift, 7);
    c.sweep_decrease = bit(c.sweep_decrease);
    c.sweep_time = std::min<uint8_t>(c.sweep_time, 7);
}

void clamp_wave(WaveChannel& c) {
    c.active = bit(c.active);
    c.playback = bit(c.playback);
    c.two_bank = bit(c.two_bank);
    c.bank_select = bit(c.bank_select);
    c.length_counter = std::min<uint16_t>(c.length_counter, 256);
    c.length_enable = bit(c.length_enable);
    c.volume_code = std::min<uint8_t>(c.volume_code, 3);
    c.force75 = bit(c.force75);
    c.frequency = std::min<uint16_t>(c.frequency, 2047);
    c.freq_acc = std::min(c.freq_acc, kWaveStepMax);
    // Wave RAM holds two banks of 32 four-bit samples, so a position runs from 0 to 63.
    c.sample_pos &= 63;
}

void clamp_noise(NoiseChannel& c) {
    c.active = bit(c.active);
    c.length_counter = std::min<uint8_t>(c.length_counter, 64);
    c.length_enable = bit(c.length_enable);
    clamp_envelope(c.env_initial, c.env_increase, c.env_step_time, c.volume);
    c.divisor_code = std::min<uint8_t>(c.divisor_code, 7);
    c.seven_bit = bit(c.seven_bit);
    c.shift_clock = std::min<uint8_t>(c.shift_clock, 15);
    c.lfsr &= 0x7FFF;
    c.period_acc = std::min(c.period_acc, kNoiseStepMax);
}

void clamp_fifo(GbaAudio::DirectFifo& f) {
    f.write_index &= 7;
    f.read_index &= 7;
    // A full FIFO has a count of 8, so this must saturate; masking with 7, as for the indices,
    // would turn full into empty.
    f.count = std::min<uint8_t>(f.count, 8);
    f.bytes_remaining = std::min<uint8_t>(f.bytes_remaining, 4);
}

}  // namespace

// The order of the writes is the format: deserialize reads the same sequence, so a change here
// needs the same change there. The accessors return the settled state, which lets this stay const
// and leave the owed work pending.
void GbaAudio::serialize(corvex::debug::SnapshotWriter& w) const {
    // The channels and FIFOs as of the present, whether or not the owed slots and the followed timer
    // overflows were played.
    const SquareChannel ch1 = this->ch1();
    const SquareChannel ch2 = this->ch2();
    const WaveChannel ch3 = this->ch3();
    const NoiseChannel ch4 = this->ch4();
    const DirectFifo fifo_a = fifo(0);
    const DirectFifo fifo_b = fifo(1);
    square_fields(Saver{w}, ch1, true);
    square_fields(Saver{w}, ch2, false);
    w.u8(master_enable_);
    w.u8(psg_volume_left_);
    w.u8(psg_volume_right_);
    for (int c = 0; c < 2; ++c) {
        w.u8(route_left_[c]);
        w.u8(route_right_[c]);
    }
    w.u8(psg_ratio_);
    fifo_fields(Saver{w}, fifo_a);
    fifo_fields(Saver{w}, fifo_b);
    for (const FifoControl& c : control_) {
        w.u8(c.left);
        w.u8(c.right);
        w.u8(c.timer);
        w.u8(c.full_volume);
    }
    w.u16(soundbias_);
    // Loading discards this value, but its four bytes still count towards kRingOffset.
    w.u32(period_);
    w.u32(event_acc_);
    w.u32(uint32_t(ring_.size()));
    for (int16_t s : ring_) w.u16(uint16_t(s));
    w.u64(head_);
    w.u64(tail_);
    w.u64(total_);
    for (int16_t s : event_samples_) w.u16(uint16_t(s));
    w.u32(samples_mixed_);

    // Channels 3 and 4, the wave RAM and their routing come last, because deserialize accepts a
    // section that ends right after samples_mixed_.
    wave_fields(Saver{w}, ch3);
    w.bytes(wave_ram_.data(), wave_ram_.size());
    noise_fields(Saver{w}, ch4);
    for (int c = 2; c < 4; ++c) {
        w.u8(route_left_[c]);
        w.u8(route_right_[c]);
    }
}

void GbaAudio::deserialize(corvex::debug::SnapshotReader& r) {
    // The ring is the only block whose size the section states; one that this unit could not have
    // written rejects the section before anything changes.
    SnapshotReader probe = r;
    // Works on a copy of the reader, so `r` still stands at the start of the section for the real
    // pass.
    skip(probe, kRingOffset);
    const uint32_t ring_length = probe.u32();
    // The length is compared with kRingSize before it is used for the byte count, so that only the
    // expected size is ever multiplied and looked for in the rest of the section.
    if (!probe.ok || ring_length != kRingSize || probe.remaining() < size_t{2} * ring_length) {
        r.ok = false;
        return;
    }

    owed_samples_ = 0;  // the loaded channels and FIFOs are as of the loaded present
    timer_clocks_ = {};  // the I/O block follows the timers again once everything is loaded
    square_fields(Loader{r}, ch1_, true);
    square_fields(Loader{r}, ch2_, false);
    master_enable_ = flag(r);
    psg_volume_left_ = r.u8();
    psg_volume_right_ = r.u8();
    for (int c = 0; c < 2; ++c) {
        route_left_[c] = flag(r);
        route_right_[c] = flag(r);
    }
    psg_ratio_ = r.u8();
    fifo_fields(Loader{r}, fifo_[0]);
    fifo_fields(Loader{r}, fifo_[1]);
    for (FifoControl& c : control_) {
        c.left = flag(r);
        c.right = flag(r);
        c.timer = flag(r);
        c.full_volume = flag(r);
    }
    soundbias_ = r.u16();
    r.u32();  // P follows from SOUNDBIAS; a stored value cannot be more trustworthy than that
    event_acc_ = r.u32();
    r.u32();  // ring length, checked above
    for (int16_t& s : ring_) s = int16_t(r.u16());
    head_ = r.u64();
    tail_ = r.u64();
    total_ = r.u64();
    for (int16_t& s : event_samples_) s = int16_t(r.u16());
    samples_mixed_ = r.u32();

    if (r.at_end()) {
        // A section without the tail: channels 3 and 4 fall silent; their routing stays as it was.
        ch3_ = WaveChannel{};
        wave_ram_.fill(0);
        ch4_ = NoiseChannel{};
    } else {
        wave_fields(Loader{r}, ch3_);
        r.bytes(wave_ram_.data(), wave_ram_.size());
        noise_fields(Loader{r}, ch4_);
        for (int c = 2; c < 4; ++c) {
            route_left_[c] = flag(r);
            route_right_[c] = flag(r);
        }
    }
    // Runs after both branches, since the fields above were stored without range checks.
    clamp_loaded_state();
}

// Restores the ranges that the rest of the unit relies on. The values come from a file, and
// several of them serve as indices or as bounds for counters.
void GbaAudio::clamp_loaded_state() {
    clamp_square(ch1_);
    clamp_square(ch2_);
    clamp_wave(ch3_);
    clamp_noise(ch4_);
    psg_volume_left_ = std::min<uint8_t>(psg_volume_left_, 7);
    psg_volume_right_ = std::min<uint8_t>(psg_volume_right_, 7);
    psg_ratio_ = std::min<uint8_t>(psg_ratio_, 3);
    clamp_fifo(fifo_[0]);
    clamp_fifo(fifo_[1]);
    // The stored period was dropped on load, so the loaded SOUNDBIAS goes through the regular
    // update to bring what follows from it back in line. This comes before samples_per_event() is
    // asked for its limit below.
    update_soundbias(soundbias_);
    event_acc_ = std::min(event_acc_, kEventCycles);
    // Brings both positions back inside the ring; one that is already below kRingSize stays as it
    // is.
    head_ %= kRingSize;
    tail_ %= kRingSize;
    samples_mixed_ = std::min(samples_mixed_, samples_per_event());
}

}  // namespace gba
