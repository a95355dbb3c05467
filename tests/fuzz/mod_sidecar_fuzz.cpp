// Mod sidecar slot files: any bytes as a slot's ".mods" and ".bak" files, read back under an
// identity. Every read must give the status that the file's own bytes call for, hand out exactly its
// payload when it is read, and the slot read must end with the result and message of its fallback
// rule. A flag can put the right CRC into a file, so mutations reach the checks behind the CRC.
//
// Input: a flag byte (bit 0 ".mods" present, bit 1 ".bak" present, bit 2 and bit 3 correct the CRC of
// ".mods" and ".bak", bit 4 reads under the empty identity), the length of ".mods" as u32 (cut to what
// follows), then the bytes of ".mods" and of ".bak".
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "debug/mod_sidecar.h"
#include "gba/crc32.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

namespace {

using corvex::debug::SidecarFileStatus;

constexpr size_t kCrcOffset = 20;

uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

uint32_t crc_with_field_zeroed(std::vector<uint8_t> bytes) {
    std::memset(bytes.data() + kCrcOffset, 0, 4);
    return gba::crc32(bytes.data(), bytes.size());
}

void correct_crc(std::vector<uint8_t>& bytes) {
    if (bytes.size() < corvex::debug::kModSidecarHeaderSize) return;
    const uint32_t crc = crc_with_field_zeroed(bytes);
    for (int i = 0; i < 4; ++i) bytes[kCrcOffset + i] = static_cast<uint8_t>(crc >> (8 * i));
}

// What a file's bytes call for, by the layout alone; `payload` receives it when it is Read.
SidecarFileStatus expected_status(const std::vector<uint8_t>& bytes, const std::string& identity,
                                  std::vector<uint8_t>* payload) {
    if (bytes.size() < corvex::debug::kModSidecarHeaderSize || std::memcmp(bytes.data(), "GBAMODS1", 8) != 0 ||
        u32_at(bytes, 8) != 1) {
        return SidecarFileStatus::Unusable;
    }
    const uint64_t identity_length = u32_at(bytes, 12);
    const uint64_t payload_length = u32_at(bytes, 16);
    if (identity_length > corvex::debug::kModSidecarMaxIdentity ||
        payload_length > corvex::debug::kModSidecarMaxPayload ||
        bytes.size() != corvex::debug::kModSidecarHeaderSize + identity_length + payload_length ||
        crc_with_field_zeroed(bytes) != u32_at(bytes, kCrcOffset)) {
        return SidecarFileStatus::Unusable;
    }
    const auto identity_start = bytes.begin() + corvex::debug::kModSidecarHeaderSize;
    if (std::string(identity_start, identity_start + static_cast<long>(identity_length)) != identity) {
        return SidecarFileStatus::IdentityMismatch;
    }
    payload->assign(identity_start + static_cast<long>(identity_length), bytes.end());
    return SidecarFileStatus::Read;
}

// Writes or removes the file; returns the status its bytes call for.
SidecarFileStatus place(const std::filesystem::path& file, bool present, const std::vector<uint8_t>& bytes,
                        const std::string& identity, std::vector<uint8_t>* payload) {
    if (!present) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        return SidecarFileStatus::Absent;
    }
    write_scratch_file(file.filename().string(), bytes.data(), bytes.size());
    return expected_status(bytes, identity, payload);
}

// One file alone: its status, and the output only on Read.
void check_file(const std::filesystem::path& file, const std::string& identity, SidecarFileStatus expected,
                const std::vector<uint8_t>& payload) {
    const std::vector<uint8_t> untouched = {0xA5};
    std::vector<uint8_t> out = untouched;
    const SidecarFileStatus status = corvex::debug::read_sidecar_file(file, identity, &out);
    require(status == expected, "a slot file's status follows from its bytes");
    require(out == (status == SidecarFileStatus::Read ? payload : untouched),
            "the output is the payload when read, else untouched");
}

}  // namespace

int fuzz_mod_sidecar(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const uint8_t flag = data[0];
    const size_t mods_length = std::min<size_t>(u32_at(std::vector<uint8_t>(data + 1, data + 5), 0), size - 5);
    std::vector<uint8_t> mods(data + 5, data + 5 + mods_length);
    std::vector<uint8_t> bak(data + 5 + mods_length, data + size);
    if (flag & 4) correct_crc(mods);
    if (flag & 8) correct_crc(bak);
    const std::string identity = (flag & 16) != 0 ? "" : "fuzz-mod v1";

    const std::filesystem::path& folder = scratch_folder();
    std::vector<uint8_t> mods_payload, bak_payload;
    const SidecarFileStatus mods_status = place(folder / "slot.mods", flag & 1, mods, identity, &mods_payload);
    const SidecarFileStatus bak_status = place(folder / "slot.bak", flag & 2, bak, identity, &bak_payload);
    check_file(folder / "slot.mods", identity, mods_status, mods_payload);
    check_file(folder / "slot.bak", identity, bak_status, bak_payload);

    // The slot: ".mods" when read, a mismatch there at once, else ".bak" by the same rule.
    std::vector<uint8_t> out;
    std::string error;
    const bool read = corvex::debug::read_mod_state_slot(folder, "Slot", identity, &out, &error);
    if (mods_status == SidecarFileStatus::Read) {
        require(read && out == mods_payload, "a good .mods is read");
    } else if (mods_status == SidecarFileStatus::IdentityMismatch) {
        require(!read && error == "mod state: sidecar identity mismatch", "a foreign .mods fails at once");
    } else if (bak_status == SidecarFileStatus::Read) {
        require(read && out == bak_payload, "a good .bak stands in");
    } else if (bak_status == SidecarFileStatus::IdentityMismatch) {
        require(!read && error == "mod state: backup identity mismatch", "a foreign .bak fails");
    } else {
        require(!read && error == "mod state: no valid sidecar slot", "nothing usable fails");
    }
    require(read || out.empty(), "a failed read leaves the output alone");
    return 0;
}

}  // namespace kwy::fuzz
