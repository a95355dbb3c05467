/*
 * Reads the fixed fields of a cartridge header, judges whether they are plausible, and searches
 * the image for the text that reveals the save chip. parse_rom copies raw fields first, derives
 * the branch target, logo and complement results from them, calls detect_save_type, and only then
 * decides validity. Nothing is kept between calls, so the result depends on the image bytes alone.
 */
#include "gba/cart/rom_header.h"

#include <cstring>
#include <string_view>

namespace gba {
namespace {

struct SaveSignature {
    std::string_view text;
    SaveType type;
};

// Save-library version strings that games link in, in the order they are tried at one offset.
constexpr SaveSignature kSaveSignatures[] = {
    {"EEPROM_V", SaveType::Eeprom},
    {"SRAM_V", SaveType::Sram},
    {"FLASH1M_V", SaveType::Flash128K},
    {"FLASH512_V", SaveType::Flash64K},
    {"FLASH_V", SaveType::Flash64K},
};

constexpr uint64_t kHeaderSize = 0xC0;
constexpr uint32_t kLogoStart = 0x04;
constexpr uint32_t kLogoEnd = 0xA0;
constexpr uint32_t kLogoBlankLimit = 140;
constexpr uint32_t kTitleOffset = 0xA0;
constexpr uint32_t kTitleSize = 12;

uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string text_at(const uint8_t* data, uint32_t offset, uint32_t size) {
    return std::string(reinterpret_cast<const char*>(data + offset), size);
}

}  // namespace

const char* save_type_name(SaveType type) {
    switch (type) {
    case SaveType::Unknown: return "unknown";
    case SaveType::Sram: return "SRAM";
    case SaveType::Flash64K: return "Flash 64KB (512 Kbit)";
    case SaveType::Flash128K: return "Flash 128KB (1 Mbit)";
    case SaveType::Eeprom: return "EEPROM";
    }
    return "?";
}

SaveType detect_save_type(const uint8_t* data, uint64_t length, uint32_t* offset, std::string* signature) {
    if (data == nullptr || length <= 16) return SaveType::Unknown;
    // Only multiples of four are tried, so a signature at any other offset is not found. The bound
    // is strict: a 20-byte image has just offset 0 tested.
    for (uint64_t at = 0; at + 16 < length; at += 4) {
        // Every signature starts with 'E', 'S' or 'F': one compare rejects almost every offset.
        const uint8_t first = data[at];
        if (first != 'E' && first != 'S' && first != 'F') continue;
        for (const SaveSignature& sig : kSaveSignatures) {
            const size_t size = sig.text.size();
            if (at + size > length || std::memcmp(data + at, sig.text.data(), size) != 0) continue;
            if (offset != nullptr) *offset = uint32_t(at);
            if (signature != nullptr) *signature = std::string(sig.text);
            return sig.type;
        }
    }
    return SaveType::Unknown;
}

RomHeader parse_rom(const uint8_t* data, uint64_t length) {
    RomHeader h;
    if (data == nullptr || length < kHeaderSize) {
        h.error = "rom smaller than header (need at least 0xC0 bytes)";
        return h;
    }

    h.entry_word = load_le32(data);
    // Condition "always" (0xE) and the B/BL class (bits 25-27 = 101).
    if ((h.entry_word >> 28) == 0xE && (h.entry_word & 0x0E000000) == 0x0A000000) {
        h.entry_is_branch = true;
        // The left shift drops the condition and class bits, and the signed right shift extends
        // the 24-bit word offset. Entry word 0xEA00002E gives 0x2E words, so the target is
        // 0x08000008 + 0xB8 = 0x080000C0; the 8 is the ARM pipeline's lead over the branch.
        const int32_t words = int32_t(h.entry_word << 8) >> 8;
        h.entry_target = 0x08000008u + uint32_t(words) * 4u;
    }

    uint32_t ff = 0, zero = 0;
    for (uint32_t i = kLogoStart; i < kLogoEnd; ++i) {
        ff += data[i] == 0xFF;
        zero += data[i] == 0x00;
    }
    // Only uniform filling is caught: an area erased to 0xFF counts 156 and fails, while any
    // sufficiently mixed bytes pass.
    h.logo_plausible = ff <= kLogoBlankLimit && zero <= kLogoBlankLimit;

    uint32_t title_size = 0;
    for (uint32_t i = 0; i < kTitleSize; ++i) {
        const uint8_t c = data[kTitleOffset + i];
        // Remembers the end of the last byte that is not padding, so "A B" followed by NULs gives
        // 3 and keeps its inner space.
        if (c != 0x00 && c != 0x20) title_size = i + 1;
    }
    h.title = text_at(data, kTitleOffset, title_size);
    h.game_code = text_at(data, 0xAC, 4);
    h.maker_code = text_at(data, 0xB0, 2);
    h.fixed_byte = data[0xB2];
    h.unit_code = data[0xB3];
    h.version = data[0xBC];
    h.complement = data[0xBD];

    uint32_t sum = 0;
    for (uint32_t i = 0xA0; i <= 0xBC; ++i) sum += data[i];
    // The cast keeps the result modulo 256: if all summed bytes are 0, it is 0 - 0x19 = 0xE7.
    h.computed_complement = uint8_t(0u - (sum + 0x19));
    h.complement_ok = h.complement == h.computed_complement;

    // Runs before the checks below, so an image with a rejected header still reports its save
    // type.
    h.save_type = detect_save_type(data, length, &h.save_signature_offset, &h.save_signature);

    if (!h.entry_is_branch) {
        h.error = "entry word is not an ARM B/BL";
    } else if (h.fixed_byte != 0x96) {
        h.error = "fixed byte 0xB2 != 0x96";
    } else if (h.unit_code != 0) {
        h.error = "main unit code != 0";
    } else {
        h.valid = true;
    }
    return h;
}

}  // namespace gba
