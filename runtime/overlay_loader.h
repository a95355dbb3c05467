#pragma once
// The run-time library loader: the second stage of self-healing. A missed cartridge or BIOS function
// (or, with CORVEX_RAM_OVERLAY_HEAL, one in work RAM) is compiled into a run-time library
// (runtime/overlay_compile.h) by one worker thread, the result installed on the guest thread, and
// dispatch runs it natively from then on; until then, and for every function that cannot be compiled,
// the interpreter bridge serves the call. Libraries are cached per game image, back end, platform and
// ABI under the user's cache folder and loaded again at the next start.
//
// Threads: the guest thread requests, drains, installs and runs libraries; the worker only compiles.
// Installed entries, the in-flight and the failed sets are written by the guest thread under
// self_heal_mutex() (runtime/self_heal.h) and read by other threads under it; the guest reads them
// without it and never takes it for a native run. Native-call counters are atomic. The work queue and
// the ready queue have a mutex each; no code holds both.
//
// Switches (read when used): CORVEX_STRICT_STATIC, CORVEX_SELFHEAL_RECOMPILE ("0", "false" or "off"
// switch the loader off), CORVEX_HEAL_CACHE (cache root; a relative root lies under the user cache
// folder), CORVEX_HEAL_BACKEND (runtime/heal_backend.h), CORVEX_RAM_OVERLAY_HEAL,
// CORVEX_SYNC_OVERLAY_HEAL, CORVEX_SELFHEAL_VERBOSE.

#include <cstdint>
#include <string>

#include "runtime/heal_backend.h"
#include "runtime/overlay_abi.h"

namespace gba {
class GbaBios;
}

namespace corvex {

// Starts the loader for one session (any earlier loader state is dropped), after the program identity
// and before the first guest instruction, with the bus published. Installs the loader record that the
// miss path and the reports read. Prints one status line on standard output:
// - strict static mode: "strict_static=ENABLED self_heal_recompile=DISABLED cache_load=DISABLED
//   interpreter_bridge=ABORT";
// - CORVEX_SELFHEAL_RECOMPILE off: "self_heal_recompile=DISABLED (CORVEX_SELFHEAL_RECOMPILE=0 - pure
//   Stage-1 interpreter bridge this session)";
// - a cache folder that cannot be created or is not the user's own (owned by another user, or
//   writable by group or others, anywhere from the cache root down): one line on standard error naming
//   the folder and the reason, then "self_heal_recompile=DISABLED (cache folder refused - pure Stage-1
//   interpreter bridge this session)";
// - otherwise "self_heal_recompile=ENABLED backend=<name> cache=\"<folder>\" warm_loaded=<n>", after
//   loading the cached libraries of both back ends' folders and starting the worker.
// The cache folder is <root>/<sha1>/<backend>/linux-x64/abi5-ram3, created with mode 0700; the root is
// CORVEX_HEAL_CACHE when set and not empty, else `cache_root`, else "recomp_cache", and a relative
// root lies under <cache_home>/KWYRecompiled. `bios` may be null or not loaded (BIOS misses then fail).
void overlay_loader_init(const std::string& cache_root, const std::string& sha1, const gba::GbaBios* bios);

// A miss at (pc, thumb): true when a library for it is installed (earlier, or compiled synchronously
// now). Otherwise queues a compile (false), or answers false for a function in flight or failed. An
// address outside the cartridge and the BIOS (and outside RAM healing) fails at once without a message.
bool overlay_request_compile(uint32_t pc, bool thumb);

// Installs the worker's finished compiles (failures join the failed set). One atomic load when none
// is ready. Guest thread, before every guest step.
void overlay_drain_ready();

// Whether a library is installed for (pc, thumb), and its native call count (may be null). Answers
// after shutdown too. Any thread.
bool overlay_query(uint32_t pc, bool thumb, uint64_t* native_calls);

// Installed libraries, native calls through them, compiles in flight, failed functions; each pointer
// may be null. Any thread.
void overlay_counters(uint64_t* healed, uint64_t* native_calls, uint64_t* inflight, uint64_t* failed);

bool overlay_enabled();                     // serving requests now
bool overlay_was_enabled();                 // served requests at some time in this process
uint64_t overlay_game_thread_compile_ns();  // always 0: the guest thread's compile time is not measured

// Stops the worker after it has compiled everything queued (each compile bounded by its time limit),
// installs the results and deactivates the loader. Installed entries stay, so queries and counters
// still answer; nothing runs natively any more. Safe to call when not started or already stopped.
void overlay_loader_shutdown();

// The table handed to every library (filled by overlay_loader_init, or here at the first call before
// any loader started), the back end and cache folder in use.
const GbaOverlayCallbacks& overlay_callbacks();
HealBackend overlay_backend();
const std::string& overlay_cache_dir();

}  // namespace corvex

extern "C" {

// Runs the installed library for (pc, thumb != 0) when the loader is active: 1 when it ran, else 0.
// A library built from a RAM copy runs only while the guest bytes of its function are still those it
// was built from; when they changed, the entry is dropped (a later miss compiles the new bytes) and 0
// is answered.
int overlay_try_dispatch(uint32_t pc, uint32_t thumb);

}  // extern "C"
