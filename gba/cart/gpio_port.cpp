/*
 * Models a small register port whose four pins are shared by several devices. Writes to the data
 * register go out to the active devices, whose answers are then latched into the input bits; reads
 * combine those latched bits with the game's own output bits. Devices are not asked again on a
 * read, so a level that changes between writes shows only after the next data or direction write.
 */
#include "gba/cart/gpio_port.h"

namespace gba {

void GpioPort::attach(GpioDevice* device) {
    if (device == nullptr || device_count >= kMaxDevices) return;
    for (int i = 0; i < device_count; ++i) {
        if (devices[i] == device) return;
    }
    devices[device_count++] = device;
}

bool GpioPort::active() const {
    for (int i = 0; i < device_count; ++i) {
        if (devices[i]->gpio_active()) return true;
    }
    return false;
}

// With direction 0b0011, data 0b0101 and input 0b1100, the outputs give 0b0001 and the inputs
// 0b1100, so the result is 0b1101.
uint8_t GpioPort::read_data() const { return uint8_t(((data & direction) | (input & ~direction)) & 0xF); }

uint8_t GpioPort::read(uint32_t offset) const {
    if (!readable) return 0;
    switch (offset) {
    case kDirection: return direction;
    case kControl: return 1;
    case kData: return read_data();
    default: return 0;
    }
}

void GpioPort::write(uint32_t offset, uint8_t value) {
    switch (offset) {
    case kDirection:
        direction = value & 0xF;
        latch_driven();
        break;
    case kControl:
        readable = (value & 1) != 0;
        break;
    case kData:
        data = value & 0xF;
        // Devices get all four data bits, whatever the direction, and must react before the latch
        // so that it picks up their new levels.
        for (int i = 0; i < device_count; ++i) {
            if (devices[i]->gpio_active()) devices[i]->gpio_write(data);
        }
        latch_driven();
        break;
    default:
        break;
    }
}

void GpioPort::latch_driven() {
    uint8_t latched = 0;
    for (uint8_t pin = 0; pin < 4; ++pin) {
        if (direction & (1u << pin)) continue;
        for (int i = 0; i < device_count; ++i) {
            if (!devices[i]->gpio_active()) continue;
            const int level = devices[i]->gpio_drive(pin);
            if (level < 0) continue;
            latched |= uint8_t((level & 1) << pin);
            // Leaves only the device loop, so the first driver in attach order settles this pin
            // and the next pin is still examined.
            break;
        }
    }
    input = latched;
}

namespace {

// Last start offset of an access of `size` bytes that the port window serves.
uint32_t window_last(uint8_t size) {
    // Each limit makes the access end at 0xC9: 0xC6 + 3, 0xC8 + 1 or 0xC9 itself.
    if (size == 4) return 0xC6;
    if (size == 2) return 0xC8;
    return 0xC9;
}

}  // namespace

bool GpioPort::bus_read(uint32_t offset, uint8_t size, uint32_t* value) const {
    if (!readable || offset < kData || offset > window_last(size) || !active()) return false;
    uint32_t v = 0;
    // Odd offsets read 0, so with data reading 5 and direction 7 a word at 0xC4 gives 0x00070005.
    for (uint8_t i = 0; i < size; ++i) v |= uint32_t(read(offset + i)) << (8 * i);
    *value = v;
    return true;
}

bool GpioPort::bus_write(uint32_t offset, uint8_t size, uint32_t value) {
    // The readable flag is not tested, since the control register could otherwise never be written
    // to turn it on.
    if (offset < kData || offset > window_last(size) || !active()) return false;
    write(offset, uint8_t(value));
    return true;
}

}  // namespace gba
