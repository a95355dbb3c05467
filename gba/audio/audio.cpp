// Index: [SECTION] Life cycle, [SECTION] Registers, [SECTION] Clock and sample events,
// [SECTION] Direct-sound FIFOs, [SECTION] Mixing, [SECTION] Sound-driver shadow mixer, [SECTION] Output.
// The capture ring, FIFO trace and save state are in audio_state.cpp.

#include "gba/audio/audio.h"

#include "gba/audio/sound_registers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gba {
namespace {

// The register bytes below SOUNDCNT_H's 0x82-0x83 and the FIFOs that change the unit's state; a write to
// one of them first catches the mix up to the present sample.
constexpr uint32_t kEffectBase = sound_reg::kSound1CntL;
constexpr uint64_t effect_mask() {
    namespace r = sound_reg;
    const uint32_t offsets[] = {
        r::kSound1CntL,    r::kSound1DutyLen, r::kSound1Env,    r::kSound1FreqLo, r::kSound1FreqHi,
        r::kSound2DutyLen, r::kSound2Env,     r::kSound2FreqLo, r::kSound2FreqHi, r::kSound3Select,
        r::kSound3Length,  r::kSound3Volume,  r::kSound3FreqLo, r::kSound3FreqHi, r::kSound4Length,
        r::kSound4Env,     r::kSound4Poly,    r::kSound4Ctrl,   r::kPsgVolume,    r::kPsgRouting,
        r::kMasterCtrl,    r::kBiasLo,        r::kBiasHi,
    };
    uint64_t mask = 0;
    for (uint32_t o : offsets) mask |= uint64_t{1} << (o - kEffectBase);
    for (uint32_t o = r::kWaveRam; o < r::kFifoA; ++o) mask |= uint64_t{1} << (o - kEffectBase);
    return mask;
}
constexpr uint64_t kEffectMask = effect_mask();

bool has_effect(uint32_t offset) {
    return offset >= kEffectBase && offset - kEffectBase < 64 &&
           ((kEffectMask >> (offset - kEffectBase)) & 1);
}

// Loads an envelope register byte into a square or noise channel; the volume changes at the trigger.
template <typename Channel>
void load_envelope(Channel& ch, uint8_t value) {
    const sound_reg::Envelope reg{value};
    ch.env_step_time = reg.step_time();
    ch.env_increase = reg.increase();
    ch.env_initial = reg.initial_volume();
}

}  // namespace

// [SECTION] Life cycle

GbaAudio::GbaAudio()
    : ring_(kRingSize, 0), capture_(kCaptureSize), trace_(debug_fifo_trace_enabled() ? kTraceSize : 0) {
    reset();
}

void GbaAudio::reset() {
    ch1_ = SquareChannel{};
    ch2_ = SquareChannel{};
    ch3_ = WaveChannel{};
    wave_ram_.fill(0);
    ch4_ = NoiseChannel{};
    master_enable_ = 0;
    psg_volume_left_ = 7;
    psg_volume_right_ = 7;
    route_left_.fill(0);
    route_right_.fill(0);
    psg_ratio_ = 1;

    fifo_[0] = DirectFifo{};
    fifo_[1] = DirectFifo{};
    control_[0] = FifoControl{};
    control_[1] = FifoControl{};

    soundbias_ = kResetSoundBias;
    period_ = 512;
    event_acc_ = kEventCycles;

    std::fill(ring_.begin(), ring_.end(), int16_t{0});
    head_ = tail_ = total_ = 0;
    event_samples_.fill(0);
    samples_mixed_ = 0;
    event_capture_.fill(CapSample{});
    owed_samples_ = 0;
    timer_clocks_ = {};

    trace_write_ = 0;
    trace_count_ = 0;
}

// [SECTION] Registers

