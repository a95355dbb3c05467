/*
 * Keeps the table of guest functions that have native code and runs them when the guest reaches
 * their address. A miss enters through overlay_request_compile, which queues game-image and BIOS
 * code for a worker thread but compiles RAM code before it returns. The worker puts its results in
 * s_ready, overlay_drain_ready moves them into g_healed, and overlay_try_dispatch calls what it
 * finds there. overlay_loader_init must come first: it settles the cache folder, fills the
 * callback table and loads earlier builds before the worker starts. overlay_loader_shutdown joins
 * the worker and collects what it finished.
 */
#include "runtime/overlay_loader.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gba/bios.h"
#include "gba/bus.h"
#include "platform/file_ownership.h"
#include "platform/host_platform.h"
#include "platform/user_dirs.h"
#include "runtime/call_return.h"
#include "runtime/cpu_state.h"
#include "runtime/env_switch.h"
#include "runtime/guest_time.h"
#include "runtime/interrupts.h"
#include "runtime/memory_bridge.h"
#include "runtime/overlay_compile.h"
#include "runtime/self_heal.h"
#include "runtime/trace_ring.h"
#include "runtime/translated_code_api.h"

namespace corvex {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kCartBase = 0x08000000;
constexpr uint32_t kBiosEnd = 0x3FFF;
constexpr uint32_t kBiosSize = 0x4000;
constexpr uint32_t kEwramBase = 0x02000000;
constexpr uint32_t kEwramEnd = 0x0203FFFF;
constexpr uint32_t kIwramBase = 0x03000000;
constexpr uint32_t kIwramEnd = 0x03007FFF;
// Part of the cache path, so changing it makes libraries built under the old name invisible to
// both the warm load and later requests.
constexpr char kAbiFolder[] = "abi5-ram3";
constexpr char kUserCacheFolder[] = "KWYRecompiled";
// Library file names: the compile step's stem "%08X_%08X_%c" and the shared-library suffix.
constexpr size_t kStemLength = 19;

// One installed function. The atomic counter makes the type neither copyable nor movable, so the
// table holds it through a unique_ptr. It has no destructor that closes `module`: dropping an
// entry leaves its library loaded.
struct HealedEntry {
    uint32_t pc = 0;
    bool thumb = false;
    void (*entry)(void) = nullptr;
    void* module = nullptr;
    uint32_t crc = 0;
    uint32_t end = 0;
    std::vector<uint8_t> ram_bytes;  // the function's bytes [pc, end) when built from a RAM copy
    std::atomic<uint64_t> native_calls{0};
};

// The worker's outcome for one item. The key travels separately because `compiled` is not filled
// in when the compile fails.
struct ReadyEntry {
    uint64_t key = 0;
    bool ok = false;
    OverlayCompiled compiled;
    std::string error;
};

bool s_active = false;
// Never reset, unlike s_active, so that reports made after a shutdown still know the loader had
// been running.
bool s_ever_active = false;
HealBackend s_backend = HealBackend::Tcc;
fs::path s_cache_base;
std::string s_active_cache_dir;
// Queued work items point into this buffer, so it may be resized or cleared only while no worker
// is running.
std::vector<uint8_t> s_bios_bytes;
// Libraries keep this object's address, so it must stay in static storage and must not be replaced
// by another table.
GbaOverlayCallbacks g_callbacks{};

// g_healed, s_inflight and s_failed change only under self_heal_mutex(), and the reporting
// functions read them under it. overlay_request_compile and overlay_try_dispatch look things up
// without the lock, so changes must come from the thread that makes those calls. The worker
// touches none of the three.
std::unordered_map<uint64_t, std::unique_ptr<HealedEntry>> g_healed;
std::unordered_set<uint64_t> s_inflight;
// Keys stay here until the next init. Without this set, each further miss at the same address
// would start another compile that is bound to cost as much as the first.
std::unordered_set<uint64_t> s_failed;
std::atomic<uint64_t> s_native_calls_total{0};

std::deque<OverlayWorkItem> s_work;
std::mutex s_work_mtx;
std::condition_variable s_work_cv;
std::atomic<bool> s_stop{false};
std::deque<ReadyEntry> s_ready;
std::mutex s_ready_mtx;
// Number of results waiting in s_ready, readable without its mutex so that a drain with nothing to
// do costs one atomic load.
std::atomic<int> s_ready_pending{0};
std::thread s_worker;
std::chrono::milliseconds s_time_limit{kOverlayCompileTimeLimit};

// Clears bit 0 of the address, shifts it up and puts the mode in the low bit. Thumb code at
// 0x08000101 gives 0x10000201, ARM code at 0x08000100 gives 0x10000200, so both can be installed
// for one address. The 64-bit type keeps the top address bit from being shifted out.
uint64_t key_of(uint32_t pc, bool thumb) {
    return (uint64_t{pc & ~1u} << 1) | (thumb ? 1u : 0u);
}

const char* mode_word(bool thumb) {
    return thumb ? "thumb" : "arm";
}

void fill_callbacks() {
    GbaOverlayCallbacks& c = g_callbacks;
    c.abi = GBA_OVERLAY_ABI_VERSION;
    c.cpu = &g_cpu;
    c.insn_trace = &g_runtime_insn_trace;
    c.cycles = &g_runtime_cycles;
    c.break_pc = &g_runtime_break_pc;
    c.bus_read_u32 = bus_read_u32;
    c.bus_read_u16 = bus_read_u16;
    c.bus_read_u8 = bus_read_u8;
    c.bus_write_u32 = bus_write_u32;
    c.bus_write_u16 = bus_write_u16;
    c.bus_write_u8 = bus_write_u8;
    c.arm_cond_passes = arm_cond_passes;
    c.arm_shift_lsl = arm_shift_lsl;
    c.arm_shift_lsr = arm_shift_lsr;
    c.arm_shift_asr = arm_shift_asr;
    c.arm_shift_ror = arm_shift_ror;
    c.arm_set_nz = arm_set_nz;
    c.arm_set_nzc_logic = arm_set_nzc_logic;
    c.arm_set_nzcv_add = arm_set_nzcv_add;
    c.arm_set_nzcv_adc = arm_set_nzcv_adc;
    c.arm_set_nzcv_sub = arm_set_nzcv_sub;
    c.arm_set_nzcv_sbc = arm_set_nzcv_sbc;
    c.runtime_dispatch = runtime_dispatch;
    c.runtime_dispatch_with_exchange = runtime_dispatch_with_exchange;
    c.runtime_call_push_return = runtime_call_push_return;
    c.runtime_call_should_return = runtime_call_should_return;
    c.runtime_call_cancel_return = runtime_call_cancel_return;
    c.runtime_tick = runtime_tick;
    c.should_yield = runtime_should_yield;
    c.runtime_mem_cycles = runtime_mem_cycles;
    c.runtime_mul_cycles = runtime_mul_cycles;
    c.runtime_swi = runtime_swi;
    c.runtime_irq = runtime_irq;
    c.runtime_mrs_cpsr = runtime_mrs_cpsr;
    c.runtime_mrs_spsr = runtime_mrs_spsr;
    c.runtime_msr_cpsr = runtime_msr_cpsr;
    c.runtime_msr_spsr = runtime_msr_spsr;
    c.runtime_read_user_reg = runtime_read_user_reg;
    c.runtime_write_user_reg = runtime_write_user_reg;
    c.runtime_exception_return = runtime_exception_return;
    c.runtime_restore_cpsr_from_spsr = runtime_restore_cpsr_from_spsr;
    c.runtime_insn_fp = runtime_insn_fp;
    c.runtime_trace_event = runtime_trace_event;
    c.runtime_unimplemented_op = runtime_unimplemented_op;
    c.fn_entry_hook = &g_runtime_fn_entry_hook;
    c.runtime_idle_backedge = runtime_idle_backedge;
    c.gba_mod_function_entry = gba_mod_function_entry;
    c.trace_enabled = &g_runtime_trace_enabled;
}

// [SECTION] Cache folders

fs::path backend_cache_dir(HealBackend backend) {
    // Back end, host platform and ABI folder each get a level of their own, so libraries that
    // differ in one of them never share a file name.
    return s_cache_base / heal_backend_name(backend) / std::string(platform::kHostPlatformName) / kAbiFolder;
}

// The cache root: absolute as given, or under the user's own cache folder. Empty with `reason` when
// there is no user cache folder.
fs::path resolve_cache_root(const std::string& cache_root, std::string* reason) {
    const char* variable = std::getenv("CORVEX_HEAL_CACHE");
    // The environment variable wins over the argument, and "recomp_cache" stands in when both are
    // empty. A relative result such as "recomp_cache" ends up below the user's cache folder, not
    // below the working directory.
    fs::path root = variable != nullptr && variable[0] != '\0' ? fs::path(variable)
                    : cache_root.empty()                       ? fs::path("recomp_cache")
                                                               : fs::path(cache_root);
    if (root.is_absolute()) return root;
    const fs::path home = platform::cache_home();
    if (home.empty()) {
        *reason = "no per-user cache folder (HOME is not set)";
        return {};
    }
    return home / kUserCacheFolder / root;
}

// Every folder from `root` down to `dir` must be the user's own; false with the first one that is not.
bool private_chain(const fs::path& root, const fs::path& dir, fs::path* offender, std::string* reason) {
    fs::path at = root;
    const fs::path rest = dir.lexically_relative(root);
    // Each folder is checked before the test for the end, so both root and leaf are covered: root
    // /c with dir /c/x/y checks /c, /c/x and /c/x/y. When dir equals root the relative path is
    // ".", and one check is enough.
    for (auto part = rest.begin();; ++part) {
        if (!platform::owned_privately(at, reason)) {
            *offender = at;
            return false;
        }
        if (part == rest.end() || *part == ".") return true;
        at /= *part;
    }
}

// Creates and checks the active cache folder; false with the folder and the reason to report.
bool prepare_cache(const fs::path& root, fs::path* offender, std::string* reason) {
    // Creates the folder of the chosen back end only; the other back end's folder is merely read
    // by the warm load if it exists.
    const fs::path dir = backend_cache_dir(s_backend);
    std::error_code ec;
    if (!platform::create_private_directories(dir, ec)) {
        *offender = dir;
        *reason = ec.message();
        return false;
    }
    return private_chain(root, dir, offender, reason);
}

// [SECTION] Work items and installs

gba::GbaBus* bus_with_rom() {
    gba::GbaBus* bus = active_bus();
    return bus != nullptr && bus->rom != nullptr ? bus : nullptr;
}

// A work item for code in the game image or the BIOS; false elsewhere.
bool image_item(uint32_t pc, bool thumb, OverlayWorkItem* item) {
    // `pc` and `thumb` are set even when the answer is false, so a false result does not leave the
    // item untouched.
    item->pc = pc & ~1u;
    item->thumb = thumb;
    // With a 0x800000-byte image, pc 0x08000100 is offset 0x100, and 0x08800000 is the first
    // address refused. The item points at the image itself, with no copy made.
    if (gba::GbaBus* bus = bus_with_rom();
        bus != nullptr && item->pc >= kCartBase && uint64_t{item->pc} - kCartBase < bus->rom_size) {
        item->image = bus->rom;
        item->image_size = bus->rom_size;
        item->base = kCartBase;
        return true;
    }
    // The base is 0 here, so the address is also the offset. The buffer is empty when init got no
    // loaded BIOS, and such addresses are then refused.
    if (item->pc <= kBiosEnd && !s_bios_bytes.empty()) {
        item->image = s_bios_bytes.data();
        item->image_size = s_bios_bytes.size();
        item->base = 0;
        return true;
    }
    return false;
}

// Guest RAM that holds `pc` and may be healed: the bus's memory and its guest base, or null.
const uint8_t* ram_of(uint32_t pc, uint32_t* base, uint32_t* size) {
    // The ranges cover each RAM block once, so an address beyond them, such as 0x02040000, yields
    // null. `base` and `size` are written only when memory is returned.
    gba::GbaBus* bus = active_bus();
    if (bus == nullptr) return nullptr;
    if (pc >= kEwramBase && pc <= kEwramEnd) {
        *base = kEwramBase;
        *size = static_cast<uint32_t>(bus->ewram.size());
        return bus->ewram.data();
    }
    if (pc >= kIwramBase && pc <= kIwramEnd) {
        *base = kIwramBase;
        *size = static_cast<uint32_t>(bus->iwram.size());
        return bus->iwram.data();
    }
    return nullptr;
}

bool ram_item(uint32_t pc, bool thumb, OverlayWorkItem* item) {
    if (!env_switch_on("CORVEX_RAM_OVERLAY_HEAL")) return false;
    uint32_t base = 0, size = 0;
    const uint8_t* memory = ram_of(pc, &base, &size);
    if (memory == nullptr) return false;
    item->pc = pc & ~1u;
    item->thumb = thumb;
    item->image = nullptr;
    item->image_size = size;
    item->base = base;
    // Takes the whole block because the function's end is not known until the compile step has
    // scanned it. The copy also fixes the bytes: the library and the bytes later compared at
    // dispatch come from the same snapshot, whatever the guest writes meanwhile.
    item->ram_copy.assign(memory, memory + size);
    return true;
}

// Caller holds self_heal_mutex().
void install_healed(uint64_t key, const OverlayCompiled& compiled, const OverlayWorkItem* ram_source) {
    auto entry = std::make_unique<HealedEntry>();
    entry->pc = compiled.pc;
    entry->thumb = compiled.thumb;
    entry->entry = compiled.entry;
    entry->module = compiled.module;
    entry->crc = compiled.crc;
    entry->end = compiled.end;
    // Cuts the function out of the snapshot. With base 0x03000000, pc 0x03000100 and end
    // 0x03000140, it keeps the 64 bytes from offset 0x100. Without a RAM source `ram_bytes` stays
    // empty, which tells overlay_try_dispatch to skip the comparison.
    if (ram_source != nullptr && compiled.end > compiled.pc &&
        uint64_t{compiled.end} - ram_source->base <= ram_source->ram_copy.size()) {
        const auto first = ram_source->ram_copy.begin() + (compiled.pc - ram_source->base);
        entry->ram_bytes.assign(first, first + (compiled.end - compiled.pc));
    }
    g_healed[key] = std::move(entry);
}

bool compile(const OverlayWorkItem& item, const std::string& dir, bool allow_compile, HealBackend backend,
             OverlayCompiled* out, std::string* error) {
    return overlay_compiler()(item, dir, g_callbacks, allow_compile, backend,
                              s_time_limit, out, error);
}

// [SECTION] Warm load

// A library file name: "%08X_%08X_%c" with 'a' or 't', then the shared-library suffix.
bool library_name(const std::string& name, uint32_t* pc, bool* thumb) {
    const std::string_view suffix = platform::kSharedLibrarySuffix;
    // The exact length also rules out the neighbours of a library, such as its .tmp, .sha256 and
    // .rejected files.
    if (name.size() != kStemLength + suffix.size() || name.compare(kStemLength, suffix.size(), suffix) != 0)
        return false;
    if (name[8] != '_' || name[17] != '_' || (name[18] != 'a' && name[18] != 't')) return false;
    // Only the address digits are checked. The checksum part can be ignored because the compile
    // step works it out again from the current code and opens the file of that name, not the one
    // listed here.
    for (size_t i = 0; i < 8; ++i) {
        if (std::isxdigit(static_cast<unsigned char>(name[i])) == 0) return false;
    }
    *pc = static_cast<uint32_t>(std::strtoul(name.substr(0, 8).c_str(), nullptr, 16));
    *thumb = name[18] == 't';
    return true;
}

int warm_load(HealBackend backend, std::unordered_set<uint64_t>* seen) {
    const fs::path dir = backend_cache_dir(backend);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return 0;
    fs::path offender;
    std::string reason;
    // The parent of s_cache_base is the cache root, so the check starts at the same folder as in
    // prepare_cache.
    if (!private_chain(s_cache_base.parent_path(), dir, &offender, &reason)) return 0;
    int installed = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        uint32_t pc = 0;
        bool thumb = false;
        if (!library_name(it->path().filename().string(), &pc, &thumb)) continue;
        // The first file seen for a function claims it, so a function is tried once even if
        // several checksums or both back ends have a library for it.
        if (!seen->insert(key_of(pc, thumb)).second) continue;
        if (!platform::owned_privately(it->path(), nullptr)) continue;
        OverlayWorkItem item;
        // A library for a RAM address stops here. It is used again only when a request compiles
        // from RAM that holds the same bytes.
        if (!image_item(pc, thumb, &item)) continue;
        OverlayCompiled compiled;
        // Load only: a cached file that is missing for the current code or gets refused is skipped
        // without starting a compiler.
        if (!compile(item, dir.string(), false, backend, &compiled, nullptr)) continue;
        // Taken for the install alone, so readers of the table do not wait while a library is
        // checked and loaded.
        std::lock_guard<std::mutex> lock(self_heal_mutex());
        install_healed(key_of(pc, thumb), compiled, nullptr);
        ++installed;
    }
    return installed;
}

