#pragma once
// The memory-write trace: once per frame, every byte of the guest memories that changed since the
// previous pass, as one JSON object per line:
//   {"f":<pass>,"adr":"0x<address>","old":"0x<shadow>","val":"0x<new>"}
// A memory (EWRAM, IWRAM, I/O registers, palette, VRAM, OAM, in that order) is traced whole when its
// address range meets the window [lo, hi]; only addresses inside the window are written. Each keeps a
// shadow copy, zero at the start; the first pass (pass 0) only fills the shadows.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace gba {
class GbaBus;
}

namespace corvex {

class WramTrace {
  public:
    WramTrace() = default;
    WramTrace(const WramTrace&) = delete;
    WramTrace& operator=(const WramTrace&) = delete;
    ~WramTrace();

    // Creates (truncating) the file and registers the memories that meet [lo, hi]. False, with the
    // trace off, when the file cannot be created.
    bool open(const std::string& path, uint64_t lo, uint64_t hi);
    bool is_open() const { return file_ != nullptr; }

    // Compares every registered memory with its shadow, writes the changed bytes inside the window
    // (not on pass 0), updates the shadows, counts the pass and flushes. Nothing while closed.
    void pass(gba::GbaBus& bus);

    uint64_t passes() const { return passes_; }

  private:
    struct Region {
        uint32_t base = 0;
        size_t index = 0;  // which memory of the bus
        std::vector<uint8_t> shadow;
    };

    std::FILE* file_ = nullptr;
    uint64_t lo_ = 0;
    uint64_t hi_ = 0;
    uint64_t passes_ = 0;
    std::vector<Region> regions_;
};

// The trace the environment asks for: CORVEX_WRAM_TRACE set (empty: "corvex_trace.jsonl" in the
// current folder), the window from CORVEX_WRAM_TRACE_LO and CORVEX_WRAM_TRACE_HI (decimal, "0x" hex
// or leading-0 octal; defaults 0 and 0xFFFFFFFF). A file that cannot be created leaves it off
// without a message.
void open_wram_trace_from_env(WramTrace* trace);

}  // namespace corvex
