// The run-time library loader with a fake compiler: its start lines, the cache folder rules, the
// answers for installed, in-flight and failed functions, the synchronous and worker paths, the drain,
// shutdown, RAM copies and the warm load; and the back-end choice and toolchain discovery.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/heal_backend.h"
#include "runtime/overlay_compile.h"
#include "runtime/overlay_loader.h"
#include "runtime/self_heal.h"
#include "tests/platform/scoped_env.h"
#include "tests/platform/test_files.h"
#include "tests/runtime/core_rig.h"

namespace {

namespace fs = std::filesystem;

// The cartridge addresses, kCaller included, lie inside the 0x1000-byte image that SetUp installs,
// which covers 0x08000000 to 0x08000FFF. A function moved past its end would be turned down
// without a compile, as 0x08001000 is in the failure test.
constexpr uint32_t kCart = 0x08000100;
constexpr uint32_t kCart2 = 0x08000200;
constexpr uint32_t kCart3 = 0x08000300;
constexpr uint32_t kIwramCode = 0x03001000;
constexpr uint32_t kCaller = 0x08000F00;
// Stands in for the checksum of the current code bytes. The fake reports it for each library and,
// when it may only load, accepts just a file whose name carries it.
constexpr uint32_t kFakeCrc = 0x12345678;
constexpr char kSha1[] = "0123456789abcdef0123456789abcdef01234567";

// [SECTION] The fake compiler

struct FakeCall {
    // One record per call of the fake, kept so that tests can check what the loader passed on. The
    // RAM copy is reduced to its size, which is 0 when the item has none.
    uint32_t pc;
    bool thumb;
    bool allow_compile;
    std::string dir;
    size_t ram_copy_size;
    std::chrono::milliseconds time_limit;
};

// Guards the call list and the hold flag, which the loader's worker and the test thread both
// touch. The failure flag is set before the loader starts, so the worker finds it settled.
std::mutex g_fake_mutex;
std::condition_variable g_fake_cv;
std::vector<FakeCall> g_fake_calls;
bool g_fake_fails = false;
bool g_fake_held = false;  // compiles wait until released
// Tells native runs from bridged ones: the interpreter leaves it alone, and each entry into a
// library built by the fake adds one.
std::atomic<int> g_native_runs{0};

// A library entry: counts, then returns to the caller as "bx lr" does.
void native_leaf() {
    ++g_native_runs;
    // Bit 0 of the return address carries the Thumb state and is no part of the address, so it is
    // cleared before the jump. R14 itself stays as it was, which lets a test dispatch twice in a
    // row with the same caller.
    g_cpu.R[15] = g_cpu.R[14] & ~1u;
    runtime_call_should_return(g_cpu.R[15]);
}

// Builds the file name the warm load looks for: address, checksum and a mode letter.
// stem(0x08000100, 0x12345678, false) gives "08000100_12345678_a.so", 22 characters, well within
// the buffer.
std::string stem(uint32_t pc, uint32_t crc, bool thumb) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X_%08X_%c.so", pc, crc, thumb ? 't' : 'a');
    return text;
}

// Compiling succeeds unless told to fail; loading only succeeds for a library of the fake's CRC.
bool fake_compile(const corvex::OverlayWorkItem& item, const std::string& dir,
                  const GbaOverlayCallbacks& callbacks, bool allow_compile, corvex::HealBackend,
                  std::chrono::milliseconds time_limit, corvex::OverlayCompiled* out, std::string* error) {
    std::unique_lock<std::mutex> lock(g_fake_mutex);
    // The call is recorded before the wait below, so fake_calls() already counts a compile that is
    // being held. The shutdown test's release thread relies on this: it lifts the hold only after
    // seeing the first call.
    g_fake_calls.push_back({item.pc, item.thumb, allow_compile, dir, item.ram_copy.size(), time_limit});
    // Waiting gives up the mutex, so fake_calls() and hold_compiles() still work while a compile
    // is held.
    g_fake_cv.wait(lock, [] { return !g_fake_held; });
    EXPECT_EQ(callbacks.abi, GBA_OVERLAY_ABI_VERSION);
    // Models a stale library: a file named for kCart3 with checksum DEADBEEF does not satisfy a
    // load, because the name looked for ends in 12345678_a.so. A call that may compile skips this
    // check and needs no file.
    if (!allow_compile && !fs::exists(fs::path(dir) / stem(item.pc, kFakeCrc, item.thumb))) {
        if (error != nullptr) *error = "no cached library (load-only)";
        return false;
    }
    if (g_fake_fails) {
        if (error != nullptr) *error = "boom";
        return false;
    }
    out->pc = item.pc;
    out->thumb = item.thumb;
    out->crc = kFakeCrc;
    // Eight bytes per function, which gives the range [0x08000100,0x08000108) in the HEALED lines.
    // The RAM test changes the last of these bytes, and the reader test spaces its functions by
    // the same 8.
    out->end = item.pc + 8;
    // There is no real library behind the result: the entry is a function of this test program, so
    // no module handle goes with it.
    out->module = nullptr;
    out->entry = native_leaf;
    return true;
}

