#pragma once
// One frame's sound on its way from the sound unit to the host window: drained from the unit, brought
// to the host path's 65,536 samples per second, and mixed with the mods' audio. The present point calls
// `take` once per presented or skipped frame and pushes what it returns.

#include <array>
#include <cstddef>
#include <cstdint>

#include "host/sound_rate_converter.h"

namespace gba {
class GbaAudio;
}

namespace corvex {

class FrameSound {
  public:
    // Most samples one frame hands on (at 65,536 per second; a frame makes about 1,097).
    static constexpr size_t kMaxSamples = 2048;

    // Drains what the unit made since the last call, up to what converts to `kMaxSamples`, and returns
    // how many converted and mixed samples `samples()` now holds. During fast-forward (`drop`) the
    // drained samples are thrown away and the answer is 0.
    size_t take(gba::GbaAudio& unit, bool drop);
    const int16_t* samples() const { return converted_.data(); }

  private:
    // The unit makes up to four times the host rate (262,144 per second).
    std::array<int16_t, kMaxSamples * 4> drained_{};
    std::array<int16_t, kMaxSamples> converted_{};
    SoundRateConverter converter_;
};

}  // namespace corvex
