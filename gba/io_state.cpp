// The I/O block's save-state section "IO_0" (1,169 bytes) and its state digest:
//   regs 1024 | halted u8 | io_unhandled u64 | dma_runs 4 x u64 | dma_words 4 x u64 |
//   timer_reload 4 x u16 | timer_counter 4 x u16 | timer_control 4 x u16 |
//   timer_prescale_acc 4 x u32 | dma_next_source 4 x u32 | dma_next_dest 4 x u32
// (each u64 as two u32, low word first). Device pointers, keys, the built-in serial transfer, the
// undelivered DMA cost and the process-wide diagnostics are not saved.

#include "gba/io.h"

#include "gba/snapshot.h"

#include <algorithm>
#include <cstdio>

namespace gba {

using corvex::debug::SnapshotReader;
using corvex::debug::SnapshotWriter;

namespace {

void write_u64(SnapshotWriter& w, uint64_t value) {
    w.u32(static_cast<uint32_t>(value));
    w.u32(static_cast<uint32_t>(value >> 32));
}

uint64_t read_u64(SnapshotReader& r) {
    const uint64_t low = r.u32();
    return low | static_cast<uint64_t>(r.u32()) << 32;
}

}  // namespace

void GbaIo::serialize(SnapshotWriter& w) const {
    const std::array<uint8_t, kRegisterFileSize> settled_registers = settled_regs();
    const SettledTimers settled = settled_timers();
    w.bytes(settled_registers.data(), settled_registers.size());
    w.u8(halted ? 1 : 0);
    write_u64(w, io_unhandled);
    for (uint64_t runs : dma_runs) write_u64(w, runs);
    for (uint64_t words : dma_words) write_u64(w, words);
    for (uint16_t v : timer_reload) w.u16(v);
    for (uint16_t v : settled.counter) w.u16(v);
    for (uint16_t v : timer_control) w.u16(v);
    for (uint32_t v : settled.prescale_acc) w.u32(v);
    for (uint32_t v : dma_next_source) w.u32(v);
    for (uint32_t v : dma_next_dest) w.u32(v);
}

void GbaIo::deserialize(SnapshotReader& r) {
    r.bytes(regs.data(), regs.size());
    halted = r.u8() != 0;
    io_unhandled = read_u64(r);
    for (uint64_t& runs : dma_runs) runs = read_u64(r);
    for (uint64_t& words : dma_words) words = read_u64(r);
    for (uint16_t& v : timer_reload) v = r.u16();
    for (uint16_t& v : timer_counter) v = r.u16();
    for (uint16_t& v : timer_control) v = r.u16();
    // A running timer never carries a full tick of its largest prescaler (1,024 cycles); a damaged
    // value would turn the next step into billions of overflows.
    for (uint32_t& v : timer_prescale_acc) v = std::min<uint32_t>(r.u32(), 1023);
    for (uint32_t& v : dma_next_source) v = r.u32();
    for (uint32_t& v : dma_next_dest) v = r.u32();
    refresh_wait_states();
    timer_unsettled_cycles_ = 0;  // the loaded counts are the settled ones
    refresh_timer_schedule();
}

uint64_t GbaIo::cosim_hash() const {
    // FNV-1a steps from this start value (not the usual offset basis); the debug server's state hash
    // starts from the same value.
    uint64_t h = 0x14650FB0739D0383ull;
    auto mix = [&h](uint8_t byte) { h = (h ^ byte) * 0x100000001B3ull; };
    auto mix16 = [&mix](uint16_t v) {
        mix(static_cast<uint8_t>(v));
        mix(static_cast<uint8_t>(v >> 8));
    };
    auto mix32 = [&mix16](uint32_t v) {
        mix16(static_cast<uint16_t>(v));
        mix16(static_cast<uint16_t>(v >> 16));
    };
    const SettledTimers settled = settled_timers();
    for (uint8_t byte : settled_regs()) mix(byte);
    mix(halted ? 1 : 0);
    for (uint16_t v : timer_reload) mix16(v);
    for (uint16_t v : settled.counter) mix16(v);
    for (uint16_t v : timer_control) mix16(v);
    for (uint32_t v : settled.prescale_acc) mix32(v);
    for (uint32_t v : dma_next_source) mix32(v);
    for (uint32_t v : dma_next_dest) mix32(v);
    return h;
}

int GbaIo::cosim_dump(char* buffer, int size) const {
    // Each step appends at buffer + n with the room left; once n reaches size only lengths are summed.
    const SettledTimers settled = settled_timers();
    int n = 0;
    auto room = [&]() { return n < size ? static_cast<size_t>(size - n) : 0; };
    auto at = [&]() { return n < size ? buffer + n : nullptr; };
    n += std::snprintf(buffer, size > 0 ? static_cast<size_t>(size) : 0,
                       "ie %04x if %04x ime %d dispstat %04x waitcnt %04x halted %d", ie(), if_reg(), ime() ? 1 : 0,
                       dispstat(), waitcnt(), halted ? 1 : 0);
    if (n >= size) return n;
    for (int t = 0; t < 4 && n < size; ++t) {
        n += std::snprintf(at(), room(), " t%d_cnt %04x t%d_rld %04x t%d_ctl %04x t%d_acc %08x", t,
                           settled.counter[t], t, timer_reload[t], t, timer_control[t], t, settled.prescale_acc[t]);
    }
    if (n >= size) return n;
    for (int c = 0; c < 4 && n < size; ++c) {
        n += std::snprintf(at(), room(), " d%d_src %08x d%d_dst %08x", c, dma_next_source[c], c, dma_next_dest[c]);
        if (c == 3 && n < size) n += std::snprintf(at(), room(), "\n");
    }
    return n;
}

}  // namespace gba
