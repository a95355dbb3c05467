#include "runtime/memory_bridge.h"

#include <algorithm>

#include "armv4t/cycles.h"
#include "gba/bus.h"
#include "gba/io_registers.h"
#include "gba/ppu/ppu.h"
#include "platform/steady_clock.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_receivers.h"
#include "runtime/guest_time.h"
#include "runtime/pc_sampler.h"
#include "runtime/phase_profile.h"
#include "runtime/trace_ring.h"

extern "C" {
uint64_t g_idle_disturb_epoch = 0;
uint32_t g_last_mmio_read_pc = 0;
uint32_t g_last_mmio_read_width = 0;
uint32_t g_last_mmio_read_addr = 0;
uint32_t g_runtime_shadow_tick = 0;
uint32_t g_runtime_bios_fetch = RUNTIME_NO_BIOS_FETCH;
uint64_t g_runtime_shadow_cycles = 0;
uint8_t* g_runtime_direct_iwram = nullptr;
uint8_t* g_runtime_direct_ewram = nullptr;
RuntimeDirectReads g_runtime_direct_reads[256] = {};
const uint8_t* g_runtime_wait_cycles = nullptr;
}

namespace corvex {

std::function<void()> g_vblank_input_hook;
std::function<void()> g_frame_start_hook;

namespace {

gba::GbaBus* g_active_bus = nullptr;
gba::GbaPpu* g_active_ppu = nullptr;

// The scheduler's last answer to "cycles until the next device event" and the disturbance epoch it
// belongs to. The devices change only in the scheduler and through the bridge (I/O writes and the DMA
// they start), besides state loads and publication, and each of those moves the epoch, so while it
// stands still the answer does too. Halted stretches ask once per device event instead of three times.
uint32_t g_known_next_event = 0;
uint64_t g_known_next_event_epoch = ~uint64_t{0};

uint32_t remember_next_event(uint32_t next) {
    g_known_next_event = next;
    g_known_next_event_epoch = g_idle_disturb_epoch;
    return next;
}

// What the direct memory pointers were last built from; they are rebuilt only when it changes.
struct DirectMemoryKey {
    gba::GbaBus* bus = nullptr;
    bool direct = false;
    const uint8_t* rom = nullptr;
    uint64_t rom_size = 0;
    bool rom_mapped = false;  // reads pass through the large-image mapper

    bool operator==(const DirectMemoryKey&) const = default;
};
DirectMemoryKey g_direct_memory_key;

// The image bytes below the GPIO window and the header around it go through the bridge; so does the
// top window, where an EEPROM may answer.
constexpr uint32_t kDirectRomStart = 0xCC;
constexpr uint32_t kDirectRomLastRegion = 0x0C;

void build_direct_memory(const DirectMemoryKey& key) {
    for (RuntimeDirectReads& region : g_runtime_direct_reads) region = RuntimeDirectReads{};
    g_runtime_direct_iwram = nullptr;
    g_runtime_direct_ewram = nullptr;
    if (!key.direct) return;
    gba::GbaBus& bus = *key.bus;
    g_runtime_direct_iwram = bus.iwram.data();
    g_runtime_direct_ewram = bus.ewram.data();
    // Palette, VRAM and OAM reads count as disturbances; image reads do not.
    const auto readable = [](uint32_t top, const uint8_t* base, uint32_t mask, uint32_t span) {
        g_runtime_direct_reads[top] = RuntimeDirectReads{base, mask, 0, span, 1};
    };
    readable(0x05, bus.palette.data(), gba::GbaBus::kPaletteSize - 1, gba::GbaBus::kPaletteSize);
    // Only the 96 KiB that exist: the rest of each 128 KiB repetition reads 0 through the bridge.
    readable(0x06, bus.vram.data(), 0x1FFFF, gba::GbaBus::kVramSize);
    readable(0x07, bus.oam.data(), gba::GbaBus::kOamSize - 1, gba::GbaBus::kOamSize);
    const uint64_t image_end = std::min<uint64_t>(key.rom_size, 0x2000000) & ~uint64_t{3};
    if (key.rom == nullptr || key.rom_mapped || image_end <= kDirectRomStart) return;
    for (uint32_t top = 0x08; top <= kDirectRomLastRegion; ++top) {
        g_runtime_direct_reads[top] = RuntimeDirectReads{key.rom + kDirectRomStart, 0x1FFFFFF, kDirectRomStart,
                                                         static_cast<uint32_t>(image_end - kDirectRomStart), 0};
    }
}

constexpr uint32_t kHighReadStart = 0x0E000000;
constexpr uint32_t kBiosEnd = 0x3FFF;

bool is_io(uint32_t address) {
    return (address >> 24) == 0x04;
}

// Restores g_in_device_tick also when a hook leaves by an exception.
class DeviceTickScope {
  public:
    DeviceTickScope() : saved_(g_in_device_tick) { g_in_device_tick = 1; }
    ~DeviceTickScope() { g_in_device_tick = saved_; }
    DeviceTickScope(const DeviceTickScope&) = delete;
    DeviceTickScope& operator=(const DeviceTickScope&) = delete;

