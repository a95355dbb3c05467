#include "runtime/interp_bridge.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "armv4t/arm_decoder.h"
#include "armv4t/interpreter.h"
#include "armv4t/thumb_decoder.h"
#include "gba/bus.h"
#include "runtime/call_return.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/env_switch.h"
#include "runtime/guest_time.h"
#include "runtime/interrupts.h"
#include "runtime/memory_bridge.h"
#include "runtime/self_heal.h"
#include "runtime/trace_ring.h"

extern "C" {
int g_force_interp = 0;
uint32_t g_bridge_max_call_depth = 0;
}

namespace corvex {

uint8_t ForceInterpBus::read8(uint32_t address) {
    return bus_read_u8(address);
}
uint16_t ForceInterpBus::read16(uint32_t address) {
    return bus_read_u16(address);
}
uint32_t ForceInterpBus::read32(uint32_t address) {
    return bus_read_u32(address);
}
void ForceInterpBus::write8(uint32_t address, uint8_t value) {
    bus_write_u8(address, value);
}
void ForceInterpBus::write16(uint32_t address, uint16_t value) {
    bus_write_u16(address, value);
}
void ForceInterpBus::write32(uint32_t address, uint32_t value) {
    bus_write_u32(address, value);
}
uint32_t ForceInterpBus::access_cycles(uint32_t address, uint8_t size, bool sequential) const {
    return wrapped_->access_cycles(address, size, sequential);
}

namespace {

constexpr uint64_t kBuiltInBudget = 200000000;  // instructions within one frame
uint64_t g_force_interp_instructions = 0;
constexpr uint32_t kBiosEnd = 0x3FFF;

struct Fetched {
    uint32_t addr;
    bool thumb;
    uint32_t mode;
    armv4t::Instr instr;
};

// Notes the instruction at the register file's R15, refreshes the BIOS flag, records a fingerprint
// and decodes it with the bus's own read.
Fetched fetch(gba::GbaBus& bus, const armv4t::CPUState& s) {
    Fetched f{s.R[15], s.cpsr.t(), static_cast<uint32_t>(s.cpsr.mode()), {}};
    bus.pc_in_bios = f.addr <= kBiosEnd;
    if (g_runtime_insn_trace != 0) runtime_insn_fp();
    f.instr = f.thumb ? armv4t::ThumbDecoder::decode(bus.read16(f.addr & ~1u), f.addr)
                      : armv4t::ArmDecoder::decode(bus.read32(f.addr & ~3u), f.addr);
    return f;
}

// Executes the fetched instruction through ForceInterpBus and finishes it: SWI entry, exception
// return note, guest time under `tick_label`. Returns the interpreter's result.
uint8_t execute(gba::GbaBus& bus, armv4t::CPUState& s, const Fetched& f, const char* tick_label) {
    ForceInterpBus adapter(&bus);
    uint32_t cycles = 1;
    const uint8_t result = armv4t::Interpreter::step(s, adapter, f.instr, &cycles);
    if (result == armv4t::kStepUndefined || result == armv4t::kStepUnimplemented) return result;
    store_interp_into_arm_cpu(s, g_cpu);
    if (result == armv4t::kStepSwi) {
        g_cpu.R[15] = f.addr + (f.thumb ? 2u : 4u);
        runtime_swi(f.instr.imm);
        return result;
    }
    if (result == armv4t::kStepExceptionReturn) runtime_note_interpreted_exception_return(f.mode);
    g_tick_ctx = tick_label;
    runtime_tick(cycles);
    g_tick_ctx = "gen";
    return result;
}

const char* failure_word(uint8_t result) {
    return result == armv4t::kStepUndefined ? "Undefined" : "NotImplemented";
}

// Why a bridge call ends.
enum class Handback {
    Returned,           // the stop rules: the stop address or a static entry
    ModTookOver,        // a mod hook replaced the function at the next instruction
    Yielded,            // the yield test asked the guest to unwind
    CallLeftElsewhere,  // a call went through dispatch and did not come back to its return address
};

bool is_call(armv4t::IrOp op) {
    return op == armv4t::IrOp::Bl || op == armv4t::IrOp::Blx || op == armv4t::IrOp::BlLo;
}

// Calls made by bridged code that are still running, across nested bridge calls.
uint32_t g_bridge_calls_in_flight = 0;

// A call made by interpreted code, with g_cpu current and R15 at the callee, run as translated code
// runs one: push the return address, dispatch the callee in a trampoline frame of its own, then go on
// only when it came back to `ret`. False when it did not (the guest unwinds from there).
bool call_through_dispatch(uint32_t ret) {
    const uint32_t depth = runtime_call_stack_depth();
    runtime_call_push_return(ret);
    ++g_bridge_calls_in_flight;
    if (g_bridge_max_call_depth < g_bridge_calls_in_flight)
        g_bridge_max_call_depth = g_bridge_calls_in_flight;
    runtime_dispatch(g_cpu.R[15]);
    runtime_tail_drain();
    --g_bridge_calls_in_flight;
    // The callee's return normally took the entry; one left behind is dropped. Only our own: in a
    // recursion the entry below may hold the same address for a frame that still waits.
    if (runtime_call_stack_depth() == depth + 1 && runtime_call_stack_data()[depth] == ret) {
        runtime_call_cancel_return(ret);
    }
    return (g_cpu.R[15] & ~1u) == ret;
}

}  // namespace

uint64_t force_interp_instructions() {
    return g_force_interp_instructions;
}

}  // namespace corvex

