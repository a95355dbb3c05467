// Configuration, battery-file transfer, SRAM and the save-area routing of the save chip.
#include "gba/cart/save_chip.h"

#include <algorithm>
#include <cstring>

namespace gba {
namespace {

constexpr uint8_t kErased = 0xFF;

// Shared rule of the three load_ functions: refuse without touching the chip, else erase and copy.
bool load_into(uint8_t* chip, uint64_t chip_size, bool enabled, const uint8_t* data, uint64_t length) {
    if (!enabled || (data == nullptr && length != 0) || length > chip_size) return false;
    std::fill_n(chip, chip_size, kErased);
    if (length != 0) std::memcpy(chip, data, length);
    return true;
}

}  // namespace

GbaSave::GbaSave() { eeprom.fill(kErased); }

void GbaSave::configure_sram(uint64_t size) {
    sram_enabled = true;
    sram_size = (size == 0x8000 || size == 0x10000) ? size : 0x8000;
    sram.assign(sram_size, kErased);
    dirty = false;
}

void GbaSave::configure_eeprom(uint64_t size) {
    const bool in_range = size >= 1 && size <= kEepromStorage;
    eeprom_addr_bits = (size >= 1 && size <= 512) ? 6 : 14;
    eeprom_addr_mask = in_range ? uint32_t(size / 8 - 1) : 1023;
    eeprom_size = in_range ? size : kEepromStorage;
    eeprom_enabled = true;
    dirty = false;
    eeprom.fill(kErased);
    eeprom_bits.clear();
    eeprom_reading = false;
    eeprom_read_offset = 0;
    eeprom_read_count = 0;
}

void GbaSave::configure_flash(uint64_t size) {
    flash_size = (size == 0x10000 || size == 0x20000) ? size : 0x20000;
    flash_banks = uint32_t(flash_size / 0x10000);
    flash_enabled = true;
    dirty = false;
    // Both sizes report the same maker/device pair (0xC2/0x09), unlike real 64 KiB parts; games
    // only check that an ID answers.
    flash_maker = 0xC2;
    flash_device = 0x09;
    flash_state = 0;
    flash_id_mode = false;
    flash_bank = 0;
    flash.assign(flash_size, kErased);
}

bool GbaSave::load_sram_bytes(const uint8_t* data, uint64_t length) {
    if (!load_into(sram.data(), sram.size(), sram_enabled, data, length)) return false;
    dirty = false;
    return true;
}

bool GbaSave::load_eeprom_bytes(const uint8_t* data, uint64_t length) {
    if (!load_into(eeprom.data(), std::min(eeprom_size, kEepromStorage), eeprom_enabled, data, length))
        return false;
    if (eeprom_size < kEepromStorage) std::fill(eeprom.begin() + eeprom_size, eeprom.end(), kErased);
    eeprom_bits.clear();
    eeprom_reading = false;
    eeprom_read_offset = 0;
    eeprom_read_count = 0;
    dirty = false;
    return true;
}

bool GbaSave::load_flash_bytes(const uint8_t* data, uint64_t length) {
    if (!load_into(flash.data(), flash.size(), flash_enabled, data, length)) return false;
    flash_bank = 0;
    flash_state = 0;
    flash_id_mode = false;
    dirty = false;
    return true;
}

std::vector<uint8_t> GbaSave::sram_bytes() const { return sram_enabled ? sram : std::vector<uint8_t>{}; }

std::vector<uint8_t> GbaSave::eeprom_bytes() const {
    if (!eeprom_enabled) return {};
    return std::vector<uint8_t>(eeprom.begin(), eeprom.begin() + std::min(eeprom_size, kEepromStorage));
}

std::vector<uint8_t> GbaSave::flash_bytes() const { return flash_enabled ? flash : std::vector<uint8_t>{}; }

bool GbaSave::save_area_mapped() const { return sram_enabled || flash_enabled; }

uint32_t GbaSave::save_area_read(uint32_t offset, uint8_t size) {
    uint8_t byte = kErased;
    if (sram_enabled) {
        byte = sram_read(offset);
    } else if (flash_enabled) {
        byte = flash_read(offset);
    }
    // The chip has an 8-bit bus: wider reads see the same byte on every lane.
    if (size == 4) return byte * 0x01010101u;
    if (size == 2) return byte * 0x0101u;
    return byte;
}

void GbaSave::save_area_write(uint32_t offset, uint32_t value) {
    // Halfword and word stores write only their low byte, at the aligned address (no lane select).
    const uint8_t byte = uint8_t(value);
    if (sram_enabled) {
        sram_write(offset, byte);
    } else if (flash_enabled) {
        flash_write(offset, byte);
    }
}

uint8_t GbaSave::sram_read(uint32_t offset) const {
    if (!sram_enabled || sram.empty()) return kErased;
    return sram[offset % sram.size()];
}

void GbaSave::sram_write(uint32_t offset, uint8_t value) {
    if (!sram_enabled || sram.empty()) return;
    uint8_t& cell = sram[offset % sram.size()];
    if (cell == value) return;
    cell = value;
    dirty = true;
}

}  // namespace gba
