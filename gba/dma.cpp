// The DMA controller of the I/O block. Transfers run to completion at the moment they are triggered,
// through the bus's ordinary reads and writes; their bus cycles collect in `dma_stall_cycles`, which
// the execution core charges afterwards (on purpose: no cycle-accurate interleaving).

#include "gba/io.h"

#include "armv4t/bus.h"
#include "gba/bus.h"
#include "gba/memory_map.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace gba {

using namespace io_reg;

namespace {

enum class TransferKind { Immediate, Timed, Sound };

// Address step after one unit, by control value (see io_registers.h); `size` is 2 or 4.
int32_t address_step(uint32_t control, TransferKind kind, bool source, uint32_t size) {
    const auto step = static_cast<int32_t>(size);
    switch (control) {
        case 0: return step;
        case 1: return -step;
        case 2: return 0;
        default:  // 3: timed transfers keep the source fixed; everything else increments
            return kind == TransferKind::Timed && source ? 0 : step;
    }
}

// CORVEX_DMA_WATCH_ADDR, read once at the first transfer; no value means no watch.
const std::optional<uint32_t>& watch_address() {
    static const std::optional<uint32_t> watch = []() -> std::optional<uint32_t> {
        const char* text = std::getenv("CORVEX_DMA_WATCH_ADDR");
        if (!text) return std::nullopt;
        return static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
    }();
    return watch;
}

// One run of units between two addresses, both aligned down to the unit size.
struct UnitCopy {
    uint32_t size;  // 2 or 4
    uint32_t src;
    uint32_t dst;
    int32_t src_step;
    int32_t dst_step;
};

UnitCopy plan_copy(DmaControl control, TransferKind kind, uint32_t src, uint32_t dst) {
    const uint32_t size = control.word() ? 4 : 2;
    const uint32_t align = ~(size - 1);
    return {size, src & align, dst & align, address_step(control.source_control(), kind, true, size),
            address_step(control.dest_control(), kind, false, size)};
}

// Where a run of `count` units of `size` bytes from `address`, `step` bytes apart, lies in memory the
// bus only loads and stores (work RAM, palette, VRAM, OAM), when the whole run stays in one stretch of
// it without a mirror wrap; null otherwise. Every region's offset is the address under a mask at least
// as large as the region, so a run whose first and last offsets both lie inside it wraps nowhere.
uint8_t* plain_run(GbaBus& bus, uint32_t address, int32_t step, uint32_t count, uint32_t size) {
    const Region region = classify(address);
    uint8_t* base = nullptr;
    uint32_t limit = 0;
    switch (region) {
        case Region::EWRAM: base = bus.ewram.data(), limit = GbaBus::kEwramSize; break;
        case Region::IWRAM: base = bus.iwram.data(), limit = GbaBus::kIwramSize; break;
        case Region::PAL: base = bus.palette.data(), limit = GbaBus::kPaletteSize; break;
        case Region::VRAM: base = bus.vram.data(), limit = GbaBus::kVramSize; break;
        case Region::OAM: base = bus.oam.data(), limit = GbaBus::kOamSize; break;
        default: return nullptr;
    }
    const uint32_t first = resolve_offset(address, region);
    const int64_t span = int64_t{step} * (count - 1);
    const int64_t last = int64_t{first} + span;
    if (last < 0 || last + size > limit) return nullptr;
    return base + first;
}

// copy_units between plain memories without the bus's dispatch per access, unit by unit in the same
// order (so overlapping runs end as they would). False, with nothing moved, when the bus is not the
// console's, a write observer must see every write, or either run leaves plain memory.
bool copy_plain_units(armv4t::Bus& any_bus, UnitCopy& copy, uint32_t count) {
    auto* bus = dynamic_cast<GbaBus*>(&any_bus);
    if (bus == nullptr || bus->write_observer != nullptr || count == 0) return false;
    const uint8_t* src = plain_run(*bus, copy.src, copy.src_step, count, copy.size);
    uint8_t* dst = plain_run(*bus, copy.dst, copy.dst_step, count, copy.size);
    if (src == nullptr || dst == nullptr) return false;
    for (int64_t i = 0; i < count; ++i) {
        uint32_t unit;
        std::memcpy(&unit, src + i * copy.src_step, copy.size);
        std::memcpy(dst + i * copy.dst_step, &unit, copy.size);
    }
    copy.src += static_cast<uint32_t>(copy.src_step) * count;
    copy.dst += static_cast<uint32_t>(copy.dst_step) * count;
    return true;
}

// Moves `count` units through the bus and leaves `copy.src`/`copy.dst` just past the last one. After
// a write to the watched address, report(unit, src, dst, value read back) describes it.
template <typename Report>
void copy_units(armv4t::Bus& bus, UnitCopy& copy, uint32_t count, Report&& report) {
    const std::optional<uint32_t>& watch = watch_address();
    if (!watch && copy_plain_units(bus, copy, count)) return;
    for (uint32_t i = 0; i < count; ++i) {
        if (copy.size == 4) {
            bus.write32(copy.dst, bus.read32(copy.src));
        } else {
            bus.write16(copy.dst, bus.read16(copy.src));
        }
        if (watch && *watch == copy.dst) {
            const uint32_t back = copy.size == 4 ? bus.read32(copy.dst) : bus.read16(copy.dst);
            report(i, copy.src, copy.dst, back);
        }
        copy.src += static_cast<uint32_t>(copy.src_step);
        copy.dst += static_cast<uint32_t>(copy.dst_step);
    }
}

// Immediate transfers started from inside another transfer (a DMA writing DMA registers) run up to
// this depth; deeper starts latch their addresses but do not run, so a guest cannot recurse forever.
constexpr int kMaxDmaNesting = 4;

}  // namespace