// Takes the lock because the worker may be appending to the list at the same moment.
size_t fake_calls() {
    std::lock_guard<std::mutex> lock(g_fake_mutex);
    return g_fake_calls.size();
}

void hold_compiles(bool held) {
    {
        // The flag changes under the mutex so that a compile between testing it and going to sleep
        // cannot miss the wake-up that follows.
        std::lock_guard<std::mutex> lock(g_fake_mutex);
        g_fake_held = held;
    }
    g_fake_cv.notify_all();
}

// Fetches all four counters and picks one, so the index has to follow the argument order of
// overlay_counters.
uint64_t counter(int which) {
    uint64_t values[4] = {};
    corvex::overlay_counters(&values[0], &values[1], &values[2], &values[3]);
    return values[which];
}
// The order is that of the arguments of overlay_counters: healed, native calls, in flight, failed.
// Reordering these names would make counter() return another value without any compile error.
enum { kHealed, kNativeCalls, kInflight, kFailed };

// Waits (without a time limit: ctest's own ends a hang) until the worker has results ready.
void wait_for_worker(size_t compiles) {
    while (fake_calls() < compiles) std::this_thread::yield();
    // A recorded call shows only that a compile has begun, so the second stage drains until
    // nothing is in flight. The number passed in counts from SetUp and includes synchronous
    // compiles.
    for (;;) {
        corvex::overlay_drain_ready();
        if (counter(kInflight) == 0) return;
        std::this_thread::yield();
    }
}

// Gives each test a private home and cache folder, a blank 4 KiB cartridge and the fake compiler.
// The loader is not started here: a test first sets its switches or plants files, then calls
// start().
class OverlayLoader : public kwy_test::CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        // Switches set in the developer's own shell would change the start lines and the compile
        // path, so each test begins without them.
        for (const char* name : {"CORVEX_STRICT_STATIC", "CORVEX_SELFHEAL_RECOMPILE", "CORVEX_HEAL_CACHE",
                                 "CORVEX_SYNC_OVERLAY_HEAL", "CORVEX_RAM_OVERLAY_HEAL",
                                 "CORVEX_SELFHEAL_VERBOSE", "CORVEX_HEAL_BACKEND"}) {
            env.unset(name);
        }
        env.clear_folder_variables();
        // Both variables point into the test folder, which keeps the cache away from the real
        // user's files and makes its path predictable for default_cache().
        env.set("HOME", (dir.path() / "home").string());
        env.set("XDG_CACHE_HOME", (dir.path() / "cache").string());
        // Naming the back end makes the folder names and start lines independent of which
        // compilers the machine has.
        env.set("CORVEX_HEAL_BACKEND", "tcc");
        // A zero word is an ARM instruction without effect (andeq r0, r0, r0), so a bridged ARM
        // miss can step through the blank image until it reaches kCaller.
        rom.assign(0x1000, 0);
        bus->set_rom(rom.data(), rom.size());
        corvex::self_heal_reset();
        corvex::set_overlay_compiler(fake_compile);
        g_fake_calls.clear();
        g_fake_fails = false;
        g_fake_held = false;
        g_native_runs = 0;
        // The Thumb bit (0x20) is clear in this value, so dispatches begin in ARM state, matching
        // the "(arm)" in the expected log lines.
        g_cpu.cpsr = 0x1F;
        g_cpu.R[14] = kCaller;
    }
    void TearDown() override {
        // The hold has to end first: shutdown waits for queued compiles, and a test that failed
        // while holding them would otherwise hang here.
        hold_compiles(false);
        // Shutdown finishes the worker's queue, so it comes before the fake compiler is taken
        // away.
        corvex::overlay_loader_shutdown();
        corvex::set_overlay_compiler(nullptr);
        corvex::self_heal_reset();
        CoreTest::TearDown();
    }

    // Starts the loader; its standard output.
    std::string start(const gba::GbaBios* bios = nullptr) {
        // The capture has to begin before the loader starts, because the start line is printed
        // during overlay_loader_init.
        testing::internal::CaptureStdout();
        corvex::overlay_loader_init("recomp_cache", kSha1, bios);
        return testing::internal::GetCapturedStdout();
    }

    fs::path default_cache(const char* backend) const {
        // Written out by hand instead of asking the loader, so that a change of the folder layout
        // shows up as a failure. The platform and "abi5-ram3" parts have to be updated together
        // with the loader's own naming.
        return dir.path() / "cache" / "KWYRecompiled" / "recomp_cache" / kSha1 / backend / "linux-x64" /
               "abi5-ram3";
    }

    kwy::testing::ScopedEnv env;
    kwy::testing::TestDir dir;
    std::vector<uint8_t> rom;
};

