// Index: [SECTION] Memory view, [SECTION] Frame hook, [SECTION] Voices, [SECTION] Render.

#include "gba/audio/shadow_mixer.h"

#include <algorithm>
#include <cmath>

namespace gba {
namespace {

constexpr uint32_t kStatePointerOffset = 0x7FF0;  // IWRAM offset of the word holding the driver state
constexpr uint32_t kLiveIdent = 0x68736D54;
constexpr uint32_t kStateBytes = 80;
constexpr uint32_t kChannelBase = 80;
constexpr uint32_t kChannelStride = 64;
constexpr uint32_t kChannelBytes = 40;
constexpr uint32_t kMaxWaveSize = 16777216;
constexpr uint32_t kMinRamp = 256;
constexpr uint32_t kMaxRamp = 8192;
// The driver computes its pitch and hold for 65,536 output samples per second; kept at every rate.
constexpr double kDriverRate = 65536.0;

// Deltas of the driver's compressed sample format, by 4-bit code.
constexpr int kDpcmLut[16] = {0, 1, 4, 9, 16, 25, 36, 49, -64, -49, -36, -25, -16, -9, -4, -1};

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool in_ram(uint32_t address) {
    const uint32_t top = address >> 24;
    return top == 2 || top == 3;
}

// A level of the driver's envelope (0-255) through the master volume m (1-16) and a channel volume.
float gain_of(uint32_t level, uint32_t m, uint32_t volume) {
    // Both shifts drop fractions in integer steps before the division: level 255, m 16 and volume
    // 255 give 255, then 254, then about 0.992.
    return float((((level * m) >> 4) * volume) >> 8) / 256.0f;
}

}  // namespace

// [SECTION] Memory view

const uint8_t* MemView::slice(uint32_t address, uint64_t length) const {
    // The masks fold mirrors onto one copy. The ROM range 8-13 is three 32 MB windows, so
    // 0x0A000000 and 0x08000000 both give offset 0.
    const uint32_t top = address >> 24;
    const uint8_t* base = nullptr;
    uint64_t size = 0;
    uint64_t offset = 0;
    if (top == 3) {
        base = iwram, size = iwram_size, offset = address & 0x7FFF;
    } else if (top == 2) {
        base = ewram, size = ewram_size, offset = address & 0x3FFFF;
    } else if (top >= 8 && top <= 13) {
        base = rom, size = rom_size, offset = address & 0x1FFFFFF;
    }
    // Comparing with size - offset cannot overflow, whatever the length. A range that runs past
    // the end of its memory is refused, not wrapped into the next mirror.
    if (base == nullptr || offset > size || length > size - offset) return nullptr;
    return base + offset;
}

bool MemView::u8(uint32_t address, uint8_t* out) const {
    const uint8_t* p = slice(address, 1);
    if (p == nullptr) return false;
    *out = *p;
    return true;
}

bool MemView::u32(uint32_t address, uint32_t* out) const {
    const uint8_t* p = slice(address, 4);
    if (p == nullptr) return false;
    *out = le32(p);
    return true;
}

// [SECTION] Frame hook

Mp2kShadow::Mp2kShadow() : history_(kHistorySize, {0.0f, 0.0f}) {}

// Only the number of hits is kept. With none, or before this call, frame_hook returns at once and
// no voice is ever refreshed.
void Mp2kShadow::init(const std::vector<Mp2kSig>& hits) {
    hit_count_ = uint8_t(std::min<size_t>(hits.size(), 4));
    initialised_ = true;
}

void Mp2kShadow::frame_hook(const MemView& view, uint64_t shadow_sample) {
    if (!initialised_ || hit_count_ == 0) return;

    // The gap since the last hook serves as the forecast for the coming ramp: hooks at samples
    // 1000 and 2100 give a ramp of 1100. A hook at most 63 samples after the last keeps the
    // running ramp but still refreshes the voices. A count that went backwards fails the test too,
    // so the subtraction cannot wrap.
    if (shadow_sample > last_hook_sample_ + 63) {
        ramp_length_ = uint32_t(std::clamp<uint64_t>(shadow_sample - last_hook_sample_, kMinRamp, kMaxRamp));
        last_hook_sample_ = shadow_sample;
        ramp_counter_ = 0;
    }

    if (view.iwram == nullptr || view.iwram_size < kStatePointerOffset + 4) return;
    const uint32_t p = le32(view.iwram + kStatePointerOffset);
    uint32_t ident = 0;
    // Returning here leaves the voices as the last complete hook set them; they are not silenced.
    if (!in_ram(p) || !view.u32(p, &ident) || ident != kLiveIdent) return;
    const uint8_t* state = view.slice(p, kStateBytes);
    if (state == nullptr) return;

    reverb_ = state[5] & 0x7F;
    const uint32_t pcm_freq = le32(state + 20);
    if (le32(state + 16) == 0 || pcm_freq == 0) return;
    live_ = true;
    const uint32_t limit = std::clamp<uint32_t>(state[6], 1, kVoices);
    echo_delay_ = uint8_t(std::clamp<uint32_t>(state[11], 1, 16));
    const uint32_t master = (state[7] & 0x0Fu) + 1;
    // At 16,384 Hz each driver sample lasts 4 output samples. The zero check above protects this
    // division.
    hold_period_ = kDriverRate / pcm_freq;

    for (uint32_t i = 0; i < uint32_t(kVoices); ++i) {
        Voice& v = voices_[i];
        const uint32_t address = p + kChannelBase + kChannelStride * i;
        // slice would also accept a ROM address, so RAM is checked first.
        const uint8_t* record = in_ram(address) ? view.slice(address, kChannelBytes) : nullptr;
        if (i >= limit || record == nullptr) {
            v.active = false;
            continue;
        }
        v.active = refresh_voice(v, view, record, master, pcm_freq);
    }
}

// Predicts the driver's envelope from the channel record: `now` is the level for this frame and
// `target` the level one frame later, which render ramps toward. False makes the caller switch the
// voice off. The status bits are tested in priority order: start, echo, release, then the phase in
// the low two bits.
bool Mp2kShadow::refresh_voice(Voice& v, const MemView& view, const uint8_t* record, uint32_t master,
                               uint32_t pcm_freq) {
    const uint32_t s = record[0];
    const uint8_t type = record[1];
    if ((s & 0xC7) == 0 || (type & 7) != 0 || (type & 0x10) != 0) return false;

    const uint32_t attack = record[4], decay = record[5], sustain = record[6], release = record[7];
    const uint32_t env = record[9], echo_volume = record[12], echo_length = record[13];
    uint32_t now = 0, target = 0;
    if (s & 0x80) {  // note start
        if (s & 0x40) return false;
        if (!note_on(v, view, type, le32(record + 24), le32(record + 36))) return false;
        if (attack == 255) {
            // Full level is reached at once, so the target is already the first decay step: decay
            // 128 with sustain 100 gives 127.
            now = 255, target = std::max((decay * 255) >> 8, sustain);
        } else {
            now = attack, target = std::min(2 * attack, 255u);
        }
    } else if (s & 0x04) {  // echo
        if (echo_length < 2) return false;
        now = target = env;
    } else if (s & 0x40) {  // release
        const uint32_t l = (env * release) >> 8;
        if (echo_volume < l) {
            now = l, target = std::max((release * l) >> 8, echo_volume);
        } else if (echo_volume == 0) {
            return false;
        } else {
            now = target = echo_volume;
        }
    } else if ((s & 3) == 3) {  // attack
        const uint32_t k = env + attack;
        if (k > 254) {
            now = 255, target = std::max((decay * 255) >> 8, sustain);
        } else {
            now = k, target = std::min(attack + k, 255u);
        }
    } else if ((s & 3) == 2) {  // decay
        // With env 200, decay 200 and sustain 150, k is 156 and the target 150, as the next step
        // (121) would fall below sustain.
        const uint32_t k = (env * decay) >> 8;
        if (sustain < k) {
            now = k, target = std::max((decay * k) >> 8, sustain);
        } else if (sustain != 0) {
            now = target = sustain;
        } else if (echo_volume != 0) {
            now = target = echo_volume;
        } else {
            return false;
        }
    } else {
        // Only phase 1 gets here, since the idle check and the branches above took the rest; its
        // level holds steady.
        now = target = env;
    }

    const uint32_t right = record[2], left = record[3];
    v.right_now = gain_of(now, master, right);
    v.left_now = gain_of(now, master, left);
    v.right_target = gain_of(target, master, right);
    v.left_target = gain_of(target, master, left);
    // Source samples per output sample: a frequency of 32,768 gives 0.5. Type bit 3 plays at the
    // driver's own PCM rate instead.
    v.step = double((type & 0x08) ? pcm_freq : le32(record + 32)) / kDriverRate;
    return true;
}

// [SECTION] Voices

bool Mp2kShadow::note_on(Voice& v, const MemView& view, uint8_t type, uint32_t count, uint32_t wave_header) {
    const uint8_t* header = view.slice(wave_header, 16);
    if (header == nullptr) return false;
    const uint32_t size = le32(header + 12);
    const uint32_t loop_start = le32(header + 8);
    if (size < 1 || size > kMaxWaveSize || loop_start > size) return false;
    const bool compressed = (type & 0x20) != 0;
    // Each 64 samples take 33 bytes, rounded up: 64 samples need 33 bytes and 65 need 34.
    const uint64_t bytes = compressed ? (uint64_t(size) * 33 + 63) >> 6 : size;
    if (view.slice(wave_header + 16, bytes) == nullptr) return false;

    v.data = wave_header + 16;
    v.size = size;
    v.loop_start = loop_start;
    v.loop = (uint32_t(header[2]) | uint32_t(header[3]) << 8) >= 0x4000;
    v.compressed = compressed;
    v.position = start_mode_ ? double(std::min(count, size)) : 0.0;
    // Without this, a block number cached from the previous wave could match and play its samples.
    v.decoded_block = kNoBlock;
    return true;
}

float Mp2kShadow::fetch(Voice& v, const MemView& view, uint32_t k) {
    if (!v.compressed) {
        uint8_t byte = 0;
        return view.u8(v.data + k, &byte) ? float(int8_t(byte)) : 0.0f;
    }
    const uint32_t block = k >> 6;
    if (block != v.decoded_block) {
        const uint8_t* src = view.slice(v.data + 33 * block, 33);
        if (src == nullptr) return 0.0f;
        // Byte 0 is the first sample, byte 1's low nibble the first delta (its high nibble is unused),
        // and bytes 2-32 two deltas each, high nibble first.
        v.block[0] = int8_t(src[0]);
        for (uint32_t j = 1; j < 64; ++j) {
            const uint8_t byte = src[(j >> 1) + 1];
            const uint32_t code = (j & 1) ? (byte & 0x0F) : (byte >> 4);
            // The sum wraps to eight bits, so 100 + 49 becomes -107. Each block starts from a full
            // sample, so a loop can jump to any block without decoding those before it.
            v.block[j] = int8_t(uint8_t(v.block[j - 1] + kDpcmLut[code]));
        }
        v.decoded_block = block;
    }
    return float(v.block[k & 63]);
}

float Mp2kShadow::sample_voice(Voice& v, const MemView& view) {
    if (v.position >= v.size) {
        if (!v.loop || v.loop_start >= v.size) return 0.0f;  // a finished one-shot stays where it ended
        // Keeps the overshoot so the loop stays in tune: size 1000, loop start 200 and position
        // 1000.5 continue at 200.5. fmod also covers a step longer than the loop.
        v.position = v.loop_start + std::fmod(v.position - v.loop_start, double(v.size - v.loop_start));
    }
    const uint32_t i = uint32_t(v.position);
    const double f = v.position - i;
    const float s0 = fetch(v, view, i);
    uint32_t next = i + 1;
    // The last sample blends into the loop start, or into itself for a one-shot, so nothing past
    // the wave is read.
    if (next >= v.size) next = v.loop ? v.loop_start : i;
    const float s1 = fetch(v, view, next);
    v.position += v.step;
    return float((s0 + f * (s1 - s0)) / 128.0);
}

// [SECTION] Render

void Mp2kShadow::render(const MemView& view, int8_t fifo_a, int8_t fifo_b, float* left, float* right,
                        std::string* message) {
    message->clear();
    const float ramp = std::min(1.0f, float(ramp_counter_) / float(ramp_length_));
    // Stopping at the maximum keeps the counter from wrapping to 0 and replaying the ramp when no
    // hook comes.
    if (ramp_counter_ != 0xFFFFFFFF) ++ramp_counter_;

    float echo = 0.0f;
    if (reverb_ != 0) {
        const uint64_t n = kHistorySize;
        // Adding n first keeps the unsigned subtraction from going below 0.
        const uint64_t i = (history_write_ + n - (uint64_t(echo_delay_) * kFrameSamples) % n) % n;
        const uint64_t j = (i + 1) % n;
        // The echo is the mean of two neighbouring stereo frames times reverb / 128: four values
        // of 0.5 with reverb 64 give 0.25.
        echo = (history_[i].first + history_[i].second + history_[j].first + history_[j].second) *
               float(reverb_) * (1.0f / 512.0f);
    }
    // Both sides get the same echo. History stores the hold mix with this echo in it, so the
    // reverb feeds back.
    float hold_right = echo, hold_left = echo, smooth_right = echo, smooth_left = echo;
    const float gain = verifier_.gain();

    for (Voice& v : voices_) {
        if (!v.active) continue;
        const float w = sample_voice(v, view);
        // The hold path keeps each value for one driver PCM period, as the driver's own mix does.
        v.countdown -= 1.0;
        if (v.countdown <= 0.0) {
            v.held = w;
            // Adding the period rather than setting it carries the fraction over: a period of 2.5
            // alternates between 2 and 3 samples.
            v.countdown += hold_period_;
        }
        hold_right += v.right_now * v.held * gain;
        hold_left += v.left_now * v.held * gain;
        smooth_right += (v.right_now + (v.right_target - v.right_now) * ramp) * w * gain;
        smooth_left += (v.left_now + (v.left_target - v.left_now) * ramp) * w * gain;
    }

    // The limits are those of a signed 8-bit sample over 128 (-128 to 127), the scale of the FIFO
    // values judged below.
    hold_right = std::clamp(hold_right, -1.0f, 0.9921875f);
    hold_left = std::clamp(hold_left, -1.0f, 0.9921875f);
    history_[history_write_] = {hold_right, hold_left};
    history_write_ = (history_write_ + 1) % kHistorySize;

    // FIFO A is compared with the right side and FIFO B with the left; swapping a pair would make
    // the verdicts meaningless.
    const int verdict = verifier_.judge(fifo_a / 128.0f, fifo_b / 128.0f, hold_right, hold_left);
    // Good level but poor correlation twice in a row: the driver probably starts notes the other way.
    if (verdict == ShadowVerifier::kReject && verifier_.retry_hint() && !verifier_.accepted()) {
        // Other verdicts leave the count alone; an accept or a flip clears it. The new mode
        // reaches only notes started later, as note_on reads it.
        if (++mode_flips_ >= 2) {
            start_mode_ = !start_mode_;
            mode_flips_ = 0;
        }
    } else if (verdict == ShadowVerifier::kAccept) {
        mode_flips_ = 0;
    }
    if (!verifier_.message().empty()) {
        *message = std::move(verifier_.message());
        // A moved-from string has unspecified contents, so it is cleared to keep the message from
        // being reported again.
        verifier_.message().clear();
    }
    *left = 0.25f * smooth_left;
    *right = 0.25f * smooth_right;
}

// history_write_ already points at the next slot, so the newest pair is one behind it, wrapping at
// slot 0.
std::pair<float, float> Mp2kShadow::last_hold() const {
    return history_[(history_write_ + kHistorySize - 1) % kHistorySize];
}

}  // namespace gba
