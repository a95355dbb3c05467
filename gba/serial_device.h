#pragma once
// A device on the serial (link) port. While one is attached to an I/O block it owns the serial
// registers (0x120-0x12B, 0x134-0x135) and their timing; without one the block completes
// internal-clock transfers by itself. No device exists in this system; the interface is for tools.

#include <cstdint>

namespace gba {

class GbaIo;

class GbaSerialDevice {
public:
    // The block the device is attached to, or null. Set and cleared by GbaIo::set_serial_device.
    GbaIo* owner = nullptr;

    // Detaches the device from its owner (clearing the owner's built-in transfer) without calling
    // connection_changed.
    virtual ~GbaSerialDevice() = 0;

    // A serial register halfword at I/O offset `offset`.
    virtual uint16_t read16(uint32_t offset) = 0;
    // A write; `mask` names the byte lanes written: 0x00FF low, 0xFF00 high, 0xFFFF both.
    virtual void write16(uint32_t offset, uint16_t value, uint16_t mask) = 0;
    // Advances the device by `cycles` CPU cycles.
    virtual void tick(uint32_t cycles) = 0;
    // CPU cycles until the device's next event; never 0.
    virtual uint32_t cycles_until_next_event() = 0;
    // Called after the device was attached or detached.
    virtual void connection_changed() {}

    // Raises the serial interrupt (IF bit 7) on the owner, when attached.
    void request_irq();
};

}  // namespace gba