// [SECTION] Start lines and the cache folder

TEST_F(OverlayLoader, start_lines_follow_the_switches) {
    struct Case {
        const char* variable;
        const char* value;
        const char* line;  // null: enabled
    };
    // Just "0", "false" and "off" turn recompiling off; near misses such as "no", "00" and "0x"
    // leave it on. Strict mode has its own line, and "0" there means not strict.
    const Case cases[] = {
        {"CORVEX_STRICT_STATIC", "1",
         "strict_static=ENABLED self_heal_recompile=DISABLED cache_load=DISABLED interpreter_bridge=ABORT\n"},
        {"CORVEX_SELFHEAL_RECOMPILE", "0",
         "self_heal_recompile=DISABLED (CORVEX_SELFHEAL_RECOMPILE=0 - pure Stage-1 interpreter bridge this "
         "session)\n"},
        {"CORVEX_SELFHEAL_RECOMPILE", "false",
         "self_heal_recompile=DISABLED (CORVEX_SELFHEAL_RECOMPILE=0 - pure Stage-1 interpreter bridge this "
         "session)\n"},
        {"CORVEX_SELFHEAL_RECOMPILE", "off",
         "self_heal_recompile=DISABLED (CORVEX_SELFHEAL_RECOMPILE=0 - pure Stage-1 interpreter bridge this "
         "session)\n"},
        {"CORVEX_SELFHEAL_RECOMPILE", "no", nullptr},
        {"CORVEX_SELFHEAL_RECOMPILE", "00", nullptr},
        {"CORVEX_SELFHEAL_RECOMPILE", "0x", nullptr},
        {"CORVEX_STRICT_STATIC", "0", nullptr},
    };
    // The count of warm-loaded libraries is 0 because nothing has put a file in the cache folder
    // of this test.
    const std::string enabled = "self_heal_recompile=ENABLED backend=tcc cache=\"" +
                                default_cache("tcc").string() + "\" warm_loaded=0\n";
    for (const Case& c : cases) {
        // Lives for one round only, so that a variable from one case does not reach the next. If
        // CORVEX_STRICT_STATIC=1 from the first case stayed set, the later cases would meet strict
        // mode.
        kwy::testing::ScopedEnv one;
        one.set(c.variable, c.value);
        EXPECT_EQ(start(), c.line != nullptr ? c.line : enabled) << c.variable << "=" << c.value;
        EXPECT_EQ(corvex::overlay_enabled(), c.line == nullptr) << c.variable << "=" << c.value;
        // Each round ends with a shutdown so that the next start reads the switches anew and
        // prints its own line.
        corvex::overlay_loader_shutdown();
        EXPECT_FALSE(corvex::overlay_enabled());
    }
    // This answer survives the shutdown, unlike overlay_enabled(), which has just turned false.
    EXPECT_TRUE(corvex::overlay_was_enabled());
    struct stat info {};
    // The test never makes this folder, so finding it shows that the loader did. The mask keeps
    // the nine permission bits, and 0700 leaves group and others without access.
    ASSERT_EQ(::stat(default_cache("tcc").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "created private";
}

TEST_F(OverlayLoader, a_relative_cache_root_lies_under_the_user_cache_folder_and_an_absolute_one_stays) {
    env.set("CORVEX_HEAL_CACHE", "elsewhere");
    EXPECT_NE(
        start().find("cache=\"" + (dir.path() / "cache" / "KWYRecompiled" / "elsewhere" / kSha1).string() +
                     "/tcc/linux-x64/abi5-ram3\""),
        std::string::npos);
    corvex::overlay_loader_shutdown();
    const fs::path absolute = dir.path() / "abs";
    env.set("CORVEX_HEAL_CACHE", absolute.string());
    // Naming gcc picks that back end whatever is on the search path, and the folder part after the
    // hash follows the choice.
    env.set("CORVEX_HEAL_BACKEND", "gcc");
    EXPECT_EQ(start(), "self_heal_recompile=ENABLED backend=gcc cache=\"" + absolute.string() + "/" + kSha1 +
                           "/gcc/linux-x64/abi5-ram3\" warm_loaded=0\n");
    EXPECT_EQ(corvex::overlay_backend(), corvex::HealBackend::Gcc);
}

TEST_F(OverlayLoader, an_unusable_cache_folder_turns_recompiling_off_with_one_line) {
    const fs::path file = dir.path() / "a_file";
    std::ofstream(file) << "x";
    const fs::path shared = dir.path() / "shared";
    fs::create_directories(shared);
    // The permissions are set explicitly, since those from create_directories depend on the umask.
    // Write access for the group is what gets this folder refused.
    fs::permissions(shared, fs::perms::owner_all | fs::perms::group_write | fs::perms::group_read |
                                fs::perms::group_exec);
    struct Case {
        fs::path root;
        fs::path named;  // the folder the line names
        std::string reason;
    };
    // A root that is a file, or lies below one, fails when the whole path is made, so the line
    // names the innermost folder. The shared root exists but is refused itself, so the line names
    // the root.
    const Case cases[] = {
        {file, file / kSha1 / "tcc" / "linux-x64" / "abi5-ram3", "Not a directory"},
        {file / "below", file / "below" / kSha1 / "tcc" / "linux-x64" / "abi5-ram3", "Not a directory"},
        {shared, shared, "writable by group or others"},
    };
    for (const Case& c : cases) {
        env.set("CORVEX_HEAL_CACHE", c.root.string());
        testing::internal::CaptureStderr();
        const std::string out = start();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out,
                  "self_heal_recompile=DISABLED (cache folder refused - pure Stage-1 interpreter bridge this "
                  "session)\n")
            << c.root;
        EXPECT_EQ(err, "self_heal: cache folder \"" + c.named.string() + "\" refused: " + c.reason +
                           "; run-time recompiling is off this session\n");
        EXPECT_FALSE(corvex::overlay_enabled());
        g_cpu.R[14] = kCaller;
        EXPECT_FALSE(corvex::overlay_request_compile(kCart, false)) << "misses are bridged only";
        // Nothing reached the compiler, neither from the request nor from a warm load of the
        // refused folder.
        EXPECT_EQ(fake_calls(), 0u);
    }
}

// [SECTION] Requests, the worker and the drain

TEST_F(OverlayLoader, a_queued_compile_is_bridged_until_drained_then_runs_natively) {
    // Verbose output is on for the sake of the HEALED line checked below; the compile failure
    // lines in a later test appear without it.
    env.set("CORVEX_SELFHEAL_VERBOSE", "1");
    start();
    // Holding the fake before the first request keeps the function in flight for as long as the
    // checks below need; otherwise the worker might finish between two of them.
    hold_compiles(true);
    EXPECT_FALSE(corvex::overlay_request_compile(kCart, false));
    EXPECT_FALSE(corvex::overlay_request_compile(kCart, false)) << "in flight: no second request";
    EXPECT_EQ(counter(kInflight), 1u);
    // A return value of 0 means that no library ran and the caller has to go on to the miss path.
    EXPECT_EQ(overlay_try_dispatch(kCart, 0), 0);
    // The capture starts while the compile is still held, so the message cannot slip out before
    // it.
    testing::internal::CaptureStderr();
    hold_compiles(false);
    wait_for_worker(1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("self_heal: HEALED 0x08000100 (arm) -> native via "
                                                          "tcc (crc=12345678, [0x08000100,0x08000108)); the "
                                                          "interpreter bridge stops for this PC.\n"),
              std::string::npos);
    EXPECT_EQ(fake_calls(), 1u);
    EXPECT_TRUE(g_fake_calls[0].allow_compile);
    EXPECT_EQ(g_fake_calls[0].dir, default_cache("tcc").string());
    EXPECT_EQ(g_fake_calls[0].time_limit, corvex::kOverlayCompileTimeLimit);
    // The same request that returned false twice now returns true, because the drain has installed
    // the library.
    EXPECT_TRUE(corvex::overlay_request_compile(kCart, false));
    EXPECT_FALSE(corvex::overlay_query(kCart, true, nullptr)) << "the Thumb function is another";

    // Each run leaves by R14, which stays at kCaller, so the second dispatch needs no new setup.
    runtime_dispatch(kCart);
    runtime_dispatch(kCart);
    EXPECT_EQ(g_native_runs, 2);
    uint64_t calls = 0;
    EXPECT_TRUE(corvex::overlay_query(kCart, false, &calls));
    EXPECT_EQ(calls, 2u);
    EXPECT_EQ(counter(kHealed), 1u);
    EXPECT_EQ(counter(kNativeCalls), 2u);
    EXPECT_EQ(corvex::self_heal_distinct_misses(), 0u) << "dispatch found the library before the miss path";
}

TEST_F(OverlayLoader, a_synchronous_compile_serves_the_miss_that_asked_for_it) {
    env.set("CORVEX_SYNC_OVERLAY_HEAL", "1");
    env.set("CORVEX_SELFHEAL_VERBOSE", "1");
    start();
    testing::internal::CaptureStderr();
    // The compile happens inside this call on the test's own thread, so nothing has to be waited
    // for or drained.
    runtime_dispatch(kCart);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("self_heal: HEALED 0x08000100 (arm) -> native via tcc (crc=12345678, "
                       "[0x08000100,0x08000108)); dispatching immediately.\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(g_native_runs, 1);
    EXPECT_EQ(g_cpu.R[15], kCaller);
    // The dispatch did go through the miss path once, and the library made there then served it
    // without a single interpreted instruction.
    EXPECT_EQ(corvex::self_heal_miss_log().at(kCart).count, 1u);
    EXPECT_EQ(corvex::self_heal_interpreted_insns(), 0u);
}

TEST_F(OverlayLoader, failed_compiles_and_functions_outside_the_images_are_never_asked_again) {
    // Set before the loader starts, so that the worker sees it from its first compile.
    g_fake_fails = true;
    start();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(corvex::overlay_request_compile(kCart, true));
    // Waiting also drains, so the failure line is out by the time the capture is read.
    wait_for_worker(1);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "self_heal: compile FAILED for 0x08000100 (thumb): boom - staying on the interpreter bridge this "
        "session.\n");
    // Changed while the loader is running: the "sync compile FAILED" line below shows that the
    // switch takes effect without a restart.
    env.set("CORVEX_SYNC_OVERLAY_HEAL", "1");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(corvex::overlay_request_compile(kCart2, false));
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "self_heal: sync compile FAILED for 0x08000200 (arm): boom - staying on the interpreter bridge this "
        "session.\n");
    // Both functions have failed by now, one on the worker and one synchronously. These repeats
    // return false without reaching the compiler, which the count of 2 below confirms.
    EXPECT_FALSE(corvex::overlay_request_compile(kCart, true));
    EXPECT_FALSE(corvex::overlay_request_compile(kCart2, false));
    // Outside the cartridge image, in the BIOS without a BIOS copy, in RAM without RAM healing.
    for (uint32_t pc : {0x08001000u, 0x00000100u, kIwramCode})
        EXPECT_FALSE(corvex::overlay_request_compile(pc, false));
    EXPECT_EQ(fake_calls(), 2u);
    // Two failed compiles plus the three addresses that were turned down: 0x08001000, the first
    // byte past the image, the BIOS address and the IWRAM address.
    EXPECT_EQ(counter(kFailed), 5u);
    EXPECT_EQ(counter(kHealed), 0u);
}

