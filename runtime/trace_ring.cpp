/*
 * Keeps recent execution history in two rings and can stop the process when a configured condition
 * is met. `runtime_trace_event` stores an event and then tests the abort triggers, so the dump
 * printed before an abort ends with the event that caused it. The second, much larger ring holds a
 * register snapshot per `runtime_insn_fp` call, for saving or searching later. All state is global
 * and without locks, so recording, resetting and reading must not overlap.
 */
#include "runtime/trace_ring.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "runtime/env_switch.h"
#include "runtime/guest_symbols.h"
#include "runtime/guest_time.h"
#include "runtime/translated_code_api.h"

namespace {

constexpr uint32_t kRingSize = 4096;  // a power of two: the index wraps by mask

RuntimeTraceEntry g_ring[kRingSize];
// The slot the next event goes into, which in a full ring is also the oldest event.
uint32_t g_write_index = 0;
// Events held, which stops growing at the ring size.
uint32_t g_count = 0;
// Number of the latest event since the reset. It keeps counting after the ring wraps, so a dump
// shows how far into the run its events lie.
uint32_t g_seq = 0;

// The kind is the index into this table, so the names must stay in the order of the kind values.
const char* kind_name(uint32_t kind) {
    static constexpr const char* kNames[] = {"unknown", "dispatch", "exchange", "swi",  "mem_w",
                                             "branch",  "irq",      "call",     "mem_r"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "unknown";
}

// Index of the `back`-th newest event (0 = newest); back < g_count.
uint32_t index_back(uint32_t back) {
    // Adding the ring size first keeps the unsigned subtraction from going below zero: with the
    // write index at 0, the newest event is at 4095.
    return (g_write_index + kRingSize - 1 - back) & (kRingSize - 1);
}

// [SECTION] Abort triggers, each read from the environment at the first event that needs it.

struct OptionalNumber {
    // Kept apart from the value so that 0 can itself be a trigger, such as address 0.
    bool set = false;
    uint64_t value = 0;
};

OptionalNumber env_optional(const char* name) {
    if (std::getenv(name) == nullptr) return {};
    return {true, corvex::env_number(name, 0)};
}

bool abort_on_bios_write() {
    // The static is filled on the first call and then fixed; `runtime_trace_reset` does not read
    // the variable again. The other triggers work the same way.
    static const bool on = corvex::env_switch_set("CORVEX_ABORT_ON_BIOS_WRITE");
    return on;
}

struct WriteTrigger {
    OptionalNumber address;
    uint64_t min_frame = 0;
    OptionalNumber value;
    // How many events the dump shows when this trigger fires; a depth of 0 from the environment
    // also means 160.
    uint32_t depth = 160;
};

const WriteTrigger& write_trigger() {
    static const WriteTrigger trigger = [] {
        WriteTrigger t;
        t.address = env_optional("CORVEX_ABORT_ON_MEM_WRITE_ADDR");
        t.min_frame = corvex::env_number("CORVEX_ABORT_ON_MEM_WRITE_MIN_FRAME", 0);
        t.value = env_optional("CORVEX_ABORT_ON_MEM_WRITE_VALUE");
        const uint64_t depth = corvex::env_number("CORVEX_TRACE_DUMP_DEPTH", 0);
        t.depth = depth != 0 ? static_cast<uint32_t>(depth) : 160u;
        return t;
    }();
    return trigger;
}

bool abort_on_high_read() {
    static const bool on = corvex::env_switch_set("CORVEX_ABORT_ON_MEM_READ_HIGH");
    return on;
}

// Branches still allowed before the abort; negative = off.
int64_t& branch_budget() {
    // Handed out by reference because `check_triggers` counts it down in place.
    static int64_t budget = [] {
        const char* text = std::getenv("CORVEX_ABORT_AFTER_BRANCHES");
        return text != nullptr ? static_cast<int64_t>(std::strtoll(text, nullptr, 10)) : int64_t{-1};
    }();
    return budget;
}

const OptionalNumber& branch_pc_trigger() {
    static const OptionalNumber trigger = env_optional("CORVEX_ABORT_ON_BRANCH_PC");
    return trigger;
}

[[noreturn]] void stop(uint32_t depth) {
    runtime_trace_dump_recent(depth);
    std::abort();
}

// Each kind tests only its own triggers, and the cheap address tests come before the environment
// switches. A match does not return, since `stop` aborts the process.
void check_triggers(uint32_t kind, uint32_t pc, uint32_t address, uint32_t value, uint32_t aux) {
    if (kind == kTraceMemWrite) {
        if (address <= 0x3FFFu && abort_on_bios_write()) {
            std::fprintf(stderr,
                         "runtime_trace: generated BIOS-region write pc=0x%08X addr=0x%08X value=0x%08X "
                         "width=%u\n",
                         pc, address, value, aux);
            stop(96);
        }
        const WriteTrigger& w = write_trigger();
        // All the conditions must hold together: the exact address, enough VBlanks passed and, if
        // one was given, the exact value. Both numbers are cut to 32 bits before comparing.
        if (w.address.set && static_cast<uint32_t>(w.address.value) == address &&
            g_runtime_vblank_starts >= w.min_frame &&
            (!w.value.set || static_cast<uint32_t>(w.value.value) == value)) {
            char pc_suffix[96];
            char addr_suffix[96];
            corvex::code_symbol_suffix(pc, pc_suffix, sizeof pc_suffix);
            corvex::data_symbol_suffix(address, addr_suffix, sizeof addr_suffix);
            std::fprintf(
                stderr,
                "runtime_trace: mem-write-addr abort pc=0x%08X%s addr=0x%08X%s value=0x%08X width=%u "
                "(vblanks=%llu)\n",
                pc, pc_suffix, address, addr_suffix, value, aux,
                static_cast<unsigned long long>(g_runtime_vblank_starts));
            stop(w.depth);
        }
    } else if (kind == kTraceMemRead) {
        // Reads above 0x0DFFFFFF lie past the cartridge ROM windows, so cartridge save memory at
        // 0x0E000000 counts as high too.
        if (address > 0x0DFFFFFFu && abort_on_high_read()) {
            std::fprintf(stderr,
                         "runtime_trace: high mem-read abort pc=0x%08X addr=0x%08X value=0x%08X width=%u\n",
                         pc, address, value, aux);
            stop(160);
        }
    } else if (kind == kTraceBranch) {
        int64_t& budget = branch_budget();
        if (budget >= 0) {
            // Tested before the decrement, so a budget of 2 lets two branches through and aborts
            // on the third, while 0 aborts on the first.
            if (budget == 0) {
                std::fprintf(stderr, "runtime_trace: branch abort at pc=0x%08X target=0x%08X\n", pc, address);
                stop(96);
            }
            --budget;
        }
        const OptionalNumber& at = branch_pc_trigger();
        if (at.set && static_cast<uint32_t>(at.value) == pc) {
            std::fprintf(stderr, "runtime_trace: branch-pc abort at pc=0x%08X target=0x%08X\n", pc, address);
            stop(160);
        }
    }
}

// [SECTION] Fingerprint ring

constexpr uint32_t kFpRingSize = 8388608;  // records (640 MiB); a power of two

// The buffer comes from `calloc`, so it has to be released with `free` and not with the default
// `delete[]`.
struct FreeDeleter {
    void operator()(InsnFingerprint* p) const { std::free(p); }
};
// calloc: the zero pages are only touched as records are written.
std::unique_ptr<InsnFingerprint[], FreeDeleter> g_fp;
uint32_t g_fp_write = 0;
uint32_t g_fp_count = 0;

// Record 0 is the oldest and `g_fp_count - 1` the newest; `i` must be below the count. With 5
// records and the write index at 5, record 0 is slot 0. In a full ring it is the slot about to be
// overwritten.
const InsnFingerprint& fp_oldest(uint32_t i) {
    return g_fp[(g_fp_write + kFpRingSize - g_fp_count + i) & (kFpRingSize - 1)];
}

// Writes the bytes lowest first whatever the host's byte order, so 80 becomes 50 00 00 00 in hex
// and files are the same on every platform.
void put_u32(FILE* f, uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    std::fwrite(b, 1, 4, f);
}

void put_u64(FILE* f, uint64_t v) {
    put_u32(f, static_cast<uint32_t>(v));
    put_u32(f, static_cast<uint32_t>(v >> 32));
}

}  // namespace

extern "C" {

void runtime_trace_event(uint32_t kind, uint32_t pc, uint32_t address, uint32_t value, uint32_t aux) {
    if (!g_runtime_trace_enabled) return;
    const uint32_t* r = g_cpu.R;
    // The values are given by position, so their order must match the fields of
    // `RuntimeTraceEntry`. The sequence number is raised first, which makes the first event number
    // 1.
    g_ring[g_write_index] = RuntimeTraceEntry{++g_seq,    g_runtime_cycles,
                                              kind,       pc,
                                              g_cpu.cpsr, address,
                                              value,      aux,
                                              r[0],       r[1],
                                              r[2],       r[3],
                                              r[4],       r[5],
                                              r[12],      r[13],
                                              r[14]};
    g_write_index = (g_write_index + 1) & (kRingSize - 1);
    if (g_count < kRingSize) ++g_count;
    // Must stay after the index and count updates, or the dump made by a trigger would miss this
    // event.
    check_triggers(kind, pc, address, value, aux);
}

// Empties both rings, restarts the cycle counter that stamps their records and reads the two trace
// switches again. The fingerprint buffer stays allocated, and a partly used branch budget is not
// refilled.
void runtime_trace_reset(void) {
    g_write_index = 0;
    g_count = 0;
    g_seq = 0;
    g_runtime_cycles = 0;
    g_runtime_trace_enabled = corvex::trace_switch_from_environment() ? 1 : 0;
    g_runtime_insn_trace = corvex::env_switch_on("CORVEX_INSN_TRACE") ? 1 : 0;
    g_fp_write = 0;
    g_fp_count = 0;
    // Comes after both switches are set, so that it works from their new values.
    runtime_refresh_attention();
}

void runtime_trace_dump_recent(uint32_t n) {
    const uint32_t shown = n < g_count ? n : g_count;
    std::fprintf(stderr, "runtime_trace: last %u event(s)\n", shown);
    // Counts down from `shown - 1` to 0, printing the oldest event first and the newest last. With
    // nothing recorded the body does not run.
    for (uint32_t back = shown; back-- > 0;) {
        const RuntimeTraceEntry& e = g_ring[index_back(back)];
        char pc_suffix[96];
        char addr_suffix[96];
        corvex::code_symbol_suffix(e.pc, pc_suffix, sizeof pc_suffix);
        corvex::data_symbol_suffix(e.address, addr_suffix, sizeof addr_suffix);
        std::fprintf(
            stderr,
            "  #%u %-8s pc=0x%08X%s cpsr=0x%08X addr=0x%08X%s value=0x%08X aux=0x%X r0=0x%08X r1=0x%08X "
            "r2=0x%08X r3=0x%08X r4=0x%08X r5=0x%08X r12=0x%08X sp=0x%08X lr=0x%08X\n",
            e.seq, kind_name(e.kind), e.pc, pc_suffix, e.cpsr, e.address, addr_suffix, e.value, e.aux, e.r0,
            e.r1, e.r2, e.r3, e.r4, e.r5, e.r12, e.sp, e.lr);
    }
}

// Copies the newest `n` events in time order: for three, `dst[0]` is two events back and `dst[2]`
// the newest. While tracing is off it gives 0, even if the ring still holds events.
uint32_t runtime_trace_copy_recent(RuntimeTraceEntry* dst, uint32_t max) {
    if (dst == nullptr || max == 0 || !g_runtime_trace_enabled) return 0;
    const uint32_t n = max < g_count ? max : g_count;
    for (uint32_t i = 0; i < n; ++i) dst[i] = g_ring[index_back(n - 1 - i)];
    return n;
}

uint32_t runtime_current_pc(void) {
    return g_cpu.R[15];
}

void runtime_insn_fp(void) {
    // The buffer is allocated at the first fingerprint, so a run without instruction tracing does
    // not pay for it. If that fails, the switch is turned off and this run of the trace ends
    // without a message.
    if (!g_fp) {
        g_fp.reset(static_cast<InsnFingerprint*>(std::calloc(kFpRingSize, sizeof(InsnFingerprint))));
        if (!g_fp) {
            g_runtime_insn_trace = 0;
            return;
        }
    }
    InsnFingerprint& f = g_fp[g_fp_write];
    f.cycles = g_runtime_cycles;
    f.pc = g_cpu.R[15];
    f.cpsr = g_cpu.cpsr;
    for (int i = 0; i < 16; ++i) f.r[i] = g_cpu.R[i];
    g_fp_write = (g_fp_write + 1) & (kFpRingSize - 1);
    if (g_fp_count < kFpRingSize) ++g_fp_count;
}

// Forgets the fingerprints only; the buffer, the event ring and the switches stay as they are.
void runtime_fp_reset(void) {
    g_fp_write = 0;
    g_fp_count = 0;
}

uint32_t runtime_fp_count(void) {
    return g_fp_count;
}

uint32_t runtime_fp_save_file(const char* path) {
    if (path == nullptr || !g_fp || g_fp_count == 0) return 0;
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return 0;
    put_u32(f, 0x31504647u);
    // The size of one record in bytes: 8 for the cycles, 4 each for pc and cpsr, and 16 registers
    // of 4. After the 16-byte header, the file holds 80 bytes per record.
    put_u32(f, 80);
    put_u64(f, g_fp_count);
    for (uint32_t i = 0; i < g_fp_count; ++i) {
        const InsnFingerprint& r = fp_oldest(i);
        put_u64(f, r.cycles);
        put_u32(f, r.pc);
        put_u32(f, r.cpsr);
        for (uint32_t word : r.r) put_u32(f, word);
    }
    std::fclose(f);
    return g_fp_count;
}

uint32_t runtime_fp_save_tail_csv(const char* path, uint32_t max) {
    if (path == nullptr || !g_fp || g_fp_count == 0) return 0;
    FILE* f = std::fopen(path, "w");
    if (f == nullptr) return 0;
    // A `max` of 0 means every record.
    const uint32_t rows = max != 0 && max < g_fp_count ? max : g_fp_count;
    std::fputs(corvex::kFingerprintCsvHeader, f);
    for (uint32_t i = 0; i < rows; ++i) {
        // Skips to the last `rows` records: with 100 held and a `max` of 10 these are records 90
        // to 99, while the first column still counts from 0.
        const InsnFingerprint& r = fp_oldest(g_fp_count - rows + i);
        std::fprintf(f, "%u,%llu,0x%08X,0x%08X", i, static_cast<unsigned long long>(r.cycles), r.pc, r.cpsr);
        for (uint32_t word : r.r) std::fprintf(f, ",0x%08X", word);
        std::fputc('\n', f);
    }
    std::fclose(f);
    return rows;
}

// Searches from the oldest record and stops at `max` matches, so when there are more, the latest
// ones are left out. `out` needs room for `max` values.
uint32_t runtime_fp_query_pc(uint32_t pc, uint32_t max, uint64_t* out) {
    if (!g_fp || g_fp_count == 0 || out == nullptr || max == 0) return 0;
    uint32_t found = 0;
    for (uint32_t i = 0; i < g_fp_count && found < max; ++i) {
        const InsnFingerprint& r = fp_oldest(i);
        if (r.pc == pc) out[found++] = r.cycles;
    }
    return found;
}

}  // extern "C"