uint32_t GbaIo::dma_count(int channel) const {
    const uint16_t count = reg16(kDmaBase + kDmaStride * channel + kDmaCntL);
    // A full 16-bit count on every channel (on purpose; the console limits channels 0-2 to 14 bits).
    if (count == 0) return channel == 3 ? 0x10000 : 0x4000;
    return count;
}

void GbaIo::write_dma_control(int channel, uint16_t value) {
    const uint32_t base = kDmaBase + kDmaStride * channel;
    const DmaControl old{reg16(base + kDmaCntH)};
    store16(base + kDmaCntH, value);
    const DmaControl control{value};
    if (!control.enabled() || old.enabled()) return;
    dma_next_source[channel] = reg32(base + kDmaSad) & 0x0FFFFFFF;
    dma_next_dest[channel] = reg32(base + kDmaDad) & 0x0FFFFFFF;
    if (control.timing() == kDmaImmediate && dma_nesting_ < kMaxDmaNesting) {
        ++dma_nesting_;
        run_immediate_dma(channel);
        --dma_nesting_;
    }
}

void GbaIo::run_immediate_dma(int channel) {
    if (!bus || channel < 0 || channel > 3) return;
    const uint32_t base = kDmaBase + kDmaStride * channel;
    const DmaControl control{reg16(base + kDmaCntH)};
    const uint32_t count = dma_count(channel);
    UnitCopy copy = plan_copy(control, TransferKind::Immediate, reg32(base + kDmaSad) & 0x0FFFFFFF,
                              reg32(base + kDmaDad) & 0x0FFFFFFF);
    const uint32_t start_src = copy.src;
    const uint32_t start_dst = copy.dst;

    dma_runs[channel] += 1;
    dma_words[channel] += count;
    copy_units(*bus, copy, count, [&](uint32_t i, uint32_t src, uint32_t dst, uint32_t back) {
        std::fprintf(stderr,
                     "[dma-watch] ch=%d dad=0x%08X (hit 0x%08X) src=0x%08X val=0x%08X size=%u word=%u/%u "
                     "cnt_h=0x%04X\n",
                     channel, start_dst, dst, src, back, copy.size, i, count, control.raw);
    });
    dma_stall_cycles += dma_transfer_cost(start_src, start_dst, control.word(), count);
    // With repeat the enable bit stays set, but immediate timing is never triggered again by itself.
    if (!control.repeat()) store16(base + kDmaCntH, reg16(base + kDmaCntH) & ~kDmaEnable);
    if (control.irq()) request_irq(static_cast<uint16_t>(kIrqDma0 << channel));
}

