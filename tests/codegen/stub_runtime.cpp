/*
 * Runs translated functions over test memory and records what they do. The C functions at the
 * bottom serve generated code; they share g_cpu and the single g_stub with the test controls above
 * them. run() passes R15 to runtime_dispatch, which opens a frame, finds the function by address
 * and T bit and calls it; a tail dispatch made meanwhile is parked in that frame and run once the
 * function has returned. Call reset first, then add_function and set_yield_budget, because reset
 * replaces the whole stub, table and budget included.
 */
#include "tests/codegen/stub_runtime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "armv4t/cycles.h"

namespace armv4t::stub {

namespace {

constexpr uint32_t kModeUser = 0x10;
constexpr uint32_t kModeFiq = 0x11;
constexpr uint32_t kModeSupervisor = 0x13;
constexpr uint32_t kModeSystem = 0x1F;
constexpr uint32_t kCallStackSize = 1024;
constexpr uint32_t kSwiVector = 0x08;
// CPSR bits an ARM7TDMI implements (N, Z, C, V, I, F, T, mode); the others read as 0, as in the
// interpreter's register file.
constexpr uint32_t kImplementedPsrBits = 0xF00000FFu;

// One per active runtime_dispatch, holding at most one parked tail target. A chain of tail
// dispatches thus loops in drain_innermost instead of nesting host calls.
struct Frame {
    bool has_pending = false;
    uint32_t pending = 0;
};

struct Stub {
    // While this is null, bus reads answer 0, bus writes do nothing and an access costs 1 cycle.
    StubMemory* memory = nullptr;
    std::vector<FunctionRow> functions;
    std::vector<Frame> frames;
    std::vector<uint32_t> call_stack;
    uint64_t cycles = 0;
    uint64_t started = 0;
    uint64_t budget = 0;
    uint64_t fingerprints = 0;
    std::vector<TraceEvent> trace;
    std::vector<uint32_t> idle_backedges;
};

Stub g_stub;

uint32_t mode() { return g_cpu.cpsr & CPSR_MODE_MASK; }

bool user_or_system(uint32_t m) { return m == kModeUser || m == kModeSystem; }

// Bank index of a mode: 1 FIQ, 2 IRQ, 3 Supervisor, 4 Abort, 5 Undefined, else 0.
uint32_t bank_of(uint32_t m) {
    // Indexed by mode - 0x11: Supervisor 0x13 gives kBanks[2] = 3, Abort 0x17 gives kBanks[6] = 4.
    // The range test keeps User (0x10) and System (0x1F) outside the table, so both use bank 0.
    static constexpr uint8_t kBanks[11] = {1, 2, 3, 0, 0, 0, 4, 0, 0, 0, 5};
    return (m >= 0x11 && m <= 0x1B) ? kBanks[m - 0x11] : 0;
}

// Copies the live R8-R14 to the storage of old_mode. The mode is a parameter because the CPSR may
// already name the new one. R8-R12 have two copies, one for FIQ and one shared by the other modes.
void save_bank(uint32_t old_mode) {
    uint32_t b = bank_of(old_mode);
    g_cpu.sp_bank[b] = g_cpu.R[13];
    g_cpu.lr_bank[b] = g_cpu.R[14];
    std::memcpy(old_mode == kModeFiq ? g_cpu.r8_r12_fiq : g_cpu.r8_r12_usr, &g_cpu.R[8],
                5 * sizeof(uint32_t));
}

// Overwrites the live R8-R14, so save_bank must run first for the mode being left or its values
// are lost.
void load_bank(uint32_t new_mode) {
    uint32_t b = bank_of(new_mode);
    g_cpu.R[13] = g_cpu.sp_bank[b];
    g_cpu.R[14] = g_cpu.lr_bank[b];
    std::memcpy(&g_cpu.R[8], new_mode == kModeFiq ? g_cpu.r8_r12_fiq : g_cpu.r8_r12_usr,
                5 * sizeof(uint32_t));
}

// Bit i of `fields` selects byte i of the status register: fields = 9 (bits 0 and 3) gives
// 0xFF0000FF.
uint32_t field_mask(uint32_t fields) {
    uint32_t mask = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        if (fields & (1u << i)) {
            mask |= 0xFFu << (8 * i);
        }
    }
    return mask;
}

// Address and instruction set must both match, so one address can have an ARM row and a Thumb row.
// The earliest added match wins. The pointer goes into the vector and may dangle once another row
// is added.
const FunctionRow* find_row(uint32_t address, bool thumb) {
    for (const FunctionRow& row : g_stub.functions) {
        if (row.address == address && row.thumb == thumb) {
            return &row;
        }
    }
    return nullptr;
}

bool thumb_state() { return (g_cpu.cpsr & CPSR_T_BIT) != 0; }

// Runs the function for `target`; a target without a row leaves R15 there and runs nothing.
void run_once(uint32_t target) {
    g_cpu.R[15] = target & ~1u;
    // The T bit picks the instruction set, not bit 0 of the target, so a caller that switches
    // state must change the CPSR first.
    const FunctionRow* row = find_row(target & ~1u, thumb_state());
    if (row == nullptr) {
        return;
    }
    // Written for every call, with 0 for an entry row, so that a function entered at its start
    // does not see the resume address of an earlier dispatch.
    g_runtime_resume_pc = row->interior ? row->address : 0u;
    row->fn();
}

// Needs an open frame, as back() on an empty vector is undefined. Loops until a function returns
// without having parked another target.
void drain_innermost() {
    Frame* frame = &g_stub.frames.back();
    while (frame->has_pending) {
        // Cleared before the call, because the function may park its own tail target in this same
        // frame; clearing afterwards would lose it.
        frame->has_pending = false;
        run_once(frame->pending);
        // A nested runtime_dispatch may grow the vector and move its storage, so the old pointer
        // cannot be kept. Nested frames are popped by now, so this is the same frame again.
        frame = &g_stub.frames.back();
    }
}

}  // namespace

