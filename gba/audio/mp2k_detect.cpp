#include "gba/audio/mp2k_detect.h"

#include <cstddef>
#include <cstring>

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

// Whether the pool starts at the word-aligned offset o (o + 20 <= size), and with which routine.
void check_pool_at(const uint8_t* data, uint64_t o, std::vector<Mp2kSig>& hits) {
    const uint8_t* p = data + o;
    if (le32(p) != kStatePointerAddress || le32(p + 4) != kDriverIdent) return;
    const uint32_t routine = le32(p + 8);
    if (!in_ram(routine) || !((routine & 1) || (routine & 3) == 0)) return;
    if (le32(p + 12) != kVcountAddress || le32(p + 16) != kPoolTail) return;
    for (const Mp2kSig& h : hits) {
        if (h.ram_address == routine) return;
    }
    hits.push_back(Mp2kSig{o, routine});
}

// The image is mostly not the pool, so whole blocks of words are first compared with the pool's
// first word (in the image's byte order, read the way the block is), in a branch-free loop the
// compiler turns into vector operations; only a block holding that word is checked word by word.
// The hits are those of a plain word-by-word scan.
void literal_pool_pass(const uint8_t* data, uint64_t size, std::vector<Mp2kSig>& hits) {
    constexpr uint64_t kBlockWords = 64;
    const uint8_t head_bytes[4] = {uint8_t(kStatePointerAddress), uint8_t(kStatePointerAddress >> 8),
                                   uint8_t(kStatePointerAddress >> 16), uint8_t(kStatePointerAddress >> 24)};
    uint32_t head;
    std::memcpy(&head, head_bytes, sizeof head);
    uint64_t o = 0;
    for (; o + 4 * kBlockWords <= size && hits.size() < kMaxHits; o += 4 * kBlockWords) {
        uint32_t words[kBlockWords];
        std::memcpy(words, data + o, sizeof words);
        // (d - 1) AND NOT d keeps the trailing zeros of d, so its top bit is set only when d is 0.
        uint32_t any_equal = 0;
        for (const uint32_t w : words) any_equal |= ((w ^ head) - 1) & ~(w ^ head);
        if ((any_equal >> 31) == 0) continue;
        for (uint64_t at = o; at < o + 4 * kBlockWords && at + 20 <= size && hits.size() < kMaxHits; at += 4)
            check_pool_at(data, at, hits);
    }
    for (; o + 20 <= size && hits.size() < kMaxHits; o += 4) check_pool_at(data, o, hits);
}

// Sliding the fingerprint window by two bytes without rehashing it. The register is affine in the
// window's bytes (each step is linear in register and byte), so the register of the window at j + 2 is
// the register at j advanced over the two bytes that enter, with the parts of the two bytes that leave
// (over 50 and 49 steps) cancelled, and the start value's two extra steps undone. The two entering
// steps are taken together: the table is linear, so the second step's lookup splits into one on the
// second byte and one (`two_steps_`) that carries the first byte through both steps.
// Every table comes from `crc32_window` itself, so the roll cannot drift from the direct register.
class RollingWindow {
  public:
    static const RollingWindow& get() {
        static const RollingWindow tables;
        return tables;
    }

    uint32_t advance(uint32_t reg, const uint8_t* window) const {
        const uint32_t entering = reg ^ (uint32_t(window[kWindowBytes]) | uint32_t(window[kWindowBytes + 1]) << 8);
        return (reg >> 16) ^ two_steps_[entering & 0xFF] ^ one_step_[(entering >> 8) & 0xFF] ^
               leave_first_[window[0]] ^ leave_second_[window[1]];
    }

  private:
    RollingWindow() {
        uint8_t zeros[kWindowBytes + 2] = {};
        const uint32_t zero48 = crc32_window(zeros, kWindowBytes);
        const uint32_t zero49 = crc32_window(zeros, kWindowBytes + 1);
        const uint32_t zero50 = crc32_window(zeros, kWindowBytes + 2);
        const uint32_t start_fix = zero50 ^ zero48;
        for (uint32_t b = 0; b < 256; ++b) {
            // A lone byte's part of the register: with a zero start it is the register minus the
            // part of the start value over the same length. The start fix rides on the first table.
            zeros[0] = uint8_t(b);
            leave_first_[b] = crc32_window(zeros, kWindowBytes + 2) ^ zero50 ^ start_fix;
            leave_second_[b] = crc32_window(zeros, kWindowBytes + 1) ^ zero49;
            // From the start value 0xFFFFFFFF, one step over byte ~b gives 0x00FFFFFF XOR entry b, and
            // steps over ~b then 0xFF give 0x0000FFFF XOR the two-step entry b.
            const uint8_t inverted[2] = {uint8_t(~b), 0xFF};
            one_step_[b] = crc32_window(inverted, 1) ^ 0x00FFFFFF;
            two_steps_[b] = crc32_window(inverted, 2) ^ 0x0000FFFF;
        }
    }

    uint32_t one_step_[256];
    uint32_t two_steps_[256];
    uint32_t leave_first_[256];
    uint32_t leave_second_[256];
};

// Each step of one rolling register waits on the step before it, so the scan splits the windows into
// consecutive runs of equal length, one per lane, and rolls the lanes side by side; the last lane then
// takes the windows left over. A lane keeps its first window whose register really is the fingerprint
// (the rolled register only preselects; the direct one decides); the earliest lane that has one holds
// the first such window of the image, which is exactly where the plain scan stops.
constexpr int kLanes = 4;
constexpr uint64_t kNoWindow = ~uint64_t(0);

void fingerprint_pass(const uint8_t* data, uint64_t size, std::vector<Mp2kSig>& hits) {
    const RollingWindow& roll = RollingWindow::get();
    const uint64_t windows = (size - 52) / 2 + 1;  // window starts j = 0, 2, ... with j + 52 <= size
    const uint64_t per_lane = windows / kLanes;
    const uint64_t lane_bytes = 2 * per_lane;
    uint32_t reg[kLanes];
    uint64_t first[kLanes];
    for (int k = 0; k < kLanes; ++k) {
        reg[k] = crc32_window(data + lane_bytes * k, kWindowBytes);
        first[k] = kNoWindow;
    }
    auto keep_if_fingerprint = [&](int k, uint64_t j) {
        if (first[k] == kNoWindow && crc32_window(data + j, kWindowBytes) == kCodeFingerprint) first[k] = j;
    };
    for (uint64_t j = 0; j < lane_bytes; j += 2) {
        unsigned candidates = 0;
#pragma GCC unroll 4  // kLanes: the lanes' registers stay in host registers
        for (int k = 0; k < kLanes; ++k) {
            candidates |= unsigned(reg[k] == kCodeFingerprint) << k;
            reg[k] = roll.advance(reg[k], data + lane_bytes * k + j);
        }
        for (int k = 0; candidates != 0; ++k, candidates >>= 1) {
            if (candidates & 1) keep_if_fingerprint(k, lane_bytes * k + j);
        }
    }
    uint32_t& last = reg[kLanes - 1];
    for (uint64_t j = lane_bytes * kLanes; j < 2 * windows; j += 2) {
        if (last == kCodeFingerprint) keep_if_fingerprint(kLanes - 1, j);
        last = roll.advance(last, data + j);
    }

    for (const uint64_t j : first) {
        if (j == kNoWindow) continue;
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