// [SECTION] Worker

void worker_main() {
    for (;;) {
        OverlayWorkItem item;
        {
            std::unique_lock<std::mutex> lock(s_work_mtx);
            s_work_cv.wait(lock, [] { return s_stop.load() || !s_work.empty(); });
            // Being woken with an empty queue means stop. Items still queued at that point are
            // compiled first, so a shutdown waits for all of them, each bounded by the time limit.
            if (s_work.empty()) return;
            item = std::move(s_work.front());
            s_work.pop_front();
        }
        ReadyEntry ready;
        ready.key = key_of(item.pc, item.thumb);
        // Runs with no mutex held, so the guest side can go on queuing requests and collecting
        // results during a long compile.
        ready.ok = compile(item, s_active_cache_dir, true, s_backend, &ready.compiled, &ready.error);
        if (ready.ok) {
            if (env_switch_on("CORVEX_SELFHEAL_VERBOSE")) {
                std::fprintf(
                    stderr,
                    "self_heal: HEALED 0x%08X (%s) -> native via %s (crc=%08X, [0x%08X,0x%08X)); the "
                    "interpreter bridge stops for this PC.\n",
                    item.pc, mode_word(item.thumb), heal_backend_name(s_backend), ready.compiled.crc, item.pc,
                    ready.compiled.end);
            }
        } else {
            std::fprintf(
                stderr,
                "self_heal: compile FAILED for 0x%08X (%s): %s - staying on the interpreter bridge this "
                "session.\n",
                item.pc, mode_word(item.thumb), ready.error.c_str());
        }
        // Adding the result and counting it happen under the same mutex with which the drain
        // empties the queue and zeroes the count, so the two cannot drift apart.
        std::lock_guard<std::mutex> lock(s_ready_mtx);
        s_ready.push_back(std::move(ready));
        s_ready_pending.fetch_add(1);
    }
}

