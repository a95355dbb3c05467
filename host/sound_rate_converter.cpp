/*
 * Converts sample blocks between power-of-two rates by a whole factor, writing several outputs per
 * input when rising and one output per group of inputs when falling. input_limit and convert pick
 * their branch by the same tests, so the limit holds for the call that follows.
 */
#include "host/sound_rate_converter.h"

#include <bit>

namespace corvex {

namespace {

bool convertible(uint32_t rate) { return std::has_single_bit(rate) && rate >= 1024 && rate <= (1u << 22); }

}  // namespace

size_t SoundRateConverter::input_limit(uint32_t in_rate, size_t max_out) {
    if (!convertible(in_rate) || in_rate == kHostRate) return max_out;
    if (in_rate < kHostRate) return max_out / (kHostRate / in_rate);
    // At 131,072 the factor is 2, so room for 100 outputs allows 200 inputs.
    return max_out * (in_rate / kHostRate);
}

size_t SoundRateConverter::convert(uint32_t in_rate, const int16_t* in, size_t count, int16_t* out) {
    if (in_rate != rate_) {
        rate_ = in_rate;
        // Interpolation at the new rate starts from the last sample written, which avoids a jump;
        // a partial group of the old rate is dropped.
        previous_ = last_out_;
        group_sum_ = 0;
        group_size_ = 0;
    }
    size_t written = 0;
    if (!convertible(in_rate) || in_rate == kHostRate) {
        for (size_t i = 0; i < count; ++i) out[i] = in[i];
        written = count;
    } else if (in_rate < kHostRate) {
        const int32_t factor = static_cast<int32_t>(kHostRate / in_rate);
        for (size_t i = 0; i < count; ++i) {
            const int32_t delta = in[i] - previous_;
            // From 0 to an input of 100 with factor 2 this writes 50, then 100.
            for (int32_t k = 1; k <= factor; ++k) out[written++] = static_cast<int16_t>(previous_ + delta * k / factor);
            previous_ = in[i];
        }
    } else {
        const uint32_t factor = in_rate / kHostRate;
        const int shift = std::countr_zero(factor);
        for (size_t i = 0; i < count; ++i) {
            group_sum_ += in[i];
            if (++group_size_ < factor) continue;
            // The mean rounded to the nearest, halves upward (>> on a negative sum floors).
            out[written++] = static_cast<int16_t>((group_sum_ + static_cast<int32_t>(factor / 2)) >> shift);
            group_sum_ = 0;
            group_size_ = 0;
        }
    }
    if (written > 0) last_out_ = out[written - 1];
    return written;
}

}  // namespace corvex
