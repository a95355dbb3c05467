#pragma once
// Dispatch misses and the miss log.
//
// Dispatch calls runtime_dispatch_miss for a guest address without a translated function. In strict
// static mode (CORVEX_STRICT_STATIC on) the run ends there with a message and a trace dump. Otherwise
// the miss is recorded in the miss log (one record per even address), a run-time library is asked
// for through the installed loader, and the call is bridged through the reference interpreter
// (runtime/interp_bridge.h) while none is ready.
//
// The miss log, the interpreted-instruction total and the program identity are read by the
// end-of-run reports and by the debug server's thread: they are guarded by one mutex, taken only on a
// miss, when the bridge enters at top level, when the loader installs a library, and by the readers.
// The guest thread only ever writes them.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "runtime/translated_code_api.h"

extern "C" {

// Serves one miss at `target` (bit 0 ignored; the mode is CPSR.T). Returns 1 once served; does not
// return in strict static mode.
//  1. RAM capture, once per process and memory: an EWRAM miss (0x02000000-0x0203FFFF) with
//     CORVEX_MISS_EWRAM_DUMP naming a path writes the bus's 256 KiB there; an IWRAM miss
//     (0x03000000-0x03007FFF) with CORVEX_MISS_IWRAM_DUMP the 32 KiB. Comes before the strict test.
//  2. Strict static mode: "runtime_arm: STRICT_STATIC dispatch miss ..." , 96 trace events, abort.
//  3. Record: thumb := mode, count += 1; at the first miss of an address since the last reset the
//     verbose line (CORVEX_SELFHEAL_VERBOSE) or the once-per-process notice, and the trace dump of
//     CORVEX_TRACE_ON_DISPATCH_MISS ("1" or the address; CORVEX_TRACE_DUMP_DEPTH events, 0 = 512).
//  4. The loader's library when ready, else runtime_bridge_interpret(address, mode, 0, 0).
// Every variable is read at every miss.
int runtime_dispatch_miss(uint32_t target);

// runtime_unimplemented_op (declared in runtime/translated_code_api.h) lives here too: its message
// names the operation and the address, then 96 trace events, then abort.

// Instructions interpreted (bridge and forced interpreter) since the last reset; written and read
// only as a std::atomic_ref, through the self_heal_ functions below.
extern uint64_t g_interp_insns;

}  // extern "C"

namespace corvex {

struct MissRec {
    bool thumb = false;             // CPSR.T at the latest miss
    uint64_t count = 0;             // misses served at this address
    bool top_level_logged = false;  // the bridge printed its top-level notice
};

// The report-side copy of one record.
struct SelfHealMiss {
    uint32_t pc = 0;
    bool thumb = false;
    uint64_t bridged = 0;
};

// What the miss path and the reports need of the run-time library loader. The loader installs one
// record (null: no loader, so nothing is ever native and every counter reads 0). Each member may be
// null. Called with the self-heal mutex NOT held.
struct SelfHealLoader {
    // Whether a library for (pc, thumb) is installed, or was just compiled and installed.
    bool (*request_compile)(uint32_t pc, bool thumb) = nullptr;
    // Runs the installed library for (pc, thumb); non-zero when it ran.
    int (*try_dispatch)(uint32_t pc, bool thumb) = nullptr;
    // Whether a library is installed for (pc, thumb), and its native call count.
    bool (*query)(uint32_t pc, bool thumb, uint64_t* native_calls) = nullptr;
    // Installed libraries, native calls through them, compiles in flight, failed addresses.
    void (*counters)(uint64_t* healed_native, uint64_t* native_calls, uint64_t* inflight,
                     uint64_t* failed) = nullptr;
    // Whether the loader was active at any time in this process.
    bool (*was_enabled)() = nullptr;
};
void set_self_heal_loader(const SelfHealLoader* loader);
const SelfHealLoader* self_heal_loader();

// The one lock of the miss log, the counters and the identity (see above). The loader holds it while
// it installs a library.
std::mutex& self_heal_mutex();

// Empties the miss log and sets the interpreted-instruction total to 0; the identity and the
// once-per-process flags stay.
void self_heal_reset();
// Copies the three texts (null stores an empty text): the game image header's title and game code
// and the lower-case hexadecimal SHA-1 of the image.
void self_heal_set_program_identity(const char* title, const char* code, const char* sha1);

struct ProgramIdentity {
    std::string title;
    std::string code;
    std::string sha1;
};
ProgramIdentity self_heal_program_identity();

bool self_heal_any_misses();
uint32_t self_heal_distinct_misses();
uint64_t self_heal_interpreted_insns();

// The records in ascending address order (a copy taken under the lock).
std::map<uint32_t, MissRec> self_heal_miss_log();

// Bridge side: finds or creates the record of `pc` (bit 0 clear) without counting a miss; true when
// this call set its top_level_logged mark (it was clear).
bool self_heal_mark_top_level(uint32_t pc);
// Bridge and forced-interpreter side: adds `n` to the interpreted-instruction total. Lock-free.
void self_heal_add_interpreted(uint64_t n);

}  // namespace corvex
