// The serial port of the I/O block. There is no link partner: an internal-clock transfer completes
// after the time the console would need and delivers all ones (0xFFFFFFFF at 0x120, whatever the
// length or mode, on purpose). An attached device owns the serial registers and their timing instead.

#include "gba/io.h"
#include "gba/serial_device.h"

#include <stdexcept>

namespace gba {

using namespace io_reg;

namespace {

// Cycles of a built-in transfer, indexed by SIOCNT bit 1 (index bit 0) and bit 12 (index bit 1):
// 8-bit at 256 KHz, 8-bit at 2 MHz, 32-bit at 256 KHz, 32-bit at 2 MHz.
constexpr uint32_t kSioCycles[4] = {512, 64, 2048, 256};

}  // namespace

GbaSerialDevice::~GbaSerialDevice() {
    if (owner && owner->serial_device) {
        owner->serial_device = nullptr;
        owner->sio_active = false;
        owner->sio_cycles_left = 0;
        owner = nullptr;
    }
}

void GbaSerialDevice::request_irq() {
    if (owner) owner->request_irq(kIrqSerial);
}

void GbaIo::write_siocnt(uint16_t value) {
    const SioControl old{reg16(kSiocnt)};
    store16(kSiocnt, value);
    const SioControl control{value};
    // A second start while a transfer runs is ignored; an external-clock start never completes.
    if (old.busy() || !control.busy() || !control.internal_clock() || sio_active) return;
    sio_active = true;
    sio_cycles_left = kSioCycles[(control.fast_clock() ? 1 : 0) | (control.word_length() ? 2 : 0)];
}

void GbaIo::tick_sio(uint32_t cycles) {
    if (serial_device) {
        serial_device->tick(cycles);
        return;
    }
    if (!sio_active) return;
    if (cycles < sio_cycles_left) {
        sio_cycles_left -= cycles;
        return;
    }
    sio_active = false;
    sio_cycles_left = 0;
    store16(kSiodata32, 0xFFFF);
    store16(kSiodata32 + 2, 0xFFFF);
    const SioControl control{reg16(kSiocnt)};
    store16(kSiocnt, control.raw & ~kSioBusy);
    if (control.irq()) request_irq(kIrqSerial);
}

uint32_t GbaIo::cycles_until_next_sio_event() const {
    if (serial_device) return serial_device->cycles_until_next_event();
    if (!sio_active) return 0xFFFFFFFF;
    return sio_cycles_left == 0 ? 1 : sio_cycles_left;
}

void GbaIo::set_serial_device(GbaSerialDevice* device) {
    if (device == serial_device) return;
    if (device && device->owner) throw std::logic_error("serial device already belongs to a GBA");
    if (GbaSerialDevice* old = serial_device) {
        serial_device = nullptr;
        old->owner = nullptr;
        old->connection_changed();
    }
    sio_active = false;
    sio_cycles_left = 0;
    if (device) {
        serial_device = device;
        device->owner = this;
        device->connection_changed();
    }
}

}  // namespace gba
