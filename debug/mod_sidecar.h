#pragma once
// Mods may keep data in files of their own, one file per named slot in a folder the mod chooses.
// Each slot file carries an identity text chosen by the mod: a slot is read back only under the same
// identity. A write goes through "<key>.tmp", flushed to the device, keeps the previous "<key>.mods"
// as "<key>.bak" and then renames the new file into place, so a crash at any point leaves a readable
// generation; a read falls back to ".bak" when ".mods" is missing or damaged.
//
// "GBAMODS1" slot file (little-endian): magic "GBAMODS1", version u32 (1), identity length u32 (at
// most 256), payload length u32 (at most 16 MiB), CRC-32 u32 of the whole file computed with this
// field zeroed, identity bytes, payload bytes. The file is exactly 24 + identity + payload bytes.
//
// No locking: a mod serialises its own accesses to a slot. Every failure reason starts with
// "mod state: ".

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvex::debug {

inline constexpr size_t kModSlotKeyMaxLength = 48;
inline constexpr uint32_t kModSidecarMaxIdentity = 256;
inline constexpr uint32_t kModSidecarMaxPayload = 16u * 1024 * 1024;
inline constexpr uint32_t kModSidecarHeaderSize = 24;

// 1 to 48 characters of A-Z, a-z, 0-9, '-' and '_', the first a letter or a digit; upper case is
// folded, so Slot_A and slot_a name one slot. Writes the folded key into `out`.
bool canonical_mod_slot_key(const std::string& key, std::string* out, std::string* error = nullptr);

// Replaces the slot `key` in `folder` (created with its parents when missing).
bool write_mod_state_slot(const std::filesystem::path& folder, const std::string& key, const std::string& identity,
                          const std::vector<uint8_t>& payload, std::string* error = nullptr);

// The payload of slot `key` written under `identity`, from ".mods" or else ".bak". `out` is left as it
// was on failure.
bool read_mod_state_slot(const std::filesystem::path& folder, const std::string& key, const std::string& identity,
                         std::vector<uint8_t>* out, std::string* error = nullptr);

enum class SidecarFileStatus : uint8_t {
    Read = 0,
    Absent = 1,
    Unusable = 2,  // unreadable, wrong size, bad header or CRC: never trusted
    IdentityMismatch = 3,
};

// One slot file: on `Read` the output holds exactly its payload, otherwise it is untouched.
SidecarFileStatus read_sidecar_file(const std::filesystem::path& file, const std::string& identity,
                                    std::vector<uint8_t>* out);

// "C:" and "C:dir" name a folder relative to a drive's current folder, which differs between
// processes; refused on every platform so a slot never lands somewhere unexpected.
bool is_drive_relative_path(const std::filesystem::path& path);

}  // namespace corvex::debug
