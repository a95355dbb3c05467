/*
 * A reset pulse in gpio_write samples the light level into threshold, later clock edges raise
 * counter, and gpio_drive compares the two to answer on pin 3.
 */
#include "gba/cart/solar_sensor.h"

#include <cstdio>
#include <cstdlib>

namespace gba {

void GbaSolarSensor::configure(bool enabled) {
    // Any value switches the sensor off, "0" included.
    active = enabled && std::getenv("RECOMP_SOLAR_OFF") == nullptr;
    counter = 0;
    threshold = 0xFF;
    clock_low = false;
    output_enabled = false;
    fixed = false;
    fixed_level = 0;
    if (const char* text = std::getenv("RECOMP_SOLAR_FIXED")) {
        char* end = nullptr;
        const long long level = std::strtoll(text, &end, 0);
        // Text with no leading number or a value out of range leaves the level unpinned.
        if (end != text && level >= 0 && level <= 255) {
            fixed = true;
            fixed_level = uint8_t(level);
        }
    }
    if (active) std::printf("solar_sensor=ENABLED%s\n", fixed ? " (RECOMP_SOLAR_FIXED pinned)" : "");
}

int GbaSolarSensor::sample_threshold() const {
    // Level 200 gives threshold 55, reached after 55 counted clocks.
    if (fixed) return 255 - fixed_level;
    if (provider != nullptr) return 255 - provider();
    return -1;
}

void GbaSolarSensor::gpio_write(uint8_t pins) {
    output_enabled = (pins & 4) == 0;
    // Writes while deselected leave counter and clock_low alone, so a read-out resumes where it
    // stopped.
    if (!output_enabled) return;
    if (pins & 2) {
        clock_low = true;
        counter = 0;
        const int t = sample_threshold();
        threshold = t < 0 ? 0xFF : uint8_t(t);
    }
    // Holding pin 0 high counts once; 4095 wraps to 0.
    if ((pins & 1) && clock_low) counter = (counter + 1) & 0xFFF;
    clock_low = (pins & 1) == 0;
}

int GbaSolarSensor::gpio_drive(uint8_t pin) const {
    if (pin != 3 || !output_enabled) return -1;
    return counter >= threshold ? 1 : 0;
}

}  // namespace gba
