#pragma once
// The interpreter's own register file: the packed status word, the banking of R8-R14 and of the
// saved status words across processor modes, and the mode switches of an exception return. Plain
// data and stateless functions; the caller serialises use of one CPUState.

#include <cstdint>

namespace armv4t {

// Processor modes (the five mode bits of the ARM status register).
inline constexpr uint8_t kModeUser = 0x10;
inline constexpr uint8_t kModeFiq = 0x11;
inline constexpr uint8_t kModeIrq = 0x12;
inline constexpr uint8_t kModeSupervisor = 0x13;
inline constexpr uint8_t kModeAbort = 0x17;
inline constexpr uint8_t kModeUndefined = 0x1B;
inline constexpr uint8_t kModeSystem = 0x1F;

// Packed 16-bit status word.
//
//   15 13 12      8   7   6   5   4   3   2   1   0
//   +----+---------+---+---+---+---+---+---+---+---+
//   | -- |  mode   | - | T | F | I | V | C | Z | N |
//   +----+---------+---+---+---+---+---+---+---+---+
//
// Bits 7 and 13-15 are not used and are preserved by every update.
//
// The 32-bit form (saved status words, MRS/MSR, the guest register file) has N in bit 31, Z 30,
// C 29, V 28, I 7, F 6, T 5 and the mode in bits 0-4; all other bits are 0 when produced and
// dropped when taken in.
class CPSR {
  public:
    static constexpr uint16_t kN = 1u << 0;
    static constexpr uint16_t kZ = 1u << 1;
    static constexpr uint16_t kC = 1u << 2;
    static constexpr uint16_t kV = 1u << 3;
    static constexpr uint16_t kI = 1u << 4;
    static constexpr uint16_t kF = 1u << 5;
    static constexpr uint16_t kT = 1u << 6;
    static constexpr uint16_t kModeShift = 8;
    static constexpr uint16_t kModeMask = 0x1Fu << kModeShift;

    uint16_t bits = 0;

    bool n() const { return bits & kN; }
    bool z() const { return bits & kZ; }
    bool c() const { return bits & kC; }
    bool v() const { return bits & kV; }
    bool i() const { return bits & kI; }
    bool f() const { return bits & kF; }
    bool t() const { return bits & kT; }
    uint8_t mode() const { return static_cast<uint8_t>((bits & kModeMask) >> kModeShift); }

    void set_n(bool on) { set(kN, on); }
    void set_z(bool on) { set(kZ, on); }
    void set_c(bool on) { set(kC, on); }
    void set_v(bool on) { set(kV, on); }
    void set_i(bool on) { set(kI, on); }
    void set_f(bool on) { set(kF, on); }
    void set_t(bool on) { set(kT, on); }
    void set_mode(uint8_t mode) {
        bits = static_cast<uint16_t>((bits & ~kModeMask) | ((mode & 0x1Fu) << kModeShift));
    }

    // The 32-bit form.
    uint32_t word() const {
        return (n() ? 1u << 31 : 0) | (z() ? 1u << 30 : 0) | (c() ? 1u << 29 : 0) | (v() ? 1u << 28 : 0) |
               (i() ? 0x80u : 0) | (f() ? 0x40u : 0) | (t() ? 0x20u : 0) | mode();
    }
    // Takes N, Z, C, V, I, F, T and the mode from a 32-bit form; bits 7 and 13-15 keep their values.
    void set_word(uint32_t word) {
        uint16_t next = static_cast<uint16_t>(bits & 0xE080);
        next |= (word >> 31) & 1 ? kN : 0;
        next |= (word >> 30) & 1 ? kZ : 0;
        next |= (word >> 29) & 1 ? kC : 0;
        next |= (word >> 28) & 1 ? kV : 0;
        next |= (word & 0x80) ? kI : 0;
        next |= (word & 0x40) ? kF : 0;
        next |= (word & 0x20) ? kT : 0;
        next |= static_cast<uint16_t>((word & 0x1Fu) << kModeShift);
        bits = next;
    }

  private:
    void set(uint16_t mask, bool on) { bits = static_cast<uint16_t>(on ? (bits | mask) : (bits & ~mask)); }
};

// Register file. The words from sp_bank to r8_r12_fiq have the order and meaning of the guest
// register file's banked arrays, so the execution core copies them as one block.
struct CPUState {
    uint32_t R[16] = {};  // current mode's R0-R15; R15 = address of the next instruction
    CPSR cpsr;
    uint32_t sp_bank[6] = {};     // R13 of each bank while it is not current
    uint32_t lr_bank[6] = {};     // R14 of each bank while it is not current
    uint32_t spsr_bank[6] = {};   // saved status (32-bit form); entry 0 is read in bank-0 modes only
    uint32_t r8_r12_usr[5] = {};  // R8-R12 of every mode but FIQ, while FIQ is current
    uint32_t r8_r12_fiq[5] = {};  // R8-R12 of FIQ, while another mode is current
    uint8_t thumb = 0;            // copy of cpsr.t(), kept equal by everything that changes T
};

// Bank index of a mode: FIQ 1, IRQ 2, Supervisor 3, Abort 4, Undefined 5; User, System and any
// other value 0.
uint8_t bank_index(uint8_t mode);

// Whether the mode is User or System (no SPSR, no banked R13/R14 of its own).
inline bool is_user_or_system(uint8_t mode) {
    return mode == kModeUser || mode == kModeSystem;
}

// Stores the current R8-R12 into the FIQ copy when `old_mode` is FIQ (else the User copy), then
// loads them from the FIQ copy when `new_mode` is FIQ (else the User copy).
void switch_r8_r12(CPUState& s, uint8_t old_mode, uint8_t new_mode);

// Return from an exception to `target`. In User or System mode only R15 = target. Otherwise the
// current R13/R14 go to the current bank, CPSR (and `thumb`) is restored from the current bank's
// SPSR, R13/R14 come from the new mode's bank, R8-R12 are switched, and R15 = target unaligned.
void exception_return(CPUState& s, uint32_t target);

// exception_return without touching R15; nothing in User or System mode.
void restore_cpsr_from_spsr(CPUState& s);

}  // namespace armv4t