// [SECTION] Memory

StubMemory::StubMemory()
    : bios_(kBiosSize), ewram_(kEwramSize), iwram_(kIwramSize), rom_(kRomSize) {}

const uint8_t* StubMemory::peek(uint32_t address, bool* writable) const {
    *writable = false;
    switch (address >> 24) {
        case 0x00:
            return address < kBiosSize ? &bios_[address] : nullptr;
        case 0x02:
            *writable = true;
            // Masking mirrors the region and relies on a power-of-two size: 0x02040000 & 0x3FFFF
            // is offset 0 again.
            return &ewram_[address & (kEwramSize - 1)];
        case 0x03:
            *writable = true;
            return &iwram_[address & (kIwramSize - 1)];
        case 0x08:
        case 0x09: {
            // Both top-byte values form one window: 0x09000000 becomes offset 0x01000000, which is
            // beyond the 4 MiB held and gives null.
            uint32_t offset = address & 0x01FFFFFFu;
            return offset < kRomSize ? &rom_[offset] : nullptr;
        }
        default:
            return nullptr;
    }
}

uint8_t* StubMemory::byte_at(uint32_t address, bool* writable) {
    return const_cast<uint8_t*>(peek(address, writable));
}

uint8_t StubMemory::read_byte(uint32_t address) {
    bool writable = false;
    const uint8_t* p = byte_at(address, &writable);
    return p != nullptr ? *p : 0;
}

uint8_t StubMemory::read8(uint32_t address) { return read_byte(address); }

uint16_t StubMemory::read16(uint32_t address) {
    // Little-endian, with each byte looked up on its own. A halfword at 0x0203FFFF therefore takes
    // its low byte from the end of EWRAM and its high byte from offset 0 of the next mirror.
    return static_cast<uint16_t>(read_byte(address) | (read_byte(address + 1) << 8));
}

uint32_t StubMemory::read32(uint32_t address) {
    return static_cast<uint32_t>(read16(address)) | (static_cast<uint32_t>(read16(address + 2)) << 16);
}

void StubMemory::store(uint32_t address, uint32_t value, uint8_t size) {
    // One entry per access, whether or not its bytes land, which is why undo_writes has to test
    // the region of each byte again.
    writes_.push_back({address, size, value});
    for (uint8_t i = 0; i < size; ++i) {
        bool writable = false;
        uint8_t* p = byte_at(address + i, &writable);
        if (p != nullptr && writable) {
            *p = static_cast<uint8_t>(value >> (8 * i));
        }
    }
}

void StubMemory::write8(uint32_t address, uint8_t value) { store(address, value, 1); }
void StubMemory::write16(uint32_t address, uint16_t value) { store(address, value, 2); }
void StubMemory::write32(uint32_t address, uint32_t value) { store(address, value, 4); }

