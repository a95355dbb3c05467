// The save chip's save-state section, loaded into each kind of chip, then driven through every
// protocol the guest can use on it. Input: a chip byte (fuzz_support.h), then the section.
#include <string>

#include "gba/cart/save_chip.h"
#include "gba/snapshot.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

namespace {

void send_eeprom_bits(gba::GbaSave& save, uint64_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) save.eeprom_write_bit(static_cast<uint16_t>((bits >> i) & 1));
}

// The guest's side of each chip, from whatever state the section left.
void drive(gba::GbaSave& save) {
    for (uint32_t offset : {0u, 1u, 0x5555u, 0x7FFFu, 0x8000u, 0xFFFFu, 0x1FFFFu}) {
        save.save_area_read(offset, 1);
        save.save_area_write(offset, 0x5A);
        save.save_area_read(offset, 4);
    }
    // Flash: identification, a byte program, a bank switch and a sector erase.
    const auto command = [&](uint8_t value) {
        save.flash_write(0x5555, 0xAA);
        save.flash_write(0x2AAA, 0x55);
        save.flash_write(0x5555, value);
    };
    command(0x90);
    save.flash_read(0);
    save.flash_read(1);
    command(0xF0);
    command(0xA0);
    save.flash_write(0x1234, 0x42);
    command(0xB0);
    save.flash_write(0, 1);
    command(0x80);
    command(0x30);
    save.flash_read(0x1234);
    // EEPROM: whatever bits the section queued, then a read request and a write request of each width.
    for (int i = 0; i < 70; ++i) save.eeprom_read_bit();
    for (int address_bits : {6, 14}) {
        send_eeprom_bits(save, 0b11, 2);
        send_eeprom_bits(save, 1, address_bits);
        send_eeprom_bits(save, 0, 1);
        for (int i = 0; i < 68; ++i) save.eeprom_read_bit();
        send_eeprom_bits(save, 0b10, 2);
        send_eeprom_bits(save, 2, address_bits);
        send_eeprom_bits(save, 0x0123456789ABCDEFull, 64);
        send_eeprom_bits(save, 0, 1);
    }
    save.sram_bytes();
    save.flash_bytes();
    save.eeprom_bytes();
}

}  // namespace

int fuzz_sav0(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    gba::GbaSave save;
    configure_save_chip(save, data[0]);
    corvex::debug::SnapshotReader r(data + 1, size - 1);
    std::string reason;
    const bool loaded = save.deserialize(r, &reason);
    require(loaded == reason.empty(), "a refused section names its reason, a loaded one none");
    require(loaded || reason.rfind("save: ", 0) == 0, "a refusal starts with \"save: \"");
    drive(save);

    // Whatever loaded must save and load back as the same chip.
    corvex::debug::SnapshotWriter w;
    save.serialize(w);
    gba::GbaSave copy;
    configure_save_chip(copy, data[0]);
    corvex::debug::SnapshotReader again(w.buffer);
    if (copy.deserialize(again)) {
        corvex::debug::SnapshotWriter w2;
        copy.serialize(w2);
        require(w2.buffer == w.buffer, "a saved chip loads back unchanged");
    }
    return 0;
}

}  // namespace kwy::fuzz