TEST_F(OverlayLoader, the_drain_takes_no_lock_when_nothing_is_ready) {
    start();
    std::mutex& heal_lock = corvex::self_heal_mutex();
    std::atomic<bool> locked{false}, drained{false};
    // Another thread holds the lock that the drain would want, and keeps it until the drain has
    // returned. The test thread waits for the lock to be taken first; otherwise the drain might
    // pass simply by being early.
    std::thread holder([&] {
        std::lock_guard<std::mutex> lock(heal_lock);
        locked = true;
        while (!drained) std::this_thread::yield();
    });
    while (!locked) std::this_thread::yield();
    corvex::overlay_drain_ready();  // would wait for the holder for ever if it locked
    drained = true;
    holder.join();
}

TEST_F(OverlayLoader, shutdown_compiles_everything_queued_before_it_returns) {
    start();
    // The first compile waits in the fake, so the other requests pile up behind it.
    hold_compiles(true);
    for (uint32_t pc : {kCart, kCart2, kCart3}) EXPECT_FALSE(corvex::overlay_request_compile(pc, false));
    // Shutdown blocks the test thread until the queue is done, so the hold has to be lifted from
    // another thread.
    std::thread release([] {
        while (fake_calls() < 1) std::this_thread::yield();
        hold_compiles(false);
    });
    corvex::overlay_loader_shutdown();
    release.join();
    EXPECT_EQ(fake_calls(), 3u);
    EXPECT_EQ(counter(kHealed), 3u) << "the final drain installed them";
    EXPECT_EQ(counter(kInflight), 0u);
    EXPECT_FALSE(corvex::overlay_enabled());
    EXPECT_EQ(overlay_try_dispatch(kCart, 0), 0) << "nothing runs natively after shutdown";
    EXPECT_TRUE(corvex::overlay_query(kCart2, false, nullptr)) << "queries still answer";
}