uint32_t StubMemory::access_cycles(uint32_t address, uint8_t size, bool sequential) const {
    const uint32_t wide = size == 4 ? 2u : 1u;  // a word is two bus transfers on the 16-bit regions
    switch (address >> 24) {
        case 0x02:
            return 3 * wide;
        case 0x08:
        case 0x09:
            // A non-sequential word pays a slow first transfer and a sequential second one, 5 + 3
            // = 8 cycles, against 6 for a sequential word and 5 for a non-sequential halfword.
            return sequential ? 3 * wide : 5 + 3 * (wide - 1);
        default:
            return 1;
    }
}

void StubMemory::load(uint32_t address, const void* data, uint32_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < size; ++i) {
        bool writable = false;
        uint8_t* p = byte_at(address + i, &writable);
        // Unlike store, this ignores `writable`, which is how ROM and BIOS get their contents.
        // Bytes at unmapped addresses are dropped.
        if (p != nullptr) {
            *p = bytes[i];
        }
    }
}

void StubMemory::undo_writes(const StubMemory& pristine) {
    // The result equals `pristine` only if the two matched when the log was last empty; bytes
    // placed by load are not logged and stay. Overlapping writes need no special order, since each
    // byte is copied from `pristine`.
    for (const MemWrite& w : writes_) {
        for (uint8_t i = 0; i < w.size; ++i) {
            bool writable = false;
            uint8_t* p = byte_at(w.address + i, &writable);
            if (p != nullptr && writable) {
                *p = *pristine.peek(w.address + i, &writable);
            }
        }
    }
    writes_.clear();
}

void StubMemory::restore_range(const StubMemory& pristine, uint32_t address, uint32_t size) {
    // The write log is left alone, so entries for this range are still there afterwards.
    for (uint32_t i = 0; i < size; ++i) {
        bool writable = false;
        uint8_t* p = byte_at(address + i, &writable);
        if (p != nullptr && writable) {
            *p = *pristine.peek(address + i, &writable);
        }
    }
}

// [SECTION] Test control

void reset(StubMemory* memory) {
    g_stub = Stub{};
    g_stub.memory = memory;
}

void add_function(const FunctionRow& row) { g_stub.functions.push_back(row); }

void set_yield_budget(uint64_t instructions) { g_stub.budget = instructions; }

bool budget_exhausted() { return g_stub.budget != 0 && g_stub.started >= g_stub.budget; }

void run(bool (*keep_running)(uint32_t pc, bool thumb)) {
    // The row test is needed to end the loop: for an R15 without a row runtime_dispatch returns at
    // once with R15 unchanged, and the loop would spin.
    while (!budget_exhausted() && keep_running(g_cpu.R[15], thumb_state()) &&
           find_row(g_cpu.R[15], thumb_state()) != nullptr) {
        runtime_dispatch(g_cpu.R[15]);
    }
}

uint64_t cycles() { return g_stub.cycles; }
uint64_t fingerprints() { return g_stub.fingerprints; }
uint32_t call_depth() { return static_cast<uint32_t>(g_stub.call_stack.size()); }
const std::vector<TraceEvent>& trace() { return g_stub.trace; }
const std::vector<uint32_t>& idle_backedges() { return g_stub.idle_backedges; }

}  // namespace armv4t::stub

// [SECTION] The generated-code interface

using armv4t::stub::g_stub;

