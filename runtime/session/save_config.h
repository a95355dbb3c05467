#pragma once
// The save chip of a session, decided once from the image's signature, the game configuration and
// CORVEX_SAVE_TYPE, with its size checked against the chip kind.

#include <cstdint>
#include <string>
#include <string_view>

#include "gba/cart/rom_header.h"

namespace corvex {

enum class SaveTypeSource : uint32_t { RomSignature = 0, GameConfig = 1, Environment = 2 };

struct SaveConfiguration {
    gba::SaveType type = gba::SaveType::Unknown;
    uint64_t size = 0;
    SaveTypeSource source = SaveTypeSource::RomSignature;
};

// "sram", "flash512", "flash1m", "eeprom" after lower-casing the whole text; no white space allowed.
// False (target unchanged) for any other text or a null target.
bool parse_save_type(std::string_view text, gba::SaveType* out);

// Sizes per kind: unknown 0 (accepts 0 only); SRAM 32768; Flash 64K 65536; Flash 128K 131072;
// EEPROM default 8192, accepts 512 or 8192. Values outside 0..4: default 0, nothing accepted.
uint64_t default_save_size(gba::SaveType type);
bool valid_save_size(gba::SaveType type, uint64_t size);

// "rom-signature", "game-config", "environment", or "unknown".
const char* save_type_source_name(SaveTypeSource source);

// Detected type, replaced by the configured one, replaced by `environment` (null: unset); size is the
// configured one or the kind's default. On failure writes one message to `error` (when not null),
// leaves `*out` untouched and returns false.
bool resolve_save_configuration(gba::SaveType detected, const gba::SaveType* configured,
                                uint64_t configured_size, const char* environment, SaveConfiguration* out,
                                std::string* error);

}  // namespace corvex
