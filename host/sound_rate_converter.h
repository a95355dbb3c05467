#pragma once
// Brings the sound unit's output to the host audio path's 65,536 samples per second. The unit runs at
// 2^24 / (512 >> r) samples per second (r the SOUNDBIAS resolution): 32,768 after reset and after the
// BIOS's sound-bias call, 65,536, 131,072 or 262,144. Every ratio is a power of two: rising rates are
// interpolated linearly, falling ones averaged over whole groups. The converter keeps its state across
// blocks, so a stream cut into blocks of any size converts exactly as in one piece; a new rate starts from
// the last output sample. At 65,536 the samples pass unchanged.

#include <cstddef>
#include <cstdint>

namespace corvex {

class SoundRateConverter {
  public:
    static constexpr uint32_t kHostRate = 65536;

    // How many samples at `in_rate` to take so that converting them gives at most `max_out` samples.
    static size_t input_limit(uint32_t in_rate, size_t max_out);

    // Converts `count` samples at `in_rate` into `out` and returns how many it wrote: count x 65,536 /
    // in_rate, give or take one group carried to the next block when falling. `out` must not overlap `in`;
    // a count within `input_limit(in_rate, max_out)` writes at most max_out samples. A rate that is not a
    // power of two between 1,024 and 4,194,304 passes unchanged.
    size_t convert(uint32_t in_rate, const int16_t* in, size_t count, int16_t* out);

  private:
    uint32_t rate_ = kHostRate;
    int32_t previous_ = 0;    // rising: the last input sample
    int32_t group_sum_ = 0;   // falling: the partial group carried between blocks
    uint32_t group_size_ = 0;
    int16_t last_out_ = 0;
};

}  // namespace corvex