TEST_F(OverlayLoader, a_library_built_from_ram_is_dropped_when_the_guest_bytes_change) {
    env.set("CORVEX_RAM_OVERLAY_HEAL", "1");
    start();
    // Fills 0x03001000 to 0x03001007 with A0 to A7, the eight bytes that the fake says its library
    // covers.
    for (int i = 0; i < 8; ++i) bus->iwram[0x1000 + i] = static_cast<uint8_t>(0xA0 + i);
    // The synchronous switch is not set, yet the compile is done when this returns: RAM code is
    // compiled at once from a copy of the memory.
    runtime_dispatch(kIwramCode);
    ASSERT_EQ(fake_calls(), 1u) << "compiled at once, from a copy";
    // The copy holds all 32 KiB of IWRAM, not just the function.
    EXPECT_EQ(g_fake_calls[0].ram_copy_size, 32768u);
    EXPECT_EQ(g_native_runs, 1);
    g_cpu.R[14] = kCaller;
    runtime_dispatch(kIwramCode);
    EXPECT_EQ(g_native_runs, 2) << "same bytes: native again";

    // This is the last byte of the covered range, A7 before the write, so a comparison that
    // stopped one byte short would miss the change.
    bus->iwram[0x1007] = 0x00;  // other code at the same address
    // The lookup itself compares the bytes and drops the library, so no separate notice of the
    // write is needed.
    EXPECT_EQ(overlay_try_dispatch(kIwramCode, 0), 0);
    EXPECT_FALSE(corvex::overlay_query(kIwramCode, false, nullptr)) << "the stale library is gone";
    g_cpu.R[14] = kCaller;
    runtime_dispatch(kIwramCode);
    EXPECT_EQ(fake_calls(), 2u) << "the new bytes compiled";
    EXPECT_EQ(g_native_runs, 3);
}

