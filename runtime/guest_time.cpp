/*
 * Keeps the guest clock and decides whether the guest may go on. Each tick adds its cycles to the
 * clock and to a pending sum, and the devices are stepped only when the event budget runs out; DMA
 * stalls and interrupts are handled after that. The yield test compares the VBlank count those
 * steps move with the last one presented to find the present point. Three attention words
 * summarise whether the full tick or yield test has work to do, so a change to one of their inputs
 * needs a refresh before translated code relies on them. While the CPU is halted,
 * advance_while_halted repeats the same steps in larger strides.
 */
#include "runtime/guest_time.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "gba/bus.h"
#include "runtime/call_return.h"
#include "runtime/cpu_state.h"
#include "runtime/env_switch.h"
#include "runtime/hang_watchdog.h"
#include "runtime/idle_elision.h"
#include "runtime/interrupts.h"
#include "runtime/memory_bridge.h"
#include "runtime/translated_code_api.h"

extern "C" {
uint64_t g_runtime_cycles = 0;
uint64_t g_runtime_vblank_starts = 0;
uint64_t g_runtime_yielded_vblank_start = 0;
uint64_t g_runtime_state_epoch = 0;
uint64_t g_pending_cycles = 0;
// Cycles left before the devices must be stepped. Zero at start, so the first non-zero tick with a
// bus and PPU published steps them at once.
int64_t g_event_budget = 0;
// The attention words start raised, so the full tests run until the first refresh works out real
// values.
uint32_t g_runtime_yield_attention = 1;
uint32_t g_runtime_tick_attention = 1;
uint32_t g_runtime_block_attention = 1;
}

