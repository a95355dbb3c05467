#pragma once
// The cartridge's battery-backed save chip: SRAM (32 or 64 KiB), Flash (64 or 128 KiB, command set,
// identification mode, erase, bank switch) or a serial EEPROM (512 B or 8 KiB, one bit per access).
//
// The session driver configures exactly one kind with a configure_ call, loads the battery file with
// the matching load_ call and writes the chip's bytes back while `dirty` is set. The console bus owns
// the chip by value and routes the save area 0x0E000000-0x0FFFFFFF (save_area_*) and the 0x0Dxxxxxx
// image window (eeprom_*) to it. Only the thread that runs the guest touches it.
//
// Erased cells read 0xFF. Writes become visible at once: there is no busy period after a Flash
// erase or program or an EEPROM write, so a status poll reads "ready" immediately.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace corvex::debug {
class SnapshotWriter;
class SnapshotReader;
}  // namespace corvex::debug

namespace gba {

class GbaSave {
public:
    static constexpr uint64_t kEepromStorage = 8192;

    // [SECTION] State (public: the session driver reads `dirty`, tools and tests read the buffers)
    bool sram_enabled = false;
    uint64_t sram_size = 0;  // 0x8000 or 0x10000 once configured
    std::vector<uint8_t> sram;
    bool eeprom_enabled = false;
    bool dirty = false;  // contents changed since configured, loaded or last flushed (all kinds)
    uint64_t eeprom_size = 0;       // 1 .. 8192 once configured; bounds every EEPROM access
    uint32_t eeprom_addr_bits = 0;  // address bits in a request: 6 or 14
    uint32_t eeprom_addr_mask = 0;  // mask of valid 8-byte block numbers
    std::array<uint8_t, kEepromStorage> eeprom;
    std::vector<uint8_t> eeprom_bits;  // request bits received so far, one 0/1 byte per bit
    bool eeprom_reading = false;       // a read request's 68 output bits are being delivered
    uint32_t eeprom_read_offset = 0;   // byte offset of the block being read
    uint32_t eeprom_read_count = 0;    // output bits delivered so far (0-67)
    bool flash_enabled = false;
    uint64_t flash_size = 0;  // 0x10000 or 0x20000 once configured
    uint32_t flash_banks = 1;
    uint8_t flash_maker = 0xC2;
    uint8_t flash_device = 0x09;
    uint8_t flash_state = 0;  // command state 0-7, see flash_write
    bool flash_id_mode = false;
    uint8_t flash_bank = 0;  // selected 64 KiB bank
    std::vector<uint8_t> flash;

    GbaSave();

    // [SECTION] Configuration and battery file (session driver)

    // SRAM of `size` bytes (0x8000 or 0x10000; anything else gives 0x8000), erased; dirty cleared.
    void configure_sram(uint64_t size);
    // EEPROM: 6 address bits when 1 <= size <= 512, else 14; size kept when 1 <= size <= 8192
    // (mask size / 8 - 1), else 8192 (mask 1023). Erased, request state cleared, dirty cleared.
    void configure_eeprom(uint64_t size);
    // Flash of `size` bytes (0x10000 or 0x20000; anything else gives 0x20000), one bank per
    // 64 KiB, erased, ID 0xC2/0x09 for both sizes, command state idle, bank 0; dirty cleared.
    void configure_flash(uint64_t size);

    // Battery file bytes into the chip: false (chip unchanged) when the kind is not enabled, data is
    // null with a non-zero length, or length exceeds the chip. Else the chip is erased, the bytes are
    // copied to its start, the protocol state returns to idle and dirty is cleared.
    bool load_sram_bytes(const uint8_t* data, uint64_t length);
    bool load_eeprom_bytes(const uint8_t* data, uint64_t length);
    bool load_flash_bytes(const uint8_t* data, uint64_t length);

    // The battery file's contents: the whole chip (EEPROM: its first eeprom_size bytes), or empty
    // when the kind is not enabled.
    std::vector<uint8_t> sram_bytes() const;
    std::vector<uint8_t> eeprom_bytes() const;
    std::vector<uint8_t> flash_bytes() const;

    // [SECTION] Bus side

    // True when SRAM or Flash answers the save area; otherwise the bus counts the access as unmapped.
    bool save_area_mapped() const;
    // A read of `size` bytes (1, 2, 4) at save-area offset `offset`: the chip byte at that offset
    // (SRAM wins over Flash when both are configured) repeated into every byte lane; 0xFF (per lane)
    // when neither kind is configured.
    uint32_t save_area_read(uint32_t offset, uint8_t size);
    // A store of any width to the save area: the chip takes the value's low byte at `offset` (the
    // address the bus was given, aligned by the caller for halfwords and words).
    void save_area_write(uint32_t offset, uint32_t value);

    // SRAM byte at offset mod sram_size (mirrored through the area); 0xFF when not enabled.
    uint8_t sram_read(uint32_t offset) const;
    // Stores at offset mod sram_size; dirty is set only when the byte changes. Ignored when not enabled.
    void sram_write(uint32_t offset, uint8_t value);
    // Flash command machine; only the low 16 bits of the offset count. Reads give the ID bytes at
    // offsets 0/1 in identification mode, else the byte of the selected bank (0xFF when not enabled).
    uint8_t flash_read(uint32_t offset);
    void flash_write(uint32_t offset, uint8_t value);

    // True when the EEPROM answers `address` (EEPROM enabled and the address's top byte is 0x0D).
    bool eeprom_serves(uint32_t address) const;
    // One request bit (bit 0 of `value`): "11" + n address bits + stop starts a read; "10" + n address
    // bits + 64 data bits (most significant first) + stop writes a block at once; anything else is
    // dropped and the protocol starts over. Ignored when not enabled.
    void eeprom_write_bit(uint16_t value);
    // During a read: 4 zero bits, then the block's 64 bits, most significant bit of each byte first;
    // otherwise 1 (ready).
    uint16_t eeprom_read_bit();

    // [SECTION] Save state "SAV0"

    // Writes the whole chip: EEPROM fields, then Flash, then SRAM.
    void serialize(corvex::debug::SnapshotWriter& w) const;
    // Loads a section into the chip the session configured. The section must describe the same
    // chip: the same enabled kind and, for that kind, the same size and a buffer of that size.
    // A section that ends after the EEPROM or the Flash group leaves the later groups as they are
    // (and, when that keeps the configured chip's contents, the dirty flag too).
    // Returns false with a reason starting "save: " and leaves the chip unchanged when the section is
    // for another kind or size, or is truncated or damaged (a size or length that cannot be right).
    bool deserialize(corvex::debug::SnapshotReader& r, std::string* reason = nullptr);

private:
    // Steps of eeprom_write_bit, which calls them only once a whole request has arrived; they read
    // eeprom_bits without checking its length.
    // Block number in eeprom_bits (bits 2 .. 2 + n - 1, first most significant) AND eeprom_addr_mask.
    uint32_t command_address() const;
    // Starts a read of command_address()'s block; returns its byte offset.
    uint32_t finish_eeprom_read();
    // Stores the 64 data bits of a complete write request at command_address()'s block.
    void finish_eeprom_write();
};

}  // namespace gba
