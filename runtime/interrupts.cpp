#include "runtime/interrupts.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "runtime/call_return.h"
#include "runtime/cpu_state.h"
#include "runtime/env_switch.h"
#include "runtime/guest_time.h"
#include "runtime/interp_bridge.h"
#include "runtime/trace_ring.h"

extern "C" {
uint32_t g_irq_nest_depth = 0;
uint32_t g_irq_iret_depth = 0;
uint64_t g_runtime_irq_entries = 0;
uint64_t g_runtime_irq_max_depth = 0;
uint32_t g_runtime_irq_from_halt = 0;
}

namespace corvex {

namespace {

constexpr uint32_t kLogSize = 131072;  // records per log; a power of two
constexpr uint32_t kIrqVector = 0x18;
constexpr uint32_t kSwiVector = 0x08;
constexpr uint32_t kHandlerStepLimit = 4000000;
constexpr uint32_t kIrqEntryBits = 0x92;  // IRQ mode, I set, T clear
constexpr uint32_t kSwiEntryBits = 0x93;  // Supervisor mode, I set, T clear
constexpr uint32_t kIrqBank = 2;
constexpr uint32_t kSupervisorBank = 3;

// A ring of log records, allocated zero-filled on first use and kept for the process.
template <typename Record>
class LogRing {
  public:
    // False when the ring cannot be allocated (the caller skips the record).
    bool append(const Record& record) {
        if (!records_) {
            records_.reset(new (std::nothrow) Record[kLogSize]());
            if (!records_) return false;
        }
        records_[write_index_] = record;
        write_index_ = (write_index_ + 1) & (kLogSize - 1);
        if (count_ < kLogSize) ++count_;
        return true;
    }

    uint32_t count() const { return count_; }

    // The i-th held record, oldest first.
    const Record& oldest(uint32_t i) const {
        return records_[(write_index_ + kLogSize - count_ + i) & (kLogSize - 1)];
    }

    uint32_t copy_recent(Record* dst, uint32_t max) const {
        if (dst == nullptr || max == 0 || count_ == 0) return 0;
        const uint32_t n = max < count_ ? max : count_;
        for (uint32_t i = 0; i < n; ++i) dst[i] = oldest(count_ - n + i);
        return n;
    }

    // Header, then one line per record written by `line`; records written, 0 when nothing was.
    template <typename Line>
    uint32_t save(const char* path, const char* header, Line line) const {
        if (path == nullptr || count_ == 0) return 0;
        FILE* f = std::fopen(path, "wb");
        if (f == nullptr) return 0;
        std::fputs(header, f);
        for (uint32_t i = 0; i < count_; ++i) line(f, i, oldest(i));
        std::fclose(f);
        return count_;
    }

