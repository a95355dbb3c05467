#pragma once
// A stand-in execution core for tests: it defines everything runtime/translated_code_api.h declares,
// over plain memory (BIOS, EWRAM, IWRAM, ROM; no devices, no interrupts), so that generated C can be
// compiled, linked and run without the console model.
//
// - Memory: StubMemory, also an armv4t::Bus, so the interpreter can run over the very same bytes.
//   Every CPU write is appended to an ordered log (ROM and BIOS ignore the data but log the write).
// - Dispatch: a small table of translated functions (entry and interior rows); a target without a
//   row stops the run there, leaving R15 at the target.
// - Time: runtime_tick adds to a counter. runtime_should_yield answers non-zero once a budget of
//   started instructions is used up.
// - SWI: Supervisor entry as the core does it (SPSR, bank switch, R14, R15 = 8, 3 cycles), then
//   dispatch of 8.
// - Status registers, banks and exception return follow the core's rules, MSR to the SPSR of User or
//   System mode is ignored. The CPSR keeps only the bits an ARM7TDMI implements (N, Z, C, V, I, F,
//   T, mode): MSR and SPSR restores drop the others, as the interpreter does.
//
// Single-threaded; one stub per process (it owns the C globals).

#include <cstdint>
#include <string>
#include <vector>

#include "armv4t/bus.h"
#include "runtime/translated_code_api.h"

namespace armv4t::stub {

// One CPU write as the memory saw it.
struct MemWrite {
    uint32_t address;  // as written (aligned for 16- and 32-bit writes)
    uint8_t size;      // 1, 2 or 4
    uint32_t value;

    bool operator==(const MemWrite&) const = default;
};

// Flat memory:
//   0x00000000-0x00003FFF BIOS   16 KiB, read-only to the CPU
//   0x02000000-0x02FFFFFF EWRAM  256 KiB, mirrored
//   0x03000000-0x03FFFFFF IWRAM  32 KiB, mirrored
//   0x08000000-0x09FFFFFF ROM    4 MiB, read-only; reads past its end answer 0
// Everything else reads 0 and ignores writes. Access cycles depend on region, size and sequence so
// that a wrong argument to runtime_mem_cycles shows in the cycle count.
class StubMemory final : public Bus {
public:
    static constexpr uint32_t kBiosSize = 16 * 1024;
    static constexpr uint32_t kEwramSize = 256 * 1024;
    static constexpr uint32_t kIwramSize = 32 * 1024;
    static constexpr uint32_t kRomSize = 4 * 1024 * 1024;

    StubMemory();

    uint8_t read8(uint32_t address) override;
    uint16_t read16(uint32_t address) override;
    uint32_t read32(uint32_t address) override;
    void write8(uint32_t address, uint8_t value) override;
    void write16(uint32_t address, uint16_t value) override;
    void write32(uint32_t address, uint32_t value) override;
    uint32_t access_cycles(uint32_t address, uint8_t size, bool sequential) const override;

    // Stores bytes at a guest address in any region, ROM and BIOS included, without logging.
    void load(uint32_t address, const void* data, uint32_t size);

    const std::vector<MemWrite>& writes() const { return writes_; }
    void clear_writes() { writes_.clear(); }

    // Puts back the bytes of `pristine` wherever a logged write landed, then empties the log: a cheap
    // way to start the next run from the same memory.
    void undo_writes(const StubMemory& pristine);

    // Copies `size` bytes at `address` back from `pristine` (writable regions only).
    void restore_range(const StubMemory& pristine, uint32_t address, uint32_t size);

private:
    // The backing byte of `address`, or null when unmapped; `writable` tells whether CPU writes land.
    const uint8_t* peek(uint32_t address, bool* writable) const;
    uint8_t* byte_at(uint32_t address, bool* writable);
    uint8_t read_byte(uint32_t address);
    void store(uint32_t address, uint32_t value, uint8_t size);

    std::vector<uint8_t> bios_;
    std::vector<uint8_t> ewram_;
    std::vector<uint8_t> iwram_;
    std::vector<uint8_t> rom_;
    std::vector<MemWrite> writes_;
};

// One event handed to runtime_trace_event while tracing was on.
struct TraceEvent {
    uint32_t kind, pc, a, b, c;
    bool operator==(const TraceEvent&) const = default;
};

// A translated function the stub can dispatch to.
struct FunctionRow {
    uint32_t address;  // bit 0 clear
    bool thumb;
    bool interior;     // a resume point inside the function: entered with g_runtime_resume_pc set
    void (*fn)(void);
};

// Installs the memory the bus_ functions use (not owned) and empties the function table, the
// call-return stack, the trace and the counters. g_cpu and the flags are left to the caller.
void reset(StubMemory* memory);

void add_function(const FunctionRow& row);

// Started instructions after which runtime_should_yield answers non-zero (0: never).
void set_yield_budget(uint64_t instructions);
bool budget_exhausted();

// Runs like the core's step loop: dispatches R15 (with CPSR.T) again and again while a row exists for
// it, `keep_running`(R15, T) holds, and the yield budget lasts.
void run(bool (*keep_running)(uint32_t pc, bool thumb));

uint64_t cycles();                 // sum of all runtime_tick counts
uint64_t fingerprints();           // runtime_insn_fp calls
uint32_t call_depth();             // entries on the call-return stack
const std::vector<TraceEvent>& trace();
const std::vector<uint32_t>& idle_backedges();  // runtime_idle_backedge arguments in order

}  // namespace armv4t::stub