// [SECTION] Warm load

TEST_F(OverlayLoader, the_warm_load_picks_only_well_formed_library_names_once_each) {
    const fs::path tcc = default_cache("tcc");
    const fs::path gcc = default_cache("gcc");
    fs::create_directories(tcc);
    fs::create_directories(gcc);
    // Folders made by the test take their mode from the umask, and one that the group may write to
    // would be refused, so the leaf folders and their parents are made private first.
    for (const fs::path& d : {tcc, gcc, tcc.parent_path(), gcc.parent_path()}) {
        fs::permissions(d, fs::perms::owner_all);
    }
    // The content does not matter, because the fake only looks at whether the file exists.
    const auto touch = [](const fs::path& path) { std::ofstream(path) << "lib"; };
    touch(gcc / stem(kCart, kFakeCrc, false));                        // loaded from the GCC folder first
    touch(tcc / stem(kCart, kFakeCrc, false));                        // the same function again: skipped
    touch(tcc / stem(kCart2, kFakeCrc, true));                        // a Thumb one
    // The name is well formed, so the loader does ask for it; the fake then finds no file with the
    // current checksum and turns it down.
    touch(tcc / stem(kCart3, 0xDEADBEEF, false));                     // its bytes changed since: not loaded
    touch(tcc / "08000400_12345678_x.so");                            // neither 'a' nor 't'
    touch(tcc / "08000400_12345678_a.dll");                           // another suffix
    touch(tcc / "8000400_12345678_a.so");                             // too short
    touch(tcc / stem(0x0A000000, kFakeCrc, false));                   // outside the cartridge
    fs::create_directories(tcc / stem(0x08000500, kFakeCrc, false));  // a folder
    touch(tcc / stem(0x08000600, kFakeCrc, false));
    // The name and address are good here, so write access for others is the one thing that keeps
    // it from being loaded.
    fs::permissions(tcc / stem(0x08000600, kFakeCrc, false), fs::perms::owner_read | fs::perms::others_write);

    const std::string out = start();
    EXPECT_NE(out.find("warm_loaded=2\n"), std::string::npos) << out;
    EXPECT_TRUE(corvex::overlay_query(kCart, false, nullptr));
    EXPECT_TRUE(corvex::overlay_query(kCart2, true, nullptr));
    EXPECT_FALSE(corvex::overlay_query(kCart3, false, nullptr));
    EXPECT_FALSE(corvex::overlay_query(0x08000600, false, nullptr)) << "writable by others: not loaded";
    size_t gcc_loads = 0;
    // Read without the lock: the warm load was over before start() returned, and no request has
    // been made since.
    for (const FakeCall& call : g_fake_calls) {
        EXPECT_FALSE(call.allow_compile) << "load only";
        if (call.pc == kCart) {
            EXPECT_EQ(call.dir, gcc.string());
            ++gcc_loads;
        }
    }
    EXPECT_EQ(gcc_loads, 1u);
    // Two successes and the stale kCart3. The duplicate, the malformed names, the folder, the
    // address outside the image and the writable file were dropped before the compiler was called.
    EXPECT_EQ(g_fake_calls.size(), 3u) << "kCart, kCart2 and kCart3 were asked for";
}

