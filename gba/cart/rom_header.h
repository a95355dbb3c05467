#pragma once
// The 192-byte cartridge header at the start of every game image, and the save chip a game expects,
// found from the save-library signature its code carries.

#include <cstdint>
#include <string>

namespace gba {

// The save chip of a cartridge. Values are stored in configuration and passed between modules as
// numbers, so they are fixed.
enum class SaveType : uint32_t {
    Unknown = 0,  // no signature found
    Sram = 1,
    Flash64K = 2,
    Flash128K = 3,
    Eeprom = 4,
};

// Display name: "unknown", "SRAM", "Flash 64KB (512 Kbit)", "Flash 128KB (1 Mbit)", "EEPROM";
// "?" for any other value. The text is static.
const char* save_type_name(SaveType type);

// Header layout (image offsets, little-endian):
//   0x00 entry word (ARM branch)   0x04-0x9F logo area   0xA0 title (12)   0xAC game code (4)
//   0xB0 maker code (2)   0xB2 fixed byte 0x96   0xB3 unit code 0   0xB4-0xBB device/reserved
//   0xBC version   0xBD complement   0xBE-0xBF reserved
struct RomHeader {
    uint32_t entry_word = 0;
    uint32_t entry_target = 0;     // branch target when entry_is_branch, else 0
    bool entry_is_branch = false;  // entry word is an ARM B/BL with condition "always"
    std::string title;             // without trailing NUL and space bytes; inner ones stay
    std::string game_code;         // 4 bytes as stored (NULs included)
    std::string maker_code;        // 2 bytes as stored
    uint8_t fixed_byte = 0;
    uint8_t unit_code = 0;
    uint8_t version = 0;
    uint8_t complement = 0;
    uint8_t computed_complement = 0;  // -(sum of 0xA0..0xBC + 0x19) mod 256
    bool complement_ok = false;
    bool logo_plausible = false;  // at most 140 of the 156 logo bytes are 0xFF and at most 140 are 0x00
    SaveType save_type = SaveType::Unknown;
    uint32_t save_signature_offset = 0;  // image offset of the signature, else 0
    std::string save_signature;          // e.g. "FLASH1M_V", else empty
    bool valid = false;                  // decided only by the entry branch, fixed byte and unit code
    std::string error;                   // reason when not valid, else empty
};

// Parses the header of `length` bytes at `data` and detects the save type over the whole image.
// Never fails by exception: an image shorter than 0xC0 bytes (or null) yields valid = false with
// "rom smaller than header (need at least 0xC0 bytes)" and nothing else parsed; a bad header
// yields valid = false with the first failing check's reason ("entry word is not an ARM B/BL",
// "fixed byte 0xB2 != 0x96", "main unit code != 0"). A wrong complement or a blank logo is only
// recorded. Pure; callable from any thread.
RomHeader parse_rom(const uint8_t* data, uint64_t length);

// Scans offsets 0, 4, 8, ... while offset + 16 < length for the save-library signatures
// "EEPROM_V", "SRAM_V", "FLASH1M_V", "FLASH512_V", "FLASH_V" (tried in that order at each offset).
// The lowest offset with a match wins, then the first signature in that order. On a match stores
// the offset and the signature text through the non-null out-pointers. Returns Unknown, leaving the
// outputs untouched, when nothing matches, data is null or length <= 16.
SaveType detect_save_type(const uint8_t* data, uint64_t length, uint32_t* offset, std::string* signature);

}  // namespace gba
