#pragma once
// The interpreter bridge and the forced interpreter step: guest code without a translated function
// runs in the reference interpreter, one decoded instruction at a time on g_cpu, until control comes
// back to a place translated code can take over; or the whole session runs one interpreted
// instruction per step.
//
// Both reach guest memory through ForceInterpBus, so interpreted code sees the same I/O catch-up,
// timers, VCOUNT, DMA and trace events as translated code. g_cpu is exact at every instruction
// boundary and authoritative when they return. Both ask the yield test before every instruction, as
// translated code does, so frames are presented in place and quit, HALT, the break address and the
// state-load unwind reach interpreted code; interrupts are delivered through runtime_tick.
// Guest thread only.

#include <cstdint>

#include "armv4t/bus.h"

extern "C" {

// Whether the whole session runs on the interpreter; set once by the session driver before the first
// instruction (the interrupt entry then runs handlers one forced step at a time as well).
extern int g_force_interp;

// Greatest number of calls made by interpreted code that were running at once, since the latest
// bridge call that began with none running (diagnostic).
extern uint32_t g_bridge_max_call_depth;

// Runs `pc` in state `thumb` in the interpreter until it hands back; 1 then. Stop address: stop_pc
// (bit 0 clear) when non-zero; else the top return address of the call-return stack when it is not
// empty; else R14 (top level, noted once per address in the miss log, and also handing back at the
// first other address with a static entry). Inside an interrupt handler (and stop_pc 0) it hands
// back at the first address other than pc that has a static entry instead. Handing back with a
// non-empty stack and the stop address reached removes that return address: the stack is restored
// to its entry state minus the top entry, with the host-less count kept at min(previous, restored).
// Before each instruction (after the mod hook) it asks runtime_should_yield; a yield hands back with
// R15 at that instruction and the call-return stack as it is, and the callers unwind.
// A call (BL, BLX, Thumb "bl.lo") runs as translated code runs one: the return address pushed, the
// callee dispatched in a trampoline frame of its own, and interpreting goes on only when R15 comes
// back to the return address (else it hands back and the callers unwind).
// budget 0 = at most 200,000,000 instructions between two VBlank starts, beyond which it prints a
// message, dumps the trace and aborts; a non-zero budget counts every instruction of this call and
// returns 0 once exceeded, with g_cpu current and nothing restored.
// An undefined or unimplemented instruction, or no active bus, ends the process (message, trace).
int runtime_bridge_interpret(uint32_t pc, uint32_t thumb, uint32_t stop_pc, uint64_t budget);

// Executes the one instruction at g_cpu R15 (after the mod hook and the yield test, either of which
// may take the step instead). Nothing without an active bus.
void runtime_force_interp_step(void);

}  // extern "C"

namespace corvex {

// Instructions the forced step has executed since the process started (for benchmarks).
uint64_t force_interp_instructions();

// The interpreter's memory: every access through the memory bridge (bus_read_*/bus_write_*),
// access costs from the wrapped bus.
class ForceInterpBus final : public armv4t::Bus {
  public:
    explicit ForceInterpBus(armv4t::Bus* wrapped) : wrapped_(wrapped) {}

    uint8_t read8(uint32_t address) override;
    uint16_t read16(uint32_t address) override;
    uint32_t read32(uint32_t address) override;
    void write8(uint32_t address, uint8_t value) override;
    void write16(uint32_t address, uint16_t value) override;
    void write32(uint32_t address, uint32_t value) override;
    uint32_t access_cycles(uint32_t address, uint8_t size, bool sequential) const override;

  private:
    armv4t::Bus* wrapped_;
};

}  // namespace corvex
