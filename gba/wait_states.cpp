/*
 * Builds the whole cost table by running one decoding function over every region, sequential flag
 * and width, so a later lookup is a plain array read.
 */
#include "gba/wait_states.h"

namespace gba {

namespace {

constexpr uint8_t kFirstAccess[4] = {5, 4, 3, 9};         // non-sequential, by WAITCNT 2-bit field
constexpr uint8_t kSramAccess[4] = {5, 4, 3, 9};          // save area, by WAITCNT bits 0-1
constexpr uint8_t kSecondAccess[6] = {3, 2, 5, 2, 9, 2};  // sequential: window 0 bit clear/set, 1, 2

uint8_t cycles_of(uint16_t waitcnt, uint32_t region, bool sequential, bool word) {
    if (region == 14) return kSramAccess[waitcnt & 3];
    if (region >= 8 && region <= 13) {
        // Two regions share a window, and the windows' fields lie 3 bits apart: region 10 gives ws
        // 1, first access in bits 5-6, sequential bit 7. A word is two halfword accesses, the
        // second sequential: with WAITCNT 0, region 8 costs 5 + 3 = 8, or 3 + 3 = 6 in sequence.
        const uint32_t ws = (region - 8) >> 1;
        const uint8_t second = kSecondAccess[2 * ws + ((waitcnt >> (3 * ws + 4)) & 1)];
        if (sequential) return word ? 2 * second : second;
        const uint8_t first = kFirstAccess[(waitcnt >> (3 * ws + 2)) & 3];
        return word ? first + second : first;
    }
    if (region == 2) return word ? 6 : 3;
    if (region == 5 || region == 6) return word ? 2 : 1;
    return 1;
}

}  // namespace

WaitStates WaitStates::for_waitcnt(uint16_t waitcnt) {
    WaitStates table;
    for (uint32_t region = 0; region < 16; ++region) {
        for (bool sequential : {false, true}) {
            for (bool word : {false, true}) {
                table.cycles[index(region << 24, word ? 4 : 1, sequential)] =
                    cycles_of(waitcnt, region, sequential, word);
            }
        }
    }
    return table;
}

}  // namespace gba