void GbaAudio::write_io8(uint32_t offset, uint8_t value) {
    namespace r = sound_reg;
    settle_fifos();  // the FIFO steps so far played under the old setting

    // SOUNDCNT_H takes effect without catch-up, for the slots of this event not yet mixed too.
    if (offset == r::kDirectLo) {
        const r::DirectLow reg{value};
        psg_ratio_ = reg.psg_ratio();
        control_[0].full_volume = reg.full_volume(0);
        control_[1].full_volume = reg.full_volume(1);
        return;
    }
    if (offset == r::kDirectHi) {
        const r::DirectHigh reg{value};
        for (int i = 0; i < 2; ++i) {
            control_[i].right = reg.right(i);
            control_[i].left = reg.left(i);
            control_[i].timer = reg.timer(i);
            if (reg.reset(i)) fifo_clear_queue(i);
        }
        return;
    }

    if (!has_effect(offset)) return;
    sample_until_current_time();
    settle_channels();

    switch (offset) {
        case r::kSound1CntL: {
            const r::Sweep reg{value};
            ch1_.sweep_shift = reg.shift();
            ch1_.sweep_decrease = reg.decrease();
            ch1_.sweep_time = reg.time();
            return;
        }
        case r::kSound1DutyLen:
        case r::kSound2DutyLen: {
            SquareChannel& ch = offset == r::kSound1DutyLen ? ch1_ : ch2_;
            const r::DutyLength reg{value};
            ch.length_counter = uint8_t(64 - reg.length());
            ch.duty = reg.duty();
            return;
        }
        case r::kSound1Env:
        case r::kSound2Env:
            load_envelope(offset == r::kSound1Env ? ch1_ : ch2_, value);
            return;
        case r::kSound1FreqLo:
        case r::kSound2FreqLo: {
            SquareChannel& ch = offset == r::kSound1FreqLo ? ch1_ : ch2_;
            ch.frequency = uint16_t((ch.frequency & 0x700) | value);
            return;
        }
        case r::kSound1FreqHi:
        case r::kSound2FreqHi: {
            const bool first = offset == r::kSound1FreqHi;
            SquareChannel& ch = first ? ch1_ : ch2_;
            const r::FreqControl reg{value};
            ch.frequency = uint16_t((ch.frequency & 0xFF) | reg.frequency_high());
            ch.length_enable = reg.length_enable();
            if (reg.trigger()) square_trigger(ch, first);
            return;
        }
        case r::kSound3Select: {
            const r::WaveSelect reg{value};
            ch3_.two_bank = reg.two_bank();
            ch3_.bank_select = reg.bank();
            ch3_.playback = reg.playback();
            if (!ch3_.playback) ch3_.active = 0;
            return;
        }
        case r::kSound3Length:
            ch3_.length_counter = uint16_t(256 - value);
            return;
        case r::kSound3Volume: {
            const r::WaveVolume reg{value};
            ch3_.volume_code = reg.volume_code();
            ch3_.force75 = reg.force75();
            return;
        }
        case r::kSound3FreqLo:
            ch3_.frequency = uint16_t((ch3_.frequency & 0x700) | value);
            return;
        case r::kSound3FreqHi: {
            const r::FreqControl reg{value};
            ch3_.frequency = uint16_t((ch3_.frequency & 0xFF) | reg.frequency_high());
            ch3_.length_enable = reg.length_enable();
            if (reg.trigger()) wave_trigger(ch3_);
            return;
        }
        case r::kSound4Length:
            ch4_.length_counter = uint8_t(64 - r::DutyLength{value}.length());
            return;
        case r::kSound4Env:
            load_envelope(ch4_, value);
            return;
        case r::kSound4Poly: {
            const r::NoisePoly reg{value};
            ch4_.divisor_code = reg.divisor();
            ch4_.seven_bit = reg.seven_bit();
            ch4_.shift_clock = reg.shift_clock();
            return;
        }
        case r::kSound4Ctrl: {
            const r::FreqControl reg{value};
            ch4_.length_enable = reg.length_enable();
            if (reg.trigger()) noise_trigger(ch4_);
            return;
        }
        case r::kPsgVolume: {
            const r::PsgVolume reg{value};
            psg_volume_right_ = reg.right();
            psg_volume_left_ = reg.left();
            return;
        }
        case r::kPsgRouting: {
            const r::PsgRouting reg{value};
            for (int c = 0; c < 4; ++c) {
                route_right_[c] = reg.right(c);
                route_left_[c] = reg.left(c);
            }
            return;
        }
        case r::kMasterCtrl:
            master_enable_ = r::MasterControl{value}.enable();
            if (!master_enable_) {
                // Clearing the master switch stops every channel; setting it again restarts none.
                ch1_.active = ch2_.active = ch3_.active = ch4_.active = 0;
            }
            return;
        case r::kBiasLo:
            update_soundbias(uint16_t((soundbias_ & 0xFF00) | value));
            return;
        case r::kBiasHi:
            update_soundbias(uint16_t((soundbias_ & 0x00FF) | (value << 8)));
            return;
        default:
            // Wave RAM: the guest writes the bank that is not playing.
            const uint32_t bank = ch3_.bank_select ? 0 : 16;
            wave_ram_[bank + (offset - r::kWaveRam)] = value;
            return;
    }
}