// [SECTION] Readers on another thread

// Run under ThreadSanitizer: the miss log, the counters and the query are read while the guest
// misses, requests, drains and installs.
TEST_F(OverlayLoader, readers_on_another_thread_see_misses_and_installs_consistently) {
    start();
    std::atomic<bool> done{false};
    std::thread reader([&done] {
        while (!done) {
            // Declared without a reference, so the reader works on its own copy of the log while
            // the other thread goes on adding misses.
            const auto log = corvex::self_heal_miss_log();
            uint64_t healed = 0, calls = 0, inflight = 0, failed = 0;
            corvex::overlay_counters(&healed, &calls, &inflight, &failed);
            corvex::overlay_query(kCart, false, nullptr);
            // There are 64 functions in all, so this bound holds at whatever moment the values are
            // read.
            EXPECT_LE(healed, 64u);
            EXPECT_LE(log.size(), 64u);
        }
    });
    for (uint32_t i = 0; i < 64; ++i) {
        // The functions run from 0x08000100 to 0x080002F8 in steps of 8, so the ranges the fake
        // reports meet without overlapping.
        const uint32_t pc = kCart + 8 * i;
        g_cpu.R[14] = kCaller;
        runtime_dispatch(pc);  // a miss, bridged up to the caller while its compile is queued
        corvex::overlay_drain_ready();
    }
    // The second pass needs each library in place, or some of its dispatches would be bridged and
    // the native count would fall short.
    wait_for_worker(64);
    for (uint32_t i = 0; i < 64; ++i) {
        g_cpu.R[14] = kCaller;
        runtime_dispatch(kCart + 8 * i);
    }
    done = true;
    reader.join();
    EXPECT_EQ(counter(kHealed), 64u);
    // The first pass adds nothing, because each function is dispatched there once, before its
    // library exists. The second pass adds one run per function.
    EXPECT_EQ(g_native_runs, 64);
}

// [SECTION] Back-end choice and toolchain discovery

class HealBackend : public ::testing::Test {
  protected:
    // Writes a small file under the given name and returns its path. The tools are found by their
    // presence and not run, so the content has no effect.
    fs::path tool(const fs::path& folder, const char* name) {
        fs::create_directories(folder);
        std::ofstream(folder / name) << "#!/bin/sh\n";
        return folder / name;
    }
    kwy::testing::TestDir dir;
};

TEST_F(HealBackend, choice_follows_the_variable_then_the_toolchain_folder_then_path) {
    using corvex::HealBackend;
    const fs::path with_gxx = tool(dir.path() / "gxx", "g++").parent_path();
    const fs::path without = dir.path() / "none";
    fs::create_directories(without);
    struct Case {
        // Null stands for an unset variable. The path is held by reference, so it has to name one
        // of the two folders above, which outlive the table.
        const char* variable;
        bool bundled_tcc;
        const fs::path& path;
        HealBackend expected;
    };
    // An unknown value such as "GCC" or "clang" counts as unset, and so does an empty one. Then a
    // bundled tcc comes first, a GCC driver on the path second, and tcc is the last resort.
    const Case cases[] = {
        {"gcc", true, without, HealBackend::Gcc},
        {"tcc", false, with_gxx, HealBackend::Tcc},
        {"auto-no-gcc", false, with_gxx, HealBackend::Tcc},
        {"GCC", false, without, HealBackend::Tcc},  // other letter case: as if unset
        {"GCC", false, with_gxx, HealBackend::Gcc},
        {"", false, with_gxx, HealBackend::Gcc},
        {nullptr, true, with_gxx, HealBackend::Tcc},  // the toolchain folder's tcc wins
        {nullptr, false, with_gxx, HealBackend::Gcc},
        {nullptr, false, without, HealBackend::Tcc},  // tcc from PATH
        {"clang", true, without, HealBackend::Tcc},
    };
    for (const Case& c : cases) {
        const bool gcc_on_path = corvex::gcc_driver_on_path(c.path.c_str());
        EXPECT_EQ(corvex::choose_heal_backend(c.variable, c.bundled_tcc, gcc_on_path), c.expected)
            << (c.variable != nullptr ? c.variable : "(unset)") << " " << c.bundled_tcc << " " << c.path;
    }
    EXPECT_STREQ(corvex::heal_backend_name(HealBackend::Tcc), "tcc");
    EXPECT_STREQ(corvex::heal_backend_name(HealBackend::Gcc), "gcc");
    // A value outside the enumeration still gets a usable name instead of a null pointer.
    EXPECT_STREQ(corvex::heal_backend_name(static_cast<HealBackend>(7)), "gcc");
}

