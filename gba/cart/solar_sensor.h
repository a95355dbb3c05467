#pragma once
// The cartridge light sensor on the GPIO port, read out as a 12-bit counter that the game clocks
// until it reaches a threshold set by the light level: the brighter, the fewer clocks. Pins: 0 clock
// (rising edges count), 1 reset (clears the counter and takes the threshold 255 - level), 2 select
// (active low), 3 out (1 once counter >= threshold). No save-state data.
//
// Environment, read by configure: RECOMP_SOLAR_OFF (set, any value, "0" included: no sensor) and
// RECOMP_SOLAR_FIXED (an integer 0-255, base prefixes accepted: pins the light level).

#include <cstdint>

#include "gba/cart/gpio_port.h"

namespace gba {

// The host's light level, 0 dark to 255 bright. Called from the guest thread at each reset pulse.
using LightLevelProvider = uint8_t (*)();

class GbaSolarSensor : public GpioDevice {
public:
    bool active = false;
    LightLevelProvider provider = nullptr;  // installed by the session driver; null reads as darkness
    uint16_t counter = 0;
    uint8_t threshold = 0xFF;
    bool clock_low = false;
    bool output_enabled = false;  // pin 2 is low
    bool fixed = false;
    uint8_t fixed_level = 0;

    // active = enabled unless RECOMP_SOLAR_OFF is set; resets the read-out (provider kept) and reads
    // RECOMP_SOLAR_FIXED. When active prints "solar_sensor=ENABLED" (with " (RECOMP_SOLAR_FIXED
    // pinned)" when pinned) on stdout.
    void configure(bool enabled);

    bool gpio_active() const override { return active; }
    void gpio_write(uint8_t pins) override;
    // Pin 3 while selected: 1 when counter >= threshold, else 0; -1 otherwise.
    int gpio_drive(uint8_t pin) const override;

    // 255 - the current light level (pinned, else the provider's), or -1 without either.
    int sample_threshold() const;
};

}  // namespace gba
