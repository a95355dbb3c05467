#pragma once
// The cartridge's four general-purpose pins and the devices wired to them (clock, gyro, light
// sensor). Registers sit in the game image window at offsets 0xC4 (data), 0xC6 (direction) and
// 0xC8 (control). The console bus owns the port and its devices by value, attaches the devices in
// set_rom, and routes the window to the port while at least one device is active.
//
//   data 0xC4       bits 0-3: pin values (written by the game / read back per direction)
//   direction 0xC6  bit n set: the game drives pin n; clear: pin n is an input
//   control 0xC8    bit 0: registers readable

#include <array>
#include <cstdint>

namespace gba {

// A device on the port. Only active devices are written or asked to drive.
class GpioDevice {
public:
    virtual ~GpioDevice() = default;
    // The device is present on this cartridge.
    virtual bool gpio_active() const = 0;
    // The port's data value (bits 0-3 = pins 0-3) after the game wrote the data register.
    virtual void gpio_write(uint8_t pins) = 0;
    // 0 or 1 when the device drives `pin` (0-3), -1 when it does not.
    virtual int gpio_drive(uint8_t pin) const = 0;
};

class GpioPort {
public:
    static constexpr uint32_t kData = 0xC4;
    static constexpr uint32_t kDirection = 0xC6;
    static constexpr uint32_t kControl = 0xC8;
    static constexpr int kMaxDevices = 4;

    uint8_t data = 0;       // pin values last written by the game
    uint8_t input = 0;      // pin values driven by the devices, latched after data/direction writes
    uint8_t direction = 0;  // bit n: the game drives pin n
    bool readable = false;  // control bit 0
    std::array<GpioDevice*, kMaxDevices> devices{};  // in attach order
    int device_count = 0;

    // Appends a device; ignored when null, already attached or the port is full. The port does not
    // own it.
    void attach(GpioDevice* device);
    // Any attached device is active.
    bool active() const;

    // Register read at image-window offset `offset`: 0 while not readable; 0xC6 the direction,
    // 0xC8 1, 0xC4 the output pins from `data` and the input pins from `input`; 0 elsewhere.
    uint8_t read(uint32_t offset) const;
    // Register write: 0xC6 sets the direction and latches; 0xC8 sets readable; 0xC4 sets data,
    // passes it to every active device in attach order, then latches. Other offsets are ignored.
    void write(uint32_t offset, uint8_t value);
    // Refreshes `input`: each input pin takes the first active device that drives it, else 0.
    void latch_driven();
    // The data register's read value, without the readable test.
    uint8_t read_data() const;

    // The bus's view of the window. `offset` is the image offset of an access of `size` bytes
    // (1, 2, 4). A read is served (true, value assembled low byte first from read()) when a device
    // is active, the port is readable and the access starts in 0xC4-0xC9 (byte), 0xC4-0xC8
    // (halfword) or 0xC4-0xC6 (word); else false and the bus reads the image. A write is served on
    // the same window without the readable test; a wider store delivers only its low byte, to the
    // first register it touches.
    bool bus_read(uint32_t offset, uint8_t size, uint32_t* value) const;
    bool bus_write(uint32_t offset, uint8_t size, uint32_t value);
};

}  // namespace gba