// [SECTION] The record the miss path and the reports read

bool request_for_miss(uint32_t pc, bool thumb) {
    return overlay_request_compile(pc, thumb);
}
int try_dispatch_for_miss(uint32_t pc, bool thumb) {
    return overlay_try_dispatch(pc, thumb ? 1u : 0u);
}

const SelfHealLoader kLoaderRecord{request_for_miss, try_dispatch_for_miss, overlay_query, overlay_counters,
                                   overlay_was_enabled};

// Requires that the worker has been joined: the work and ready queues are cleared without taking
// their own mutexes.
void reset_state() {
    std::lock_guard<std::mutex> lock(self_heal_mutex());
    g_healed.clear();
    s_inflight.clear();
    s_failed.clear();
    s_native_calls_total = 0;
    s_work.clear();
    s_ready.clear();
    s_ready_pending = 0;
    s_bios_bytes.clear();
    s_active_cache_dir.clear();
    s_cache_base.clear();
}

}  // namespace

void overlay_loader_init(const std::string& cache_root, const std::string& sha1, const gba::GbaBios* bios) {
    // Ends an earlier session first. Assigning a new thread to s_worker while the old one is still
    // joinable would terminate the program.
    overlay_loader_shutdown();
    reset_state();
    // Registered before the switches are read, so the miss path and the reports get answers even
    // when the loader stays off; requests and dispatches then return at once because s_active is
    // false.
    set_self_heal_loader(&kLoaderRecord);
    s_active = false;
    if (env_switch_on("CORVEX_STRICT_STATIC")) {
        std::printf(
            "strict_static=ENABLED self_heal_recompile=DISABLED cache_load=DISABLED "
            "interpreter_bridge=ABORT\n");
        return;
    }
    // Just these three spellings switch it off, and the comparison is case-sensitive: unset, empty
    // or "OFF" leaves recompiling on.
    if (const char* recompile = std::getenv("CORVEX_SELFHEAL_RECOMPILE");
        recompile != nullptr && (std::strcmp(recompile, "0") == 0 || std::strcmp(recompile, "false") == 0 ||
                                 std::strcmp(recompile, "off") == 0)) {
        std::printf("self_heal_recompile=DISABLED (%s - pure Stage-1 interpreter bridge this session)\n",
                    "CORVEX_SELFHEAL_RECOMPILE=0");
        return;
    }
    std::string reason;
    fs::path offender;
    const fs::path root = resolve_cache_root(cache_root, &reason);
    // s_cache_base and s_backend have to be set before prepare_cache, which builds the folder path
    // from both.
    s_cache_base = root / sha1;
    s_backend = choose_heal_backend(std::getenv("CORVEX_HEAL_BACKEND"), overlay_bundled_tcc_available(),
                                    gcc_toolchain_available());
    if (root.empty() || !prepare_cache(root, &offender, &reason)) {
        std::fprintf(stderr,
                     "self_heal: cache folder \"%s\" refused: %s; run-time recompiling is off this session\n",
                     (root.empty() ? fs::path("recomp_cache") : offender).c_str(), reason.c_str());
        std::printf(
            "self_heal_recompile=DISABLED (cache folder refused - pure Stage-1 interpreter bridge this "
            "session)\n");
        s_cache_base.clear();
        return;
    }
    s_active_cache_dir = backend_cache_dir(s_backend).string();
    if (bios != nullptr && bios->loaded) {
        s_bios_bytes.resize(kBiosSize);
        for (uint32_t i = 0; i < kBiosSize; ++i) s_bios_bytes[i] = bios->read8(i);
    }
    // Must come before the warm load, since each library receives the table while it is being
    // loaded.
    fill_callbacks();
    s_time_limit = overlay_compile_time_limit();
    s_active = true;
    s_ever_active = true;
    std::unordered_set<uint64_t> seen;
    // Gcc goes first, and both calls share `seen`, so a function found in both folders comes from
    // the Gcc one.
    int warm = warm_load(HealBackend::Gcc, &seen);
    warm += warm_load(HealBackend::Tcc, &seen);
    // A previous shutdown left this true, and the new worker would return as soon as it found its
    // queue empty.
    s_stop = false;
    s_worker = std::thread(worker_main);
    std::printf("self_heal_recompile=ENABLED backend=%s cache=\"%s\" warm_loaded=%d\n",
                heal_backend_name(s_backend), s_active_cache_dir.c_str(), warm);
}

