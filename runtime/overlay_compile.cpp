/*
 * Turns one guest function into a callable native library, reusing an earlier build when the cache
 * folder holds one. overlay_compile_one emits the function's source first, because the end address
 * found there yields the checksum and so the file names. load_and_resolve then tests ownership,
 * digest and ABI before it hands over the callback table and looks up the export. When nothing
 * usable is cached and compiling is allowed, build_library runs the compiler, and its result
 * passes through the same checks. Apart from the replaceable compile step in g_compiler, nothing
 * is kept in memory between calls.
 */
#include "runtime/overlay_compile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "armv4t/image/sha256.h"
#include "gba/crc32.h"
#include "platform/child_process.h"
#include "platform/file_ownership.h"
#include "platform/host_platform.h"
#include "platform/read_file.h"
#include "platform/shared_library.h"
#include "platform/user_dirs.h"
#include "runtime/overlay_source.h"

namespace corvex {

namespace fs = std::filesystem;

namespace {

// A plain pointer without a lock, although the loader's worker thread reads it through
// overlay_compiler(); hence the rule that it changes only while no loader is active.
OverlayCompiler g_compiler = overlay_compile_one;

constexpr char kDash[] = " \u2014 ";  // the em dash of the failure texts
constexpr char kDigestSuffix[] = ".sha256";

// The files of one function in the cache folder, all named after one stem.
struct CacheFiles {
    std::string source;   // <stem>.c
    std::string log;      // <stem>.log
    std::string library;  // <stem>.so
    std::string temp;     // <stem>.so.tmp, the compiler's output until it is moved into place
    std::string digest;   // <stem>.so.sha256, the SHA-256 of the library this program compiled

