/*
 * Picks the compiler backend, tcc or gcc, and finds the folders it needs. The probes look for a
 * bundled tcc beside the executable and for a compiler driver on PATH; choose_heal_backend touches
 * no files itself and weighs probe results handed to it. A failed lookup gives false or an empty
 * path instead of an exception.
 */
#include "runtime/heal_backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "platform/executable_path.h"
#include "runtime/env_switch.h"

namespace corvex {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxPathEntry = 479;

std::string with_suffix(std::string_view name) {
    return std::string(name) + std::string(platform::kExecutableSuffix);
}

// Opening the file also rules out one that exists but cannot be read; execute permission is not
// tested.
bool is_readable_file(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

bool exists_quietly(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

}  // namespace

const char* heal_backend_name(HealBackend backend) {
    return backend == HealBackend::Tcc ? "tcc" : "gcc";
}

// A recognised variable wins without a check that the compiler exists. Matching is exact, so "GCC"
// is ignored and the probes decide; with neither compiler found the answer is still Tcc.
HealBackend choose_heal_backend(const char* backend_variable, bool bundled_tcc, bool gcc_on_path) {
    if (backend_variable != nullptr && backend_variable[0] != '\0') {
        if (std::strcmp(backend_variable, "gcc") == 0) return HealBackend::Gcc;
        if (std::strcmp(backend_variable, "tcc") == 0 || std::strcmp(backend_variable, "auto-no-gcc") == 0)
            return HealBackend::Tcc;
    }
    if (bundled_tcc) return HealBackend::Tcc;
    if (gcc_on_path) return HealBackend::Gcc;
    return HealBackend::Tcc;
}

fs::path executable_dir() {
    const fs::path exe = platform::executable_path();
    return exe.empty() ? fs::path{} : exe.parent_path();
}

fs::path bundled_tcc_path(const fs::path& exe_dir) {
    // Without this test the path would become relative and be looked up in the current folder.
    if (exe_dir.empty()) return {};
    const fs::path tcc = exe_dir / "overlay_toolchain" / "tcc" / with_suffix("tcc");
    return exists_quietly(tcc) ? tcc : fs::path{};
}

bool overlay_bundled_tcc_available() {
    return !bundled_tcc_path(executable_dir()).empty();
}

bool gcc_driver_on_path(const char* search_path) {
    if (search_path == nullptr) return false;
    static const char* const kDrivers[] = {"g++", "gcc", "cc", "clang"};
    std::string_view rest(search_path);
    for (;;) {
        const size_t colon = rest.find(':');
        // When no colon is left, the npos length takes the whole rest as the last entry. "/a::/b"
        // gives "/a", an empty entry that is skipped, and "/b".
        const std::string_view entry = rest.substr(0, colon);
        if (!entry.empty() && entry.size() <= kMaxPathEntry) {
            for (const char* driver : kDrivers) {
                if (is_readable_file(std::string(entry) + "/" + with_suffix(driver))) return true;
            }
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

bool gcc_toolchain_available() {
    // Searched once per process; later changes to PATH go unnoticed.
    static const bool found = gcc_driver_on_path(std::getenv("PATH"));
    return found;
}

std::vector<fs::path> overlay_include_flags() {
    const fs::path exe_dir = executable_dir();
    const fs::path toolchain = exe_dir.empty() ? fs::path{} : exe_dir / "overlay_toolchain" / "include";
    const char* backend = std::getenv("CORVEX_HEAL_BACKEND");
    // "auto-no-gcc" rules out the current folder's headers even with the developer switch on. The
    // toolchain folder is returned without checking that it exists.
    const bool toolchain_first = backend != nullptr && std::strcmp(backend, "auto-no-gcc") == 0;
    if (!toolchain_first && env_switch_on("CORVEX_HEAL_DEV_INCLUDE")) {
        std::error_code ec;
        const fs::path here = fs::current_path(ec);
        if (!ec && exists_quietly(here / "runtime" / "overlay_runtime_arm.h"))
            return {here / "runtime", here / "armv4t"};
    }
    if (toolchain.empty()) return {};
    return {toolchain};
}

}  // namespace corvex
