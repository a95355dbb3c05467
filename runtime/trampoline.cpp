/*
 * Runs guest functions through a trampoline, so that a guest tail call returns to a loop instead
 * of nesting native frames, and keeps a stack of guest return addresses beside it. A tail dispatch
 * parks its target in the innermost frame; the loop of the runtime_dispatch owning that frame, or
 * an explicit drain, then runs it. The return stack is split by index: entries below g_floor are
 * neither matched nor evicted, and from there up to g_hostless lie those that eviction may drop.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/call_return.h"
#include "runtime/dispatch.h"
#include "runtime/guest_time.h"
#include "runtime/trace_ring.h"

extern "C" {
uint64_t g_runtime_call_return_evictions = 0;
}

namespace corvex {

namespace {

// One trampoline's pending tail; lives in the native frame of the runtime_dispatch that owns it.
struct TailFrame {
    TailFrame* previous;
    uint32_t pending_target;
    uint8_t saved_pending;
};

TailFrame* g_tail_top = nullptr;
// Belongs to the innermost frame; outer frames keep theirs in saved_pending.
uint8_t g_tail_pending = 0;

uint32_t g_stack[kCallReturnCapacity];
uint32_t g_depth = 0;
uint32_t g_floor = 0;
// Pushes leave this count alone; whatever lowers g_depth lowers it too where needed, so it never
// exceeds g_depth.
uint32_t g_hostless = 0;

// Pops the frame also when guest code leaves by an exception.
class TrampolineScope {
  public:
    TrampolineScope() : frame_{g_tail_top, 0, g_tail_pending} {
        // Keeps the new frame's loop from running a target queued for the outer frame; the
        // destructor makes that one pending again.
        g_tail_pending = 0;
        g_tail_top = &frame_;
    }
    ~TrampolineScope() {
        g_tail_top = frame_.previous;
        g_tail_pending = frame_.saved_pending;
    }
    TrampolineScope(const TrampolineScope&) = delete;
    TrampolineScope& operator=(const TrampolineScope&) = delete;

  private:
    TailFrame frame_;
};

void drain_innermost() {
    while (g_tail_pending) {
        // Cleared before the call, because the dispatched function may queue the next target in
        // this same frame.
        g_tail_pending = 0;
        dispatch_once(g_tail_top->pending_target);
    }
}

void set_thumb_from(uint32_t target) {
    g_cpu.cpsr = (target & 1u) ? (g_cpu.cpsr | CPSR_T_BIT) : (g_cpu.cpsr & ~CPSR_T_BIT);
    runtime_trace_event(kTraceExchange, target & ~1u, target, 0, 0);
}

bool is_power_of_two(uint64_t n) {
    return n != 0 && (n & (n - 1)) == 0;
}

[[noreturn]] void overflow(uint32_t ret) {
    std::fprintf(stderr, "runtime_arm: generated call-return stack overflow at return_pc=0x%08X\n", ret);
    runtime_trace_dump_recent(96);
    std::abort();
}

// Drops the older half (rounded up) of the evictable entries, those between the floor and the
// host-less count.
void evict(uint32_t ret) {
    // With floor 2, host-less count 7 and depth 10, n is 3: entries 5-9 move down to 2-6, leaving
    // count 4 and depth 7.
    const uint32_t n = (g_hostless - g_floor + 1) / 2;
    std::memmove(&g_stack[g_floor], &g_stack[g_floor + n], (g_depth - g_floor - n) * sizeof g_stack[0]);
    g_hostless -= n;
    g_depth -= n;
    ++g_runtime_call_return_evictions;
    // Reports evictions 1, 2, 4, 8 and so on, so frequent evictions do not flood the log.
    if (is_power_of_two(g_runtime_call_return_evictions)) {
        std::fprintf(
            stderr,
            "runtime_arm: evicted %u host-less call-return entries at return_pc=0x%08X (eviction #%llu)\n", n,
            ret, static_cast<unsigned long long>(g_runtime_call_return_evictions));
    }
    runtime_trace_event(kTraceCall, ret, n, g_depth, 6);
}

}  // namespace

void call_return_reset() {
    g_depth = 0;
    g_hostless = 0;
}

uint32_t call_return_floor() {
    return g_floor;
}
void set_call_return_floor(uint32_t floor) {
    g_floor = floor;
}
bool trampoline_active() {
    return g_tail_top != nullptr;
}

void call_return_restore_keep_hostless(const uint32_t* data, uint32_t count) {
    const uint32_t hostless = g_hostless;
    g_depth = count < kCallReturnCapacity ? count : kCallReturnCapacity;
    if (g_depth > 0) std::memcpy(g_stack, data, g_depth * sizeof g_stack[0]);
    g_hostless = hostless < g_depth ? hostless : g_depth;
}

}  // namespace corvex

using namespace corvex;

extern "C" {

void runtime_dispatch(uint32_t target) {
    // Has to precede the scope, which makes g_tail_top non-null.
    if (g_tail_top == nullptr) note_outermost_dispatch();
    TrampolineScope scope;
    dispatch_once(target);
    drain_innermost();
}

void runtime_tail_drain(void) {
    if (g_tail_top != nullptr) drain_innermost();
}

void runtime_dispatch_tail(uint32_t target) {
    if (g_tail_top == nullptr) {
        runtime_dispatch(target);
        return;
    }
    // A frame holds a single target, so one already queued must run before it is overwritten.
    drain_innermost();
    g_tail_top->pending_target = target;
    g_tail_pending = 1;
}

void runtime_dispatch_with_exchange(uint32_t target) {
    set_thumb_from(target);
    runtime_dispatch(target);
}

void runtime_dispatch_with_exchange_tail(uint32_t target) {
    set_thumb_from(target);
    runtime_dispatch_tail(target);
}

void runtime_call_push_return(uint32_t return_address) {
    const uint32_t ret = return_address & ~1u;
    if (g_depth >= kCallReturnCapacity) {
        // Nothing lies between the floor and the host-less count, so no entry may be dropped.
        if (g_floor >= g_hostless) overflow(ret);
        evict(ret);
        if (g_depth >= kCallReturnCapacity) overflow(ret);
    }
    g_stack[g_depth++] = ret;
    runtime_trace_event(kTraceCall, ret, ret, g_depth, 1);
}

int runtime_call_should_return(uint32_t pc) {
    const uint32_t t = pc & ~1u;
    // Searches from the top, so the newest of duplicate addresses wins; depth 3 with floor 1 tests
    // indexes 2 and 1.
    for (uint32_t j = g_depth; j-- > g_floor;) {
        if (g_stack[j] == t) {
            runtime_trace_event(kTraceCall, t, t, g_depth, j + 1 == g_depth ? 2 : 5);
            g_depth = j;
            if (g_hostless > j) g_hostless = j;
            return 1;
        }
    }
    runtime_trace_event(kTraceCall, t, g_depth > 0 ? g_stack[g_depth - 1] : 0xFFFFFFFFu, g_depth, 3);
    return 0;
}

void runtime_call_cancel_return(uint32_t return_address) {
    // Also covers the empty stack, where g_depth - 1 would wrap.
    if (g_depth <= g_floor) return;
    const uint32_t ret = return_address & ~1u;
    if (g_stack[g_depth - 1] != ret) return;
    runtime_trace_event(kTraceCall, ret, ret, g_depth, 4);
    --g_depth;
    if (g_hostless > g_depth) g_hostless = g_depth;
}

uint32_t runtime_call_stack_depth(void) {
    return g_depth;
}

const uint32_t* runtime_call_stack_data(void) {
    return g_stack;
}

void runtime_call_stack_restore(const uint32_t* data, uint32_t count) {
    g_depth = count < kCallReturnCapacity ? count : kCallReturnCapacity;
    if (g_depth > 0) std::memcpy(g_stack, data, g_depth * sizeof g_stack[0]);
    // Every restored entry becomes evictable, unlike in call_return_restore_keep_hostless, which
    // only clamps the earlier count.
    g_hostless = g_depth;
}

}  // extern "C"
