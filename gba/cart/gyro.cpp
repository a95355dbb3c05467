/*
 * Turns a motion offset, or the next sweep step, into the bits a game clocks out of the sensor. A
 * GPIO write with the latch pin set loads the shift register, falling clock edges push it out
 * through output_bit, and gpio_drive presents that bit. configure decides from the image whether
 * the device answers.
 */
#include "gba/cart/gyro.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace gba {
namespace {

// Header game codes (offset 0xAC) of the one gyro cartridge in its three regions: US, Japan, Europe.
constexpr const char* kGyroGameCodes[] = {"RZWE", "RZWJ", "RZWP"};

constexpr uint32_t kSweepPeriod = 240;
constexpr int32_t kSweepAmplitude = 1280;

int32_t clamp_sample(long long value) {
    return int32_t(std::clamp<long long>(value, GbaGyro::kSampleMin, GbaGyro::kSampleMax));
}

}  // namespace

void GbaGyro::configure(const uint8_t* data, uint64_t size) {
    *this = GbaGyro{};
    if (data == nullptr || size <= 0xAF) return;
    for (const char* code : kGyroGameCodes) {
        if (std::memcmp(data + 0xAC, code, 4) == 0) active = true;
    }
    if (!active) return;

    const char* test = std::getenv("CORVEX_GYRO_TEST");
    if (test == nullptr || *test == '\0') return;
    if (std::string_view(test) == "sweep") {
        sweep = true;
        return;
    }
    sample_offset = clamp_sample(std::strtoll(test, nullptr, 0));
}

void GbaGyro::set_sample_offset(int32_t value) { sample_offset = clamp_sample(value); }

uint16_t GbaGyro::next_sample_value() {
    int32_t sample = sample_offset;
    if (sweep) {
        uint32_t t = sweep_count % kSweepPeriod;
        // Folds the second half back: 120 becomes 119 and 239 becomes 0, so each peak lasts two
        // samples.
        if (t > kSweepPeriod / 2 - 1) t = kSweepPeriod - 1 - t;
        ++sweep_count;
        // Multiplying before dividing keeps the precision: t = 1 gives 2560 / 119 - 1280 = -1259,
        // t = 119 exactly 1280.
        sample = int32_t(t) * 2 * kSweepAmplitude / int32_t(kSweepPeriod / 2 - 1) - kSweepAmplitude;
    }
    return uint16_t(sample + kRestValue);
}

void GbaGyro::capture_sample() { shift = next_sample_value(); }

void GbaGyro::send_bit() {
    output_bit = uint8_t(shift >> 15);
    shift = uint16_t(shift << 1);
    output_valid = true;
}

void GbaGyro::gpio_write(uint8_t pins) {
    const bool latch = (pins & 1) != 0;
    const bool clock = (pins & 2) != 0;
    // Latch wins over clock: each write that keeps it set reloads the register and advances a
    // running sweep.
    if (latch) {
        capture_sample();
        send_bit();
    } else if (clock_high && !clock) {
        send_bit();
    }
    clock_high = clock;
    pin3 = (pins >> 3) & 1;
}

int GbaGyro::gpio_drive(uint8_t pin) const { return (pin == 2 && output_valid) ? output_bit : -1; }

}  // namespace gba
