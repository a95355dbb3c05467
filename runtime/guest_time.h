#pragma once
// Guest time, yield points and frame hooks.
//
// runtime_tick (after every guest instruction) owns guest time: it advances the clock, lets the
// devices catch up when their next event is due, charges DMA stalls, wakes the CPU from HALT and
// delivers interrupts, and services the host's event pump about every 8 ms of host time.
// runtime_should_yield (before every guest instruction) is where a frame ends: at the first boundary
// after a VBlank start, outside interrupt handlers and in User or System mode, it calls the present
// hook in place or makes the guest unwind. It also stops the guest on quit, at a debugger break
// address, when the CPU halted, and while the call-return stack is too deep to present in place.
// Both are declared in runtime/translated_code_api.h.
//
// Switches (read once): CORVEX_YIELD_ON_VBLANK (on unless exactly "0"),
// CORVEX_PRESENT_IN_PLACE_CALL_DEPTH (1..1023, else 512), CORVEX_CYC_LO / CORVEX_CYC_HI (cycle probe
// window printed as "[cycprobe]" lines; off while the upper bound is 0). The hang watchdog
// (runtime/hang_watchdog.h) runs inside the yield test.
// Guest thread only; the hooks run on it, inside the guest's native call stack.

#include <chrono>
#include <cstdint>
#include <functional>

#include "runtime/translated_code_api.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

extern "C" {

// Guest CPU cycles since boot (16,777,216 per second, 280,896 per frame); the session driver sets it
// to 0 after every state load.
extern uint64_t g_runtime_cycles;
extern uint64_t g_runtime_vblank_starts;         // VBlank starts seen by the device scheduler
extern uint64_t g_runtime_yielded_vblank_start;  // VBlank count of the latest present point
// Incremented by the session driver on every state load.
extern uint64_t g_runtime_state_epoch;

}  // extern "C"

// Hook setters (C++ linkage: they take callables). Each moves the callable in and destroys the
// previous one; an empty callable uninstalls.
// The present hook answers true when the session must quit; the quit latch then makes every yield
// test answer "stop" until a new present hook is installed (which clears it).
void runtime_set_frame_present_hook(std::function<bool()> hook);
// Pumps the window system's events; called from runtime_tick at most every 8 ms of host time.
void runtime_set_host_service_hook(std::function<void()> hook);
// Called by the device scheduler at each wrap from line 227 to line 0.
void runtime_set_frame_start_hook(std::function<void()> hook);
// Called by the device scheduler at each VBlank start, after the frame latch and the VBlank DMA.
void runtime_set_vblank_input_hook(std::function<void()> hook);

namespace corvex {

// g_pending_cycles and g_event_budget are declared with the inline tick in
// runtime/translated_code_api.h.
using ::g_event_budget;
using ::g_pending_cycles;
extern uint8_t g_in_device_tick;   // 1 while tick_devices runs

// Who is ticking, for the cycle probe: "gen" by default; the interpreter paths set their own label
// around their ticks and set "gen" back.
extern const char* g_tick_ctx;

// Guest time as one record, for code that must run the guest and put its time back afterwards.
struct RuntimeTimingContext {
    uint64_t cycles;
    uint64_t vblank_starts;
    uint64_t yielded_vblank_start;
    uint64_t pending_cycles;
    int64_t event_budget;
};

// Copies the clock, the VBlank count, the yielded VBlank start, the pending cycles and the budget out.
void runtime_capture_timing_context(RuntimeTimingContext& context);

// Writes them back. Everything learnt about the guest's loops is forgotten: the idle-loop records are
// emptied, the disturbance counter and g_runtime_state_epoch move on, the VCOUNT-spin progress and the
// last-I/O-read record are zeroed.
void runtime_restore_timing_context(const RuntimeTimingContext& context);

// Call-return depth from which presenting in place stops and the guest unwinds instead.
int present_in_place_call_depth_limit();

// Forced unwinds at the present point because of the call depth, since the process started.
uint64_t present_depth_unwinds();

// Whether a state load inside the present hook moved the guest elsewhere and the yield test keeps
// answering "stop" until the step loop dispatches again.
bool state_load_unwind_latched();

// Called by runtime_dispatch when no trampoline is active (the step loop, or an interrupt taken while
// halted): ends the unwind that a state load inside the present hook latched.
void note_outermost_dispatch();

// What the session's step loop does while the CPU is halted: guest time advances by one device event at
// a time, as runtime_tick would for each, until an interrupt request ends the halt or `limit` cycles
// have passed. Returns the cycles advanced. The attention words are refreshed once, at the end (and
// before any interrupt handler runs), since no translated code runs in between.
uint32_t advance_while_halted(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t limit);

// Called by an exception return once CPSR is restored: an interrupt that is pending and now unmasked is
// taken before the first instruction at the return address, as the CPU does. Translated code ticks an
// exception return's cycles before it leaves the exception mode, so the tick could not deliver it.
void take_interrupt_after_exception_return();

// runtime_refresh_attention without the direct memory pointers, which only publication, state loads
// and installing an override or observer change: for the core's own refreshes after ticks, yield
// tests, device catch-up and I/O writes.
void refresh_attention_words();

// The host-service cadence's clock: monotonic time since any fixed origin. The steady clock by default.
using HostServiceClock = std::chrono::nanoseconds (*)();

// Lets tests drive the host-service cadence without wall time: installs `clock` (nullptr puts the
// steady clock back) and restarts the cadence, so the next 16,384th tick starts a new 8 ms interval.
// Guest thread only, while the guest is not running.
void runtime_set_host_service_clock_for_tests(HostServiceClock clock);

// Prints one "[cycprobe]" line when the probe window (CORVEX_CYC_LO to CORVEX_CYC_HI, read at the
// first probe; no upper bound means off) covers the clock before the event. Called on every tick, so
// the "off" answer is one load and branch.
extern int64_t g_cycle_probe_high;  // -1 until the switches are read, 0 when probing is off
void cycle_probe_slow(const char* event, uint32_t amount, uint64_t clock_before, uint64_t clock_after);
inline void cycle_probe(const char* event, uint32_t amount, uint64_t clock_before, uint64_t clock_after) {
    if (g_cycle_probe_high != 0) cycle_probe_slow(event, amount, clock_before, clock_after);
}

}  // namespace corvex
