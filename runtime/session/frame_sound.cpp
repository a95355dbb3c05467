/*
 * Moves one frame's samples through drain, rate conversion and mod mixing in buffers the object
 * owns.
 */
#include "runtime/session/frame_sound.h"

#include "gba/audio/audio.h"
#include "gba/audio/mod_audio.h"

#include <algorithm>

namespace corvex {

size_t FrameSound::take(gba::GbaAudio& unit, bool drop) {
    const uint32_t rate = unit.sample_rate();
    const size_t limit = std::min(SoundRateConverter::input_limit(rate, kMaxSamples), drained_.size());
    const size_t drained = unit.drain_samples(drained_.data(), limit);
    // Draining comes before this test so that dropped sound leaves the unit too instead of piling
    // up for later frames.
    if (drained == 0 || drop) return 0;
    const size_t count = converter_.convert(rate, drained_.data(), drained, converted_.data());
    gba_mod_audio_mix(converted_.data(), static_cast<int>(count));
    return count;
}

}  // namespace corvex
