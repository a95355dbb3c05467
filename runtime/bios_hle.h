#pragma once
// High-level BIOS calls: the BIOS's arithmetic, copy, affine and decompression functions served in
// native code with the same register and memory results as the BIOS and an estimate of its cycle
// cost (charged through runtime_tick after the work, so interrupts due by then are delivered).
// Everything else falls back to the translated BIOS. Also the register set-up that starts a game
// without the BIOS intro.
//
// Served: 0x06-0x19 and 0x1F. 0x00-0x05 (resets, waits), 0x1A-0x1E and everything above 0x1F run the
// translated BIOS. A served call does not enter Supervisor mode and leaves LR, SPSR and the stack
// alone. Every guest access goes through the memory bridge. Guest thread only.

#include <cstdint>

namespace gba {

enum class BiosHleMode : int {
    Lle = 0,  // every SWI runs the translated BIOS
    Hle = 1,  // high-level calls, translated BIOS as fallback
};

// Stores the mode; installs the handler as g_bios_hle_hook for Hle, else clears the hook. The session
// driver calls it once before the first instruction.
void bios_hle_set_mode(BiosHleMode mode);
BiosHleMode bios_hle_mode();
// "LLE (recompiled BIOS)", "HLE (with LLE fallback)", or "unknown" for any other value.
const char* bios_hle_mode_name(BiosHleMode mode);

// The handler itself (what bios_hle_set_mode installs): serves `number` and answers 1, or answers 0
// for a number it does not serve. `comment` is not used.
int bios_hle_call(uint32_t number, uint32_t comment);

// Register state for starting at `entry` without the intro: R0-R12 and R14 0, R13 0x03007F00,
// R15 entry, CPSR 0x1F; banked SP User/System 0x03007F00, IRQ 0x03007FA0, Supervisor 0x03007FE0;
// banked LR of IRQ and Supervisor 0; then 0 into the handler pointer at 0x03007FFC and 0x0100 (1.0)
// into BG2PA, BG2PD, BG3PA and BG3PD through the bridge. Used in either mode.
void bios_hle_boot_skip(uint32_t entry);

}  // namespace gba
