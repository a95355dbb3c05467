/*
 * Watches for a guest that shows no sign of life and records its state once. The yield test calls
 * hang_watchdog_check, which passes the HALT flag to a single HangWatchdog; a halt, or skipped
 * VCOUNT polls together with a new VBlank start, renews the time of last life. When that time is
 * too old, the trip callback runs dump_hang_state, which reads the registers, the published bus
 * and the trace records and writes them out, leaving the guest to run on.
 */
#include "runtime/hang_watchdog.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gba/audio/mp2k_dump.h"
#include "gba/bus.h"
#include "runtime/cpu_state.h"
#include "runtime/guest_time.h"
#include "runtime/memory_bridge.h"
#include "runtime/trace_ring.h"

extern "C" {
uint64_t g_vcount_spin_progress = 0;
}

namespace corvex {
namespace {

constexpr int64_t kDefaultLimitSeconds = 4;
// Lets one check in 1,048,576 read the clock, as a reading at each instruction would slow the
// guest.
constexpr uint64_t kClockCheckMask = (uint64_t{1} << 20) - 1;
constexpr uint32_t kFpTailRecords = 16384;
constexpr uint32_t kTraceCopyMax = 4096;
constexpr uint32_t kObjectWords = 24;

// Static, so the 4,096 records take no room on the native stack that the guest's calls already
// use. Each dump overwrites it.
RuntimeTraceEntry g_trace_copy[kTraceCopyMax];

std::chrono::nanoseconds steady_now() {
    return std::chrono::steady_clock::now().time_since_epoch();
}

// Reads in the save windows (0x0D EEPROM, 0x0E flash) would advance the save chip's protocol, and
// outside memory they mean nothing: only work RAM, palette, VRAM, OAM and cartridge ROM are dumped.
bool object_readable(uint32_t address) {
    const uint32_t region = address >> 24;
    return region == 0x02 || region == 0x03 || (region >= 0x05 && region <= 0x07) ||
           (region >= 0x08 && region <= 0x0C);
}

std::string register_line() {
    std::string line;
    char item[32];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(item, sizeof item, "r%d=0x%08X ", i, g_cpu.R[i]);
        line += item;
    }
    return line;
}

std::string object_line(gba::GbaBus& bus) {
    const uint32_t obj = g_cpu.R[0];
    char text[128];
    // The loop below reads 24 words, the last at 23 * 4 = 0x5C, so testing both ends covers the
    // whole block. An r0 of 0x0CFFFFF0 passes the first test, but its end, 0x0D00004C, lies in a
    // save window and the dump is refused.
    if (!object_readable(obj) || !object_readable(obj + 0x5C)) {
        std::snprintf(text, sizeof text, "obj@r0=0x%08X (not dumped: outside memory)", obj);
        return text;
    }
    std::snprintf(text, sizeof text, "obj@r0=0x%08X  *(r0+0x5c)=0x%08X  obj[0x00..0x60]:", obj,
                  bus.read32(obj + 0x5C));
    std::string line = text;
    for (uint32_t i = 0; i < kObjectWords; ++i) {
        std::snprintf(text, sizeof text, " %08X", bus.read32(obj + i * 4));
        line += text;
    }
    return line;
}

void write_trace_csv() {
    const uint32_t count = runtime_trace_copy_recent(g_trace_copy, kTraceCopyMax);
    std::FILE* file = std::fopen("hang_trace.csv", "w");
    if (file == nullptr) return;
    std::fputs("seq,cycles,kind,pc,addr,value,aux,r0,r1,r2,r3,r4,r5,r12,sp,lr\n", file);
    for (uint32_t i = 0; i < count; ++i) {
        const RuntimeTraceEntry& e = g_trace_copy[i];
        std::fprintf(file,
                     "%u,%llu,%u,0x%08X,0x%08X,0x%08X,0x%X,0x%08X,0x%08X,0x%08X,0x%08X,0x%08X,0x%08X,0x%08X,"
                     "0x%08X,0x%08X\n",
                     e.seq, static_cast<unsigned long long>(e.cycles), e.kind, e.pc, e.address, e.value, e.aux,
                     e.r0, e.r1, e.r2, e.r3, e.r4, e.r5, e.r12, e.sp, e.lr);
    }
    std::fclose(file);
    std::fprintf(stderr,
                 "[hang-watchdog] wrote hang_trace.csv (%u mem-write/branch records — frozen at spin onset; "
                 "find the corrupt-value writer here).\n",
                 count);
}

}  // namespace