using namespace corvex;

extern "C" {

int runtime_bridge_interpret(uint32_t pc, uint32_t thumb, uint32_t stop_pc, uint64_t budget) {
    const bool own_budget = budget != 0;
    gba::GbaBus* bus = active_bus();
    if (bus == nullptr) {
        std::fprintf(
            stderr,
            "runtime_arm: bridge interpret for pc=0x%08X with no active bus \xE2\x80\x94 cannot bridge.\n",
            pc);
        runtime_trace_dump_recent(96);
        std::abort();
    }
    const uint32_t entry_depth = runtime_call_stack_depth();
    uint32_t stop = 0;
    bool stop_flag = false;
    bool irq_flag = false;
    if (stop_pc != 0) {
        stop = stop_pc & ~1u;
        stop_flag = true;
    } else {
        if (entry_depth > 0) {
            stop = runtime_call_stack_data()[entry_depth - 1] & ~1u;
        } else {
            stop = g_cpu.R[14] & ~1u;
            if (self_heal_mark_top_level(pc) && env_switch_on("CORVEX_SELFHEAL_VERBOSE")) {
                std::fprintf(
                    stderr,
                    "runtime_arm: SELF-HEAL bridge entered at top level (empty call-return stack) for "
                    "pc=0x%08X; LR=0x%08X (fallback stop) - will heal to the next static entry. [logged "
                    "once/PC; see exit miss-report for counts]\n",
                    pc & ~1u, stop);
            }
        }
        irq_flag = g_irq_nest_depth != 0;
        stop_flag = !irq_flag;
    }
    std::vector<uint32_t> saved_stack;
    if (entry_depth > 0) {
        const uint32_t* data = runtime_call_stack_data();
        saved_stack.assign(data, data + entry_depth);
    }

    armv4t::CPUState s;
    load_arm_cpu_into_interp(g_cpu, s);
    s.R[15] = pc;
    s.cpsr.set_t(thumb != 0);
    s.thumb = thumb != 0 ? 1 : 0;
    if (g_bridge_calls_in_flight == 0) g_bridge_max_call_depth = 0;
    uint64_t count = 0;
    // The built-in budget only catches code that stops making frames: it counts from the latest
    // VBlank start the bridge saw.
    uint64_t count_this_frame = 0;
    uint64_t frame_seen = g_runtime_vblank_starts;
    Handback how = Handback::Returned;

    for (;;) {
        store_interp_into_arm_cpu(s, g_cpu);
        const uint32_t addr = s.R[15];
        if (gba_mod_function_entry(addr, s.cpsr.t() ? 1u : 0u, &g_cpu) != 0) {
            how = Handback::ModTookOver;
            break;
        }
        // As translated code does before every instruction: presenting in place, quit, HALT, the
        // break address and the state-load unwind all reach bridged code here.
        // Interpreted already, so the per-address interpreter hook is no reason to leave.
        g_runtime_force_interp_step_active = 1;
        const uint8_t yield = runtime_should_yield();
        g_runtime_force_interp_step_active = 0;
        if (yield != 0) {
            how = Handback::Yielded;
            break;
        }
        load_arm_cpu_into_interp(g_cpu, s);
        const Fetched f = fetch(*bus, s);
        const uint8_t result = execute(*bus, s, f, "bridge");
        ++count;
        if (result == armv4t::kStepUndefined || result == armv4t::kStepUnimplemented) {
            store_interp_into_arm_cpu(s, g_cpu);
            std::fprintf(
                stderr,
                "runtime_arm: SELF-HEAL bridge hit interpreter %s at pc=0x%08X while bridging dispatch miss "
                "0x%08X. The reference interpreter cannot execute this op; add its lowering in "
                "src/armv4t/interpreter.\n",
                failure_word(result), f.addr, pc);
            runtime_trace_dump_recent(96);
            std::abort();
        }
        const uint32_t after = f.addr + (f.thumb ? 2u : 4u);
        if (is_call(f.instr.op) && (g_cpu.R[15] & ~1u) != after) {
            // The callee is a dispatch of its own: a translated row, a run-time library, or a miss.
            if (!call_through_dispatch(g_cpu.R[14] & ~1u)) {
                how = Handback::CallLeftElsewhere;
                break;
            }
        }
        load_arm_cpu_into_interp(g_cpu, s);

        const uint32_t next = s.R[15] & ~1u;
        const bool in_thumb = s.cpsr.t();
        bool hand_back = false;
        if (stop_flag) {
            hand_back = next == stop || (entry_depth == 0 && next != (pc & ~1u) &&
                                         runtime_has_static_entry(next, in_thumb) != 0);
        } else if (irq_flag) {
            hand_back = next != (pc & ~1u) && runtime_has_static_entry(next, in_thumb) != 0;
        }
        if (hand_back) break;

        if (g_runtime_vblank_starts != frame_seen) {
            frame_seen = g_runtime_vblank_starts;
            count_this_frame = 0;
        }
        ++count_this_frame;
        if (own_budget && count > budget) {
            store_interp_into_arm_cpu(s, g_cpu);
            return 0;
        }
        if (!own_budget && count_this_frame > kBuiltInBudget) {
            store_interp_into_arm_cpu(s, g_cpu);
            std::fprintf(
                stderr,
                "runtime_arm: SELF-HEAL bridge for 0x%08X exceeded %llu instructions without returning to "
                "stop_pc=0x%08X (current pc=0x%08X). Aborting rather than spinning silently.\n",
                pc, static_cast<unsigned long long>(kBuiltInBudget), stop, g_cpu.R[15]);
            runtime_trace_dump_recent(96);
            std::abort();
        }
    }

    self_heal_add_interpreted(count);
    // g_cpu is current on every other path: the yield test and a call that came back elsewhere leave
    // it as they found it, and a mod hook leaves it as the hook did.
    if (how == Handback::Returned) store_interp_into_arm_cpu(s, g_cpu);
    bus->pc_in_bios = g_cpu.R[15] <= kBiosEnd;
    // Only reaching the stop address is this function's return; otherwise the callers unwind.
    if (how == Handback::Returned && entry_depth > 0 && stop_flag) {
        call_return_restore_keep_hostless(saved_stack.data(), entry_depth - 1);
    }
    return 1;
}

void runtime_force_interp_step(void) {
    gba::GbaBus* bus = active_bus();
    if (bus == nullptr) return;
    if (gba_mod_function_entry(g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u, &g_cpu) != 0) return;
    g_runtime_force_interp_step_active = 1;
    const uint8_t yield = runtime_should_yield();
    g_runtime_force_interp_step_active = 0;
    if (yield != 0) return;

    armv4t::CPUState s;
    load_arm_cpu_into_interp(g_cpu, s);
    const Fetched f = fetch(*bus, s);
    ++g_force_interp_instructions;
    self_heal_add_interpreted(1);
    const uint8_t result = execute(*bus, s, f, "finterp");
    if (result == armv4t::kStepUndefined || result == armv4t::kStepUnimplemented) {
        store_interp_into_arm_cpu(s, g_cpu);
        std::fprintf(
            stderr,
            "runtime_arm: FORCE-INTERP hit interpreter %s at pc=0x%08X. The reference interpreter cannot "
            "execute this op; add its lowering in src/armv4t/interpreter.\n",
            failure_word(result), f.addr);
        runtime_trace_dump_recent(96);
        std::abort();
    }
    const bool thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
    bus->pc_in_bios = g_cpu.R[15] <= kBiosEnd;
    if (bus->io.halted && g_cpu.R[15] <= kBiosEnd) note_bios_fetch(g_cpu.R[15], thumb);
}

}  // extern "C"
