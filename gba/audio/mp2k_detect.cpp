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

// Sliding the fingerprint window by two bytes without rehashing it. The register is affine in the
// window's bytes (each step is linear in register and byte), so the register of the window at j + 2 is
// the register at j advanced over the two bytes that enter, with the parts of the two bytes that leave
// (over 50 and 49 steps) cancelled, and the start value's two extra steps undone.
// Every table comes from `crc32_window` itself, so the roll cannot drift from the direct register.
class RollingWindow {
  public:
    static const RollingWindow& get() {
        static const RollingWindow tables;
        return tables;
    }

    uint32_t advance(uint32_t reg, const uint8_t* window) const {
        reg = step(reg, window[kWindowBytes]);
        reg = step(reg, window[kWindowBytes + 1]);
        return reg ^ leave_first_[window[0]] ^ leave_second_[window[1]] ^ start_fix_;
    }

  private:
    RollingWindow() {
        uint8_t zeros[kWindowBytes + 2] = {};
        const uint32_t zero48 = crc32_window(zeros, kWindowBytes);
        const uint32_t zero49 = crc32_window(zeros, kWindowBytes + 1);
        const uint32_t zero50 = crc32_window(zeros, kWindowBytes + 2);
        start_fix_ = zero50 ^ zero48;
        for (uint32_t b = 0; b < 256; ++b) {
            // A lone byte's part of the register: with a zero start it is the register minus the
            // part of the start value over the same length.
            zeros[0] = uint8_t(b);
            leave_first_[b] = crc32_window(zeros, kWindowBytes + 2) ^ zero50;
            leave_second_[b] = crc32_window(zeros, kWindowBytes + 1) ^ zero49;
            // One step from the start value 0xFFFFFFFF over byte ~b gives 0x00FFFFFF XOR entry b.
            const uint8_t inverted = uint8_t(~b);
            byte_table_[b] = crc32_window(&inverted, 1) ^ 0x00FFFFFF;
        }
    }

    uint32_t step(uint32_t reg, uint8_t byte) const { return (reg >> 8) ^ byte_table_[(reg ^ byte) & 0xFF]; }

    uint32_t byte_table_[256];
    uint32_t leave_first_[256];
    uint32_t leave_second_[256];
    uint32_t start_fix_ = 0;
};

void fingerprint_pass(const uint8_t* data, uint64_t size, std::vector<Mp2kSig>& hits) {
    const RollingWindow& roll = RollingWindow::get();
    uint32_t reg = crc32_window(data, kWindowBytes);
    for (uint64_t j = 0; j + 52 <= size; j += 2) {
        // The rolled register only preselects; the direct one decides, so a hit is exactly the plain scan's.
        if (reg == kCodeFingerprint && crc32_window(data + j, kWindowBytes) == kCodeFingerprint) {
            if (j + kRoutineWordOffset + 4 > size) return;
            const uint32_t routine = le32(data + j + kRoutineWordOffset);
            if (in_ram(routine)) hits.push_back(Mp2kSig{j, routine});
            return;
        }
        reg = roll.advance(reg, data + j);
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