  private:
    std::unique_ptr<Record[]> records_;
    uint32_t write_index_ = 0;
    uint32_t count_ = 0;
};

LogRing<IrqLogRecord> g_irq_log;
LogRing<SwiLogRecord> g_swi_log;

uint32_t irq_depth_gate() {
    static const uint32_t gate = [] {
        const char* text = std::getenv("CORVEX_ABORT_ON_IRQ_DEPTH");
        return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 0u;
    }();
    return gate;
}

// Exception entry into `mode` through `bank`: old mode's registers banked (unless already that
// bank), CPSR := mode bits with F kept, SPSR of the bank := old CPSR.
void enter_exception(uint32_t entry_bits, uint32_t bank) {
    const uint32_t old = g_cpu.cpsr;
    const uint32_t old_mode = old & CPSR_MODE_MASK;
    if (bank_of_mode(old_mode) != bank) switch_bank(g_cpu, old_mode, entry_bits & CPSR_MODE_MASK);
    g_cpu.cpsr = (old & ~0xFFu) | (old & CPSR_F_BIT) | entry_bits;
    g_cpu.spsr_bank[bank] = old;
}

void abandon_handler(uint32_t depth, uint32_t ret) {
    std::fprintf(
        stderr,
        "runtime_irq: handler at depth %u did not iret after %u dispatches (R15=0x%08X, cpsr=0x%08X) "
        "\xE2\x80\x94 abandoning\n",
        depth, kHandlerStepLimit, g_cpu.R[15], g_cpu.cpsr);
    runtime_trace_dump_recent(160);
    // Leave the handler as its own return would, so the interrupted code does not go on in IRQ mode.
    switch_cpsr_banked(g_cpu, g_cpu.spsr_bank[kIrqBank]);
    g_cpu.R[15] = ret;
}

// One step of a handler at R15: a forced interpreter step when the session runs on the interpreter
// or the per-address hook selects R15, else a dispatch through a new trampoline frame.
void run_handler_step() {
    const uint32_t pc = g_cpu.R[15];
    if (g_force_interp != 0 ||
        (g_runtime_force_interp_hook != nullptr &&
         g_runtime_force_interp_hook(pc & ~1u, (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u) != 0)) {
        runtime_force_interp_step();
        return;
    }
    runtime_dispatch(pc);
}

}  // namespace

}  // namespace corvex

using namespace corvex;

extern "C" {

void runtime_irq(uint32_t ret) {
    const uint32_t depth = ++g_irq_nest_depth;
    ++g_runtime_irq_entries;
    if (g_runtime_irq_max_depth < depth) g_runtime_irq_max_depth = depth;
    const uint32_t gate = irq_depth_gate();
    if (gate > 0 && depth >= gate) {
        std::fprintf(stderr, "runtime_irq: nesting depth %u reached (entries=%llu) ret=0x%08X cpsr=0x%08X\n",
                     depth, static_cast<unsigned long long>(g_runtime_irq_entries), ret, g_cpu.cpsr);
        runtime_trace_dump_recent(160);
        std::abort();
    }
    const uint32_t saved[5] = {g_cpu.R[0], g_cpu.R[1], g_cpu.R[2], g_cpu.R[3], g_cpu.R[12]};
    const uint32_t source = static_cast<uint32_t>(bus_read_u16(0x04000200) & bus_read_u16(0x04000202));
    runtime_trace_event(kTraceIrq, ret, source, g_cpu.cpsr, depth);
    runtime_irq_log_record(source, ret, g_cpu.cpsr);

    enter_exception(kIrqEntryBits, kIrqBank);
    g_cpu.R[14] = ret + 4;
    g_cpu.R[15] = kIrqVector;

    const uint32_t saved_iret_depth = g_irq_iret_depth;
    const uint32_t saved_floor = call_return_floor();
    g_irq_iret_depth = 0;
    set_call_return_floor(runtime_call_stack_depth());

    run_handler_step();
    for (uint32_t steps = 1; g_irq_iret_depth != depth; ++steps) {
        if (steps >= kHandlerStepLimit) {
            abandon_handler(depth, ret);
            break;
        }
        run_handler_step();
    }

    --g_irq_nest_depth;
    g_cpu.R[0] = saved[0];
    g_cpu.R[1] = saved[1];
    g_cpu.R[2] = saved[2];
    g_cpu.R[3] = saved[3];
    g_cpu.R[12] = saved[4];
    g_irq_iret_depth = saved_iret_depth;
    set_call_return_floor(saved_floor);
}

void runtime_swi(uint32_t comment) {
    const uint32_t pc = g_cpu.R[15];
    runtime_trace_event(kTraceSwi, pc, comment, g_cpu.cpsr, 0);
    const uint32_t flags = bus_read_u32(0x03007FF8);
    runtime_swi_log_record(comment, pc, g_cpu.R[0], g_cpu.R[1], g_cpu.R[2], g_cpu.R[14], flags);
    if (g_bios_hle_hook != nullptr) {
        const uint32_t number = (g_cpu.cpsr & CPSR_T_BIT) ? (comment & 0xFFu) : ((comment >> 16) & 0xFFu);
        if (g_bios_hle_hook(number, comment & 0xFFu) != 0) return;
    }
    enter_exception(kSwiEntryBits, kSupervisorBank);
    g_cpu.R[14] = pc;
    g_cpu.R[15] = kSwiVector;
    runtime_tick(3);
    // On the interpreter the handler is interpreted too: the forced steps that follow go on at the
    // vector, as they do after an interrupt entry.
    if (g_force_interp != 0) return;
    runtime_dispatch(kSwiVector);
}

void runtime_exception_return(uint32_t target) {
    const uint32_t mode = g_cpu.cpsr & CPSR_MODE_MASK;
    if (is_user_or_system(mode)) {
        g_cpu.R[15] = target;
        return;
    }
    switch_cpsr_banked(g_cpu, g_cpu.spsr_bank[bank_of_mode(mode)]);
    g_cpu.R[15] = target;
    if (mode == kModeIrq) g_irq_iret_depth = g_irq_nest_depth;
    take_interrupt_after_exception_return();
}

void runtime_note_interpreted_exception_return(uint32_t mode) {
    if (mode == kModeIrq) g_irq_iret_depth = g_irq_nest_depth;
}

void runtime_irq_log_record(uint32_t source, uint32_t ret, uint32_t cpsr) {
    g_irq_log.append(IrqLogRecord{g_runtime_cycles, source, ret, cpsr, g_runtime_irq_from_halt});
}

uint32_t runtime_irq_log_count(void) {
    return g_irq_log.count();
}

uint32_t runtime_irq_log_copy_recent(IrqLogRecord* dst, uint32_t max) {
    return g_irq_log.copy_recent(dst, max);
}

uint32_t runtime_irq_log_save_file(const char* path) {
    return g_irq_log.save(
        path, "seq,cycles,src,ret,cpsr,from_halt\n", [](FILE* f, uint32_t i, const IrqLogRecord& r) {
            std::fprintf(f, "%u,%llu,0x%04x,0x%08x,0x%08x,%u\n", i, static_cast<unsigned long long>(r.cycles),
                         r.source, r.ret, r.cpsr, r.from_halt);
        });
}

void runtime_swi_log_record(uint32_t comment, uint32_t ret, uint32_t r0, uint32_t r1, uint32_t r2,
                            uint32_t r14, uint32_t flags) {
    static bool enabled = env_switch_set("CORVEX_SWI_LOG");
    if (!enabled) return;
    if (!g_swi_log.append(SwiLogRecord{g_runtime_cycles, comment, ret, r0, r1, r2, r14, flags}))
        enabled = false;
}

uint32_t runtime_swi_log_save_file(const char* path) {
    return g_swi_log.save(path, "seq,cycles,imm,ret,r0,r1,r2,lr,iwflags\n",
                          [](FILE* f, uint32_t i, const SwiLogRecord& r) {
                              std::fprintf(f, "%u,%llu,%u,0x%08x,0x%08x,0x%08x,0x%08x,0x%08x,0x%08x\n", i,
                                           static_cast<unsigned long long>(r.cycles), r.comment, r.ret, r.r0,
                                           r.r1, r.r2, r.r14, r.iwflags);
                          });
}

}  // extern "C"
