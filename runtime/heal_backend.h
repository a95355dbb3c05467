#pragma once
// Which compiler builds run-time libraries (the back end), where the compilers and the library header
// are found. Probes answer with a value (empty or false when nothing is found), never with an error,
// and print nothing.
//
// The back end is chosen once per run by the loader (runtime/overlay_loader.h):
//   1. CORVEX_HEAL_BACKEND exactly "gcc" -> Gcc; exactly "tcc" or "auto-no-gcc" -> Tcc; any other
//      text (other letter case too) or none falls through;
//   2. a Tiny C Compiler in the toolchain folder beside the executable -> Tcc;
//   3. a GCC-style driver ("g++", "gcc", "cc", "clang") on PATH -> Gcc;
//   4. otherwise Tcc, run as "tcc" from PATH (Debian's tcc package).

#include <filesystem>
#include <string>
#include <vector>

namespace corvex {

// Gcc compiles the library source as C++; Tcc as C.
enum class HealBackend : int { Gcc = 0, Tcc = 1 };

// "tcc" for Tcc, "gcc" for every other value.
const char* heal_backend_name(HealBackend backend);

// The choice above, from the value of CORVEX_HEAL_BACKEND (null when unset) and the two probes.
HealBackend choose_heal_backend(const char* backend_variable, bool bundled_tcc, bool gcc_on_path);

// Folder of the running executable; empty when the system cannot say.
std::filesystem::path executable_dir();

// <exe folder>/overlay_toolchain/tcc/tcc when something of that name exists there (a folder counts
// too), else empty. `exe_dir` empty: empty.
std::filesystem::path bundled_tcc_path(const std::filesystem::path& exe_dir);
// The same for the running executable's folder.
bool overlay_bundled_tcc_available();

// Whether a search path (entries separated by ':') holds a GCC-style driver that is a file and opens
// for reading. Entries of 0 or more than 479 characters are skipped; entries are used as they stand.
bool gcc_driver_on_path(const char* search_path);
// gcc_driver_on_path for PATH, scanned at the first call and kept for the process.
bool gcc_toolchain_available();

// Folders in which a library's compiler finds "overlay_runtime_arm.h", one argv item each for the
// compile step: the source tree's runtime and armv4t folders under the current folder when
// CORVEX_HEAL_DEV_INCLUDE is on and the header lies there; otherwise <exe folder>/overlay_toolchain/
// include (also under CORVEX_HEAL_BACKEND "auto-no-gcc"). Never a folder of the working folder
// otherwise: a header planted there would be compiled into code that runs in this process. Empty
// only when neither is known. Evaluated afresh at every call.
std::vector<std::filesystem::path> overlay_include_flags();

}  // namespace corvex