    // The suffixes are appended to strings, not set as path extensions, so the stem stays whole.
    // The temporary file shares the library's folder, which keeps the later rename within one file
    // system.
    CacheFiles(const std::string& dir, const std::string& stem) {
        const fs::path base = fs::path(dir) / stem;
        const std::string library_suffix(platform::kSharedLibrarySuffix);
        source = base.string() + ".c";
        log = base.string() + ".log";
        library = base.string() + library_suffix;
        temp = library + ".tmp";
        digest = library + kDigestSuffix;
    }
};

// Returns false so that a caller can report and leave in one statement. A null `error` just drops
// the text, which the warm load makes use of.
bool fail(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
    return false;
}

// A path whose status cannot be read counts as absent.
bool present(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

void remove_quietly(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Writes all of `text`; false when any byte or the close fails.
bool write_whole(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the file is closed even after a short write; with the operands
    // swapped, a failed write would skip the close and leak the handle. Its result matters too,
    // since buffered bytes may reach the disk only here.
    return std::fclose(f) == 0 && written;
}

// A digest comes back even when reading failed, so callers must test `ok` before they use the
// text.
std::string sha256_of_file(const std::string& path, bool* ok) {
    std::string error;
    const std::vector<uint8_t> bytes = read_file(path, &error);
    *ok = error.empty();
    return sha256(bytes.data(), bytes.size()).hex();
}

// [SECTION] Checking and loading a library

// Before anything of a library runs in this process (dlopen runs its initialisers), it must be the
// user's own, not writable by others, and hold exactly the bytes whose digest this program wrote
// beside it when it compiled them.
bool library_trusted(const CacheFiles& files, std::string* reason) {
    // `reason` must not be null: the later refusals write through it directly.
    if (!platform::owned_privately(files.library, reason)) return false;
    if (!platform::owned_privately(files.digest, nullptr)) {
        *reason = "no digest of its own beside it";
        return false;
    }
    std::string error;
    const std::vector<uint8_t> recorded = read_file(files.digest, &error, 256);
    bool read = false;
    const std::string actual = sha256_of_file(files.library, &read);
    if (!read) {
        *reason = "cannot be read";
        return false;
    }
    // The record holds the hex digits and a newline, 65 bytes against the 64 of `actual`, so it
    // may be longer and just the first 64 are compared. The size test comes before memcmp, which
    // would otherwise read past the end of a truncated record.
    if (!error.empty() || recorded.size() < actual.size() ||
        std::memcmp(recorded.data(), actual.data(), actual.size()) != 0) {
        *reason = "its digest does not match";
        return false;
    }
    return true;
}

// AbiRejected tells the caller that the library and its digest were already removed; Failed leaves
// the files in place, so the caller decides whether to move them aside and build again.
enum class LoadResult { Loaded, AbiRejected, Failed };

// Loads the library, checks its ABI, hands it the callback table and resolves func_%08X for `pc`.
LoadResult load_and_resolve(const CacheFiles& files, uint32_t pc, const GbaOverlayCallbacks* callbacks,
                            void** module, void (**entry)(void), std::string* error) {
    const std::string& path = files.library;
    std::string reason;
    if (!library_trusted(files, &reason)) {
        fail(error, "refusing " + path + ": " + reason);
        return LoadResult::Failed;
    }
    void* library = platform::open_shared_library(path, &reason);
    if (library == nullptr) {
        fail(error, "dlopen(" + path + ") failed: " + reason);
        return LoadResult::Failed;
    }
    using AbiFn = uint32_t (*)(void);
    using InitFn = void (*)(const GbaOverlayCallbacks*);
    const auto abi = reinterpret_cast<AbiFn>(platform::shared_library_symbol(library, "overlay_abi"));
    const uint32_t version = abi != nullptr ? abi() : 0;
    // A library without overlay_abi counts as version 0 and is rejected here as well. The test has
    // to precede overlay_init: a library built for another slot order would call the wrong
    // functions through the table.
    if (version != GBA_OVERLAY_ABI_VERSION) {
        fail(error, "ABI mismatch in " + path + " (dll=" + std::to_string(version) +
                        " runtime=" + std::to_string(GBA_OVERLAY_ABI_VERSION) + ")" + kDash +
                        "rejecting + deleting stale cache entry");
        platform::close_shared_library(library);
        remove_quietly(path);
        remove_quietly(files.digest);
        return LoadResult::AbiRejected;
    }
    const auto init = reinterpret_cast<InitFn>(platform::shared_library_symbol(library, "overlay_init"));
    if (init == nullptr) {
        fail(error, "no overlay_init in " + path);
        platform::close_shared_library(library);
        return LoadResult::Failed;
    }
    // The library gets the table's address, not a copy, so `callbacks` must point at an object
    // that lives as long as the library stays loaded.
    init(callbacks);
    char name[24];
    // For pc 0x08000100 the name is "func_08000100", 13 characters plus the terminator. `module`
    // and `entry` are written only after this lookup succeeds, which lets the caller take a null
    // `entry` as "nothing loaded".
    std::snprintf(name, sizeof name, "func_%08X", pc);
    void* function = platform::shared_library_symbol(library, name);
    if (function == nullptr) {
        fail(error, std::string("no ") + name + " export in " + path);
        platform::close_shared_library(library);
        return LoadResult::Failed;
    }
    *module = library;
    *entry = reinterpret_cast<void (*)(void)>(function);
    return LoadResult::Loaded;
}

// [SECTION] Running the compiler

std::string env_or(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? std::string(value) : fallback;
}

// The value of an environment variable becomes argv[0] as a whole. It is not split at blanks, so
// it can name a program but cannot carry options.
std::vector<std::string> compiler_command(HealBackend backend, const CacheFiles& files) {
    std::vector<std::string> argv;
    if (backend == HealBackend::Tcc) {
        const fs::path bundled = bundled_tcc_path(executable_dir());
        argv = {env_or("CORVEX_HEAL_TCC", bundled.empty() ? "tcc" : bundled.string()), "-shared"};
    } else {
        argv = {env_or("CORVEX_HEAL_CXX", "g++"), "-O2", "-std=gnu++17", "-fno-exceptions", "-fno-rtti",
                "-shared", "-fPIC"};
    }
    for (const fs::path& folder : overlay_include_flags()) argv.push_back("-I" + folder.string());
    argv.insert(argv.end(), {"-o", files.temp});
    // "-x" governs the inputs that follow it, so it must come before the source file.
    if (backend != HealBackend::Tcc) argv.insert(argv.end(), {"-x", "c++"});
    argv.push_back(files.source);
    return argv;
}

std::string seconds_text(std::chrono::milliseconds limit) {
    char text[32];
    // Prints without trailing zeros: 1500 ms gives "1.5" and 120000 ms gives "120".
    std::snprintf(text, sizeof text, "%g", static_cast<double>(limit.count()) / 1000.0);
    return text;
}

// Writes the source, runs the compiler as a child process and moves its output into place with its
// digest beside it.
bool build_library(const std::string& dir, const std::string& text, const CacheFiles& files,
                   HealBackend backend, std::chrono::milliseconds time_limit, std::string* error) {
    std::error_code ec;
    // `ec` is not examined: if the folder is missing, writing the source fails next and reports
    // the path.
    platform::create_private_directories(dir, ec);
    if (!write_whole(files.source, text)) return fail(error, "cannot write " + files.source);

    const std::vector<std::string> argv = compiler_command(backend, files);
    const std::string name = heal_backend_name(backend);
    const std::string see = " compiling " + files.source + kDash + "see " + files.log;
    platform::ChildStreams streams;
    streams.input_path = "/dev/null";
    streams.output_path = files.log;
    platform::ChildProcess child;
    std::string reason;
    if (!platform::spawn_child(argv, streams, &child, &reason)) {
        remove_quietly(files.temp);
        return fail(error, name + " could not be started (" + argv[0] + ": " + reason + ")" + see);
    }
    const platform::ChildEnd end = platform::wait_child(child, time_limit);
    // Either outcome discards the temporary output, so a partly written library never gets the
    // name that later requests look up.
    if (end.timed_out || end.status != 0) {
        remove_quietly(files.temp);
        if (end.timed_out) return fail(error, name + " timed out after " + seconds_text(time_limit) + " s" + see);
        return fail(error, name + " exit " + std::to_string(end.status) + see);
    }
    // rename() replaces an existing library: when two compiles race for one stem, the later one puts
    // the same bytes in place, and its digest beside them.
    if (std::rename(files.temp.c_str(), files.library.c_str()) != 0) {
        // Saved before present() runs, because its own file calls may change errno.
        const std::string why = std::strerror(errno);
        if (!present(files.library)) {
            return fail(error, "rename " + files.temp + " -> " + files.library + " failed: " + why);
        }
        remove_quietly(files.temp);
    }
    bool read = false;
    // The digest follows the rename, so a run that stops between the two leaves a library with a
    // missing or outdated digest. library_trusted refuses that one, and the next request that may
    // compile builds it again.
    const std::string digest = sha256_of_file(files.library, &read);
    if (!read || !write_whole(files.digest, digest + "\n")) return fail(error, "cannot write " + files.digest);
    return true;
}

// Moves a library that cannot be used out of the way (kept for inspection) so that it is built anew.
void move_aside(const CacheFiles& files) {
    std::error_code ec;
    // The rename replaces an earlier .rejected file, so one is kept per stem. If it fails, the
    // library is deleted instead, to free the name for the new build.
    fs::rename(files.library, files.library + ".rejected", ec);
    if (ec) remove_quietly(files.library);
    remove_quietly(files.digest);
}

}  // namespace

std::chrono::milliseconds overlay_compile_time_limit() {
    const char* text = std::getenv("CORVEX_HEAL_TIMEOUT_SECONDS");
    if (text != nullptr && text[0] != '\0') {
        char* rest = nullptr;
        const long long seconds = std::strtoll(text, &rest, 10);
        // "90" gives 90 s and "86400" is still accepted. "0", "-5" and "86401" fall outside the
        // range, and "1.5" leaves ".5" unread, so these get the default. A number too large for
        // strtoll saturates and fails the range test too.
        if (*rest == '\0' && seconds > 0 && seconds <= 24 * 3600) return std::chrono::seconds(seconds);
    }
    return kOverlayCompileTimeLimit;
}

bool overlay_compile_one(const OverlayWorkItem& item, const std::string& cache_dir,
                         const GbaOverlayCallbacks& callbacks, bool allow_compile, HealBackend backend,
                         std::chrono::milliseconds time_limit, OverlayCompiled* out, std::string* error) {
    // A RAM copy takes precedence, and its own length counts instead of image_size.
    const bool from_ram = !item.ram_copy.empty();
    const uint8_t* image = from_ram ? item.ram_copy.data() : item.image;
    const uint64_t size = from_ram ? item.ram_copy.size() : item.image_size;
    if (image == nullptr || size == 0) return fail(error, "no code image for the overlay function");
    // With base 0x08000000 and size 0x1000, pc 0x08000FFE passes (offset 0xFFE) and 0x08001000
    // does not. pc is compared with base first because the unsigned difference would wrap below
    // it.
    if (item.pc < item.base || uint64_t{item.pc} - item.base >= size)
        return fail(error, "overlay PC is outside the supplied code image");

    uint32_t end = 0;
    // The source is emitted even when a cached library will be used: `end` comes from here, and
    // without it there is neither a checksum nor a file name.
    const std::string text = emit_overlay_c(item.pc, item.thumb, image, size, item.base, &end);
    if (text.empty() || end <= item.pc) return fail(error, "function finder found no entry at the miss PC");
    // `end` is exclusive, so it may equal the end of the image; only a larger offset is an error.
    if (uint64_t{end} - item.base > size)
        return fail(error, "overlay function extends past the supplied code image");
    // Covers the function's own bytes only. Changes elsewhere in the image keep the cached library
    // valid, while changed code at the same pc gets a different stem and so a new library.
    const uint32_t crc = gba::crc32(image + (item.pc - item.base), end - item.pc);

    char stem[40];
    std::snprintf(stem, sizeof stem, "%08X_%08X_%c", item.pc, crc, item.thumb ? 't' : 'a');
    const CacheFiles files(cache_dir, stem);

    void* module = nullptr;
    void (*entry)(void) = nullptr;
    if (present(files.library)) {
        const LoadResult cached = load_and_resolve(files, item.pc, &callbacks, &module, &entry, error);
        // Ends the request even when compiling is allowed. The stale file is gone by now, so a
        // later request for this function finds no library and builds one.
        if (cached == LoadResult::AbiRejected) return false;
        if (cached == LoadResult::Failed) {
            if (!allow_compile) return false;
            move_aside(files);
        }
    } else if (!allow_compile) {
        return fail(error, "no cached DLL (load-only)");
    }
    // Still null in two cases: nothing was cached, or the cached library was just moved aside.
    if (entry == nullptr) {
        if (!build_library(cache_dir, text, files, backend, time_limit, error)) return false;
        // A fresh build gets the same checks as a cached one. A failure now is final, so a library
        // that cannot be loaded does not cause endless rebuilding.
        if (load_and_resolve(files, item.pc, &callbacks, &module, &entry, error) != LoadResult::Loaded)
            return false;
    }
    // `out` is filled only after the last step that can fail. `error` may still hold the text of a
    // refused cached library, so it has meaning only when the result is false.
    out->pc = item.pc;
    out->thumb = item.thumb;
    out->crc = crc;
    out->end = end;
    out->module = module;
    out->entry = entry;
    return true;
}

void set_overlay_compiler(OverlayCompiler compiler) {
    g_compiler = compiler != nullptr ? compiler : overlay_compile_one;
}

OverlayCompiler overlay_compiler() {
    return g_compiler;
}

}  // namespace corvex