// True means that native code is installed and can be dispatched now. False means the caller has
// to carry on without it, be it because the compile is queued, still running, failed or
// impossible.
bool overlay_request_compile(uint32_t pc, bool thumb) {
    if (!s_active) return false;
    const uint64_t key = key_of(pc, thumb);
    if (g_healed.count(key) != 0) return true;
    // One attempt per function: a running compile is not queued twice, and a failed one is not
    // repeated.
    if (s_inflight.count(key) != 0 || s_failed.count(key) != 0) return false;
    OverlayWorkItem item;
    if (!image_item(pc, thumb, &item) && !ram_item(pc, thumb, &item)) {
        std::lock_guard<std::mutex> lock(self_heal_mutex());
        s_failed.insert(key);
        return false;
    }
    const bool from_ram = !item.ram_copy.empty();
    // RAM code does not go through the worker, because only this path passes the item to
    // install_healed. A result from the ready queue is installed without its source bytes, and the
    // check for changed RAM would then be skipped. The price is that the caller waits for the
    // compiler, up to the time limit.
    if (from_ram || env_switch_on("CORVEX_SYNC_OVERLAY_HEAL")) {
        OverlayCompiled compiled;
        std::string error;
        if (!compile(item, s_active_cache_dir, true, s_backend, &compiled, &error)) {
            {
                std::lock_guard<std::mutex> lock(self_heal_mutex());
                s_failed.insert(key);
            }
            std::fprintf(
                stderr,
                "self_heal: sync compile FAILED for 0x%08X (%s): %s - staying on the interpreter bridge "
                "this session.\n",
                item.pc, mode_word(thumb), error.c_str());
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(self_heal_mutex());
            install_healed(key, compiled, from_ram ? &item : nullptr);
        }
        if (env_switch_on("CORVEX_SELFHEAL_VERBOSE")) {
            std::fprintf(
                stderr,
                "self_heal: HEALED %s0x%08X (%s) -> native via %s (crc=%08X, [0x%08X,0x%08X)); dispatching "
                "immediately.\n",
                from_ram ? "RAM " : "", item.pc, mode_word(thumb), heal_backend_name(s_backend), compiled.crc,
                item.pc, compiled.end);
        }
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(self_heal_mutex());
        // Marked before the worker can see the item. The mark goes away when the result is
        // drained, not when the compile ends.
        s_inflight.insert(key);
    }
    {
        std::lock_guard<std::mutex> lock(s_work_mtx);
        s_work.push_back(std::move(item));
    }
    s_work_cv.notify_one();
    return false;
}

