#pragma once
// The memory bridge and the lazy device catch-up.
//
// Translated code, the interpreter paths and the high-level BIOS calls reach guest memory only through
// bus_read_u8/u16/u32 and bus_write_u8/u16/u32 (declared in runtime/translated_code_api.h). Guest
// cycles accumulate as pending cycles; the sound unit, timers, serial port and picture unit are
// stepped only before an I/O access, after an I/O write (resync) or when their next event is due
// (runtime_tick). Before every read the bus's BIOS-protection context (fetch_pc, pc_in_bios,
// fetch_thumb) is refreshed from g_cpu; reads above 0x0DFFFFFF are traced (kind 8).
// Without a bus reads answer 0 and writes are dropped; without a bus or a picture unit no device
// time passes. Guest thread only.

#include <cstdint>
#include <functional>

#include "runtime/translated_code_api.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

extern "C" {

extern uint32_t g_last_mmio_read_pc;
extern uint32_t g_last_mmio_read_width;
extern uint32_t g_last_mmio_read_addr;
// Shadow mode: while non-zero, guest time goes to g_runtime_shadow_cycles and I/O accesses skip the
// catch-up and the resync.
extern uint32_t g_runtime_shadow_tick;
extern uint64_t g_runtime_shadow_cycles;

// The catch-up alone: the devices step over the pending cycles (budget not recomputed), then the
// attention words are refreshed.
void runtime_mmio_catch_up(void);
// The resync alone (stall absorption and a new budget), unless shadow mode is on.
void runtime_resync_horizon(void);

}  // extern "C"

namespace corvex {

// The session's bus and picture unit; null until published. They must outlive their use.
void set_active_bus(gba::GbaBus* bus);
void set_active_ppu(gba::GbaPpu* ppu);
gba::GbaBus* active_bus();
gba::GbaPpu* active_ppu();

// Sets what translated code reads and writes in place (g_runtime_direct_iwram, g_runtime_direct_ewram,
// g_runtime_direct_reads) and the published wait-state table from the published bus: nothing in place
// without a bus or with a bus read override or write observer installed; the game image only while
// no image read override is installed and its reads bypass the large-image mapper. Part of
// runtime_refresh_attention.
void refresh_direct_memory();

// The BIOS-protection refresh of the bridged reads, alone (nothing without a bus).
void sync_bios_access();

// Records the BIOS instruction at `pc` as the one whose prefetch the BIOS open-bus latch holds
// (g_runtime_bios_fetch). The bridged reads of BIOS addresses write the latch into the bus first, so
// reads through the bridge see it as if it were updated at every BIOS instruction; code that reads
// the bus's bios_latch directly calls settle_bios_latch first.
void note_bios_fetch(uint32_t pc, bool thumb);
void settle_bios_latch();

// The device scheduler: steps sound unit, timers, serial port and picture unit event by event over
// `cycles`, in that order within each step; renders each visible line at HBlank start and runs the
// HBlank DMA; at VBlank start latches the frame, counts it, runs the VBlank DMA and calls the
// VBlank-input hook; calls the frame-start hook at each wrap to line 0; requests the display
// interrupts that DISPSTAT enables. Returns the next device event after the step (next_device_event).
// The attention words are left to the caller: runtime_tick and the bridge refresh them afterwards.
uint32_t tick_devices(gba::GbaBus* bus, gba::GbaPpu* ppu, uint32_t cycles);

// The halted CPU's device time in one go: the devices step one event at a time, the clock moving with
// them, while a whole event fits in `limit` cycles, and stop after a step that requests an enabled
// interrupt, leaves a DMA stall or runs a VBlank or frame-start step (whose hooks may change anything).
// Each step is what runtime_tick of that step would do (a step as large as the next event, with nothing
// pending) up to its stall charge and interrupt delivery, which the caller does. Requires no pending
// cycles and a budget no larger than the next event. Returns the cycles advanced; `events` the steps.
uint32_t run_device_events_while_halted(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t limit, uint32_t& events);

// The next device event in cycles: the minimum of the four devices' counts, at least 1.
uint32_t next_device_event(gba::GbaBus& bus, gba::GbaPpu& ppu);
// The same answer, asked of the devices only when g_idle_disturb_epoch moved since it was last known.
// Code that changes device state other than through the scheduler or the bridge moves the epoch.
uint32_t known_next_device_event(gba::GbaBus& bus, gba::GbaPpu& ppu);

// Device hooks called by the scheduler; installed by runtime_set_vblank_input_hook and
// runtime_set_frame_start_hook (runtime/guest_time.h).
extern std::function<void()> g_vblank_input_hook;
extern std::function<void()> g_frame_start_hook;

// Shared with runtime_tick: takes the I/O block's DMA stall and charges it to guest time (with the
// devices stepped over it, or queued as pending while the scheduler runs).
void absorb_dma_stall();
// Budget := the next device event.
void recompute_event_budget();
// Steps the devices over the pending cycles and clears them.
void flush_pending_cycles();
// flush_pending_cycles and recompute_event_budget in one, without asking the devices twice.
void flush_and_rearm();

}  // namespace corvex