void GbaAudio::write_io16(uint32_t offset, uint16_t value) {
    write_io8(offset, uint8_t(value));
    write_io8(offset + 1, uint8_t(value >> 8));
}

void GbaAudio::write_io32(uint32_t offset, uint32_t value) {
    if (offset == sound_reg::kFifoA || offset == sound_reg::kFifoB) {
        fifo_push_word(offset == sound_reg::kFifoA ? 0 : 1, value);
        return;
    }
    for (uint32_t i = 0; i < 4; ++i) write_io8(offset + i, uint8_t(value >> (8 * i)));
}

void GbaAudio::update_soundbias(uint16_t value) {
    soundbias_ = value;
    period_ = 512u >> sound_reg::bias_resolution(value);
}

// [SECTION] Clock and sample events

SampleClock GbaAudio::clock() const {
    return SampleClock{period_, (1u << 24) / period_};
}

uint32_t GbaAudio::samples_per_event() const {
    return std::min(kEventCycles / period_, kMaxSlots);
}

uint32_t GbaAudio::sample_rate() const {
    return (1u << 24) / period_;
}

void GbaAudio::tick(uint32_t cycles) {
    const uint64_t acc = uint64_t{event_acc_} + cycles;
    if (acc < kEventCycles) {
        now_ += cycles;
        event_acc_ = uint32_t(acc);
        return;
    }
    if (!mixing_) {
        now_ += cycles;
        event_acc_ = uint32_t(acc % kEventCycles);
        skip_events(uint32_t(acc / kEventCycles));
        return;
    }
    uint64_t rest = cycles;
    while (event_acc_ + rest >= kEventCycles) {
        const uint32_t to_end = event_acc_ >= kEventCycles ? 0 : kEventCycles - event_acc_;
        now_ += to_end;
        rest -= to_end;
        event_acc_ += to_end;
        // A followed overflow at the very end of the event comes after it, as a delivered one would.
        settle_fifos_before(now_);
        event_acc_ -= kEventCycles;
        run_sample_event();
    }
    now_ += rest;
    event_acc_ += uint32_t(rest);
}

void GbaAudio::skip_events(uint32_t events) {
    const uint32_t n = samples_per_event();
    owed_samples_ += uint64_t{events} * n - samples_mixed_;
    samples_mixed_ = 0;
    total_ += uint64_t{events} * n;
    // Each event starts from the last level each FIFO played.
    for (DirectFifo& f : fifo_) f.slot_samples.fill(f.slot_samples[n - 1]);
}

void GbaAudio::set_mixing(bool on) {
    settle_channels();
    mixing_ = on;
}

void GbaAudio::settle_channels() {
    if (owed_samples_ == 0) return;
    ch1_ = ch1();
    ch2_ = ch2();
    ch3_ = ch3();
    ch4_ = ch4();
    owed_samples_ = 0;
}

// With the master switch off no slot advances a channel, and only a write can turn it on.
SquareChannel GbaAudio::ch1() const {
    SquareChannel ch = ch1_;
    if (master_enable_) advance_square(ch, owed_samples_, clock(), true);
    return ch;
}

SquareChannel GbaAudio::ch2() const {
    SquareChannel ch = ch2_;
    if (master_enable_) advance_square(ch, owed_samples_, clock(), false);
    return ch;
}

WaveChannel GbaAudio::ch3() const {
    WaveChannel ch = ch3_;
    if (master_enable_) advance_wave(ch, owed_samples_, clock());
    return ch;
}

NoiseChannel GbaAudio::ch4() const {
    NoiseChannel ch = ch4_;
    if (master_enable_) advance_noise(ch, owed_samples_, clock());
    return ch;
}

uint32_t GbaAudio::cycles_until_next_sample() const {
    return event_acc_ >= kEventCycles ? 1 : kEventCycles - event_acc_;
}

