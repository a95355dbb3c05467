/*
 * Steps guest instructions one at a time on g_cpu, starting wherever R15 points, and hands out
 * dispatch rows that lead into that loop. A pass fetches at R15, copies the registers into an
 * interpreter state, steps it, copies the result back and then ticks the runtime. g_cpu carries
 * the guest state between passes, so whatever a tick or an SWI does to it is what the next pass
 * sees. An active bus must be set beforehand, because the fetch dereferences it.
 */
#include "tests/runtime/interpreted_rows.h"

#include <cstdio>
#include <cstdlib>

#include "armv4t/arm_decoder.h"
#include "armv4t/interpreter.h"
#include "armv4t/thumb_decoder.h"
#include "gba/bus.h"
#include "runtime/cpu_state.h"
#include "runtime/interrupts.h"
#include "runtime/memory_bridge.h"

namespace kwy_test {

namespace {

// Data accesses of the interpreter go through the memory bridge, as translated code's do.
class BridgeBus final : public armv4t::Bus {
  public:
    uint8_t read8(uint32_t a) override { return bus_read_u8(a); }
    uint16_t read16(uint32_t a) override { return bus_read_u16(a); }
    uint32_t read32(uint32_t a) override { return bus_read_u32(a); }
    void write8(uint32_t a, uint8_t v) override { bus_write_u8(a, v); }
    void write16(uint32_t a, uint16_t v) override { bus_write_u16(a, v); }
    void write32(uint32_t a, uint32_t v) override { bus_write_u32(a, v); }
    uint32_t access_cycles(uint32_t a, uint8_t size, bool sequential) const override {
        return runtime_mem_cycles(a, size, sequential ? 1 : 0);
    }
};

armv4t::Instr fetch_and_decode(uint32_t pc, bool thumb) {
    gba::GbaBus& bus = *corvex::active_bus();
    // The opcode read bypasses the bridge, so the BIOS access state is synced here first.
    corvex::sync_bios_access();
    return thumb ? armv4t::ThumbDecoder::decode(bus.read16(pc), pc)
                 : armv4t::ArmDecoder::decode(bus.read32(pc), pc);
}

}  // namespace

void interpret_from_r15() {
    static BridgeBus bridge;
    g_runtime_resume_pc = 0;
    for (;;) {
        if (runtime_should_yield()) return;
        const bool thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
        const armv4t::Instr in = fetch_and_decode(g_cpu.R[15], thumb);
        // Taken before the step, because storing the state back can replace the mode with the one
        // returned to.
        const uint32_t mode_before = g_cpu.cpsr & CPSR_MODE_MASK;
        armv4t::CPUState state;
        corvex::load_arm_cpu_into_interp(g_cpu, state);
        uint32_t cycles = 1;
        const uint8_t result = armv4t::Interpreter::step(state, bridge, in, &cycles);
        if (result == armv4t::kStepSwi) {
            // R15 must already name the next instruction, since runtime_swi uses it as the return
            // address. The stepped state is dropped.
            g_cpu.R[15] += thumb ? 2 : 4;
            runtime_swi(in.imm);
            continue;
        }
        if (result == armv4t::kStepUndefined || result == armv4t::kStepUnimplemented) {
            std::fprintf(stderr, "interpreted_rows: cannot execute 0x%08X at 0x%08X\n", in.raw, in.addr);
            std::abort();
        }
        corvex::store_interp_into_arm_cpu(state, g_cpu);
        if (result == armv4t::kStepExceptionReturn) {
            // Marked before the tick, so an interrupt taken by that tick nests inside this return.
            runtime_note_interpreted_exception_return(mode_before);
            runtime_tick(cycles);
            return;
        }
        runtime_tick(cycles);
    }
}

int interpret_ram(uint32_t, uint32_t) {
    interpret_from_r15();
    return 1;
}

std::vector<DispatchEntry> interpreted_rows(uint32_t begin, uint32_t end) {
    std::vector<DispatchEntry> rows;
    // An odd begin is rounded down. ARM goes before Thumb at a shared address to keep the order:
    // 0x100 to 0x104 gives 0x100 ARM, 0x100 Thumb, 0x102 Thumb.
    for (uint32_t a = begin & ~1u; a < end; a += 2) {
        if ((a & 3) == 0) rows.push_back(DispatchEntry{a, 0, 0, 0, 0, interpret_from_r15});
        rows.push_back(DispatchEntry{a, 1, 0, 0, 0, interpret_from_r15});
    }
    return rows;
}

}  // namespace kwy_test