  private:
    uint8_t saved_;
};

// Classifies a read before it happens: catches the devices up before I/O, counts disturbances.
// Returns whether the access is "high" (traced).
bool before_read(uint32_t address, uint32_t width) {
    const uint32_t top = address >> 24;
    if (top == 0x04) {
        runtime_mmio_catch_up();
        g_last_mmio_read_addr = address;
        g_last_mmio_read_width = width;
        g_last_mmio_read_pc = g_cpu.R[15];
        ++g_idle_disturb_epoch;
        return false;
    }
    if (top == 0x02 || top == 0x03 || address <= 0x3FFF) return false;
    if (top >= 0x08 && top <= 0x0D) {
        const uint32_t offset = address & 0x1FFFFFFu;
        if (offset >= 0xC0 && offset <= 0xCB) ++g_idle_disturb_epoch;  // the cartridge GPIO window
        return false;
    }
    ++g_idle_disturb_epoch;
    return address >= kHighReadStart;
}

template <typename Read>
uint32_t bridged_read(uint32_t address, uint32_t width, Read read) {
    const bool high = before_read(address, width);
    uint32_t value = 0;
    if (address <= kBiosEnd && g_runtime_bios_fetch != RUNTIME_NO_BIOS_FETCH) settle_bios_latch();
    if (g_active_bus != nullptr) {
        sync_bios_access();
        value = read(*g_active_bus);
    }
    if (g_runtime_bus_read_override != nullptr) {
        uint32_t replaced = value;
        if (g_runtime_bus_read_override(g_cpu.R[15], address, width, value, &replaced) != 0) value = replaced;
    }
    if (high) runtime_trace_event(kTraceMemRead, g_cpu.R[15], address, value, width);
    return value;
}

template <typename Write>
void bridged_write(uint32_t address, Write write) {
    if (!is_io(address) || g_runtime_shadow_tick != 0) {
        if (g_active_bus != nullptr) write(*g_active_bus);
        ++g_idle_disturb_epoch;
        return;
    }
    runtime_mmio_catch_up();
    if (g_active_bus != nullptr) write(*g_active_bus);
    ++g_idle_disturb_epoch;
    runtime_resync_horizon();
    refresh_attention_words();  // the write may have requested or unmasked an interrupt, or halted
}

void render_line(gba::GbaBus& bus, gba::GbaPpu& ppu) {
    const auto render = [&] {
        ppu.render_scanline(ppu.vcount, bus.io.read16(gba::io_reg::kDispcnt), bus.io.regs.data(), bus.vram.data(),
                            bus.oam.data(), bus.palette.data());
    };
    if (!g_phase_prof) {
        render();
        return;
    }
    const int64_t start = platform::steady_now_ns();
    render();
    g_prof_scanline_ns += static_cast<uint64_t>(platform::steady_now_ns() - start);
    ++g_prof_scanline_count;
}

// The display events of one step: line render and HBlank DMA, the VBlank latch, count, DMA and hooks,
// the frame-start hook, and the display interrupts that DISPSTAT (`stat`) enables. Out of line: most
// steps have none, and the step stays small enough to inline into the scheduler's loops.
[[gnu::noinline]] void handle_display_events(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t events, uint16_t stat) {
    using gba::PpuEvents;
    const bool hblank = (events & PpuEvents::kHBlankStart) != 0;
    const bool frame_start = (events & PpuEvents::kFrameWrap) != 0;
    if (hblank && ppu.vcount <= 159) {
        if (ppu.vcount == 0) ppu.compose_lines = frame_receivers() != 0;
        render_line(bus, ppu);
        bus.io.run_timed_dma(gba::io_reg::kDmaHBlank);
    }
    if (events & PpuEvents::kVBlankStart) {
        ppu.mark_framebuffer_latched();
        ++g_runtime_vblank_starts;
        bus.io.run_timed_dma(gba::io_reg::kDmaVBlank);
        if (g_vblank_input_hook) g_vblank_input_hook();
        if (frame_start && g_frame_start_hook) g_frame_start_hook();
        if (stat & 0x0008) bus.io.request_irq(gba::io_reg::kIrqVBlank);
    } else if (frame_start && g_frame_start_hook) {
        g_frame_start_hook();
    }
    if (hblank && (stat & 0x0010)) bus.io.request_irq(gba::io_reg::kIrqHBlank);
    if ((events & PpuEvents::kVCountMatch) && (stat & 0x0020)) bus.io.request_irq(gba::io_reg::kIrqVCount);
}

// One scheduler step of `step` cycles, at most the next device event: sound unit, timers, serial port
// and picture unit advance in that order, then the display events are handled. DISPSTAT is read once:
// the picture unit's tick does not change its stored bits. Returns the picture unit's events.
uint32_t step_devices(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t step) {
    bus.audio.tick(step);
    bus.io.tick_timers(step);
    bus.io.tick_sio(step);
    const uint16_t stat = bus.io.dispstat();
    const uint32_t events = ppu.tick(step, static_cast<uint16_t>(stat >> 8));
    if (events != 0) handle_display_events(bus, ppu, events, stat);
    return events;
}

}  // namespace

void set_active_bus(gba::GbaBus* bus) {
    g_active_bus = bus;
    ++g_idle_disturb_epoch;
    g_runtime_bios_fetch = RUNTIME_NO_BIOS_FETCH;
    runtime_refresh_attention();
    start_sampler();
}
void set_active_ppu(gba::GbaPpu* ppu) {
    g_active_ppu = ppu;
    ++g_idle_disturb_epoch;
    runtime_refresh_attention();
}
gba::GbaBus* active_bus() {
    return g_active_bus;
}
gba::GbaPpu* active_ppu() {
    return g_active_ppu;
}

void refresh_direct_memory() {
    gba::GbaBus* bus = g_active_bus;
    DirectMemoryKey key;
    key.bus = bus;
    if (bus != nullptr) {
        key.direct = bus->write_observer == nullptr && g_runtime_bus_read_override == nullptr;
        // Image reads through a tool's override must reach it.
        if (gba::g_rom_read16_override == nullptr && gba::g_rom_read32_override == nullptr) {
            key.rom = bus->rom;
            key.rom_size = bus->rom_size;
            key.rom_mapped = bus->matrix.active;
        }
    }
    g_runtime_wait_cycles = bus != nullptr ? bus->io.wait_states().cycles.data() : nullptr;
    if (key == g_direct_memory_key) return;
    g_direct_memory_key = key;
    build_direct_memory(key);
}

void sync_bios_access() {
    if (g_active_bus == nullptr) return;
    g_active_bus->fetch_pc = g_cpu.R[15];
    g_active_bus->pc_in_bios = g_cpu.R[15] <= 0x3FFF;
    g_active_bus->fetch_thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
}

void note_bios_fetch(uint32_t pc, bool thumb) {
    g_runtime_bios_fetch = pc | (thumb ? 1u : 0u);
}

void settle_bios_latch() {
    const uint32_t fetch = g_runtime_bios_fetch;
    if (fetch == RUNTIME_NO_BIOS_FETCH || g_active_bus == nullptr) return;
    g_active_bus->bios_latch = g_active_bus->prefetch_word(fetch & ~1u, (fetch & 1u) != 0);
    g_runtime_bios_fetch = RUNTIME_NO_BIOS_FETCH;
}

uint32_t next_device_event(gba::GbaBus& bus, gba::GbaPpu& ppu) {
    uint32_t next = ppu.cycles_until_next_event();
    next = std::min(next, bus.io.cycles_until_next_timer_event());
    next = std::min(next, bus.audio.cycles_until_next_mix());
    next = std::min(next, bus.io.cycles_until_next_sio_event());
    return next == 0 ? 1 : next;
}

uint32_t known_next_device_event(gba::GbaBus& bus, gba::GbaPpu& ppu) {
    const bool known = g_known_next_event_epoch == g_idle_disturb_epoch && &bus == g_active_bus && &ppu == g_active_ppu;
    return known ? g_known_next_event : remember_next_event(next_device_event(bus, ppu));
}

uint32_t tick_devices(gba::GbaBus* bus, gba::GbaPpu* ppu, uint32_t cycles) {
    uint32_t next = known_next_device_event(*bus, *ppu);
    ++g_idle_disturb_epoch;
    DeviceTickScope scope;
    while (cycles > 0) {
        const uint32_t step = std::min(cycles, next);
        step_devices(*bus, *ppu, step);
        cycles -= step;
        // After the hooks and DMA of the step, which may have written device registers.
        next = next_device_event(*bus, *ppu);
    }
    return remember_next_event(next);
}

uint32_t run_device_events_while_halted(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t limit, uint32_t& events) {
    using gba::PpuEvents;
    uint32_t next = known_next_device_event(bus, ppu);
    uint32_t advanced = 0;
    events = 0;
    {
        DeviceTickScope scope;
        while (limit - advanced >= next) {
            g_runtime_cycles += next;
            ++g_idle_disturb_epoch;
            const uint32_t display = step_devices(bus, ppu, next);
            advanced += next;
            ++events;
            next = next_device_event(bus, ppu);
            // What ends the halt, or needs the core (a stall to charge), or may have changed anything (a hook).
            const gba::GbaIo& io = bus.io;
            if ((io.ie() & io.if_reg()) != 0 || io.dma_stall_cycles != 0) break;
            if ((display & (PpuEvents::kVBlankStart | PpuEvents::kFrameWrap)) != 0) break;
        }
    }
    g_pending_cycles = 0;
    g_event_budget = remember_next_event(next);
    return advanced;
}

void recompute_event_budget() {
    if (g_active_bus == nullptr || g_active_ppu == nullptr) return;
    g_event_budget = known_next_device_event(*g_active_bus, *g_active_ppu);
}

void flush_pending_cycles() {
    if (g_pending_cycles == 0) return;
    // A pending span never exceeds one event budget plus one instruction, far below 2^32.
    tick_devices(g_active_bus, g_active_ppu, static_cast<uint32_t>(g_pending_cycles));
    g_pending_cycles = 0;
}

void flush_and_rearm() {
    if (g_active_bus == nullptr || g_active_ppu == nullptr) return;
    if (g_pending_cycles == 0) {
        g_event_budget = known_next_device_event(*g_active_bus, *g_active_ppu);
        return;
    }
    const uint32_t next = tick_devices(g_active_bus, g_active_ppu, static_cast<uint32_t>(g_pending_cycles));
    g_pending_cycles = 0;
    g_event_budget = next;
}

void absorb_dma_stall() {
    const uint32_t stall = g_active_bus->io.dma_stall_cycles;
    g_active_bus->io.dma_stall_cycles = 0;
    if (stall == 0) return;
    cycle_probe("dma_steal", stall, g_runtime_cycles, g_runtime_cycles + stall);
    g_runtime_cycles += stall;
    if (g_in_device_tick) {
        g_pending_cycles += stall;
        g_event_budget -= stall;
        return;
    }
    flush_pending_cycles();
    g_event_budget = tick_devices(g_active_bus, g_active_ppu, stall);
}

}  // namespace corvex

