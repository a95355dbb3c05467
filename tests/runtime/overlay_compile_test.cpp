// Compiling one missed function into a run-time library with the real compilers (tcc and g++) as child
// processes: the cache files, the library's behaviour through the callback table, the load-only path,
// the library checks (ABI, owner and digest) and the compiler's failures and time limit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "armv4t/image/sha256.h"
#include "platform/child_process.h"
#include "platform/read_file.h"
#include "platform/shared_library.h"
#include "runtime/mod_hooks.h"
#include "runtime/overlay_compile.h"
#include "runtime/overlay_loader.h"
#include "runtime/overlay_source.h"
#include "tests/platform/scoped_env.h"
#include "tests/platform/test_files.h"
#include "tests/runtime/core_rig.h"

namespace {

namespace fs = std::filesystem;
using corvex::HealBackend;
using kwy::testing::read_file;

constexpr uint32_t kCart = 0x08000000;
constexpr uint32_t kReturn = 0x08000100;
constexpr std::chrono::milliseconds kLimit{std::chrono::seconds(60)};
// MOVS R0, #5; BX LR
const std::vector<uint8_t> kMovsBx = {0x05, 0x20, 0x70, 0x47};

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The stem of the one file in `dir` named <stem><suffix> (empty when there is none).
std::string stem_of(const fs::path& dir, const std::string& suffix = ".so") {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() == 19 + suffix.size() && name.ends_with(suffix)) return name.substr(0, 19);
    }
    return {};
}

class OverlayCompile : public kwy_test::CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        for (const char* name : {"CORVEX_HEAL_TCC", "CORVEX_HEAL_CXX", "CORVEX_HEAL_BACKEND",
                                 "CORVEX_HEAL_DEV_INCLUDE", "CORVEX_HEAL_TIMEOUT_SECONDS"}) {
            env.unset(name);
        }
        cache = dir.path() / "cache";
        item.pc = kCart;
        item.thumb = true;
        item.image = kMovsBx.data();
        item.image_size = kMovsBx.size();
        item.base = kCart;
    }

    bool compile(HealBackend backend, bool allow, std::string* error,
                 std::chrono::milliseconds limit = kLimit) {
        out = corvex::OverlayCompiled{};
        return corvex::overlay_compile_one(item, cache.string(), corvex::overlay_callbacks(), allow, backend,
                                           limit, &out, error);
    }

    void compile_and_run(HealBackend backend);

    // A cache folder of its own: a library stays loaded for the process, and the system hands back
    // the loaded one for a path it has seen.
    void use_fresh_cache() { cache = dir.path() / ("cache" + std::to_string(++caches)); }

    fs::path file(const std::string& suffix) const { return cache / (stem_of(cache) + suffix); }

    // Runs the library's function as a translated caller would: Thumb state, the return address pushed.
    void call_entry() {
        g_cpu.cpsr = 0x3F;
        g_cpu.R[0] = 0;
        g_cpu.R[14] = kReturn | 1;
        runtime_call_push_return(kReturn);
        out.entry();
    }

    kwy::testing::ScopedEnv env;
    kwy::testing::TestDir dir;
    fs::path cache;
    corvex::OverlayWorkItem item;
    corvex::OverlayCompiled out;
    int caches = 0;
};

// [SECTION] Both compilers

// One compile and one load-only call with `backend`.
void OverlayCompile::compile_and_run(HealBackend backend) {
    std::string error;
    ASSERT_TRUE(compile(backend, true, &error)) << error;

    const std::string stem = stem_of(cache);
    ASSERT_EQ(stem.size(), 19u);
    EXPECT_EQ(stem.substr(0, 9), "08000000_");
    EXPECT_EQ(stem.substr(17), "_t");
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", out.crc);
    EXPECT_EQ(stem.substr(9, 8), crc);
    for (const char* suffix : {".c", ".log", ".so", ".so.sha256"}) EXPECT_TRUE(fs::exists(file(suffix))) << suffix;
    EXPECT_FALSE(fs::exists(file(".so.tmp")));
    const std::string source = read_file(file(".c"));
    EXPECT_EQ(source.rfind("// AUTO-GENERATED Stage-2 self-heal overlay. Do not edit.\n"
                           "// function 0x08000000 mode=thumb end=0x08000004\n"
                           "#include \"overlay_runtime_arm.h\"\n",
                           0),
              0u)
        << source;
    EXPECT_EQ(out.pc, kCart);
    EXPECT_TRUE(out.thumb);
    EXPECT_EQ(out.end, 0x08000004u);

    const uint32_t depth = runtime_call_stack_depth();
    call_entry();
    EXPECT_EQ(g_cpu.R[0], 5u);
    EXPECT_EQ(g_cpu.R[15], kReturn);
    EXPECT_EQ(runtime_call_stack_depth(), depth);

    // Load-only finds the library again without writing the source or running a compiler.
    fs::remove(file(".c"));
    env.set(backend == HealBackend::Tcc ? "CORVEX_HEAL_TCC" : "CORVEX_HEAL_CXX", "/nonexistent/cc");
    ASSERT_TRUE(compile(backend, false, &error)) << error;
    EXPECT_FALSE(fs::exists(cache / (stem + ".c")));
    call_entry();
    EXPECT_EQ(g_cpu.R[0], 5u);
}

