#pragma once
// The guest register file `g_cpu` and the generated-code flags and hooks beside it, with the helpers
// translated code calls instead of open-coding them: condition test, barrel-shifter steps, flag
// setters, User-bank registers, MRS/MSR with register banking, SPSR restore, and the converters to
// and from the reference interpreter's register file.
//
// The C names of the generated-code interface are declared in runtime/translated_code_api.h; this
// header adds what only the core, the session driver and the run-time library interface use.
// Guest thread only; nothing is locked.

#include <cstdint>

#include "armv4t/cpu_state.h"
#include "runtime/translated_code_api.h"

namespace gba {
class GbaBus;
}

extern "C" {

// [SECTION] Hooks beside g_cpu (each null unless a caller installs it)

// High-level BIOS handler tried first by runtime_swi: (number, comment) -> non-zero when served.
extern int (*g_bios_hle_hook)(uint32_t number, uint32_t comment);
// The game's RAM-code hook, asked by dispatch for work-RAM and video-RAM addresses:
// (pc, thumb) -> non-zero when it ran the code.
extern int (*g_runtime_ram_dispatch_hook)(uint32_t pc, uint32_t thumb);
// Per-address choice of the reference interpreter; nothing installs one in this system.
extern int (*g_runtime_force_interp_hook)(uint32_t pc, uint32_t thumb);
// 1 only while the forced interpreter step runs its own yield test.
extern uint32_t g_runtime_force_interp_step_active;
// Consulted after every bridged read: (pc, address, width, value, out) -> non-zero replaces the value.
extern int (*g_runtime_bus_read_override)(uint32_t pc, uint32_t address, uint32_t width, uint32_t value,
                                          uint32_t* out);
// Reserved for Thumb ALU-immediate hooks; nothing calls through it.
extern void* g_runtime_thumb_alu_imm_override;
// Guest PC at which the yield test stops the guest; 0 = off. Set by the debug server.
extern uint32_t g_runtime_break_pc;

// [SECTION] Helpers offered to run-time libraries besides those of the translated-code header

// Barrel-shifter steps with the full 32-bit amount. Amount 0 returns the value and leaves C alone.
// C (CPSR bit 29) is written only when set_carry is non-zero; no other bit changes.
//   lsl: 1-31 C = bit (32 - n); 32 result 0, C = bit 0; above 32 result 0, C = 0.
//   lsr: 1-31 C = bit (n - 1); 32 result 0, C = bit 31; above 32 result 0, C = 0.
//   asr: 1-31 C = bit (n - 1); 32 and above all sign bits, C = bit 31.
//   ror: by n mod 32 (none for a multiple of 32); C = bit 31 of the result.
uint32_t arm_shift_lsl(uint32_t value, uint32_t amount, int set_carry);
uint32_t arm_shift_lsr(uint32_t value, uint32_t amount, int set_carry);
uint32_t arm_shift_asr(uint32_t value, uint32_t amount, int set_carry);
uint32_t arm_shift_ror(uint32_t value, uint32_t amount, int set_carry);

// Start of a session, with the session's bus: empties the call-return stack (depth and host-less
// count 0) and remembers the bus. Called after the bus and picture unit are published, before
// runtime_trace_reset and before the reset registers are written. Leaves g_cpu, the call-return floor
// and the hooks alone.
void runtime_init(gba::GbaBus* bus);
// End of a session: forgets the bus and empties the call-return stack. Called last on every path
// that ends a session after runtime_init.
void runtime_shutdown(void);

}  // extern "C"

namespace corvex {

namespace runtime_arm {
// The bus given to runtime_init; nothing reads it (the core uses corvex::active_bus).
extern gba::GbaBus* g_bus_handle;
}  // namespace runtime_arm

inline constexpr uint32_t kModeUser = 0x10;
inline constexpr uint32_t kModeFiq = 0x11;
inline constexpr uint32_t kModeIrq = 0x12;
inline constexpr uint32_t kModeSupervisor = 0x13;
inline constexpr uint32_t kModeSystem = 0x1F;

// Bank of a mode value: FIQ 1, IRQ 2, Supervisor 3, Abort 4, Undefined 5; every other value 0.
uint32_t bank_of_mode(uint32_t mode);
inline bool is_user_or_system(uint32_t mode) {
    return mode == kModeUser || mode == kModeSystem;
}

// Leaves the registers of `old_mode` in their bank copies and loads those of `new_mode`: R13/R14
// through sp_bank/lr_bank, R8-R12 through r8_r12_fiq (FIQ) or r8_r12_usr (every other mode). Both
// copies are saved before either is loaded, so a switch between two non-FIQ banks keeps R8-R12.
void switch_bank(ArmCpuState& cpu, uint32_t old_mode, uint32_t new_mode);

// CPSR := `new_cpsr` (whole word) with the bank switch from the current mode, which runs even when
// both modes share a bank. The shared step of SPSR restore and exception return.
void switch_cpsr_banked(ArmCpuState& cpu, uint32_t new_cpsr);

// Copies R0-R15 and the banked words; packs N, Z, C, V, I, F, T and the mode into the status word
// (its unused bits keep their values) and sets the Thumb byte from T.
void load_arm_cpu_into_interp(const ArmCpuState& from, armv4t::CPUState& to);
// Copies R0-R15 and the banked words back; cpsr becomes N, Z, C, V, I, F, T (from the status word,
// not the Thumb byte) and the mode, every other bit 0.
void store_interp_into_arm_cpu(const armv4t::CPUState& from, ArmCpuState& to);

}  // namespace corvex
