/*
 * Finds changed guest bytes by comparing live memory with shadow copies, and logs them as JSON
 * lines. `open` picks the memories and must succeed before `pass` does anything; each pass then
 * brings the shadows up to date. Only the net change between two passes is seen, so a byte that
 * changes and returns to its old value in between leaves no line.
 */
#include "runtime/session/wram_trace.h"

#include <cstdlib>

#include "gba/bus.h"

namespace corvex {

namespace {

struct Memory {
    uint32_t base;
    uint32_t size;
};

// Traced in this order; the index is what memory_of answers.
constexpr Memory kMemories[] = {
    {0x02000000, 256 * 1024}, {0x03000000, 32 * 1024}, {0x04000000, 1024},
    {0x05000000, 1024},       {0x06000000, 96 * 1024}, {0x07000000, 1024},
};

// The cases must follow the order of `kMemories`, and each buffer must hold at least the size
// listed there, because `pass` reads that many bytes from it.
const uint8_t* memory_of(const gba::GbaBus& bus, size_t index) {
    switch (index) {
        case 0: return bus.ewram.data();
        case 1: return bus.iwram.data();
        case 2: return bus.io.regs.data();
        case 3: return bus.palette.data();
        case 4: return bus.vram.data();
        default: return bus.oam.data();
    }
}

// The whole text must be a number: "0x10" gives 16, while "16k" stops before the end and gives the
// fallback.
uint64_t env_number(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || text[0] == '\0') return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    return *end == '\0' ? value : fallback;
}

}  // namespace

WramTrace::~WramTrace() {
    if (file_ != nullptr) std::fclose(file_);
}

bool WramTrace::open(const std::string& path, uint64_t lo, uint64_t hi) {
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) return false;
    lo_ = lo;
    hi_ = hi;
    for (size_t i = 0; i < std::size(kMemories); ++i) {
        const Memory& m = kMemories[i];
        // `hi` is inclusive but the end of a memory is exclusive: EWRAM ends at 0x02040000, so a
        // `lo` of 0x0203FFFF still includes it and 0x02040000 does not.
        if (m.base <= hi && lo < uint64_t{m.base} + m.size) {
            regions_.push_back(Region{m.base, i, std::vector<uint8_t>(m.size, 0)});
        }
    }
    return true;
}

void WramTrace::pass(gba::GbaBus& bus) {
    if (file_ == nullptr) return;
    bus.io.settle_timers();  // the traced I/O bytes hold the timer counts
    for (Region& region : regions_) {
        const uint8_t* live = memory_of(bus, region.index);
        for (size_t i = 0; i < region.shadow.size(); ++i) {
            if (live[i] == region.shadow[i]) continue;
            const uint64_t address = region.base + i;
            if (passes_ != 0 && address >= lo_ && address <= hi_) {
                std::fprintf(file_, "{\"f\":%llu,\"adr\":\"0x%08x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n",
                             static_cast<unsigned long long>(passes_), static_cast<unsigned>(address),
                             region.shadow[i], live[i]);
            }
            // Updated on pass 0 and outside the window as well, so the same difference is not
            // found again on the next pass.
            region.shadow[i] = live[i];
        }
    }
    ++passes_;
    // Flushed every pass, so the lines of finished passes are out of the process's buffer if it
    // later aborts.
    std::fflush(file_);
}

void open_wram_trace_from_env(WramTrace* trace) {
    const char* path = std::getenv("CORVEX_WRAM_TRACE");
    if (path == nullptr) return;
    trace->open(path[0] != '\0' ? path : "corvex_trace.jsonl", env_number("CORVEX_WRAM_TRACE_LO", 0),
                env_number("CORVEX_WRAM_TRACE_HI", 0xFFFFFFFFu));
}

}  // namespace corvex