namespace corvex {

uint8_t g_in_device_tick = 0;
const char* g_tick_ctx = "gen";

namespace {

// The full tick and yield test; runtime_tick and runtime_should_yield refresh the attention words
// after them.
void tick(uint32_t cycles);
uint8_t should_yield();

constexpr uint32_t kHaltWakeCycles = 7;
constexpr uint32_t kHostServiceTickMask = 0x3FFF;  // look at the clock every 16,384 ticks
// One nanosecond under 8 ms because the comparison is strict: 7,999,999 ns elapsed is still too
// early, 8,000,000 ns is enough.
constexpr std::chrono::nanoseconds kHostServiceInterval{7999999};
constexpr uint32_t kBiosEnd = 0x3FFF;
constexpr int kDefaultCallDepthLimit = 512;

std::function<bool()> g_frame_present_hook;
bool g_frame_present_quit = false;
std::function<void()> g_host_service_hook;
uint32_t g_host_service_ticks = 0;
std::chrono::nanoseconds steady_now() {
    return std::chrono::steady_clock::now().time_since_epoch();
}

HostServiceClock g_host_service_clock = steady_now;
std::chrono::nanoseconds g_last_host_service{0};
bool g_host_service_clock_started = false;

uint64_t g_depth_unwinds = 0;
bool g_state_load_unwind = false;

int64_t g_cycle_probe_low = 0;

bool yield_on_vblank() {
    static const bool on = env_switch_on_unless_zero("CORVEX_YIELD_ON_VBLANK");
    return on;
}

bool is_power_of_two(uint64_t n) {
    return n != 0 && (n & (n - 1)) == 0;
}

bool thumb() {
    return (g_cpu.cpsr & CPSR_T_BIT) != 0;
}

// Callers test g_host_service_hook first; calling an empty std::function would throw. The first
// clock reading only sets the starting point, so the hook can run from the second reading, 32,768
// ticks in, at the earliest.
void service_host() {
    if ((++g_host_service_ticks & kHostServiceTickMask) != 0) return;
    const std::chrono::nanoseconds now = g_host_service_clock();
    if (!g_host_service_clock_started) {
        g_last_host_service = now;
        g_host_service_clock_started = true;
    }
    if (now - g_last_host_service > kHostServiceInterval) {
        g_host_service_hook();
        g_last_host_service = now;
    }
}

// HALT ends when IE & IF is non-zero whatever IME and CPSR.I say; the interrupt itself is taken only
// with IME set and I clear.
void deliver_interrupts(gba::GbaBus& bus) {
    gba::GbaIo& io = bus.io;
    if (io.halted && (io.ie() & io.if_reg()) != 0) {
        g_runtime_irq_from_halt = 1;
        io.halted = false;
        // Pending cycles are flushed first. The wake cycles then go to the clock and straight to
        // tick_devices, not into g_pending_cycles, or the devices would be given them twice.
        flush_pending_cycles();
        cycle_probe("irq_wake", kHaltWakeCycles, g_runtime_cycles, g_runtime_cycles + kHaltWakeCycles);
        g_runtime_cycles += kHaltWakeCycles;
        g_event_budget = tick_devices(&bus, active_ppu(), kHaltWakeCycles);
    } else if (!io.halted) {
        g_runtime_irq_from_halt = 0;
    }
    if (!io.halted && io.irq_pending() && (g_cpu.cpsr & CPSR_I_BIT) == 0) {
        // The handler is translated code: it must see what the device steps before it requested.
        refresh_attention_words();
        runtime_irq(g_cpu.R[15]);
    }
}

// Whether the halted CPU's next ticks, each as large as the next device event, can be run by the device
// scheduler in one go: nothing but the clock and the devices would act in them (no shadow mode, no
// cycle probe, nothing pending or stalled, no interrupt request that ends the halt), and each would
// step the devices at once (the budget no larger than the next event).
bool halted_steps_in_one_go(const gba::GbaBus& bus, const gba::GbaPpu& ppu, uint32_t next) {
    // g_cycle_probe_high is -1 until its switches are read, so the first step of a run goes
    // through tick, whose probe call settles it.
    const gba::GbaIo& io = bus.io;
    return g_runtime_shadow_tick == 0 && g_cycle_probe_high == 0 && active_bus() == &bus && active_ppu() == &ppu &&
           g_pending_cycles == 0 && g_event_budget <= static_cast<int64_t>(next) && io.dma_stall_cycles == 0 &&
           (io.ie() & io.if_reg()) == 0;
}

// The present point: at most once per VBlank start, at interrupt depth 0, in User or System mode.
// Returns true when the yield test must answer "stop" at once.
bool present_point() {
    // Marked before the hook runs, so a yield test reached from inside it does not present the
    // same start again. Several missed starts collapse into one: with 7 starts seen and 5 yielded,
    // one call moves the mark to 7.
    g_runtime_yielded_vblank_start = g_runtime_vblank_starts;
    if (!g_frame_present_hook) return true;
    const uint32_t pc_before = g_cpu.R[15];
    const bool thumb_before = thumb();
    const uint64_t epoch_before = g_runtime_state_epoch;
    if (g_frame_present_hook()) {
        g_frame_present_quit = true;
        return true;
    }
    // A state load inside the hook that moved the guest elsewhere: the interrupted translated function
    // must not go on with the loaded registers, so unwind to the step loop, which dispatches them.
    if (g_runtime_state_epoch != epoch_before && (g_cpu.R[15] != pc_before || thumb() != thumb_before)) {
        g_state_load_unwind = true;
        return true;
    }
    const uint32_t depth = runtime_call_stack_depth();
    const int limit = present_in_place_call_depth_limit();
    // With the default limit, depth 511 carries on in place and depth 512 unwinds. The log line
    // appears at unwinds 1, 2, 4, 8 and so on, so a guest that stays deep does not flood it.
    if (depth < static_cast<uint32_t>(limit)) return false;
    ++g_depth_unwinds;
    if (is_power_of_two(g_depth_unwinds)) {
        std::fprintf(stderr,
                     "runtime: present-in-place call-depth unwind depth=%u limit=%u count=%llu pc=0x%08X\n",
                     depth, static_cast<uint32_t>(limit), static_cast<unsigned long long>(g_depth_unwinds),
                     g_cpu.R[15]);
    }
    return true;
}

}  // namespace

int present_in_place_call_depth_limit() {
    static const int limit = [] {
        const uint64_t value = env_number("CORVEX_PRESENT_IN_PLACE_CALL_DEPTH", 0);
        return value >= 1 && value <= 1023 ? static_cast<int>(value) : kDefaultCallDepthLimit;
    }();
    return limit;
}

uint64_t present_depth_unwinds() {
    return g_depth_unwinds;
}
bool state_load_unwind_latched() {
    return g_state_load_unwind;
}
void note_outermost_dispatch() {
    g_state_load_unwind = false;
}

void runtime_capture_timing_context(RuntimeTimingContext& context) {
    context = RuntimeTimingContext{g_runtime_cycles, g_runtime_vblank_starts, g_runtime_yielded_vblank_start,
                                   g_pending_cycles, g_event_budget};
}

void runtime_restore_timing_context(const RuntimeTimingContext& context) {
    g_runtime_cycles = context.cycles;
    g_runtime_vblank_starts = context.vblank_starts;
    g_runtime_yielded_vblank_start = context.yielded_vblank_start;
    g_pending_cycles = context.pending_cycles;
    g_event_budget = context.event_budget;
    clear_idle_sites();
    ++g_idle_disturb_epoch;
    // The epoch is not part of the record and only moves forward, so a restore made inside the
    // present hook shows up as a state change in present_point.
    ++g_runtime_state_epoch;
    g_vcount_spin_progress = 0;
    g_last_mmio_read_pc = 0;
    g_last_mmio_read_width = 0;
    g_last_mmio_read_addr = 0;
    runtime_refresh_attention();
}

// The result counts only the cycles stepped here: the wake cycles that deliver_interrupts adds and
// the time a handler takes are left out. If the CPU is not halted on entry, the answer is 0.
uint32_t advance_while_halted(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t limit) {
    uint32_t advanced = 0;
    while (bus.io.halted && advanced < limit) {
        uint32_t next = known_next_device_event(bus, ppu);
        // With no usable event distance the loop steps one cycle, since a zero step would never
        // reach the limit.
        if (next == 0 || next == 0xFFFFFFFFu) next = 1;
        if (limit - advanced >= next && halted_steps_in_one_go(bus, ppu, next)) {
            uint32_t ticks = 0;
            advanced += run_device_events_while_halted(bus, ppu, limit - advanced, ticks);
            if (g_host_service_hook) {
                for (uint32_t i = 0; i < ticks; ++i) service_host();
            }
            if (bus.io.dma_stall_cycles != 0) absorb_dma_stall();
            deliver_interrupts(bus);
            continue;
        }
        // Clipped at the limit: with limit 100, 90 advanced and the next event 40 cycles off, the
        // step is 10.
        const uint32_t step = std::min(next, limit - advanced);
        tick(step);
        advanced += step;
    }
    refresh_attention_words();
    return advanced;
}

void take_interrupt_after_exception_return() {
    gba::GbaBus* bus = active_bus();
    if (g_runtime_shadow_tick != 0 || bus == nullptr || active_ppu() == nullptr) return;
    if (bus->io.halted || !bus->io.irq_pending() || (g_cpu.cpsr & CPSR_I_BIT) != 0) return;
    g_runtime_irq_from_halt = 0;
    runtime_irq(g_cpu.R[15]);
}

void runtime_set_host_service_clock_for_tests(HostServiceClock clock) {
    g_host_service_clock = clock != nullptr ? clock : steady_now;
    g_host_service_ticks = 0;
    g_host_service_clock_started = false;
}

int64_t g_cycle_probe_high = -1;

void cycle_probe_slow(const char* event, uint32_t amount, uint64_t clock_before, uint64_t clock_after) {
    if (g_cycle_probe_high < 0) {
        const char* low = std::getenv("CORVEX_CYC_LO");
        const char* high = std::getenv("CORVEX_CYC_HI");
        g_cycle_probe_low = low != nullptr ? std::atoll(low) : 0;
        // Clamped to 0, because a negative bound would look like the unread state and have the
        // environment read again on each probe.
        g_cycle_probe_high = high != nullptr ? std::max<int64_t>(std::atoll(high), 0) : 0;
    }
    const auto clock = static_cast<int64_t>(clock_before);
    if (g_cycle_probe_high == 0 || clock < g_cycle_probe_low || clock > g_cycle_probe_high) return;
    std::fprintf(stderr, "[cycprobe] %-12s [%s] +%u  clk=%llu->%llu  pc=%08x cpsr=%08x\n", event, g_tick_ctx,
                 amount, static_cast<unsigned long long>(clock_before),
                 static_cast<unsigned long long>(clock_after), g_cpu.R[15], g_cpu.cpsr);
}

}  // namespace corvex

