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

// The longest one compile may take; the compiler is stopped beyond it, so neither a request nor the
// loader's shutdown can hang on a compiler.
inline constexpr std::chrono::seconds kOverlayCompileTimeLimit{60};

using OverlayCompiler = bool (*)(const OverlayWorkItem& item, const std::string& cache_dir,
                                 const GbaOverlayCallbacks& callbacks, bool allow_compile,
                                 HealBackend backend, std::chrono::milliseconds time_limit,
                                 OverlayCompiled* out, std::string* error);

// The compile step of this build.
bool overlay_compile_one(const OverlayWorkItem& item, const std::string& cache_dir,
                         const GbaOverlayCallbacks& callbacks, bool allow_compile, HealBackend backend,
                         std::chrono::milliseconds time_limit, OverlayCompiled* out, std::string* error);

// The compile step the loader calls: overlay_compile_one unless replaced (tests install fakes); null
// puts overlay_compile_one back. Set while no loader is active.
void set_overlay_compiler(OverlayCompiler compiler);
OverlayCompiler overlay_compiler();

}  // namespace corvex
