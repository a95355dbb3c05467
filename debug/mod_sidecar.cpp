/*
 * Stores one payload per slot key as a checksummed file and reads it back only for a caller
 * presenting the same identity bytes. A write folds and checks the key, builds the whole file in
 * memory, flushes it as ".tmp", renames the previous ".mods" to ".bak", then renames ".tmp" into
 * place. A read tries ".mods" first and turns to ".bak" when that file is absent or damaged.
 * Writer and reader share one layout: a header with little-endian fields, then the identity, then
 * the payload.
 */
#include "debug/mod_sidecar.h"

#include <cstring>
#include <fstream>
#include <system_error>

#include "gba/crc32.h"
#include "platform/file_replace.h"
#include "platform/read_file.h"

namespace corvex::debug {

namespace {

constexpr char kMagic[8] = {'G', 'B', 'A', 'M', 'O', 'D', 'S', '1'};
constexpr uint32_t kFormatVersion = 1;
// The checksum field sits inside the range it covers, so both sides compute the CRC with these
// four bytes at zero.
constexpr size_t kCrcOffset = 20;
// The first operand is widened so that the sum is formed in 64 bits.
constexpr uint64_t kMaxFileSize = uint64_t{kModSidecarHeaderSize} + kModSidecarMaxIdentity + kModSidecarMaxPayload;

// Returns false so callers can report and leave in one statement; a null error pointer just drops
// the message.
bool fail(std::string* error, const char* reason) {
    if (error != nullptr) *error = reason;
    return false;
}

// Low byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01. The caller
// guarantees that at + 4 lies within the image.
void put_u32(std::vector<uint8_t>& image, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_u32(const std::vector<uint8_t>& image, size_t at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t{image[at + i]} << (8 * i);
    return value;
}

std::filesystem::path slot_file(const std::filesystem::path& folder, const std::string& key, const char* suffix) {
    return folder / (key + suffix);
}

// Key and folder checks shared by both slot operations.
bool check_slot(const std::filesystem::path& folder, const std::string& key, std::string* folded, std::string* error) {
    if (!canonical_mod_slot_key(key, folded, error)) return false;
    if (is_drive_relative_path(folder)) return fail(error, "mod state: drive-relative sidecar directory rejected");
    return true;
}

}  // namespace

// Folding case gives "Save-01" and "save-01" the same file on every file system. Dots, slashes and
// colons are refused, so a key can't name a path outside its folder. The output is assigned only
// on success.
bool canonical_mod_slot_key(const std::string& key, std::string* out, std::string* error) {
    if (out == nullptr || key.empty() || key.size() > kModSlotKeyMaxLength)
        return fail(error, "mod state: invalid slot key");
    std::string folded;
    folded.reserve(key.size());
    for (const char c : key) {
        if (c >= 'A' && c <= 'Z') {
            folded.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            folded.push_back(c);
        } else {
            return fail(error, "mod state: slot key contains unsafe characters");
        }
    }
    // Tested on the folded copy, so lowercase ranges suffice; the empty key was refused above,
    // which makes front() valid. "_a" and "-a" fail here.
    const char first = folded.front();
    if (!((first >= 'a' && first <= 'z') || (first >= '0' && first <= '9')))
        return fail(error, "mod state: slot key must start alphanumeric");
    *out = std::move(folded);
    return true;
}

// True for "C:" and "C:saves", which Windows resolves against that drive's current directory;
// false for "C:\saves", "C:/saves" and "saves". The test is purely textual and gives the same
// answer on every platform.
bool is_drive_relative_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    if (text.size() < 2) return false;
    const char8_t letter = text[0];
    const bool ascii_letter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    if (!ascii_letter || text[1] != ':') return false;
    return text.size() == 2 || (text[2] != '/' && text[2] != '\\');
}

bool write_mod_state_slot(const std::filesystem::path& folder, const std::string& key, const std::string& identity,
                          const std::vector<uint8_t>& payload, std::string* error) {
    std::string folded;
    if (!check_slot(folder, key, &folded, error)) return false;
    if (identity.size() > kModSidecarMaxIdentity || payload.size() > kModSidecarMaxPayload)
        return fail(error, "mod state: sidecar identity or payload too large");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(error, "mod state: cannot create sidecar directory");

    // Zero filling leaves the checksum field at 0 for the CRC taken below, and any header bytes
    // not set explicitly stay zero.
    std::vector<uint8_t> image(kModSidecarHeaderSize + identity.size() + payload.size(), 0);
    std::memcpy(image.data(), kMagic, sizeof kMagic);
    put_u32(image, 8, kFormatVersion);
    put_u32(image, 12, static_cast<uint32_t>(identity.size()));
    put_u32(image, 16, static_cast<uint32_t>(payload.size()));
    if (!identity.empty()) std::memcpy(image.data() + kModSidecarHeaderSize, identity.data(), identity.size());
    if (!payload.empty())
        std::memcpy(image.data() + kModSidecarHeaderSize + identity.size(), payload.data(), payload.size());
    // Must come last, since the CRC spans header, identity and payload; a later change to the
    // image would make the file unreadable.
    put_u32(image, kCrcOffset, gba::crc32(image.data(), image.size()));

    const std::filesystem::path temporary = slot_file(folder, folded, ".tmp");
    const std::filesystem::path current = slot_file(folder, folded, ".mods");
    const std::filesystem::path backup = slot_file(folder, folded, ".bak");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out) out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        // Closing pushes out buffered bytes, so a late write error shows up in the stream state
        // tested next.
        if (out) out.close();
        if (!out) return fail(error, "mod state: temporary sidecar write failed");
    }
    // The new generation must be on the device before it can replace the old one.
    if (!platform::flush_file(temporary)) {
        std::filesystem::remove(temporary, ec);
        return fail(error, "mod state: temporary sidecar flush failed");
    }
    // Between the two renames no ".mods" exists; a crash there leaves the old generation in
    // ".bak", where the reader looks next. The first save of a slot skips this step.
    if (std::filesystem::exists(current, ec)) {
        std::filesystem::remove(backup, ec);
        std::filesystem::rename(current, backup, ec);
        if (ec) {
            std::filesystem::remove(temporary, ec);
            return fail(error, "mod state: cannot make sidecar backup");
        }
    }
    std::filesystem::rename(temporary, current, ec);
    if (ec) return fail(error, "mod state: atomic sidecar replacement failed (backup retained)");
    // The renames are durable only once the folder's entries are.
    platform::flush_folder(folder);
    return true;
}

