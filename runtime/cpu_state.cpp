/*
 * Holds the guest CPU state that translated code works on, with the helpers that change its flags,
 * banked registers and status words. The registers of the current mode live in `R`, while those of
 * other modes wait in the bank arrays, so a change to a mode with another bank has to go through
 * `switch_bank`. Two copy functions carry the same state to and from the interpreter.
 * `runtime_init` and `runtime_shutdown` bracket a session by setting and clearing the bus handle
 * and emptying the call-return stack.
 */
#include "runtime/cpu_state.h"

#include <cstring>

#include "runtime/call_return.h"
#include "runtime/env_switch.h"

extern "C" {

// g_cpu has no constructor: the session driver writes the reset state.
ArmCpuState g_cpu;
// Globals without an initialiser start as zero, so the hooks below are null and the switches off
// until something sets them.
uint32_t g_runtime_resume_pc;
void (*g_runtime_fn_entry_hook)(uint32_t entry);
int g_runtime_insn_trace;
// Read once while the program's globals are initialised; changing the environment later has no
// effect.
int g_runtime_trace_enabled = corvex::trace_switch_from_environment() ? 1 : 0;
uint32_t g_runtime_break_pc;
int (*g_bios_hle_hook)(uint32_t number, uint32_t comment);
int (*g_runtime_ram_dispatch_hook)(uint32_t pc, uint32_t thumb);
int (*g_runtime_force_interp_hook)(uint32_t pc, uint32_t thumb);
uint32_t g_runtime_force_interp_step_active;
int (*g_runtime_bus_read_override)(uint32_t pc, uint32_t address, uint32_t width, uint32_t value,
                                   uint32_t* out);
void* g_runtime_thumb_alu_imm_override;

}  // extern "C"

namespace corvex {

namespace runtime_arm {
// Borrowed from the caller of `runtime_init` and never deleted here; null outside a session.
gba::GbaBus* g_bus_handle = nullptr;
}

namespace {

uint32_t current_mode() {
    return g_cpu.cpsr & CPSR_MODE_MASK;
}

void set_carry(bool on) {
    arm_set_flags_inline(CPSR_C_BIT, on ? CPSR_C_BIT : 0u);
}

// Union of the bytes the MSR field bits select: c 0-7, x 8-15, s 16-23, f 24-31.
uint32_t msr_field_mask(uint32_t fields) {
    // Fields 0b1001 (f and c), for example, give 0xFF0000FF.
    uint32_t mask = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        if (fields & (1u << i)) {
            mask |= 0xFFu << (8 * i);
        }
    }
    return mask;
}

}  // namespace

// Bank 0 is shared by User, System and any value that is no ARMv4 mode, so the result is always a
// valid index.
uint32_t bank_of_mode(uint32_t mode) {
    //                                   0x11 0x12 0x13 0x14 0x15 0x16 0x17 0x18 0x19 0x1A 0x1B
    static constexpr uint8_t kBanks[11] = {1, 2, 3, 0, 0, 0, 4, 0, 0, 0, 5};
    return (mode >= 0x11 && mode <= 0x1B) ? kBanks[mode - 0x11] : 0;
}

// Saves the outgoing registers before loading the incoming ones; the reverse order would lose
// them. R8-R12 have a separate copy only for FIQ, and the other modes share the usr copy. CPSR is
// not touched, so the caller has to update it.
void switch_bank(ArmCpuState& cpu, uint32_t old_mode, uint32_t new_mode) {
    const uint32_t ob = bank_of_mode(old_mode);
    const uint32_t nb = bank_of_mode(new_mode);
    cpu.sp_bank[ob] = cpu.R[13];
    cpu.lr_bank[ob] = cpu.R[14];
    std::memcpy(old_mode == kModeFiq ? cpu.r8_r12_fiq : cpu.r8_r12_usr, &cpu.R[8], sizeof cpu.r8_r12_usr);
    cpu.R[13] = cpu.sp_bank[nb];
    cpu.R[14] = cpu.lr_bank[nb];
    std::memcpy(&cpu.R[8], new_mode == kModeFiq ? cpu.r8_r12_fiq : cpu.r8_r12_usr, sizeof cpu.r8_r12_usr);
}

void switch_cpsr_banked(ArmCpuState& cpu, uint32_t new_cpsr) {
    // The old mode must be taken before CPSR is overwritten, or the live registers would be saved
    // into the wrong bank.
    const uint32_t old_mode = cpu.cpsr & CPSR_MODE_MASK;
    cpu.cpsr = new_cpsr;
    switch_bank(cpu, old_mode, new_cpsr & CPSR_MODE_MASK);
}