extern "C" {

ArmCpuState g_cpu;
uint32_t g_runtime_resume_pc;
void (*g_runtime_fn_entry_hook)(uint32_t);
int g_runtime_insn_trace;
int g_runtime_trace_enabled;

// Attention always on: translated units built for the core's inline forms still call the stub's
// yield test and tick for every instruction.
uint64_t g_runtime_cycles;
uint64_t g_pending_cycles;
int64_t g_event_budget;
uint32_t g_runtime_yield_attention = 1;
uint32_t g_runtime_tick_attention = 1;
uint32_t g_runtime_block_attention = 1;
uint32_t g_runtime_bios_fetch = RUNTIME_NO_BIOS_FETCH;
// No memory in place and no wait-state table: every access and cost reaches the stub's bus.
uint8_t* g_runtime_direct_iwram = nullptr;
uint8_t* g_runtime_direct_ewram = nullptr;
RuntimeDirectReads g_runtime_direct_reads[256] = {};
const uint8_t* g_runtime_wait_cycles = nullptr;
uint64_t g_idle_disturb_epoch;
void runtime_refresh_attention(void) {}

uint8_t runtime_should_yield(void) {
    if (armv4t::stub::budget_exhausted()) {
        return 1;
    }
    // Counted only when the instruction may start. With a budget of 3, three calls answer 0 and
    // the fourth answers 1, leaving the count at 3, so later calls answer 1 too.
    ++g_stub.started;
    return 0;
}

void runtime_tick(uint32_t cycles) { g_stub.cycles += cycles; }

uint32_t runtime_mem_cycles(uint32_t address, uint8_t size, int sequential) {
    return g_stub.memory != nullptr ? g_stub.memory->access_cycles(address, size, sequential != 0)
                                    : 1u;
}

uint32_t runtime_mul_cycles(uint32_t rs, int signed_check, uint32_t base) {
    return armv4t::mul_wait_cycles(rs, signed_check != 0, base);
}

void runtime_insn_fp(void) { ++g_stub.fingerprints; }

void runtime_trace_event(uint32_t kind, uint32_t pc, uint32_t address, uint32_t value, uint32_t aux) {
    if (g_runtime_trace_enabled) {
        g_stub.trace.push_back({kind, pc, address, value, aux});
    }
}

void runtime_idle_backedge(uint32_t loop_target) { g_stub.idle_backedges.push_back(loop_target); }

void runtime_unimplemented_op(const char* what, uint32_t pc) {
    std::fprintf(stderr, "stub runtime: unimplemented op %s at pc=0x%08X\n",
                 what != nullptr ? what : "(null)", pc);
    std::abort();
}

uint8_t bus_read_u8(uint32_t address) {
    return g_stub.memory != nullptr ? g_stub.memory->read8(address) : 0;
}
uint16_t bus_read_u16(uint32_t address) {
    return g_stub.memory != nullptr ? g_stub.memory->read16(address) : 0;
}
uint32_t bus_read_u32(uint32_t address) {
    return g_stub.memory != nullptr ? g_stub.memory->read32(address) : 0;
}
void bus_write_u8(uint32_t address, uint8_t value) {
    if (g_stub.memory != nullptr) g_stub.memory->write8(address, value);
}
void bus_write_u16(uint32_t address, uint16_t value) {
    if (g_stub.memory != nullptr) g_stub.memory->write16(address, value);
}
void bus_write_u32(uint32_t address, uint32_t value) {
    if (g_stub.memory != nullptr) g_stub.memory->write32(address, value);
}

int arm_cond_passes(uint32_t cond) {
    const uint32_t f = g_cpu.cpsr;
    const bool n = f & CPSR_N_BIT, z = f & CPSR_Z_BIT, c = f & CPSR_C_BIT, v = f & CPSR_V_BIT;
    // Each even code and the odd one after it give opposite answers, up to 14, which always
    // passes, and 15, which never does. n == v means signed greater or equal after a compare,
    // because V marks a result whose sign is inverted.
    switch (cond & 15u) {
        case 0: return z;
        case 1: return !z;
        case 2: return c;
        case 3: return !c;
        case 4: return n;
        case 5: return !n;
        case 6: return v;
        case 7: return !v;
        case 8: return c && !z;
        case 9: return !c || z;
        case 10: return n == v;
        case 11: return n != v;
        case 12: return !z && n == v;
        case 13: return z || n != v;
        case 14: return 1;
        default: return 0;
    }
}

static void set_flag(uint32_t bit, bool on) {
    g_cpu.cpsr = on ? (g_cpu.cpsr | bit) : (g_cpu.cpsr & ~bit);
}

void arm_set_nz(uint32_t result) {
    set_flag(CPSR_N_BIT, result >> 31);
    set_flag(CPSR_Z_BIT, result == 0);
}

// V keeps its old value, as ARM logical operations do not affect it.
void arm_set_nzc_logic(uint32_t result, int carry) {
    arm_set_nz(result);
    set_flag(CPSR_C_BIT, carry != 0);
}

void arm_set_nzcv_add(uint32_t a, uint32_t b, uint32_t result) {
    arm_set_nz(result);
    // A 32-bit sum that wrapped is smaller than either operand: 0xFFFFFFFF + 2 = 1, and 1 <
    // 0xFFFFFFFF sets C.
    set_flag(CPSR_C_BIT, result < a);
    // Overflow needs operands of equal sign and a result of the other sign, as in 0x7FFFFFFF + 1 =
    // 0x80000000.
    set_flag(CPSR_V_BIT, ((~(a ^ b) & (a ^ result)) >> 31) != 0);
}

void arm_set_nzcv_adc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
    arm_set_nz(result);
    // Comparing result with a fails once a carry comes in: 5 + 0xFFFFFFFF + 1 gives 5, which is
    // not below 5 although it carried. The 64-bit sum keeps the carry in bit 32.
    set_flag(CPSR_C_BIT, (uint64_t{a} + b + (carry_in != 0)) >> 32);
    set_flag(CPSR_V_BIT, ((~(a ^ b) & (a ^ result)) >> 31) != 0);
}