// Writes to the output only when returning Read, so a caller can try another file after any other
// status.
SidecarFileStatus read_sidecar_file(const std::filesystem::path& file, const std::string& identity,
                                    std::vector<uint8_t>* out) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(file, ec);
    if (ec || !std::filesystem::exists(status)) return SidecarFileStatus::Absent;

    ReadFileInfo info;
    const std::vector<uint8_t> image = read_file(file.string(), nullptr, kMaxFileSize, &info);
    // The size check must precede the field reads, which index the header unchecked.
    if (info.failure != ReadFileFailure::None || image.size() < kModSidecarHeaderSize)
        return SidecarFileStatus::Unusable;
    const uint32_t identity_length = get_u32(image, 12);
    const uint32_t payload_length = get_u32(image, 16);
    // Exact size is required, so truncated files and trailing bytes both fail: identity 10 and
    // payload 100 need header size + 110 bytes. This also keeps the copies below within the image.
    if (std::memcmp(image.data(), kMagic, sizeof kMagic) != 0 || get_u32(image, 8) != kFormatVersion ||
        identity_length > kModSidecarMaxIdentity || payload_length > kModSidecarMaxPayload ||
        image.size() != uint64_t{kModSidecarHeaderSize} + identity_length + payload_length)
        return SidecarFileStatus::Unusable;
    std::vector<uint8_t> zeroed = image;
    put_u32(zeroed, kCrcOffset, 0);
    if (gba::crc32(zeroed.data(), zeroed.size()) != get_u32(image, kCrcOffset)) return SidecarFileStatus::Unusable;

    const uint8_t* stored_identity = image.data() + kModSidecarHeaderSize;
    // Comparing lengths first keeps memcmp inside both buffers. The CRC has already passed, so a
    // mismatch means an intact file written for another identity, not damage.
    if (identity.size() != identity_length ||
        (identity_length != 0 && std::memcmp(stored_identity, identity.data(), identity_length) != 0))
        return SidecarFileStatus::IdentityMismatch;
    out->assign(stored_identity + identity_length, stored_identity + identity_length + payload_length);
    return SidecarFileStatus::Read;
}

bool read_mod_state_slot(const std::filesystem::path& folder, const std::string& key, const std::string& identity,
                         std::vector<uint8_t>* out, std::string* error) {
    if (out == nullptr) return fail(error, "mod state: null payload output");
    std::string folded;
    if (!check_slot(folder, key, &folded, error)) return false;
    switch (read_sidecar_file(slot_file(folder, folded, ".mods"), identity, out)) {
        case SidecarFileStatus::Read:
            return true;
        // An intact file for another identity ends the lookup: the backup is consulted only when
        // ".mods" is absent or unusable.
        case SidecarFileStatus::IdentityMismatch:
            return fail(error, "mod state: sidecar identity mismatch");
        case SidecarFileStatus::Absent:
        case SidecarFileStatus::Unusable:
            break;
    }
    switch (read_sidecar_file(slot_file(folder, folded, ".bak"), identity, out)) {
        case SidecarFileStatus::Read:
            return true;
        case SidecarFileStatus::IdentityMismatch:
            return fail(error, "mod state: backup identity mismatch");
        case SidecarFileStatus::Absent:
        case SidecarFileStatus::Unusable:
            break;
    }
    return fail(error, "mod state: no valid sidecar slot");
}

}  // namespace corvex::debug
