#pragma once
// Compiling one missed guest function into a run-time library: the request, the result and the seam
// through which the loader (runtime/overlay_loader.h) calls the compile step.
//
// One compile takes the function at `pc` from its code image, derives the cache file stem
// "%08X_%08X_%c" (address, CRC-32 of the function's bytes, 'a' ARM or 't' Thumb), loads the library
// <cache folder>/<stem><platform::kSharedLibrarySuffix> when it is there, and otherwise (when compiling
// is allowed) writes the source, runs the back end's compiler as a child process bounded by
// `time_limit`, moves its output into place and loads it. It answers true with `out` filled, or false
// with a reason in `error` (when not null) and `out` untouched; it prints nothing and never throws.
// It runs on the loader's worker thread, or on the guest thread for synchronous and RAM requests and
// for the warm load, and reads nothing but its request (never live guest memory).

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/heal_backend.h"
#include "runtime/overlay_abi.h"

namespace corvex {

struct OverlayWorkItem {
    uint32_t pc = 0;                 // the function's first instruction, bit 0 clear
    bool thumb = false;              // Thumb code, else ARM
    const uint8_t* image = nullptr;  // the game image or the BIOS copy (outlives the request); not owned
    uint64_t image_size = 0;
    uint32_t base = 0;              // guest address of byte 0 of the code image
    std::vector<uint8_t> ram_copy;  // when not empty, the code image (a copy of guest RAM); `image` unused
};

struct OverlayCompiled {
    uint32_t pc = 0;
    bool thumb = false;
    uint32_t crc = 0;               // CRC-32 of the function's bytes [pc, end)
    uint32_t end = 0;               // one past the function's last byte
    void* module = nullptr;         // the loaded library; stays loaded for the process
    void (*entry)(void) = nullptr;  // its export "func_%08X"
};

// The longest one compile may take by default; the compiler is stopped beyond it, so neither a
// request nor the loader's shutdown can hang on a compiler.
inline constexpr std::chrono::seconds kOverlayCompileTimeLimit{120};

// The limit in force: CORVEX_HEAL_TIMEOUT_SECONDS when it is a positive whole number of seconds (at
// most a day), else kOverlayCompileTimeLimit. Read at every call.
std::chrono::milliseconds overlay_compile_time_limit();

using OverlayCompiler = bool (*)(const OverlayWorkItem& item, const std::string& cache_dir,
                                 const GbaOverlayCallbacks& callbacks, bool allow_compile,
                                 HealBackend backend, std::chrono::milliseconds time_limit,
                                 OverlayCompiled* out, std::string* error);

// The compile step of this build. The compiler is the back end's: for Tcc, CORVEX_HEAL_TCC, else the
// toolchain folder's tcc beside the executable, else "tcc" from PATH; for Gcc, CORVEX_HEAL_CXX, else
// "g++" (compiling the source as C++). It runs with an argument array, standard input from /dev/null
// and both output streams in <stem>.log. Files in `cache_dir`: <stem>.c (the source, kept),
// <stem>.log (kept), <stem>.so.tmp (the compiler's output until renamed), <stem>.so and
// <stem>.so.sha256 (its digest, written after the rename). A library is opened only when it is the
// user's own, not writable by others and matches its digest ("refusing <path>: <reason>"). A cached
// library that is refused or does not load, for a reason other than its ABI, is moved aside to
// <stem>.so.rejected and built once more when compiling is allowed; one with the wrong ABI is deleted.
bool overlay_compile_one(const OverlayWorkItem& item, const std::string& cache_dir,
                         const GbaOverlayCallbacks& callbacks, bool allow_compile, HealBackend backend,
                         std::chrono::milliseconds time_limit, OverlayCompiled* out, std::string* error);

// The compile step the loader calls: overlay_compile_one unless replaced (tests install fakes); null
// puts overlay_compile_one back. Set while no loader is active.
void set_overlay_compiler(OverlayCompiler compiler);
OverlayCompiler overlay_compiler();

}  // namespace corvex