void load_arm_cpu_into_interp(const ArmCpuState& from, armv4t::CPUState& to) {
    std::memcpy(to.R, from.R, sizeof to.R);
    to.cpsr.set_word(from.cpsr);
    std::memcpy(to.sp_bank, from.sp_bank, sizeof to.sp_bank);
    std::memcpy(to.lr_bank, from.lr_bank, sizeof to.lr_bank);
    std::memcpy(to.spsr_bank, from.spsr_bank, sizeof to.spsr_bank);
    std::memcpy(to.r8_r12_usr, from.r8_r12_usr, sizeof to.r8_r12_usr);
    std::memcpy(to.r8_r12_fiq, from.r8_r12_fiq, sizeof to.r8_r12_fiq);
    // The interpreter keeps the T bit a second time as its own flag, which has to agree with CPSR.
    to.thumb = (from.cpsr & CPSR_T_BIT) ? 1 : 0;
}

void store_interp_into_arm_cpu(const armv4t::CPUState& from, ArmCpuState& to) {
    std::memcpy(to.R, from.R, sizeof to.R);
    // The separate `thumb` flag is not read back, so the T bit inside `from.cpsr` must be current.
    to.cpsr = from.cpsr.word();
    std::memcpy(to.sp_bank, from.sp_bank, sizeof to.sp_bank);
    std::memcpy(to.lr_bank, from.lr_bank, sizeof to.lr_bank);
    std::memcpy(to.spsr_bank, from.spsr_bank, sizeof to.spsr_bank);
    std::memcpy(to.r8_r12_usr, from.r8_r12_usr, sizeof to.r8_r12_usr);
    std::memcpy(to.r8_r12_fiq, from.r8_r12_fiq, sizeof to.r8_r12_fiq);
}

}  // namespace corvex

using corvex::current_mode;

extern "C" {

// [SECTION] Condition test and flag setters

int arm_cond_passes(uint32_t cond) {
    // This and the flag setters below hold no logic of their own; each forwards to its `_inline`
    // counterpart, so both forms give the same flags.
    return arm_cond_passes_inline(cond);
}

void arm_set_nz(uint32_t result) {
    arm_set_nz_inline(result);
}

void arm_set_nzc_logic(uint32_t result, int carry) {
    arm_set_nzc_logic_inline(result, carry);
}

void arm_set_nzcv_add(uint32_t a, uint32_t b, uint32_t result) {
    arm_set_nzcv_add_inline(a, b, result);
}

void arm_set_nzcv_adc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
    arm_set_nzcv_adc_inline(a, b, carry_in, result);
}

void arm_set_nzcv_sub(uint32_t a, uint32_t b, uint32_t result) {
    arm_set_nzcv_sub_inline(a, b, result);
}

void arm_set_nzcv_sbc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
    arm_set_nzcv_sbc_inline(a, b, carry_in, result);
}

// [SECTION] Shifter steps

uint32_t arm_shift_lsl(uint32_t value, uint32_t amount, int set_carry) {
    // Amount 0 changes neither value nor carry. An immediate LSR or ASR that encodes 32 as 0
    // therefore has to arrive as 32 in the functions below.
    if (amount == 0) return value;
    // The carry is the last bit shifted out: 0x80000001 by 1 gives 2 with carry set, by 32 gives 0
    // with carry from bit 0, and beyond 32 the carry is clear. Amounts from 32 up are separate
    // cases because C++ leaves such shifts undefined.
    const bool carry = amount < 32 ? ((value >> (32 - amount)) & 1) : amount == 32 ? (value & 1) : false;
    if (set_carry) corvex::set_carry(carry);
    return amount < 32 ? value << amount : 0;
}

uint32_t arm_shift_lsr(uint32_t value, uint32_t amount, int set_carry) {
    if (amount == 0) return value;
    const bool carry = amount < 32 ? ((value >> (amount - 1)) & 1) : amount == 32 ? (value >> 31) : false;
    if (set_carry) corvex::set_carry(carry);
    return amount < 32 ? value >> amount : 0;
}

