// The serial EEPROM protocol of the save chip. Requests arrive one bit per store to the 0x0D
// window (games send them by DMA): "11" + n address bits + stop bit reads a block, "10" + n address
// bits + 64 data bits + stop bit writes one; n is 6 (512 B) or 14 (8 KiB), first bit most significant.
#include "gba/cart/save_chip.h"

namespace gba {
namespace {

constexpr uint32_t kKindRead = 3;   // "11"
constexpr uint32_t kKindWrite = 2;  // "10"
constexpr uint32_t kLeadingZeros = 4;
constexpr uint32_t kReadBits = kLeadingZeros + 64;

}  // namespace

bool GbaSave::eeprom_serves(uint32_t address) const { return eeprom_enabled && (address >> 24) == 0x0D; }

uint32_t GbaSave::command_address() const {
    uint32_t block = 0;
    for (uint32_t i = 0; i < eeprom_addr_bits && 2 + i < eeprom_bits.size(); ++i) {
        block = (block << 1) | (eeprom_bits[2 + i] & 1u);
    }
    return block & eeprom_addr_mask;
}

uint32_t GbaSave::finish_eeprom_read() {
    const uint32_t offset = command_address() * 8;
    eeprom_reading = true;
    eeprom_read_count = 0;
    eeprom_read_offset = offset;
    eeprom_bits.clear();
    return offset;
}

void GbaSave::finish_eeprom_write() {
    const uint64_t base = uint64_t(command_address()) * 8;
    const size_t data_start = 2 + eeprom_addr_bits;
    for (uint32_t k = 0; k < 8; ++k) {
        const uint64_t index = base + k;
        if (index >= eeprom_size || index >= kEepromStorage) continue;
        uint8_t byte = 0;
        for (uint32_t b = 0; b < 8; ++b) byte = uint8_t(byte << 1 | (eeprom_bits[data_start + k * 8 + b] & 1u));
        if (eeprom[index] != byte) {
            eeprom[index] = byte;
            dirty = true;
        }
    }
    // The write completes at once: the ready poll that follows reads 1 immediately.
    eeprom_bits.clear();
    eeprom_reading = false;
    eeprom_read_count = 0;
}

void GbaSave::eeprom_write_bit(uint16_t value) {
    if (!eeprom_enabled) return;
    eeprom_bits.push_back(uint8_t(value & 1));
    const size_t len = eeprom_bits.size();
    if (len < 2) return;

    const uint32_t kind = uint32_t(eeprom_bits[0] & 1) << 1 | (eeprom_bits[1] & 1);
    const size_t read_len = size_t(eeprom_addr_bits) + 3;
    const size_t write_len = size_t(eeprom_addr_bits) + 67;
    if (kind == kKindRead && len < read_len) return;
    if (kind == kKindRead && len == read_len) {
        finish_eeprom_read();
        return;
    }
    if (kind == kKindWrite && len < write_len) return;
    if (kind == kKindWrite && len == write_len) {
        finish_eeprom_write();
        return;
    }
    // Unknown kind or an overlong request: drop it and start over with the next bit.
    eeprom_bits.clear();
    eeprom_reading = false;
    eeprom_read_count = 0;
}

uint16_t GbaSave::eeprom_read_bit() {
    if (!eeprom_enabled || !eeprom_reading) return 1;
    const uint32_t c = eeprom_read_count;
    uint16_t bit = 0;
    if (c >= kLeadingZeros && c < kReadBits) {
        const uint64_t index = uint64_t((c - kLeadingZeros) / 8) + eeprom_read_offset;
        if (index < eeprom_size && index < kEepromStorage) bit = (eeprom[index] >> (7 - ((c - kLeadingZeros) & 7))) & 1;
    }
    eeprom_read_count = c + 1;
    if (eeprom_read_count >= kReadBits) {
        eeprom_reading = false;
        eeprom_read_count = 0;
    }
    return bit;
}

}  // namespace gba