void arm_set_nzcv_sub(uint32_t a, uint32_t b, uint32_t result) {
    arm_set_nz(result);
    // On ARM, C after a subtraction means no borrow: 5 - 5 sets it, 3 - 5 clears it.
    set_flag(CPSR_C_BIT, a >= b);
    set_flag(CPSR_V_BIT, (((a ^ b) & (a ^ result)) >> 31) != 0);
}

void arm_set_nzcv_sbc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
    arm_set_nz(result);
    // Computed as a + ~b + carry: 5 - 5 with carry clear is 5 + 0xFFFFFFFA = 0xFFFFFFFF, so C is
    // 0, a borrow.
    set_flag(CPSR_C_BIT, (uint64_t{a} + uint32_t{~b} + (carry_in != 0)) >> 32);
    set_flag(CPSR_V_BIT, (((a ^ b) & (a ^ result)) >> 31) != 0);
}

uint32_t runtime_read_user_reg(uint32_t n) {
    n &= 15u;
    const uint32_t m = armv4t::stub::mode();
    if (n >= 8 && n <= 12 && m == armv4t::stub::kModeFiq) {
        return g_cpu.r8_r12_usr[n - 8];
    }
    if ((n == 13 || n == 14) && !armv4t::stub::user_or_system(m)) {
        return n == 13 ? g_cpu.sp_bank[0] : g_cpu.lr_bank[0];
    }
    return g_cpu.R[n];
}

void runtime_write_user_reg(uint32_t n, uint32_t value) {
    n &= 15u;
    const uint32_t m = armv4t::stub::mode();
    if (n >= 8 && n <= 12 && m == armv4t::stub::kModeFiq) {
        g_cpu.r8_r12_usr[n - 8] = value;
    } else if ((n == 13 || n == 14) && !armv4t::stub::user_or_system(m)) {
        (n == 13 ? g_cpu.sp_bank[0] : g_cpu.lr_bank[0]) = value;
    } else {
        g_cpu.R[n] = value;
    }
}

uint32_t runtime_mrs_cpsr(void) { return g_cpu.cpsr; }

// In User and System mode this reads slot 0, which no function here writes.
uint32_t runtime_mrs_spsr(void) { return g_cpu.spsr_bank[armv4t::stub::bank_of(armv4t::stub::mode())]; }

void runtime_msr_cpsr(uint32_t value, uint32_t fields) {
    using namespace armv4t::stub;
    const uint32_t old_mode = mode();
    if (old_mode == kModeUser) {
        // User mode can change the four condition flags and nothing else, whatever `fields`
        // selects.
        const uint32_t mask = field_mask(fields) & 0xF0000000u;
        g_cpu.cpsr = (g_cpu.cpsr & ~mask) | (value & mask);
        return;
    }
    const uint32_t mask = field_mask(fields) & kImplementedPsrBits;
    g_cpu.cpsr = (g_cpu.cpsr & ~mask) | (value & mask);
    const uint32_t new_mode = mode();
    // Banks are compared, not modes: User and System share bank 0, so a switch between them leaves
    // the live registers in place.
    if (bank_of(old_mode) != bank_of(new_mode)) {
        save_bank(old_mode);
        load_bank(new_mode);
    }
}

void runtime_msr_spsr(uint32_t value, uint32_t fields) {
    using namespace armv4t::stub;
    const uint32_t b = bank_of(mode());
    if (b == 0) {
        return;  // User and System mode have no SPSR
    }
    const uint32_t mask = field_mask(fields);
    g_cpu.spsr_bank[b] = (g_cpu.spsr_bank[b] & ~mask) | (value & mask);
}