void GbaAudio::sample_until_current_time() {
    const uint32_t due = std::min(samples_per_event(), event_acc_ / period_);
    if (!mixing_) {
        if (samples_mixed_ < due) {
            owed_samples_ += due - samples_mixed_;
            samples_mixed_ = due;
        }
        return;
    }
    while (samples_mixed_ < due) {
        event_samples_[samples_mixed_] = mix_one_sample(samples_mixed_, true, nullptr);
        ++samples_mixed_;
    }
}

void GbaAudio::run_sample_event() {
    const uint32_t n = samples_per_event();
    for (uint32_t k = 0; k < n; ++k) event_capture_[k] = CapSample{};

    for (uint32_t k = samples_mixed_; k < n; ++k) {
        ChannelTap tap;
        const int16_t sample = shadow_armed_ ? mix_shadow_slot(k, &tap) : mix_one_sample(k, true, &tap);
        event_samples_[k] = sample;
        event_capture_[k] = CapSample{sample, tap};
    }

    for (uint32_t k = 0; k < n; ++k) {
        capture_[(total_ + k) % kCaptureSize] = event_capture_[k];
        ring_[head_] = event_samples_[k];
        head_ = (head_ + 1) % kRingSize;
        if (head_ == tail_) tail_ = (tail_ + 1) % kRingSize;  // drop the oldest unread sample
    }
    samples_mixed_ = 0;
    total_ += n;

    // The next event starts from the last level each FIFO played.
    for (DirectFifo& f : fifo_) f.slot_samples.fill(f.slot_samples[n - 1]);
}

// [SECTION] Direct-sound FIFOs

void GbaAudio::fifo_push_word(int fifo, uint32_t word) {
    settle_fifos();
    DirectFifo& f = fifo_[fifo_index(fifo)];
    f.words[f.write_index & 7] = word;
    f.write_index = (f.write_index + 1) & 7;
    if (f.count <= 7) {
        ++f.count;
    } else {
        f.read_index = (f.read_index + 1) & 7;  // full: the oldest queued word is overwritten
    }
}

void GbaAudio::fifo_clear_queue(int fifo) {
    settle_fifos();
    DirectFifo& f = fifo_[fifo_index(fifo)];
    f.write_index = 0;
    f.read_index = 0;
    f.count = 0;
}

bool GbaAudio::fifo_needs_dma(int fifo) const {
    return this->fifo(fifo).count <= 3;
}

void GbaAudio::timer_overflow(int timer) {
    settle_fifos();
    for (int i = 0; i < 2; ++i) {
        if (control_[i].timer == timer) fifo_timer_step(fifo_[i], i);
    }
}

namespace {

// The sample a FIFO step plays: the next byte of the shift word, taking the next queued word when the
// last one is used up. An underrun plays the emptied shift word, that is silence.
int8_t fifo_step_sample(GbaAudio::DirectFifo& f) {
    if (f.bytes_remaining == 0 && f.count != 0) {
        f.shift_word = f.words[f.read_index & 7];
        f.read_index = (f.read_index + 1) & 7;
        --f.count;
        f.bytes_remaining = 4;
    }
    return int8_t(uint8_t(f.shift_word));
}

void fifo_step_shift(GbaAudio::DirectFifo& f) {
    if (f.bytes_remaining != 0) {
        f.shift_word >>= 8;
        --f.bytes_remaining;
    }
}

// `steps` FIFO steps at once (at least one) for their queue alone; returns the sample of the last.
int8_t fifo_play_steps(GbaAudio::DirectFifo& f, uint64_t steps) {
    int8_t sample = 0;
    while (steps > 0) {
        if (f.bytes_remaining == 0) {
            if (f.count == 0) return int8_t(uint8_t(f.shift_word));  // an underrun repeats itself
            fifo_step_sample(f);
        }
        const uint64_t played = std::min<uint64_t>(steps, f.bytes_remaining);
        sample = int8_t(uint8_t(f.shift_word >> (8 * (played - 1))));
        f.shift_word = uint32_t(uint64_t{f.shift_word} >> (8 * played));
        f.bytes_remaining = uint8_t(f.bytes_remaining - played);
        steps -= played;
    }
    return sample;
}

}  // namespace