TEST_F(HealBackend, the_search_path_finds_a_driver_file_in_entries_up_to_479_characters) {
    const fs::path empty = dir.path() / "empty";
    fs::create_directories(empty);
    tool(dir.path() / "clang_only", "clang");
    fs::create_directories(dir.path() / "folder_named_gcc" / "gcc");
    // Folders nested so that the entries are exactly 479 and 480 characters long.
    const auto entry_of_length = [this](size_t length, char fill) {
        // One file name may have at most 255 bytes on Linux, so the length is spread over three
        // levels. With a 40-character test folder the entry is 242 long before the last part,
        // which then gets 479 - 242 - 1 = 236. Both lengths work out for test folders of 22 to 275
        // characters.
        std::string entry = dir.path().string() + "/" + std::string(100, fill) + "/" + std::string(100, fill);
        entry += "/" + std::string(length - entry.size() - 1, fill);
        return entry;
    };
    const std::string long_479 = entry_of_length(479, 'a');
    const std::string long_480 = entry_of_length(480, 'b');
    ASSERT_EQ(long_479.size(), 479u);
    ASSERT_EQ(long_480.size(), 480u);
    // Both folders hold a driver, so the length of the entry is the only thing that can tell them
    // apart.
    tool(long_479, "g++");
    tool(long_480, "g++");
    struct Case {
        std::string path;
        bool found;
    };
    // A clang file counts as a driver and a folder named gcc does not. Empty entries, as in "::",
    // are passed over and do not end the search.
    const Case cases[] = {
        {"", false},
        {empty.string(), false},
        {(dir.path() / "clang_only").string(), true},
        {"::" + empty.string() + ":" + (dir.path() / "clang_only").string(), true},
        {(dir.path() / "folder_named_gcc").string(), false},
        {long_480, false},
        {long_479, true},
        {long_480 + ":" + empty.string(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(corvex::gcc_driver_on_path(c.path.c_str()), c.found) << c.path.size();
    EXPECT_FALSE(corvex::gcc_driver_on_path(nullptr));
}

TEST_F(HealBackend, the_toolchain_folder_beside_the_executable_holds_tcc_and_the_header_folder) {
    EXPECT_EQ(corvex::bundled_tcc_path({}), fs::path{});
    // The result is empty until the file exists; the same call after the next line returns its
    // path.
    EXPECT_EQ(corvex::bundled_tcc_path(dir.path()), fs::path{});
    const fs::path tcc = tool(dir.path() / "overlay_toolchain" / "tcc", "tcc");
    EXPECT_EQ(corvex::bundled_tcc_path(dir.path()), tcc);
    EXPECT_FALSE(corvex::overlay_bundled_tcc_available()) << "none beside the test program";

    kwy::testing::ScopedEnv env;
    env.unset("CORVEX_HEAL_DEV_INCLUDE");
    env.unset("CORVEX_HEAL_BACKEND");
    const fs::path toolchain_include = corvex::executable_dir() / "overlay_toolchain" / "include";
    // A header planted in the working folder is not used unless asked for.
    const fs::path work = dir.path() / "work";
    tool(work / "runtime", "overlay_runtime_arm.h");
    const fs::path before = fs::current_path();
    // The working folder belongs to the whole process, so the results are collected first and the
    // old folder is put back before they are checked.
    fs::current_path(work);
    const std::vector<fs::path> plain = corvex::overlay_include_flags();
    env.set("CORVEX_HEAL_DEV_INCLUDE", "1");
    const std::vector<fs::path> dev = corvex::overlay_include_flags();
    env.set("CORVEX_HEAL_BACKEND", "auto-no-gcc");
    // The developer switch is still on here, but "auto-no-gcc" overrides it and brings back the
    // toolchain folder.
    const std::vector<fs::path> auto_no_gcc = corvex::overlay_include_flags();
    fs::current_path(before);
    EXPECT_EQ(plain, std::vector<fs::path>{toolchain_include});
    // The working folder's armv4t is listed although the test has made only runtime there.
    EXPECT_EQ(dev, (std::vector<fs::path>{work / "runtime", work / "armv4t"}));
    EXPECT_EQ(auto_no_gcc, std::vector<fs::path>{toolchain_include});
}

}  // namespace