void runtime_restore_cpsr_from_spsr(void) {
    using namespace armv4t::stub;
    const uint32_t old_mode = mode();
    if (user_or_system(old_mode)) {
        return;
    }
    // The SPSR is chosen by the old mode, whose registers must be stored before the CPSR's new
    // mode loads its own. If the mode stays the same, the bank is saved and reloaded unchanged.
    save_bank(old_mode);
    g_cpu.cpsr = g_cpu.spsr_bank[bank_of(old_mode)] & kImplementedPsrBits;
    load_bank(mode());
}

void runtime_exception_return(uint32_t target) {
    runtime_restore_cpsr_from_spsr();
    g_cpu.R[15] = target;
}

void runtime_swi(uint32_t comment) {
    using namespace armv4t::stub;
    (void)comment;  // no high-level BIOS here: every SWI enters the vector
    const uint32_t old = g_cpu.cpsr;
    const uint32_t old_mode = old & CPSR_MODE_MASK;
    g_cpu.cpsr = (old & ~0xFFu) | (old & CPSR_F_BIT) | 0x80u | kModeSupervisor;
    if (bank_of(old_mode) != 3) {
        save_bank(old_mode);
        load_bank(kModeSupervisor);
    }
    g_cpu.spsr_bank[3] = old;
    // R15 must already hold the return address on entry. This follows load_bank, which would
    // otherwise overwrite R14.
    g_cpu.R[14] = g_cpu.R[15];
    g_cpu.R[15] = kSwiVector;
    runtime_tick(3);
    runtime_dispatch(kSwiVector);
}

void runtime_dispatch(uint32_t target) {
    using namespace armv4t::stub;
    // Each nested call gets its own frame, so a target parked by an inner function is run there,
    // not by the outer dispatch. On return the whole tail chain has finished.
    g_stub.frames.push_back(Frame{});
    run_once(target);
    drain_innermost();
    g_stub.frames.pop_back();
}

void runtime_dispatch_tail(uint32_t target) {
    using namespace armv4t::stub;
    if (g_stub.frames.empty()) {
        runtime_dispatch(target);
        return;
    }
    // Any target already parked runs first, so the single slot is never overwritten while in use.
    drain_innermost();
    g_stub.frames.back().has_pending = true;
    g_stub.frames.back().pending = target;
    g_cpu.R[15] = target & ~1u;
}

void runtime_dispatch_with_exchange_tail(uint32_t target) {
    // T must change before the target is looked up: 0x08001001 sets T and finds the Thumb row at
    // 0x08001000.
    if (target & 1u) {
        g_cpu.cpsr |= CPSR_T_BIT;
    } else {
        g_cpu.cpsr &= ~CPSR_T_BIT;
    }
    runtime_dispatch_tail(target);
}

void runtime_tail_drain(void) {
    if (!g_stub.frames.empty()) {
        armv4t::stub::drain_innermost();
    }
}

void runtime_call_push_return(uint32_t return_address) {
    if (g_stub.call_stack.size() >= armv4t::stub::kCallStackSize) {
        std::fprintf(stderr, "stub runtime: call-return stack overflow at return_pc=0x%08X\n",
                     return_address);
        std::abort();
    }
    g_stub.call_stack.push_back(return_address & ~1u);
}

int runtime_call_should_return(uint32_t pc) {
    pc &= ~1u;
    // Searches from the newest entry and drops the match with all above it: with A, B, C stacked,
    // returning to B leaves only A. Without a match the stack is untouched.
    for (size_t i = g_stub.call_stack.size(); i-- > 0;) {
        if (g_stub.call_stack[i] == pc) {
            g_stub.call_stack.resize(i);
            return 1;
        }
    }
    return 0;
}

void runtime_call_cancel_return(uint32_t return_address) {
    // Pops only a matching top entry, so if the return was already consumed, a different caller's
    // entry stays.
    if (!g_stub.call_stack.empty() && g_stub.call_stack.back() == (return_address & ~1u)) {
        g_stub.call_stack.pop_back();
    }
}

int gba_mod_function_entry(uint32_t pc, uint32_t thumb, ArmCpuState* state) {
    (void)pc;
    (void)thumb;
    (void)state;
    return 0;  // no plugins
}

uint32_t runtime_thumb_alu_immediate(uint32_t pc, uint32_t imm) {
    (void)pc;
    return imm;  // the decoded immediate keeps the instruction's meaning
}

}  // extern "C"