using namespace corvex;

void runtime_set_frame_present_hook(std::function<bool()> hook) {
    g_frame_present_hook = std::move(hook);
    g_frame_present_quit = false;
    runtime_refresh_attention();
}

void runtime_set_host_service_hook(std::function<void()> hook) {
    g_host_service_hook = std::move(hook);
    runtime_refresh_attention();
}
void runtime_set_frame_start_hook(std::function<void()> hook) {
    g_frame_start_hook = std::move(hook);
}
void runtime_set_vblank_input_hook(std::function<void()> hook) {
    g_vblank_input_hook = std::move(hook);
}

extern "C" {

void runtime_tick(uint32_t cycles) {
    tick(cycles);
    refresh_attention_words();
}

uint8_t runtime_should_yield(void) {
    const uint8_t stop = should_yield();
    refresh_attention_words();
    return stop;
}

void runtime_refresh_attention(void) {
    refresh_attention_words();
    refresh_direct_memory();
}

}  // extern "C"

void corvex::refresh_attention_words() {
    gba::GbaBus* bus = active_bus();
    const bool halted = bus != nullptr && bus->io.halted;
    // Leaves out interrupt depth and CPU mode, which should_yield checks. A VBlank that starts
    // while a handler runs thus keeps the word raised, and the full test puts the present off
    // until the handler is done.
    const bool present_due = yield_on_vblank() && g_runtime_vblank_starts != g_runtime_yielded_vblank_start;
    g_runtime_yield_attention = (halted || present_due || g_frame_present_quit || g_state_load_unwind ||
                                 g_runtime_break_pc != 0 || g_runtime_force_interp_hook != nullptr ||
                                 hang_watchdog_on())
                                    ? 1u
                                    : 0u;
    bool tick_work = g_runtime_shadow_tick != 0 || bus == nullptr || active_ppu() == nullptr ||
                     static_cast<bool>(g_host_service_hook) || g_cycle_probe_high != 0;
    if (!tick_work) {
        // Requested and enabled, whatever IME and CPSR.I say: it may wake a HALT or be taken.
        const gba::GbaIo& io = bus->io;
        tick_work = io.dma_stall_cycles != 0 || (io.ie() & io.if_reg()) != 0;
    }
    g_runtime_tick_attention = tick_work ? 1u : 0u;
    g_runtime_block_attention = g_runtime_yield_attention | g_runtime_tick_attention |
                                (g_runtime_insn_trace != 0 || g_runtime_trace_enabled != 0 ? 1u : 0u);
}