void GbaIo::run_timed_dma(int mode) {
    for (int channel = 0; channel < 4; ++channel) {
        const uint32_t base = kDmaBase + kDmaStride * channel;
        const DmaControl control{reg16(base + kDmaCntH)};
        if (!control.enabled() || control.timing() != static_cast<uint32_t>(mode)) continue;
        if (!bus) return;
        const uint32_t count = dma_count(channel);
        UnitCopy copy =
            plan_copy(control, TransferKind::Timed, dma_next_source[channel], dma_next_dest[channel]);
        dma_stall_cycles += dma_transfer_cost(copy.src, copy.dst, control.word(), count);

        copy_units(*bus, copy, count, [&](uint32_t i, uint32_t src, uint32_t dst, uint32_t back) {
            std::fprintf(
                stderr,
                "[dma-watch:timed] mode=%d ch=%d dad=0x%08X src=0x%08X val=0x%08X size=%u word=%u/%u "
                "cnt_h=0x%04X\n",
                mode, channel, dst, src, back, copy.size, i, count, control.raw);
        });
        dma_runs[channel] += 1;
        dma_words[channel] += count;
        dma_next_source[channel] = copy.src;
        if (control.repeat()) {
            dma_next_dest[channel] =
                control.dest_control() == 3 ? reg32(base + kDmaDad) & 0x0FFFFFFF : copy.dst;
        } else {
            dma_next_dest[channel] = copy.dst;
            store16(base + kDmaCntH, reg16(base + kDmaCntH) & ~kDmaEnable);
        }
        if (control.irq()) request_irq(static_cast<uint16_t>(kIrqDma0 << channel));
    }
}

int GbaIo::sound_fifo_dma_channel(int fifo) const {
    if (!bus || (fifo != 0 && fifo != 1)) return -1;
    const uint32_t target = fifo == 0 ? kFifoAAddress : kFifoBAddress;
    for (int channel = 1; channel <= 2; ++channel) {
        const uint32_t base = kDmaBase + kDmaStride * channel;
        const DmaControl control{reg16(base + kDmaCntH)};
        if (!control.enabled() || control.timing() != kDmaSpecial) continue;
        uint32_t dst = dma_next_dest[channel];
        if (dst == 0) dst = reg32(base + kDmaDad) & 0x0FFFFFFF;
        if ((dst & ~3u) == target) return channel;
    }
    return -1;
}

void GbaIo::run_sound_fifo_dma(int fifo) {
    const int channel = sound_fifo_dma_channel(fifo);
    if (channel < 0) return;
    service_sound_fifo_dma(channel, reg16(kDmaBase + kDmaStride * channel + kDmaCntH));
}

void GbaIo::service_sound_fifo_dma(int channel, uint16_t control_raw) {
    if (!bus || channel < 0 || channel > 3) return;
    const uint32_t base = kDmaBase + kDmaStride * channel;
    const DmaControl control{control_raw};
    uint32_t src = dma_next_source[channel];
    if (src == 0) src = reg32(base + kDmaSad) & 0x0FFFFFFF;
    uint32_t dst = dma_next_dest[channel];
    if (dst == 0) dst = reg32(base + kDmaDad) & 0x0FFFFFFF;
    src &= ~3u;
    dst &= ~3u;
    dma_runs[channel] += 1;
    dma_words[channel] += 4;
    dma_stall_cycles += dma_transfer_cost(src, dst, true, 4);
    const int32_t src_step = address_step(control.source_control(), TransferKind::Sound, true, 4);
    // The destination stays on the FIFO register whatever its control says; CNT_L and the unit size
    // are ignored: a refill is always four words.
    for (int i = 0; i < 4; ++i) {
        bus->write32(dst, bus->read32(src));
        src += static_cast<uint32_t>(src_step);
    }
    dma_next_source[channel] = src;
    dma_next_dest[channel] = dst;
    if (!control.repeat()) store16(base + kDmaCntH, control_raw & ~kDmaEnable);
    if (control.irq()) request_irq(static_cast<uint16_t>(kIrqDma0 << channel));
}

uint32_t GbaIo::dma_transfer_cost(uint32_t source, uint32_t destination, bool word, uint32_t count) const {
    if (count == 0 || !bus) return 0;
    const uint8_t width = word ? 4 : 2;
    const uint32_t first = bus->access_cycles(source, width, false) + bus->access_cycles(destination, width, false);
    const uint32_t next = bus->access_cycles(source, width, true) + bus->access_cycles(destination, width, true);
    return first + 2 + next * (count - 1);
}

}  // namespace gba
