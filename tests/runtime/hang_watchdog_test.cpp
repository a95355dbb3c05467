// The hang watchdog (its limit, its cadence of clock reads and its signs of life), the hang dump and
// its three files, the PC sampler's report and start switch, and the phase profile's exit report.
// Switches read once per process are tested in fresh processes (threadsafe death-test style).

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "gba/bus.h"
#include "gba/ppu/ppu.h"
#include "runtime/hang_watchdog.h"
#include "runtime/memory_bridge.h"
#include "runtime/pc_sampler.h"
#include "runtime/trace_ring.h"

#include "tests/runtime/core_rig.h"

namespace {

using corvex::HangWatchdog;
using std::chrono::seconds;

constexpr uint64_t kChecksPerClockRead = uint64_t{1} << 20;

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool exists(const std::string& path) {
    return std::ifstream(path).good();
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A private working folder for the files the dump writes into the current folder.
class PrivateFolder {
  public:
    PrivateFolder() {
        std::string pattern = ::testing::TempDir() + "hang_XXXXXX";
        path_ = mkdtemp(pattern.data());
        original_ = getcwd(nullptr, 0);
        EXPECT_EQ(chdir(path_.c_str()), 0);
    }
    ~PrivateFolder() {
        EXPECT_EQ(chdir(original_), 0);
        std::free(original_);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

  private:
    std::string path_;
    char* original_ = nullptr;
};

// [SECTION] Watchdog

TEST(HangWatchdogLimit, positive_seconds_or_four) {
    const struct {
        const char* value;
        int64_t limit;
    } cases[] = {{nullptr, 4}, {"", 4}, {"0", 4}, {"-3", 4}, {"abc", 4}, {"1", 1}, {"10", 10}, {"7x", 7}};
    for (const auto& c : cases) {
        EXPECT_EQ(corvex::hang_limit_seconds(c.value), c.limit) << (c.value ? c.value : "(unset)");
    }
}

std::chrono::nanoseconds g_fake_now{0};
std::chrono::nanoseconds fake_clock() {
    return g_fake_now;
}

class HangWatchdogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_fake_now = seconds(100);
        g_runtime_vblank_starts = 0;
        g_vcount_spin_progress = 0;
    }
    void TearDown() override {
        g_runtime_vblank_starts = 0;
        g_vcount_spin_progress = 0;
    }
    void check_times(uint64_t n, bool halted = false) {
        for (uint64_t i = 0; i < n; ++i) watchdog.check(halted);
    }

    int trips = 0;
    HangWatchdog watchdog{4, fake_clock, [this] { ++trips; }};
};

TEST_F(HangWatchdogTest, spinning_guest_trips_once_at_the_first_clock_read_past_the_limit) {
    watchdog.check(false);  // the first check starts the clock
    g_fake_now += seconds(3);
    check_times(kChecksPerClockRead - 1);
    EXPECT_EQ(trips, 0) << "3 s is below the limit at the first clock read";
    g_fake_now += seconds(1);
    check_times(kChecksPerClockRead - 1);
    EXPECT_EQ(trips, 0) << "the clock is read only once per 2^20 checks";
    watchdog.check(false);
    EXPECT_EQ(trips, 1);
    EXPECT_TRUE(watchdog.tripped());
    g_fake_now += seconds(60);
    check_times(2 * kChecksPerClockRead);
    EXPECT_EQ(trips, 1) << "fires at most once";
}

TEST_F(HangWatchdogTest, halting_guest_never_trips) {
    for (int second = 0; second < 20; ++second) {
        g_fake_now += seconds(1);
        check_times(kChecksPerClockRead / 2);
        watchdog.check(true);
    }
    EXPECT_EQ(trips, 0);
}

TEST_F(HangWatchdogTest, elided_vcount_polls_across_frames_are_alive_but_frames_alone_are_not) {
    watchdog.check(false);
    for (int second = 0; second < 10; ++second) {
        g_fake_now += seconds(1);
        ++g_runtime_vblank_starts;
        ++g_vcount_spin_progress;
        check_times(kChecksPerClockRead);
    }
    EXPECT_EQ(trips, 0);

    // Frames go on but the VCOUNT polls stopped being elided: no sign of life any more.
    for (int second = 0; second < 5; ++second) {
        g_fake_now += seconds(1);
        ++g_runtime_vblank_starts;
        check_times(kChecksPerClockRead);
    }
    EXPECT_EQ(trips, 1);
}

// [SECTION] Hang dump

class HangDumpTest : public kwy_test::CoreTest {};

TEST_F(HangDumpTest, writes_the_block_and_three_files) {
    PrivateFolder folder;
    for (int i = 0; i < 16; ++i) g_cpu.R[i] = 0x100u + static_cast<uint32_t>(i);
    g_cpu.R[0] = 0x02000100;
    g_cpu.R[15] = 0x08000200;
    g_cpu.cpsr = 0x1F;
    for (uint32_t i = 0; i < 24; ++i) bus->write32(0x02000100 + 4 * i, 0xA0000000u + i);
    runtime_trace_reset();
    g_runtime_cycles = 12345;
    g_runtime_vblank_starts = 7;

    testing::internal::CaptureStderr();
    corvex::dump_hang_state(corvex::kHangReason);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_NE(err.find("\n[hang-watchdog] guest has not HALTed for several seconds \xE2\x80\x94 likely a busy-spin "
                       "freeze\n  pc=0x08000200 cpsr=0x0000001F cycles=12345 vblank_starts=7\n  r0=0x02000100 "
                       "r1=0x00000101 "),
              std::string::npos)
        << err;
    const std::string object = "obj@r0=0x02000100  *(r0+0x5c)=0xA0000017  obj[0x00..0x60]: A0000000 A0000001";
    EXPECT_NE(err.find(object), std::string::npos) << err;
    EXPECT_NE(err.find(" A0000017\n  m4a="), std::string::npos) << err;
    EXPECT_NE(err.find("[hang-watchdog] wrote hang_fp_tail.csv ("), std::string::npos) << err;

    const std::string log = read_text("hang_dump.log");
    EXPECT_EQ(log.rfind("reason=guest has not HALTed", 0), 0u) << log;
    EXPECT_NE(log.find("\npc=0x08000200\ncpsr=0x0000001F\ncycles=12345\nvblank_starts=7\nregs=r0=0x02000100 "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\n" + object), std::string::npos) << log;
    EXPECT_TRUE(exists("hang_fp_tail.csv"));
    if (exists("hang_trace.csv")) {
        EXPECT_EQ(read_text("hang_trace.csv").rfind("seq,cycles,kind,pc,addr,value,aux,r0,r1,r2,r3,r4,r5,r12,sp,lr\n", 0),
                  0u);
        EXPECT_NE(err.find("[hang-watchdog] wrote hang_trace.csv ("), std::string::npos);
    }
}

TEST_F(HangDumpTest, object_outside_memory_is_not_read) {
    PrivateFolder folder;
    for (const uint32_t r0 : {0x0E000000u, 0x0D000000u, 0x04000000u, 0x00000010u, 0x01000000u}) {
        g_cpu.R[0] = r0;
        testing::internal::CaptureStderr();
        corvex::dump_hang_state("test");
        const std::string err = testing::internal::GetCapturedStderr();
        char expected[96];
        std::snprintf(expected, sizeof expected, "  obj@r0=0x%08X (not dumped: outside memory)\n", r0);
        EXPECT_NE(err.find(expected), std::string::npos) << err;
    }
}

TEST(HangDumpNoBus, does_nothing) {
    PrivateFolder folder;
    corvex::set_active_bus(nullptr);
    testing::internal::CaptureStderr();
    corvex::dump_hang_state("test");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(exists("hang_dump.log"));
}

// The whole path in a fresh process: the switches on, the yield test called as translated code
// would while spinning; the block appears once and the files are written.
class HangWatchdogDeathTest : public kwy_test::CoreTest {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        CoreTest::SetUp();
    }
};

void spin_past_the_limit() {
    PrivateFolder folder;
    g_cpu.R[15] = 0x08000100;
    g_cpu.cpsr = 0x1F;
    runtime_refresh_attention();
    if (g_runtime_yield_attention == 0) std::exit(3);  // translated code would never ask
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) {
        for (int i = 0; i < 4096; ++i) runtime_should_yield();
    }
    for (uint64_t i = 0; i < kChecksPerClockRead; ++i) runtime_should_yield();
    // Nothing ran translated code here: the fingerprint tail holds no records, so its file has only
    // the header.
    if (!exists("hang_dump.log") || !exists("hang_trace.csv")) std::exit(4);
    if (read_text("hang_fp_tail.csv") != corvex::kFingerprintCsvHeader) std::exit(6);
    std::remove("hang_dump.log");
    for (uint64_t i = 0; i < 3 * kChecksPerClockRead; ++i) runtime_should_yield();
    std::exit(exists("hang_dump.log") ? 5 : 0);  // it fires once
}

TEST_F(HangWatchdogDeathTest, spinning_yield_tests_dump_once) {
    setenv("CORVEX_HANG_WATCHDOG", "1", 1);
    setenv("CORVEX_HANG_SECONDS", "1", 1);
    EXPECT_EXIT(spin_past_the_limit(), testing::ExitedWithCode(0),
                "^\n\\[hang-watchdog\\] guest has not HALTed for several seconds[^\n]*\n  pc=0x08000100 .*"
                "\\[hang-watchdog\\] wrote hang_fp_tail.csv \\([0-9]+ records\\)");
}

TEST_F(HangWatchdogDeathTest, switch_off_for_zero) {
    setenv("CORVEX_HANG_WATCHDOG", "0", 1);
    EXPECT_EXIT(std::exit(corvex::hang_watchdog_on() ? 1 : 0), testing::ExitedWithCode(0), "");
}

// [SECTION] PC sampler

std::string sample_report(uint32_t distinct_pcs) {
    corvex::g_pc_hist.clear();
    for (uint32_t i = 0; i < distinct_pcs; ++i) corvex::g_pc_hist[0x08000000u + 4 * i] = i + 1;
    testing::internal::CaptureStderr();
    corvex::dump_sample_hist("test");
    const std::string err = testing::internal::GetCapturedStderr();
    corvex::g_pc_hist.clear();
    return err;
}

class PcSamplerTest : public kwy_test::CoreTest {};

TEST_F(PcSamplerTest, report_lists_at_most_thirty_pcs_largest_first) {
    g_cpu.R[15] = 0x08000010;
    g_cpu.cpsr = 0x3F;
    g_runtime_cycles = 99;
    const std::string five = sample_report(5);
    EXPECT_EQ(five.rfind("[sample] test samples=15 current_pc=0x08000010 cpsr=0x0000003F cycles=99 ppu_frame=0 "
                         "vcount=0\n  0x08000010  33.33%  (5)\n  0x0800000C  26.67%  (4)\n",
                         0),
              0u)
        << five;
    EXPECT_EQ(count_of(five, "\n  0x"), 5u);

    const std::string hundred = sample_report(100);
    EXPECT_EQ(count_of(hundred, "\n  0x"), 30u);
    EXPECT_NE(hundred.find("samples=5050 "), std::string::npos);
    EXPECT_NE(hundred.find("\n  0x0800018C   1.98%  (100)\n"), std::string::npos) << hundred;
    EXPECT_EQ(hundred.find("(70)"), std::string::npos) << "the 31st PC is not listed";

    EXPECT_EQ(sample_report(0), "");
}

void publish_and_sample() {
    static gba::GbaBus bus;
    g_cpu.R[15] = 0x08000444;
    corvex::set_active_bus(&bus);  // starts the sampler
    usleep(20000);
    std::exit(0);  // the exit report runs after the thread is joined
}

TEST(PcSamplerDeathTest, sample_zero_still_starts_and_reports_at_exit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("CORVEX_SAMPLE", "0", 1);
    EXPECT_EXIT(publish_and_sample(), testing::ExitedWithCode(0),
                "\\[sample\\] exit samples=[1-9][0-9]* current_pc=0x08000444 cpsr=0x[0-9A-F]{8} cycles=[0-9]+\n"
                "  0x08000444  ");
}

// [SECTION] Phase profile

class PhaseProfileDeathTest : public kwy_test::CoreTest {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        unsetenv("CORVEX_SAMPLE");  // its exit report would share standard error
        CoreTest::SetUp();
    }
};

void render_one_frame(gba::GbaBus* bus, gba::GbaPpu* ppu) {
    corvex::tick_devices(bus, ppu, gba::kPpuCyclesPerFrame);
    std::exit(0);
}

TEST_F(PhaseProfileDeathTest, empty_value_switches_it_on) {
    setenv("CORVEX_PHASE_PROF", "", 1);
    EXPECT_EXIT(render_one_frame(bus.get(), ppu.get()), testing::ExitedWithCode(0),
                "^\\[phase\\] render_scanline: [0-9]+ ns over 160 calls \\(avg [0-9]+\\.[0-9] ns/call\\)\n$");
}

TEST_F(PhaseProfileDeathTest, zero_switches_it_off) {
    setenv("CORVEX_PHASE_PROF", "0", 1);
    EXPECT_EXIT(render_one_frame(bus.get(), ppu.get()), testing::ExitedWithCode(0), "^$");
}

}  // namespace
