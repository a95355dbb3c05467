/*
 * Takes over when dispatch finds no translated function: it counts the miss under its even
 * address, reports it on standard error, and serves the call from a run-time library or, failing
 * that, from the interpreter. runtime_dispatch_miss drives this, and the unnamed namespace holds
 * its dump and message helpers. The reports read the log and the identity through accessors that
 * lock g_mutex and return copies, so a reader never keeps a reference into the map. The
 * instruction total bypasses the lock and goes through std::atomic_ref.
 */
#include "runtime/self_heal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gba/bus.h"
#include "runtime/env_switch.h"
#include "runtime/guest_symbols.h"
#include "runtime/interp_bridge.h"
#include "runtime/memory_bridge.h"
#include "runtime/trace_ring.h"
#include "runtime/translated_code_api.h"

extern "C" {
// A plain integer with C linkage. Each access here wraps it in std::atomic_ref; a plain read or
// write from another thread beside those would be a data race.
uint64_t g_interp_insns = 0;
}

namespace corvex {

namespace {

std::mutex g_mutex;
// Keyed by the address with bit 0 clear, so targets 0x08000101 and 0x08000100 share one record.
// The map's ascending order is what the reports rely on to find runs of neighbouring addresses.
std::map<uint32_t, MissRec> g_misses;
ProgramIdentity g_identity;
const SelfHealLoader* g_loader = nullptr;

// Once per process, never reset.
bool g_miss_notice_logged = false;
// Set only once the dump file could be opened. With the variable unset or a path that cannot be
// opened, the flag stays clear and the next miss in that memory tries again.
bool g_ewram_captured = false;
bool g_iwram_captured = false;

const char* mode_word(bool thumb) {
    return thumb ? "thumb" : "arm";
}

// Writes `size` bytes of `data` to the path named by `variable`; false when unset or not writable.
bool capture(const char* variable, const uint8_t* data, size_t size, const char* memory, uint32_t pc) {
    const char* path = std::getenv(variable);
    if (path == nullptr) return false;
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::fprintf(stderr, "runtime_arm: captured live %s at RAM dispatch miss pc=0x%08X path=\"%s\"\n", memory,
                 pc, path);
    return true;
}

// The miss address only selects which memory to dump; the dump is the whole memory, not the area
// around pc. Without an active bus nothing is written.
void capture_ram(uint32_t pc) {
    gba::GbaBus* bus = active_bus();
    if (bus == nullptr) return;
    if (!g_ewram_captured && pc >= 0x02000000u && pc <= 0x0203FFFFu) {
        g_ewram_captured =
            capture("CORVEX_MISS_EWRAM_DUMP", bus->ewram.data(), bus->ewram.size(), "EWRAM", pc);
    } else if (!g_iwram_captured && pc >= 0x03000000u && pc <= 0x03007FFFu) {
        g_iwram_captured =
            capture("CORVEX_MISS_IWRAM_DUMP", bus->iwram.data(), bus->iwram.size(), "IWRAM", pc);
    }
}

// CORVEX_TRACE_ON_DISPATCH_MISS: "1" or a number equal to the address.
bool trace_on_miss(uint32_t pc) {
    const char* text = std::getenv("CORVEX_TRACE_ON_DISPATCH_MISS");
    if (text == nullptr || text[0] == '\0') return false;
    if (std::strcmp(text, "1") == 0) return true;
    char* end = nullptr;
    // Base 0 reads 0x08000100 as hexadecimal and a leading 0 as octal. The value is compared with
    // the masked pc, so 0x08000101 matches nothing. Requiring that some digits were read keeps a
    // word such as "off" from counting as address 0.
    const unsigned long long value = std::strtoull(text, &end, 0);
    return end != text && value == pc;
}

// Runs with g_mutex released, so slow output does not hold up the readers. The verbose line
// replaces the short notice and leaves its flag clear, so the notice can still appear later if the
// variable is switched off.
void first_miss_messages(uint32_t pc, bool thumb) {
    char near[96] = "";
    uint32_t offset = 0;
    if (const char* name = gba_symbol_lookup(pc, &offset)) {
        std::snprintf(near, sizeof near, " <near %s+0x%X>", name, offset);
    }
    if (env_switch_on("CORVEX_SELFHEAL_VERBOSE")) {
        const char* hint = pc <= 0x3FFFu ? "Re-run `corvexgen --bios bios/gba_bios.bin --config "
                                           "bios/gba_bios.toml` after merging the proposal."
                                         : "Merge the proposal into game.toml and regenerate.";
        std::fprintf(
            stderr,
            "runtime_arm: SELF-HEAL dispatch miss for pc=0x%08X%s (%s) - no generated function; bridging "
            "through the interpreter and recording for a TOML proposal (Stage-1 self-healing; NOT fully "
            "static). %s\n",
            pc, near, mode_word(thumb), hint);
    } else if (!g_miss_notice_logged) {
        g_miss_notice_logged = true;
        std::fprintf(
            stderr,
            "self_heal: missing static coverage detected; healing in the background and recording a TOML "
            "proposal. Set CORVEX_SELFHEAL_VERBOSE=1 for per-PC diagnostics.\n");
    }
    if (trace_on_miss(pc)) {
        std::fprintf(stderr, "runtime_trace: dispatch-miss trace for pc=0x%08X\n", pc);
        const uint64_t depth = env_number("CORVEX_TRACE_DUMP_DEPTH", 0);
        runtime_trace_dump_recent(depth != 0 ? static_cast<uint32_t>(depth) : 512u);
    }
}

}  // namespace

// Keeps the pointer, not a copy: the record must stay alive for as long as it is installed.
void set_self_heal_loader(const SelfHealLoader* loader) {
    g_loader = loader;
}

const SelfHealLoader* self_heal_loader() {
    return g_loader;
}

// The mutex is not recursive. Code that holds it must not call the functions here that lock it
// themselves, such as self_heal_miss_log.
std::mutex& self_heal_mutex() {
    return g_mutex;
}

void self_heal_reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // With the records gone, the next miss at an address counts as its first again and can repeat
    // the verbose line and the trace dump.
    g_misses.clear();
    std::atomic_ref<uint64_t>(g_interp_insns).store(0, std::memory_order_relaxed);
}

