#pragma once
// The cartridge rotation sensor on the GPIO port, read out serially as a 12-bit value (rest 0x700).
// Pins: 0 latch (a write with it set loads a new sample and sends its first bit), 1 serial clock
// (each falling edge sends the next bit), 2 data out, 3 recorded only. Bits leave most significant
// first from a 16-bit shift register, so the first four after a latch are 0. No save-state data.
//
// Environment: CORVEX_GYRO_TEST, read by configure on an equipped cartridge only: "sweep" runs a
// triangle wave of 240 samples between -1280 and +1280; any other non-empty text is a fixed sample
// (base prefixes 0x and 0 accepted), limited to -1792..2303.

#include <cstdint>

#include "gba/cart/gpio_port.h"

namespace gba {

class GbaGyro : public GpioDevice {
public:
    static constexpr int32_t kSampleMin = -1792;
    static constexpr int32_t kSampleMax = 2303;
    static constexpr uint16_t kRestValue = 0x700;

    bool active = false;
    bool clock_high = false;
    bool output_valid = false;
    uint8_t output_bit = 0;
    uint8_t pin3 = 0;
    bool sweep = false;
    int32_t sample_offset = 0;  // -1792..2303; sent as sample + 0x700
    uint16_t shift = 0;
    uint32_t sweep_count = 0;

    // Resets every member; active when the image is longer than 0xAF bytes and its header game code
    // (offset 0xAC) is one of the gyro cartridge's codes.
    void configure(const uint8_t* data, uint64_t size);
    // The host's motion input, limited to -1792..2303.
    void set_sample_offset(int32_t value);

    bool gpio_active() const override { return active; }
    void gpio_write(uint8_t pins) override;
    // output_bit on pin 2 once a bit was sent, -1 otherwise.
    int gpio_drive(uint8_t pin) const override;

    // Loads the shift register with the current sample value without sending a bit.
    void capture_sample();

private:
    uint16_t next_sample_value();
    void send_bit();
};

}  // namespace gba