namespace corvex {
namespace {

// The order matters: the catch-up can raise a DMA stall or an interrupt request, and both are then
// dealt with in the same tick. In shadow mode the cycles only add to g_runtime_shadow_cycles; the
// clock and the devices stay untouched.
void tick(uint32_t cycles) {
    if (g_runtime_shadow_tick != 0) {
        g_runtime_shadow_cycles += cycles;
        return;
    }
    gba::GbaBus* bus = active_bus();
    if (bus == nullptr || active_ppu() == nullptr || cycles == 0) return;
    if (g_host_service_hook) service_host();
    cycle_probe("tick", cycles, g_runtime_cycles, g_runtime_cycles + cycles);
    g_runtime_cycles += cycles;
    g_pending_cycles += cycles;
    // From a budget of 10 with nothing pending, ticks of 4, 4 and 4 leave 6, 2 and -2; the third
    // calls flush_and_rearm with 12 cycles pending.
    g_event_budget -= cycles;
    if (g_event_budget <= 0) flush_and_rearm();
    if (bus->io.dma_stall_cycles != 0) absorb_dma_stall();
    deliver_interrupts(*bus);
}

uint8_t should_yield() {
    gba::GbaBus* bus = active_bus();
    if (bus != nullptr && g_cpu.R[15] <= kBiosEnd) note_bios_fetch(g_cpu.R[15], thumb());
    // The hook is passed over while g_runtime_force_interp_step_active is set. A non-zero answer
    // stops the guest before a due VBlank start is used up.
    if (g_runtime_force_interp_step_active == 0 && g_runtime_force_interp_hook != nullptr &&
        g_runtime_force_interp_hook(g_cpu.R[15] & ~1u, thumb() ? 1u : 0u) != 0) {
        return 1;
    }
    // Checked before the present point, so after a quit or a state load that moved the guest the
    // present hook is not called again.
    if (g_frame_present_quit || g_state_load_unwind) return 1;
    const bool halt = bus != nullptr && bus->io.halted;
    const uint32_t mode = g_cpu.cpsr & CPSR_MODE_MASK;
    // present_point comes last because it uses up the VBlank start; in a handler or a privileged
    // mode the start stays due for a later test.
    if (yield_on_vblank() && g_irq_nest_depth == 0 &&
        g_runtime_vblank_starts != g_runtime_yielded_vblank_start && is_user_or_system(mode) &&
        present_point()) {
        return 1;
    }
    hang_watchdog_check(halt);
    if (g_runtime_break_pc != 0 && g_runtime_break_pc == g_cpu.R[15]) return 1;
    return halt ? 1 : 0;
}

}  // namespace
}  // namespace corvex