TEST_F(OverlayCompile, tcc_compiles_caches_and_runs_one_thumb_function) {
    compile_and_run(HealBackend::Tcc);
}

TEST_F(OverlayCompile, gxx_compiles_caches_and_runs_one_thumb_function) {
    compile_and_run(HealBackend::Gcc);
}

// [SECTION] Requests that never reach a compiler

TEST_F(OverlayCompile, requests_without_a_function_fail_before_any_file_is_written) {
    const std::vector<uint8_t> undefined = {0x00, 0xE8};  // undefined in Thumb state
    struct Case {
        const char* what;
        const uint8_t* image;
        uint64_t size;
        uint32_t pc;
        bool thumb;
        bool allow;
        const char* error;
    } cases[] = {
        {"no image", nullptr, 0, kCart, true, true, "no code image for the overlay function"},
        {"below the image", kMovsBx.data(), 4, kCart - 2, true, true, "overlay PC is outside the supplied code image"},
        {"at the image's end", kMovsBx.data(), 4, kCart + 4, true, true,
         "overlay PC is outside the supplied code image"},
        {"no function there", undefined.data(), 2, kCart, true, true, "function finder found no entry at the miss PC"},
        {"load-only, nothing cached", kMovsBx.data(), 4, kCart, true, false, "no cached DLL (load-only)"},
    };
    for (const Case& c : cases) {
        item.image = c.image;
        item.image_size = c.size;
        item.pc = c.pc;
        item.thumb = c.thumb;
        std::string error;
        EXPECT_FALSE(compile(HealBackend::Tcc, c.allow, &error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_FALSE(fs::exists(cache)) << c.what;
    }
}

TEST_F(OverlayCompile, a_ram_copy_is_the_code_image_even_when_an_image_is_given) {
    const std::vector<uint8_t> other = {0x07, 0x20, 0x70, 0x47};  // MOVS R0, #7; BX LR
    item.image = other.data();
    item.image_size = other.size();
    item.ram_copy = kMovsBx;
    std::string error;
    ASSERT_TRUE(compile(HealBackend::Tcc, true, &error)) << error;
    call_entry();
    EXPECT_EQ(g_cpu.R[0], 5u);
}

// [SECTION] Compiler failures

TEST_F(OverlayCompile, a_compiler_exit_status_fails_the_compile_and_keeps_the_source_and_log) {
    env.set("CORVEX_HEAL_TCC", "false");
    std::string error;
    EXPECT_FALSE(compile(HealBackend::Tcc, true, &error));
    const std::string stem = stem_of(cache, ".c");
    const std::string src = (cache / (stem + ".c")).string();
    const std::string log = (cache / (stem + ".log")).string();
    EXPECT_EQ(error, "tcc exit 1 compiling " + src + " \u2014 see " + log);
    EXPECT_TRUE(fs::exists(src));
    EXPECT_TRUE(fs::exists(log));
    EXPECT_FALSE(fs::exists(cache / (stem + ".so.tmp")));
    EXPECT_FALSE(fs::exists(cache / (stem + ".so")));
}

TEST_F(OverlayCompile, a_compiler_that_cannot_be_started_is_named_with_the_reason) {
    env.set("CORVEX_HEAL_CXX", (dir.path() / "no-such-compiler").string());
    std::string error;
    EXPECT_FALSE(compile(HealBackend::Gcc, true, &error));
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(error.rfind("gcc could not be started (" + (dir.path() / "no-such-compiler").string() +
                              ": No such file or directory) compiling ",
                          0),
              0u)
        << error;
}

TEST_F(OverlayCompile, a_compiler_running_past_its_time_limit_is_killed) {
    const fs::path slow = dir.path() / "slow-tcc";
    write_text(slow, "#!/bin/sh\nsleep 30\n");
    fs::permissions(slow, fs::perms::owner_all);
    env.set("CORVEX_HEAL_TCC", slow.string());
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(compile(HealBackend::Tcc, true, &error, std::chrono::seconds(1)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    const size_t at = error.find(" compiling ");
    ASSERT_NE(at, std::string::npos) << error;
    EXPECT_EQ(error.substr(0, at), "tcc timed out after 1 s");
    EXPECT_NE(error.find(".log"), std::string::npos);
    EXPECT_FALSE(fs::exists(file(".so.tmp")));
}

TEST_F(OverlayCompile, the_time_limit_comes_from_the_variable_when_it_is_a_positive_number) {
    const struct {
        const char* value;
        long seconds;
    } cases[] = {{nullptr, 120}, {"", 120}, {"5", 5}, {"0", 120}, {"-3", 120}, {"ten", 120}, {"7s", 120}};
    for (const auto& c : cases) {
        if (c.value == nullptr) {
            env.unset("CORVEX_HEAL_TIMEOUT_SECONDS");
        } else {
            env.set("CORVEX_HEAL_TIMEOUT_SECONDS", c.value);
        }
        EXPECT_EQ(corvex::overlay_compile_time_limit(), std::chrono::seconds(c.seconds))
            << (c.value != nullptr ? c.value : "unset");
    }
}

// [SECTION] Checks before a library is loaded

// Builds a library from `source` with tcc into `path`.
void build_with_tcc(const std::string& source, const fs::path& path) {
    const fs::path c = path.string() + ".src.c";
    write_text(c, source);
    corvex::platform::ChildProcess child;
    ASSERT_TRUE(corvex::platform::spawn_child({"tcc", "-shared", "-o", path.string(), c.string()}, {}, &child,
                                              nullptr));
    ASSERT_EQ(corvex::platform::wait_child(child, std::chrono::seconds(60)).status, 0);
    fs::remove(c);
}

void write_digest_of(const fs::path& library) {
    const std::vector<uint8_t> bytes = corvex::read_file(library.string());
    write_text(library.string() + ".sha256", corvex::sha256(bytes.data(), bytes.size()).hex() + "\n");
}

TEST_F(OverlayCompile, a_library_of_another_abi_is_rejected_and_deleted) {
    std::string error;
    ASSERT_TRUE(compile(HealBackend::Tcc, true, &error)) << error;
    const std::string name = stem_of(cache) + ".so";
    use_fresh_cache();
    fs::create_directories(cache);
    const fs::path library = cache / name;
    build_with_tcc("unsigned overlay_abi(void) { return 4; }\n", library);
    write_digest_of(library);

    EXPECT_FALSE(compile(HealBackend::Tcc, false, &error));
    EXPECT_EQ(error, "ABI mismatch in " + library.string() +
                         " (dll=4 runtime=5) \u2014 rejecting + deleting stale cache entry");
    EXPECT_FALSE(fs::exists(library));
}

TEST_F(OverlayCompile, a_library_that_does_not_match_its_digest_is_refused_then_rebuilt) {
    std::string error;
    ASSERT_TRUE(compile(HealBackend::Tcc, true, &error)) << error;
    const fs::path library = file(".so");
    const fs::path digest = file(".so.sha256");
    write_text(digest, std::string(64, '0') + "\n");

    EXPECT_FALSE(compile(HealBackend::Tcc, false, &error));
    EXPECT_EQ(error, "refusing " + library.string() + ": its digest does not match");
    EXPECT_TRUE(fs::exists(library));

    fs::remove(digest);
    EXPECT_FALSE(compile(HealBackend::Tcc, false, &error));
    EXPECT_EQ(error, "refusing " + library.string() + ": no digest of its own beside it");

    // With compiling allowed the refused file is moved aside and the function built once more.
    use_fresh_cache();
    fs::create_directories(cache);
    fs::copy_file(library, cache / library.filename());
    ASSERT_TRUE(compile(HealBackend::Tcc, true, &error)) << error;
    EXPECT_TRUE(fs::exists(cache / (library.filename().string() + ".rejected")));
    EXPECT_TRUE(fs::exists(cache / (library.filename().string() + ".sha256")));
    call_entry();
    EXPECT_EQ(g_cpu.R[0], 5u);
}

TEST_F(OverlayCompile, a_library_writable_by_others_is_refused) {
    std::string error;
    ASSERT_TRUE(compile(HealBackend::Tcc, true, &error)) << error;
    const fs::path library = file(".so");
    ::chmod(library.c_str(), 0666);
    EXPECT_FALSE(compile(HealBackend::Tcc, false, &error));
    EXPECT_EQ(error, "refusing " + library.string() + ": writable by group or others");
}

TEST_F(OverlayCompile, a_library_without_the_function_stays_unloaded_in_load_only_mode) {
    std::string error;
    ASSERT_TRUE(compile(HealBackend::Tcc, true, &error)) << error;
    const std::string name = stem_of(cache) + ".so";
    use_fresh_cache();
    fs::create_directories(cache);
    const fs::path library = cache / name;
    build_with_tcc("#include <stdint.h>\nuint32_t overlay_abi(void) { return 5; }\n"
                   "void overlay_init(const void* t) { (void)t; }\n",
                   library);
    write_digest_of(library);
    EXPECT_FALSE(compile(HealBackend::Tcc, false, &error));
    EXPECT_EQ(error, "no func_08000000 export in " + library.string());
    EXPECT_TRUE(fs::exists(library));
}

// [SECTION] Mod hooks in library code

uint64_t g_plugin_runs = 0;
int replace_with_seven(uint32_t, uint32_t, ArmCpuState* state) {
    ++g_plugin_runs;
    state->R[0] = 7;
    state->R[15] = state->R[14] & ~1u;
    return 1;
}

TEST_F(OverlayCompile, an_enabled_plugin_runs_in_place_of_the_library_function) {
    std::string error;
    ASSERT_TRUE(compile(HealBackend::Tcc, true, &error)) << error;
    ASSERT_EQ(gba_mod_register_function_entry_plugin("seven", kCart, 1, replace_with_seven), 1);

    ASSERT_EQ(gba_mod_set_function_hook_enabled("seven", 1), 1);
    const uint64_t hits = gba_mod_function_hook_hits();
    g_plugin_runs = 0;
    call_entry();
    EXPECT_EQ(g_plugin_runs, 1u);
    EXPECT_EQ(gba_mod_function_hook_hits(), hits + 1);
    EXPECT_EQ(g_cpu.R[0], 7u);  // the library's MOVS did not run

    gba_mod_set_function_hook_enabled("seven", 0);
    runtime_call_cancel_return(kReturn);
    call_entry();
    EXPECT_EQ(g_plugin_runs, 1u);
    EXPECT_EQ(g_cpu.R[0], 5u);
}

// [SECTION] The library header

// Compiles `source` as a library with `argv` (the compiler and its options before the output).
void* build_probe(std::vector<std::string> argv, const fs::path& source, const fs::path& library) {
    argv.insert(argv.end(), {"-I" + (corvex::executable_dir() / "overlay_toolchain" / "include").string(), "-o",
                             library.string(), source.string()});
    const fs::path log = library.string() + ".log";
    corvex::platform::ChildStreams streams;
    streams.output_path = log.string();
    corvex::platform::ChildProcess child;
    if (!corvex::platform::spawn_child(argv, streams, &child, nullptr)) return nullptr;
    const auto end = corvex::platform::wait_child(child, std::chrono::seconds(60));
    EXPECT_EQ(end.status, 0) << read_file(log);
    return corvex::platform::open_shared_library(library.string(), nullptr);
}

// Names every routed name once and reports the layout it sees.
constexpr char kHeaderProbe[] = R"(#include "overlay_runtime_arm.h"
#ifdef __cplusplus
#define PROBE_EXPORT extern "C"
#else
#define PROBE_EXPORT
#endif
const GbaOverlayCallbacks* g_ovl = 0;
PROBE_EXPORT void probe_init(const GbaOverlayCallbacks* cb) { g_ovl = cb; }
PROBE_EXPORT uint32_t probe_layout(int what) {
    switch (what) {
    case 0: return (uint32_t)sizeof(ArmCpuState);
    case 1: return (uint32_t)((char*)&g_cpu.cpsr - (char*)&g_cpu);
    case 2: return (uint32_t)((char*)&g_cpu.r8_r12_fiq[0] - (char*)&g_cpu);
    default: return (uint32_t)sizeof(GbaOverlayCallbacks);
    }
}
PROBE_EXPORT uint32_t probe_run(void) {
    uint32_t v = 0;
    int8_t a = 0; int16_t b = 0; int32_t c = 0; int64_t d = 0; uint64_t e = 0;
    (void)a; (void)b; (void)c; (void)d; (void)e;
    if (g_runtime_insn_trace) runtime_insn_fp();
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0);
    if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0, 0, 0, RUNTIME_TRACE_BRANCH);
    if (g_runtime_resume_pc) g_runtime_resume_pc = 0u;
    bus_write_u32(0x02000000u, 0x11223344u);
    bus_write_u16(0x02000004u, 0x5566u);
    bus_write_u8(0x02000006u, 0x77u);
    v = bus_read_u32(0x02000000u) + bus_read_u16(0x02000004u) + bus_read_u8(0x02000006u);
    v += runtime_mem_cycles(0x02000000u, 4, 0) + runtime_mul_cycles(0, 0, 1);
    arm_set_nz(0); arm_set_nzc_logic(0, 1); arm_set_nzcv_add(1, 2, 3); arm_set_nzcv_adc(1, 2, 0, 3);
    arm_set_nzcv_sub(3, 2, 1); arm_set_nzcv_sbc(3, 2, 1, 0);
    v += arm_shift_lsl(1, 1, 0) + arm_shift_lsr(4, 1, 0) + arm_shift_asr(4, 1, 0) + arm_shift_ror(4, 1, 0);
    v += (uint32_t)arm_cond_passes(14) + cpsr_c() + (g_cpu.cpsr & (CPSR_N_BIT | CPSR_Z_BIT | CPSR_T_BIT));
    v += runtime_mrs_cpsr() + runtime_mrs_spsr() + runtime_read_user_reg(0);
    runtime_write_user_reg(1, runtime_read_user_reg(1));
    runtime_tick(0);
    v += runtime_should_yield();
    v += runtime_thumb_alu_immediate(0x08000000u, 9u);
    runtime_tail_drain();
    v += (uint32_t)gba_mod_function_entry(0x08000000u, 1u, &g_cpu);
    if (v == 0xFFFFFFFFu) {  /* named, never run */
        runtime_msr_cpsr(0, 0); runtime_msr_spsr(0, 0); runtime_restore_cpsr_from_spsr();
        runtime_exception_return(0); runtime_swi(0); runtime_irq(0); runtime_dispatch(0);
        runtime_dispatch_tail(0); runtime_dispatch_with_exchange(0); runtime_dispatch_with_exchange_tail(0);
        runtime_call_push_return(0); runtime_call_cancel_return(runtime_call_should_return(0));
        runtime_idle_backedge(0); runtime_unimplemented_op("probe", 0);
    }
    return v;
}
)";

class OverlayHeader : public kwy_test::CoreTest {
  protected:
    kwy::testing::TestDir dir;
};

TEST_F(OverlayHeader, compiles_as_c_with_tcc_and_as_cxx_with_gxx_and_reaches_the_executable) {
    const fs::path source = dir.path() / "probe.c";
    write_text(source, kHeaderProbe);
    const struct {
        const char* name;
        std::vector<std::string> argv;
    } compilers[] = {
        {"tcc", {"tcc", "-shared"}},
        {"g++", {"g++", "-std=gnu++17", "-fno-exceptions", "-fno-rtti", "-shared", "-fPIC", "-Wall", "-Werror",
                 "-Wno-unused-variable", "-x", "c++"}},
    };
    for (const auto& c : compilers) {
        void* library = build_probe(c.argv, source, dir.path() / (std::string(c.name) + ".so"));
        ASSERT_NE(library, nullptr) << c.name;
        auto init = reinterpret_cast<void (*)(const GbaOverlayCallbacks*)>(
            corvex::platform::shared_library_symbol(library, "probe_init"));
        auto layout = reinterpret_cast<uint32_t (*)(int)>(
            corvex::platform::shared_library_symbol(library, "probe_layout"));
        ASSERT_NE(init, nullptr) << c.name;
        ASSERT_NE(layout, nullptr) << c.name;
        init(&corvex::overlay_callbacks());
        EXPECT_EQ(layout(0), sizeof(ArmCpuState)) << c.name;
        EXPECT_EQ(layout(1), offsetof(ArmCpuState, cpsr)) << c.name;
        EXPECT_EQ(layout(2), offsetof(ArmCpuState, r8_r12_fiq)) << c.name;
        EXPECT_EQ(layout(3), sizeof(GbaOverlayCallbacks)) << c.name;
        auto run = reinterpret_cast<uint32_t (*)(void)>(corvex::platform::shared_library_symbol(library, "probe_run"));
        ASSERT_NE(run, nullptr) << c.name;
        bus->write32(0x02000000, 0);
        run();
        EXPECT_EQ(bus->read32(0x02000000), 0x11223344u) << c.name;
        EXPECT_EQ(bus->read16(0x02000004), 0x5566u) << c.name;
    }
}

}  // namespace