// Results take effect only through this call. Until then a finished function still counts as in
// flight and is not dispatched.
void overlay_drain_ready() {
    if (s_ready_pending.load() == 0) return;
    std::deque<ReadyEntry> ready;
    {
        std::lock_guard<std::mutex> lock(s_ready_mtx);
        // Takes the whole queue in one step and releases its mutex before the table's is locked,
        // so the two are not held together and the worker is not kept waiting during the installs.
        ready.swap(s_ready);
        s_ready_pending = 0;
    }
    std::lock_guard<std::mutex> lock(self_heal_mutex());
    for (const ReadyEntry& r : ready) {
        s_inflight.erase(r.key);
        if (r.ok) {
            // No RAM source is passed because the queue carries only game-image and BIOS items.
            install_healed(r.key, r.compiled, nullptr);
        } else {
            s_failed.insert(r.key);
        }
    }
}

bool overlay_query(uint32_t pc, bool thumb, uint64_t* native_calls) {
    std::lock_guard<std::mutex> lock(self_heal_mutex());
    const auto it = g_healed.find(key_of(pc, thumb));
    if (it == g_healed.end()) return false;
    if (native_calls != nullptr) *native_calls = it->second->native_calls.load();
    return true;
}

void overlay_counters(uint64_t* healed, uint64_t* native_calls, uint64_t* inflight, uint64_t* failed) {
    std::lock_guard<std::mutex> lock(self_heal_mutex());
    if (healed != nullptr) *healed = g_healed.size();
    // Not the sum over the installed entries: calls made by RAM functions that were dropped later
    // stay in this total.
    if (native_calls != nullptr) *native_calls = s_native_calls_total.load();
    if (inflight != nullptr) *inflight = s_inflight.size();
    if (failed != nullptr) *failed = s_failed.size();
}

