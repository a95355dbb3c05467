/*
 * Moves banked registers between the live R array and their per-mode copies when an exception
 * return changes the mode, with R15 set last.
 */
#include "armv4t/cpu_state.h"

#include <cstring>

namespace armv4t {

uint8_t bank_index(uint8_t mode) {
    constexpr uint8_t kBanks[11] = {1, 2, 3, 0, 0, 0, 4, 0, 0, 0, 5};  // modes 0x11-0x1B
    return (mode >= kModeFiq && mode <= kModeUndefined) ? kBanks[mode - kModeFiq] : 0;
}

void switch_r8_r12(CPUState& s, uint8_t old_mode, uint8_t new_mode) {
    std::memcpy(old_mode == kModeFiq ? s.r8_r12_fiq : s.r8_r12_usr, &s.R[8], sizeof s.r8_r12_usr);
    std::memcpy(&s.R[8], new_mode == kModeFiq ? s.r8_r12_fiq : s.r8_r12_usr, sizeof s.r8_r12_usr);
}

void restore_cpsr_from_spsr(CPUState& s) {
    const uint8_t old_mode = s.cpsr.mode();
    if (is_user_or_system(old_mode)) {
        return;
    }
    const uint8_t old_bank = bank_index(old_mode);
    const uint32_t spsr = s.spsr_bank[old_bank];
    // R13 and R14 are saved before the new bank is loaded, so a return into a mode with the same
    // bank gets back the values it had. The old mode and SPSR are read first because set_word
    // replaces the mode.
    s.sp_bank[old_bank] = s.R[13];
    s.lr_bank[old_bank] = s.R[14];
    s.thumb = (spsr >> 5) & 1;
    s.cpsr.set_word(spsr);
    const uint8_t new_bank = bank_index(s.cpsr.mode());
    s.R[13] = s.sp_bank[new_bank];
    s.R[14] = s.lr_bank[new_bank];
    switch_r8_r12(s, old_mode, s.cpsr.mode());
}

void exception_return(CPUState& s, uint32_t target) {
    restore_cpsr_from_spsr(s);
    s.R[15] = target;
}

}  // namespace armv4t
