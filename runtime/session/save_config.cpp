/*
 * Settles which save chip a session has and how large its memory is. Resolution layers the sources
 * in a local result, the environment over the game configuration over the detected type, then
 * picks a size and checks it against the chip. The caller's record is written only once the pair
 * is accepted.
 */
#include "runtime/session/save_config.h"

#include "runtime/session/text.h"

namespace corvex {

bool parse_save_type(std::string_view text, gba::SaveType* out) {
    if (out == nullptr) return false;
    // Only letter case is forgiven: "SRAM" matches, while "sram " with a trailing space does not.
    const std::string word = lower_ascii(std::string(text));
    if (word == "sram") {
        *out = gba::SaveType::Sram;
    } else if (word == "flash512") {
        *out = gba::SaveType::Flash64K;
    } else if (word == "flash1m") {
        *out = gba::SaveType::Flash128K;
    } else if (word == "eeprom") {
        *out = gba::SaveType::Eeprom;
    } else {
        return false;
    }
    return true;
}

uint64_t default_save_size(gba::SaveType type) {
    switch (type) {
        case gba::SaveType::Sram:
            return 32768;
        case gba::SaveType::Flash64K:
            return 65536;
        case gba::SaveType::Flash128K:
            return 131072;
        case gba::SaveType::Eeprom:
            return 8192;
        default:
            return 0;
    }
}

bool valid_save_size(gba::SaveType type, uint64_t size) {
    switch (type) {
        // An image without a known chip still resolves, as long as no size was configured for it.
        case gba::SaveType::Unknown:
            return size == 0;
        // The one kind with two sizes. The default is 8192, so a 512-byte chip has to be
        // configured explicitly.
        case gba::SaveType::Eeprom:
            return size == 512 || size == 8192;
        case gba::SaveType::Sram:
        case gba::SaveType::Flash64K:
        case gba::SaveType::Flash128K:
            return size == default_save_size(type);
        default:
            return false;
    }
}

const char* save_type_source_name(SaveTypeSource source) {
    switch (source) {
        case SaveTypeSource::RomSignature:
            return "rom-signature";
        case SaveTypeSource::GameConfig:
            return "game-config";
        case SaveTypeSource::Environment:
            return "environment";
    }
    // Reached only by a value outside the enumeration, since each named source returns above.
    return "unknown";
}

namespace {

// Text for the error message only; it has to be kept in step with valid_save_size, which makes the
// decision.
const char* accepted_sizes(gba::SaveType type) {
    switch (type) {
        case gba::SaveType::Sram:
            return "32768";
        case gba::SaveType::Flash64K:
            return "65536";
        case gba::SaveType::Flash128K:
            return "131072";
        case gba::SaveType::Eeprom:
            return "512 or 8192";
        default:
            return "0";
    }
}

}  // namespace

bool resolve_save_configuration(gba::SaveType detected, const gba::SaveType* configured,
                                uint64_t configured_size, const char* environment, SaveConfiguration* out,
                                std::string* error) {
    auto fail = [&](std::string message) {
        if (error != nullptr) *error = std::move(message);
        return false;
    };
    if (out == nullptr) return fail("save configuration output is null");
    SaveConfiguration result{detected, 0, SaveTypeSource::RomSignature};
    if (configured != nullptr) {
        result.type = *configured;
        result.source = SaveTypeSource::GameConfig;
    }
    if (environment != nullptr) {
        // A variable that is set but not recognised, even an empty one, fails the whole resolution
        // instead of falling back to the configured or detected type.
        if (!parse_save_type(environment, &result.type)) {
            return fail("unknown CORVEX_SAVE_TYPE=\"" + clip_echo(environment) +
                        "\" (expected sram|eeprom|flash512|flash1m)");
        }
        result.source = SaveTypeSource::Environment;
    }
    // The configured size stays in force when the environment changes the chip: 131072 configured
    // for flash1m, then overridden with "sram", is refused below because SRAM takes only 32768.
    result.size = configured_size != 0 ? configured_size : default_save_size(result.type);
    if (!valid_save_size(result.type, result.size)) {
        return fail("save size " + std::to_string(result.size) + " is incompatible with " +
                    gba::save_type_name(result.type) + " (expected " + accepted_sizes(result.type) + ")");
    }
    *out = result;
    return true;
}

}  // namespace corvex