uint32_t arm_shift_asr(uint32_t value, uint32_t amount, int set_carry) {
    if (amount == 0) return value;
    const auto signed_value = static_cast<int32_t>(value);
    // From 32 up, both the result and the carry are copies of the sign bit.
    if (amount >= 32) {
        if (set_carry) corvex::set_carry((value >> 31) != 0);
        return signed_value < 0 ? 0xFFFFFFFFu : 0u;
    }
    if (set_carry) corvex::set_carry(((value >> (amount - 1)) & 1) != 0);
    return static_cast<uint32_t>(signed_value >> amount);
}

uint32_t arm_shift_ror(uint32_t value, uint32_t amount, int set_carry) {
    if (amount == 0) return value;
    const uint32_t n = amount & 31u;
    // A multiple of 32 returns the value unchanged but still sets the carry from bit 31; the test
    // also avoids an undefined shift by 32.
    const uint32_t result = n == 0 ? value : (value >> n) | (value << (32 - n));
    if (set_carry) corvex::set_carry((result >> 31) != 0);
    return result;
}

// [SECTION] User-bank registers, MRS and MSR

uint32_t runtime_read_user_reg(uint32_t n) {
    n &= 15u;
    const uint32_t mode = current_mode();
    // In FIQ mode `R` holds the FIQ copies, so User's R8-R12 are in the saved array. Likewise, R13
    // and R14 come from bank 0 in modes with their own pair. In User and System mode bank 0 may be
    // out of date, and `R` is the right source.
    if (n >= 8 && n <= 12 && mode == corvex::kModeFiq) return g_cpu.r8_r12_usr[n - 8];
    if ((n == 13 || n == 14) && !corvex::is_user_or_system(mode)) {
        return n == 13 ? g_cpu.sp_bank[0] : g_cpu.lr_bank[0];
    }
    return g_cpu.R[n];
}

void runtime_write_user_reg(uint32_t n, uint32_t value) {
    n &= 15u;
    const uint32_t mode = current_mode();
    if (n >= 8 && n <= 12 && mode == corvex::kModeFiq) {
        g_cpu.r8_r12_usr[n - 8] = value;
    } else if ((n == 13 || n == 14) && !corvex::is_user_or_system(mode)) {
        (n == 13 ? g_cpu.sp_bank[0] : g_cpu.lr_bank[0]) = value;
    } else {
        g_cpu.R[n] = value;
    }
}

uint32_t runtime_mrs_cpsr(void) {
    return g_cpu.cpsr;
}

uint32_t runtime_mrs_spsr(void) {
    return g_cpu.spsr_bank[corvex::bank_of_mode(current_mode())];
}

void runtime_msr_cpsr(uint32_t value, uint32_t fields) {
    const uint32_t old_mode = current_mode();
    uint32_t mask = corvex::msr_field_mask(fields);
    if (old_mode == corvex::kModeUser) {
        mask &= 0xFF000000u;  // User mode may change the flags only
        g_cpu.cpsr = (g_cpu.cpsr & ~mask) | (value & mask);
        return;
    }
    g_cpu.cpsr = (g_cpu.cpsr & ~mask) | (value & mask);
    const uint32_t new_mode = current_mode();
    // User and System share bank 0, so moving between them needs no swap.
    if (corvex::bank_of_mode(old_mode) != corvex::bank_of_mode(new_mode)) {
        corvex::switch_bank(g_cpu, old_mode, new_mode);
    }
}

void runtime_msr_spsr(uint32_t value, uint32_t fields) {
    const uint32_t bank = corvex::bank_of_mode(current_mode());
    // User and System have no SPSR, so the write is dropped.
    if (bank == 0) return;
    const uint32_t mask = corvex::msr_field_mask(fields);
    g_cpu.spsr_bank[bank] = (g_cpu.spsr_bank[bank] & ~mask) | (value & mask);
}

void runtime_restore_cpsr_from_spsr(void) {
    const uint32_t mode = current_mode();
    // Without an SPSR there is nothing to restore. In other modes the whole CPSR is replaced, and
    // the registers are swapped to match the restored mode.
    if (corvex::is_user_or_system(mode)) return;
    corvex::switch_cpsr_banked(g_cpu, g_cpu.spsr_bank[corvex::bank_of_mode(mode)]);
}

// [SECTION] Session start and end

void runtime_init(gba::GbaBus* bus) {
    // Neither this nor `runtime_shutdown` resets `g_cpu` or the hooks; they keep their values
    // across sessions.
    corvex::call_return_reset();
    corvex::runtime_arm::g_bus_handle = bus;
}

void runtime_shutdown(void) {
    corvex::runtime_arm::g_bus_handle = nullptr;
    corvex::call_return_reset();
}

}  // extern "C"
