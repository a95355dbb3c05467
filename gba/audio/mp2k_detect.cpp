#include "gba/audio/mp2k_detect.h"

#include <cstddef>

namespace gba {
namespace {

constexpr uint32_t kStatePointerAddress = 0x03007FF0;
constexpr uint32_t kDriverIdent = 0x68736D53;  // the identifier constant the driver's code loads
constexpr uint32_t kVcountAddress = 0x04000006;
constexpr uint32_t kPoolTail = 0x350;
constexpr uint32_t kCodeFingerprint = 0xD8158030;  // window register of the driver's main routine
constexpr uint64_t kWindowBytes = 48;
constexpr uint64_t kRoutineWordOffset = 116;  // from the window start to the routine address
constexpr size_t kMaxHits = 4;

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool in_ram(uint32_t address) {
    const uint32_t top = address >> 24;
    return top == 2 || top == 3;
}

void literal_pool_pass(const uint8_t* data, uint64_t size, std::vector<Mp2kSig>& hits) {
    for (uint64_t o = 0; o + 20 <= size && hits.size() < kMaxHits; o += 4) {
        const uint8_t* p = data + o;
        if (le32(p) != kStatePointerAddress || le32(p + 4) != kDriverIdent) continue;
        const uint32_t routine = le32(p + 8);
        if (!in_ram(routine) || !((routine & 1) || (routine & 3) == 0)) continue;
        if (le32(p + 12) != kVcountAddress || le32(p + 16) != kPoolTail) continue;
        bool seen = false;
        for (const Mp2kSig& h : hits) seen = seen || h.ram_address == routine;
        if (!seen) hits.push_back(Mp2kSig{o, routine});
    }
}

void fingerprint_pass(const uint8_t* data, uint64_t size, std::vector<Mp2kSig>& hits) {
    for (uint64_t j = 0; j + 52 <= size; j += 2) {
        if (crc32_window(data + j, kWindowBytes) != kCodeFingerprint) continue;
        if (j + kRoutineWordOffset + 4 > size) return;
        const uint32_t routine = le32(data + j + kRoutineWordOffset);
        if (in_ram(routine)) hits.push_back(Mp2kSig{j, routine});
        return;
    }
}

}  // namespace

std::vector<Mp2kSig> mp2k_detect(const uint8_t* data, uint64_t size) {
    std::vector<Mp2kSig> hits;
    if (data == nullptr || size < 20) return hits;
    literal_pool_pass(data, size, hits);
    if (hits.empty() && size > 51) fingerprint_pass(data, size, hits);
    return hits;
}

}  // namespace gba