void GbaAudio::fifo_timer_step(DirectFifo& f, int index) {
    const int8_t sample = fifo_step_sample(f);
    // The byte holds from the slot containing the present moment to the end of the event.
    const uint32_t n = samples_per_event();
    const uint32_t first = first_slot_of_step(0);
    for (uint32_t k = first; k < n; ++k) f.slot_samples[k] = sample;

    if (debug_fifo_trace_enabled()) {
        trace_push(FifoTraceEntry{total_, uint8_t(index), cycles_until_next_sample(), first, n, f.count,
                                  f.bytes_remaining, sample});
    }
    fifo_step_shift(f);
}

uint32_t GbaAudio::first_slot_of_step(uint64_t late) const {
    const uint32_t n = samples_per_event();
    if (late > event_acc_) return 0;
    const uint32_t acc = event_acc_ - uint32_t(late);
    const uint32_t remaining = acc < kEventCycles ? (kEventCycles - acc + period_ - 1) / period_ : 1;
    return n - std::min(remaining, n);
}

// [SECTION] Followed FIFO timer overflows

uint64_t GbaAudio::follow_timer(int timer, uint64_t first, uint64_t period, std::array<bool, 2> fed) {
    settle_fifos();
    TimerClock& clock = timer_clocks_[timer == 0 ? 0 : 1];
    clock = TimerClock{};
    if (period == 0 || debug_fifo_trace_enabled()) return 0;
    // A FIFO with c >= 4 words and b bytes left in its shift word pops a word on steps b + 1, b + 5, ...;
    // the step after its (c - 3)th pop finds 3 words and asks for a refill.
    uint64_t taken = kEveryOverflow;
    for (int i = 0; i < 2; ++i) {
        if (control_[i].timer != timer || !fed[i]) continue;
        const DirectFifo& f = fifo_[i];
        const uint64_t quiet = f.count <= 3 ? 0 : f.bytes_remaining + 1 + 4 * uint64_t(f.count - 4);
        taken = std::min(taken, quiet);
    }
    clock = TimerClock{now_ + first, period, taken};
    return taken;
}

uint64_t GbaAudio::steps_before(const TimerClock& clock, uint64_t before) {
    if (clock.left == 0 || before <= clock.next) return 0;
    return std::min(clock.left, (before - 1 - clock.next) / clock.period + 1);
}

void GbaAudio::play_followed_steps(DirectFifo& f, uint64_t count, uint64_t first_late, uint64_t period) const {
    // Steps in earlier events only leave the queue where they took it and the current event starting
    // from the last level they played; only those inside the current event fill slots of their own.
    uint64_t earlier = 0;
    if (first_late > event_acc_) earlier = std::min(count, (first_late - event_acc_ - 1) / period + 1);
    const uint32_t n = samples_per_event();
    if (earlier != 0) f.slot_samples.fill(fifo_play_steps(f, earlier));
    for (uint64_t i = earlier; i < count; ++i) {
        const int8_t sample = fifo_step_sample(f);
        for (uint32_t k = first_slot_of_step(first_late - i * period); k < n; ++k) f.slot_samples[k] = sample;
        fifo_step_shift(f);
    }
}

void GbaAudio::settle_fifos_before(uint64_t before) {
    for (int t = 0; t < 2; ++t) {
        TimerClock& clock = timer_clocks_[t];
        const uint64_t count = steps_before(clock, before);
        if (count == 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (control_[i].timer == t) play_followed_steps(fifo_[i], count, now_ - clock.next, clock.period);
        }
        clock.next += count * clock.period;
        if (clock.left != kEveryOverflow) clock.left -= count;
    }
}

void GbaAudio::settle_fifos() {
    settle_fifos_before(now_ + 1);
}

GbaAudio::DirectFifo GbaAudio::fifo(int fifo) const {
    const int i = fifo_index(fifo);
    DirectFifo f = fifo_[i];
    const TimerClock& clock = timer_clocks_[control_[i].timer == 0 ? 0 : 1];
    const uint64_t count = steps_before(clock, now_ + 1);
    if (count != 0) play_followed_steps(f, count, now_ - clock.next, clock.period);
    return f;
}

// [SECTION] Mixing