void self_heal_set_program_identity(const char* title, const char* code, const char* sha1) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_identity.title = title != nullptr ? title : "";
    g_identity.code = code != nullptr ? code : "";
    g_identity.sha1 = sha1 != nullptr ? sha1 : "";
}

ProgramIdentity self_heal_program_identity() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_identity;
}

bool self_heal_any_misses() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return !g_misses.empty();
}

uint32_t self_heal_distinct_misses() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<uint32_t>(g_misses.size());
}

uint64_t self_heal_interpreted_insns() {
    // Relaxed order is enough, because the total is a mere count and no other data is published
    // through it.
    return std::atomic_ref<uint64_t>(g_interp_insns).load(std::memory_order_relaxed);
}

std::map<uint32_t, MissRec> self_heal_miss_log() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_misses;
}

bool self_heal_mark_top_level(uint32_t pc) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // operator[] may create the record with count 0. runtime_dispatch_miss tests the count, not
    // the presence of a record, so a later miss there still counts as the first.
    MissRec& rec = g_misses[pc & ~1u];
    if (rec.top_level_logged) return false;
    rec.top_level_logged = true;
    return true;
}

// Called for every instruction of the forced interpreter: a relaxed atomic add, not the mutex.
void self_heal_add_interpreted(uint64_t n) {
    std::atomic_ref<uint64_t>(g_interp_insns).fetch_add(n, std::memory_order_relaxed);
}

}  // namespace corvex

using namespace corvex;

extern "C" {

int runtime_dispatch_miss(uint32_t target) {
    const uint32_t pc = target & ~1u;
    const bool thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
    // Done ahead of the strict test so that a run about to abort still leaves its RAM dump behind.
    capture_ram(pc);
    if (env_switch_on("CORVEX_STRICT_STATIC")) {
        std::fprintf(
            stderr,
            "runtime_arm: STRICT_STATIC dispatch miss for pc=0x%08X (%s) \xE2\x80\x94 interpreter and "
            "overlay fallback are disabled. Add reviewed static discovery/code-copy metadata and "
            "regenerate.\n",
            pc, mode_word(thumb));
        runtime_trace_dump_recent(96);
        std::abort();
    }
    bool first = false;
    {
        // The lock ends with this block. The loader takes the same mutex while it installs a
        // library, so calling it with the lock held would deadlock.
        std::lock_guard<std::mutex> lock(g_mutex);
        MissRec& rec = g_misses[pc];
        rec.thumb = thumb;
        first = rec.count++ == 0;
    }
    if (first) first_miss_messages(pc, thumb);
    // The order of the tests matters: try_dispatch runs only after request_compile has confirmed a
    // library. A missing callback, a refusal or a 0 from try_dispatch all lead to the interpreter
    // below.
    if (g_loader != nullptr && g_loader->request_compile != nullptr && g_loader->request_compile(pc, thumb) &&
        g_loader->try_dispatch != nullptr) {
        const int served = g_loader->try_dispatch(pc, thumb);
        if (served != 0) return served;
    }
    return runtime_bridge_interpret(pc, thumb ? 1u : 0u, 0, 0);
}

void runtime_unimplemented_op(const char* what, uint32_t pc) {
    std::fprintf(
        stderr,
        "runtime_arm: unimplemented op %s at pc=0x%08X (a CODEGEN gap, not a dispatch miss \xE2\x80\x94 NOT "
        "self-healed). Add the lowering in src/armv4t/arm_codegen.\n",
        what != nullptr ? what : "(null)", pc);
    runtime_trace_dump_recent(96);
    std::abort();
}

}  // extern "C"
