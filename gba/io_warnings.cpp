// Unhandled-access warnings of the I/O block: every access beyond the register file is counted; with
// CORVEX_VERBOSE_IO_WARNINGS on (read once per process), the first 64 distinct accesses are reported
// once each, then one suppression line. The reported set lives for the whole process.

#include "gba/io.h"
#include "gba/runtime_link.h"

#include <cstdio>
#include <cstdlib>
#include <unordered_set>

namespace gba {

namespace {

constexpr size_t kMaxWarnedAccesses = 64;

bool verbose_io_warnings() {
    static const bool on = [] {
        const char* value = std::getenv("CORVEX_VERBOSE_IO_WARNINGS");
        return value && value[0] != '\0' && value[0] != '0';
    }();
    return on;
}

std::unordered_set<uint64_t>& warned_set() {
    static std::unordered_set<uint64_t> set;
    return set;
}

bool warned_limit_reported = false;

}  // namespace

void GbaIo::warn_unhandled(uint32_t offset, uint32_t value, bool is_write, uint8_t size) {
    ++io_unhandled;
    if (!verbose_io_warnings()) return;
    const uint64_t key = static_cast<uint64_t>(offset) << 16 | static_cast<uint64_t>(size) << 8 | (is_write ? 1 : 0);
    auto& warned = warned_set();
    if (warned.count(key)) return;
    if (warned.size() >= kMaxWarnedAccesses) {
        if (!warned_limit_reported) {
            warned_limit_reported = true;
            std::fprintf(stderr,
                         "[gba:io] further unhandled-I/O warnings suppressed; the aggregate io_unhandled "
                         "counter remains available\n");
        }
        return;
    }
    warned.insert(key);
    std::fprintf(stderr, "[gba:io] unhandled %s%u @ 0x%08x = 0x%x pc=0x%08x cycles=%llu\n", is_write ? "W" : "R",
                 static_cast<unsigned>(size), 0x04000000u + offset, is_write ? value : 0u, runtime_current_pc(),
                 static_cast<unsigned long long>(g_runtime_cycles));
}

}  // namespace gba