void GbaAudio::advance_channels(int out[4]) {
    const SampleClock c = clock();
    out[0] = square_sample(ch1_, c, true);
    out[1] = square_sample(ch2_, c, false);
    out[2] = wave_sample(ch3_, wave_ram_, c);
    out[3] = noise_sample(ch4_, c);
}

int16_t GbaAudio::mix_one_sample(uint32_t slot, bool include_fifos, ChannelTap* tap) {
    if (!master_enable_) return 0;

    int out[4];
    advance_channels(out);

    // A channel routed to both sides counts once: the output is mono.
    int g = 0;
    for (int i = 0; i < 4; ++i) {
        if (route_left_[i] || route_right_[i]) g += out[i];
    }
    static constexpr int kRatioDivisor[3] = {4, 2, 1};
    const int psg =
        psg_ratio_ >= 3 ? 0 : (g * (psg_volume_left_ + psg_volume_right_)) / 14 / kRatioDivisor[psg_ratio_];

    int value = psg * 600;
    int fa = 0, fb = 0;
    if (include_fifos) {
        fa = fifo_[0].slot_samples[slot];
        fb = fifo_[1].slot_samples[slot];
        const int a = fa * (control_[0].full_volume ? 4 : 2);
        const int b = fb * (control_[1].full_volume ? 4 : 2);
        const int left = (control_[0].left ? a : 0) + (control_[1].left ? b : 0);
        const int right = (control_[0].right ? a : 0) + (control_[1].right ? b : 0);
        value += ((left + right) / 2) * 48;
    }
    // The floor is -32,767 so the output stays symmetric.
    value = std::clamp(value, -32767, 32767);

    if (tap) {
        *tap = ChannelTap{int16_t(out[0]), int16_t(out[1]), int16_t(out[2]),
                          int16_t(out[3]), int16_t(fa),     int16_t(fb)};
    }
    return int16_t(value);
}

// [SECTION] Sound-driver shadow mixer

void GbaAudio::configure_shadow(const std::vector<Mp2kSig>& hits, const uint8_t* rom, uint64_t rom_size,
                                const uint8_t* ewram, uint64_t ewram_size, const uint8_t* iwram,
                                uint64_t iwram_size, bool default_on) {
    shadow_view_ = MemView{rom, rom_size, ewram, ewram_size, iwram, iwram_size};
    shadow_.init(hits);
    shadow_samples_ = 0;
    shadow_since_hook_ = 0;
    const uint32_t rate = sample_rate();
    shadow_hook_interval_ = rate >= 60 ? rate / 60 : 1097;

    // Unlike most switches, any value but exactly "0" counts as on, the empty one too.
    const char* env = std::getenv("CORVEX_AUDIO_SHADOW");
    const bool wanted = env != nullptr ? std::strcmp(env, "0") != 0 : default_on;
    shadow_armed_ = wanted && shadow_.hit_count() != 0;
    if (shadow_armed_) {
        std::fprintf(stderr, "[audio] MP2K shadow mixer ARMED "
                             "(verified-enhancement; reverts to hardware mix on divergence)\n");
    }
}

int16_t GbaAudio::mix_shadow_slot(uint32_t slot, ChannelTap* tap) {
    float left = 0.0f, right = 0.0f;
    std::string message;
    shadow_.render(shadow_view_, fifo_[0].slot_samples[slot], fifo_[1].slot_samples[slot], &left, &right,
                   &message);
    if (!message.empty()) std::fprintf(stderr, "[audio] MP2K shadow DEGRADED: %s\n", message.c_str());
    ++shadow_samples_;
    if (++shadow_since_hook_ >= shadow_hook_interval_) {
        shadow_.frame_hook(shadow_view_, shadow_samples_);
        shadow_since_hook_ = 0;
    }
    if (!(shadow_.initialised() && shadow_.live() && shadow_.verifier().accepted())) {
        return mix_one_sample(slot, true, tap);
    }
    const int value = mix_one_sample(slot, false, tap) + int(std::trunc((left + right) * 0.5f * 24000.0f));
    return int16_t(std::clamp(value, -32767, 32767));
}

// [SECTION] Output

size_t GbaAudio::drain_samples(int16_t* out, size_t n) {
    size_t moved = 0;
    while (moved < n && tail_ != head_) {
        out[moved++] = ring_[tail_];
        tail_ = (tail_ + 1) % kRingSize;
    }
    return moved;
}

}  // namespace gba
