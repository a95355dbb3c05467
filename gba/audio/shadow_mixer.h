#pragma once
// gba::Mp2kShadow, the sound-driver shadow mixer. A game using the MP2K driver mixes its PCM voices in
// software at a low rate and 8-bit precision and streams the result into the direct-sound FIFOs. The
// shadow follows the same voices in guest memory and renders them again in floating point, with linear
// interpolation and volume ramps, at the sound unit's output rate. The sound unit mixes the shadow in
// place of the FIFOs only while the verifier confirms that the shadow's imitation of the driver (the
// "hold" path) tracks what really reaches the FIFOs.
//
// One instance is a member of gba::GbaAudio, which calls `frame_hook` every frame-hook interval and
// `render` for every slot its sample events mix while the shadow is armed. Guest thread only. Guest
// memory is read only through a MemView, never through the bus; nothing is read outside its regions.
//
// Driver state: the record at the address kept in the word at 0x03007FF0, live while its first word is
// 0x68736D54. Bytes +5 reverb, +6 channel limit, +7 master volume, +11 echo delay (frames), words +16
// PCM samples per frame, +20 PCM output frequency, channel records of 64 bytes from +80. Channel record:
// 0 status, 1 type, 2 right volume, 3 left volume, 4 attack, 5 decay, 6 sustain, 7 release, 9 envelope
// volume, 12 echo volume, 13 echo length, words 24 count, 32 frequency, 36 wave header address. Wave
// header: 16-bit status at +2 (loop when >= 0x4000), loop start at +8, size at +12, data from +16.

#include "gba/audio/mp2k_detect.h"
#include "gba/audio/shadow_verifier.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace gba {

// Guest memory as three host regions. An address resolves by its top byte: 3 -> IWRAM at a AND
// 0x7FFF, 2 -> EWRAM at a AND 0x3FFFF, 8-13 -> game image at a AND 0x1FFFFFF; nothing else resolves,
// nor does a region with a null pointer. No mirroring: a range must fit in its region as a whole.
struct MemView {
    const uint8_t* rom = nullptr;
    uint64_t rom_size = 0;
    const uint8_t* ewram = nullptr;
    uint64_t ewram_size = 0;
    const uint8_t* iwram = nullptr;
    uint64_t iwram_size = 0;

    // Host pointer to `length` bytes at the address, or null when they do not all lie in one region.
    const uint8_t* slice(uint32_t address, uint64_t length) const;
    // One byte; false (and *out untouched) when it does not resolve.
    bool u8(uint32_t address, uint8_t* out) const;
    // Four bytes little-endian at exactly that address (no alignment); false when they do not resolve.
    bool u32(uint32_t address, uint32_t* out) const;
};

class Mp2kShadow {
  public:
    static constexpr int kVoices = 12;
    static constexpr uint32_t kFrameSamples = 1097;  // one echo-delay frame, in output samples
    static constexpr uint32_t kHistorySize = 16 * kFrameSamples;
    static constexpr uint32_t kNoBlock = 0xFFFFFFFF;

    struct Voice {
        bool active = false;
        uint32_t data = 0;        // guest address of the first sample
        uint32_t size = 0;        // samples
        uint32_t loop_start = 0;  // samples
        bool loop = false;
        bool compressed = false;                        // 4-bit delta blocks of 64 samples in 33 bytes
        double position = 0.0;                          // samples
        double step = 0.0;                              // samples per output sample
        float right_now = 0.0f, left_now = 0.0f;        // gains the driver applies this frame
        float right_target = 0.0f, left_target = 0.0f;  // gains it will apply next frame
        uint32_t decoded_block = kNoBlock;
        std::array<int8_t, 64> block{};
        float held = 0.0f;       // the hold path's current sample
        double countdown = 0.0;  // output samples until the hold path takes a new sample
    };

    // Every voice inactive, history zero, initialised, no hits.
    Mp2kShadow();

    // Records how many detection hits there are (at most 4); the shadow does nothing without one.
    void init(const std::vector<Mp2kSig>& hits);

    // Refreshes the voices from the driver state: restarts the volume ramp when more than 63 samples
    // passed since the last restart (its length becomes that distance, clamped to 256 ... 8,192), then,
    // when the driver state is readable and live with a non-zero PCM rate, takes the reverb, echo delay
    // and hold period, and for each channel its envelope levels now and at the next frame (the driver's
    // attack / decay / sustain / release / echo step), gains and step. A note start repositions its
    // voice (`note_on`); other voices keep their data, position and hold state. An unreadable state
    // leaves the voices as they were. `shadow_sample` counts the slots rendered since arming.
    void frame_hook(const MemView& view, uint64_t shadow_sample);

    // Points the voice at the wave at `wave_header` for a note start; `type` bit 5 selects the
    // compressed format, `count` is the driver's start position (used in start mode 1). False, with the
    // voice unchanged, when the header or the data do not lie in readable memory, or the size is 0 or
    // above 16,777,216 or below the loop start.
    bool note_on(Voice& v, const MemView& view, uint8_t type, uint32_t count, uint32_t wave_header);

    // Sample k of the voice as -128 ... 127; 0 where the memory does not resolve. Compressed blocks are
    // decoded once into the voice's cache.
    float fetch(Voice& v, const MemView& view, uint32_t k);

    // One linearly interpolated sample of the voice scaled to -1 ... 1, advancing it by one step; 0 from
    // the end of a non-looping wave on.
    float sample_voice(Voice& v, const MemView& view);

    // One output sample. `fifo_a` and `fifo_b` are the hardware FIFO levels of the slot; `left` and
    // `right` get the listener's (smooth, ramped) output, unclamped, and `message` a degradation
    // report or nothing.
    void render(const MemView& view, int8_t fifo_a, int8_t fifo_b, float* left, float* right,
                std::string* message);

    bool initialised() const { return initialised_; }
    bool live() const { return live_; }
    uint8_t hit_count() const { return hit_count_; }
    const Voice& voice(int i) const { return voices_[i]; }
    ShadowVerifier& verifier() { return verifier_; }
    bool start_mode() const { return start_mode_; }
    double hold_period() const { return hold_period_; }
    uint32_t ramp_length() const { return ramp_length_; }
    // The newest clamped hold output (right, left), as the reverb history keeps it.
    std::pair<float, float> last_hold() const;

  private:
    // Envelope levels, gains and step of an active PCM channel record; false makes the voice inactive.
    bool refresh_voice(Voice& v, const MemView& view, const uint8_t* record, uint32_t master,
                       uint32_t pcm_freq);

    uint8_t hit_count_ = 0;
    bool initialised_ = true;
    bool live_ = false;
    std::array<Voice, kVoices> voices_{};
    uint32_t ramp_counter_ = 0;
    uint32_t ramp_length_ = 256;  // the shortest ramp until the first restart measures one
    uint64_t last_hook_sample_ = 0;
    uint8_t reverb_ = 0;      // 0-127
    uint8_t echo_delay_ = 1;  // 1-16 frames
    std::vector<std::pair<float, float>> history_;
    uint64_t history_write_ = 0;
    ShadowVerifier verifier_;
    bool start_mode_ = false;  // true: a note starts at the driver's count position
    uint32_t mode_flips_ = 0;
    double hold_period_ = 65536.0 / 13379.0;
};

}  // namespace gba