// atoll reads leading digits and gives 0 for other text, so "10s" means 10 seconds, while "abc",
// "0" and "-3" fall back to 4.
int64_t hang_limit_seconds(const char* value) {
    const long long seconds = value != nullptr ? std::atoll(value) : 0;
    return seconds > 0 ? seconds : kDefaultLimitSeconds;
}

HangWatchdog::HangWatchdog(int64_t limit_seconds, Clock clock, std::function<void()> on_trip)
    : limit_seconds_(limit_seconds), clock_(clock), on_trip_(std::move(on_trip)) {}

void HangWatchdog::check(bool halted) {
    // The first check starts the timing, so time spent before it does not count as a hang.
    if (!started_) {
        started_ = true;
        last_life_ = clock_();
        last_vblank_starts_ = g_runtime_vblank_starts;
    }
    if (halted) {
        last_life_ = clock_();
    } else if (g_vcount_spin_progress != last_vcount_progress_ && g_runtime_vblank_starts != last_vblank_starts_) {
        // Both counters must have moved since the last such sign. VBlank starts alone prove
        // nothing, because ticks keep the devices running during a dead spin, and skips alone may
        // all belong to one frame.
        last_vcount_progress_ = g_vcount_spin_progress;
        last_vblank_starts_ = g_runtime_vblank_starts;
        last_life_ = clock_();
    } else if (!tripped_) {
        // calls_ is not reset by a sign of life, so a trip comes at the first multiple of 2^20
        // counted checks after the limit, not exactly on it.
        if ((++calls_ & kClockCheckMask) != 0) return;
        // Whole seconds, rounded down: with a limit of 4, 3,999,999,999 ns gives 3 and does not
        // trip.
        const int64_t seconds = (clock_() - last_life_).count() / 1000000000;
        if (seconds >= limit_seconds_) {
            on_trip_();
            tripped_ = true;
        }
    }
}

bool hang_watchdog_on() {
    static const bool on = [] {
        const char* value = std::getenv("CORVEX_HANG_WATCHDOG");
        // Only the first character counts: "0" and "01" leave it off, while "false" turns it on.
        return value != nullptr && value[0] != '\0' && value[0] != '0';
    }();
    return on;
}

void hang_watchdog_check(bool halted) {
    if (!hang_watchdog_on()) return;
    static HangWatchdog watchdog(hang_limit_seconds(std::getenv("CORVEX_HANG_SECONDS")), steady_now,
                                 [] { dump_hang_state(kHangReason); });
    watchdog.check(halted);
}

void dump_hang_state(const char* reason) {
    gba::GbaBus* bus = active_bus();
    if (bus == nullptr) return;
    // All text is gathered before the first write, so standard error and hang_dump.log show the
    // same state. A file that cannot be opened is skipped and the others are still written.
    std::string m4a;
    gba::mp2k_dump_live(*bus, m4a);
    const std::string regs = register_line();
    const std::string obj = object_line(*bus);
    const auto cycles = static_cast<unsigned long long>(g_runtime_cycles);
    const auto vblanks = static_cast<unsigned long long>(g_runtime_vblank_starts);
    std::fprintf(stderr, "\n[hang-watchdog] %s\n  pc=0x%08X cpsr=0x%08X cycles=%llu vblank_starts=%llu\n  %s\n  %s\n  m4a=%s\n",
                 reason, g_cpu.R[15], g_cpu.cpsr, cycles, vblanks, regs.c_str(), obj.c_str(), m4a.c_str());
    if (std::FILE* file = std::fopen("hang_dump.log", "w")) {
        std::fprintf(file, "reason=%s\npc=0x%08X\ncpsr=0x%08X\ncycles=%llu\nvblank_starts=%llu\nregs=%s\n%s\nm4a=%s\n",
                     reason, g_cpu.R[15], g_cpu.cpsr, cycles, vblanks, regs.c_str(), obj.c_str(), m4a.c_str());
        std::fclose(file);
    }
    const uint32_t fp_rows = runtime_fp_save_tail_csv("hang_fp_tail.csv", kFpTailRecords);
    // Without fingerprints the file still appears, with its header alone, so the dump always has
    // its three files.
    if (fp_rows == 0) {
        if (std::FILE* file = std::fopen("hang_fp_tail.csv", "w")) {
            std::fputs(kFingerprintCsvHeader, file);
            std::fclose(file);
        }
    }
    std::fprintf(stderr, "[hang-watchdog] wrote hang_fp_tail.csv (%u records); arm CORVEX_INSN_TRACE=1 if 0.\n",
                 fp_rows);
    write_trace_csv();
}

}  // namespace corvex