using namespace corvex;

extern "C" {

void runtime_mmio_catch_up(void) {
    if (g_runtime_shadow_tick != 0 || g_active_bus == nullptr || g_active_ppu == nullptr) return;
    if (g_pending_cycles == 0) return;
    flush_pending_cycles();
    refresh_attention_words();  // the devices may have requested an interrupt
}

void runtime_resync_horizon(void) {
    if (g_runtime_shadow_tick != 0 || g_active_bus == nullptr || g_active_ppu == nullptr) return;
    cycle_probe("resync", 0, g_runtime_cycles, g_runtime_cycles);
    absorb_dma_stall();
    recompute_event_budget();
}

uint8_t bus_read_u8(uint32_t address) {
    return static_cast<uint8_t>(
        bridged_read(address, 1, [address](gba::GbaBus& b) { return b.read8(address); }));
}

uint16_t bus_read_u16(uint32_t address) {
    return static_cast<uint16_t>(
        bridged_read(address, 2, [address](gba::GbaBus& b) { return b.read16(address); }));
}

uint32_t bus_read_u32(uint32_t address) {
    return bridged_read(address, 4, [address](gba::GbaBus& b) { return b.read32(address); });
}

void bus_write_u8(uint32_t address, uint8_t value) {
    bridged_write(address, [=](gba::GbaBus& b) { b.write8(address, value); });
}

void bus_write_u16(uint32_t address, uint16_t value) {
    bridged_write(address, [=](gba::GbaBus& b) { b.write16(address, value); });
}

void bus_write_u32(uint32_t address, uint32_t value) {
    bridged_write(address, [=](gba::GbaBus& b) { b.write32(address, value); });
}

uint32_t runtime_mem_cycles(uint32_t address, uint8_t size, int sequential) {
    return g_active_bus != nullptr ? g_active_bus->access_cycles(address, size, sequential != 0) : 1u;
}

uint32_t runtime_mul_cycles(uint32_t rs, int signed_check, uint32_t base) {
    return armv4t::mul_wait_cycles(rs, signed_check != 0, base);
}

}  // extern "C"