bool overlay_enabled() {
    return s_active;
}

bool overlay_was_enabled() {
    return s_ever_active;
}

uint64_t overlay_game_thread_compile_ns() {
    return 0;
}

void overlay_loader_shutdown() {
    if (s_worker.joinable()) {
        {
            std::lock_guard<std::mutex> lock(s_work_mtx);
            // Set under the mutex so that it cannot fall between the worker's test of the
            // condition and its going to sleep; the notification would then be lost and the join
            // would hang.
            s_stop = true;
        }
        s_work_cv.notify_all();
        s_worker.join();
    }
    // After the join no further result can arrive, so this drain leaves the ready queue empty. The
    // installed table remains for reports, while dispatching stops with s_active.
    overlay_drain_ready();
    s_active = false;
}

const GbaOverlayCallbacks& overlay_callbacks() {
    // Zero means not filled yet, since the filled slot holds the ABI version. This lets the table
    // be used without init.
    if (g_callbacks.abi == 0) fill_callbacks();
    return g_callbacks;
}

HealBackend overlay_backend() {
    return s_backend;
}

const std::string& overlay_cache_dir() {
    return s_active_cache_dir;
}

}  // namespace corvex

using namespace corvex;

extern "C" {

// Returns 1 after the native function has run on the calling thread and come back, and 0 when
// nothing ran and the caller must execute the code another way.
int overlay_try_dispatch(uint32_t pc, uint32_t thumb) {
    if (!s_active) return 0;
    const uint64_t key = key_of(pc, thumb != 0);
    const auto it = g_healed.find(key);
    if (it == g_healed.end() || it->second->entry == nullptr) return 0;
    HealedEntry& healed = *it->second;
    if (!healed.ram_bytes.empty()) {
        uint32_t base = 0, size = 0;
        // Each dispatch of RAM code compares the live bytes with those the library was built from.
        // The end is checked against the block first, so that memcmp stays inside guest RAM.
        const uint8_t* memory = ram_of(healed.pc, &base, &size);
        if (memory == nullptr || uint64_t{healed.end} - base > size ||
            std::memcmp(memory + (healed.pc - base), healed.ram_bytes.data(), healed.ram_bytes.size()) != 0) {
            // The guest put other code there: its old library must not run over the new bytes.
            std::lock_guard<std::mutex> lock(self_heal_mutex());
            // The key does not go into s_failed, so the next request may compile the new code.
            // That code has another checksum and so gets its own library.
            g_healed.erase(it);
            return 0;
        }
    }
    // Counted before the call, so nothing of the entry is needed once the guest code has run.
    // Relaxed order is enough, as no other data depends on these counters.
    healed.native_calls.fetch_add(1, std::memory_order_relaxed);
    s_native_calls_total.fetch_add(1, std::memory_order_relaxed);
    healed.entry();
    return 1;
}

}  // extern "C"
