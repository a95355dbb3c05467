#pragma once
// The dispatch trampoline and the call-return stack.
//
// Translated code runs on the native stack: a guest call to a known function is a native call and a
// guest return a native return. The trampoline turns tail jumps into iterations of a loop so chains of
// jumps do not grow the native stack; the call-return stack (1,024 entries) records, for every native
// call made for a guest call, the guest return address its native frame waits for, so a guest return
// either unwinds to that frame or becomes a tail dispatch.
//
// Contract with translated code:
// - call with a known target: set LR and R15, runtime_call_push_return(ret), tick, call the function,
//   runtime_tail_drain(); go on only when R15 == ret, else runtime_call_cancel_return(ret) and return;
// - call without a known target: the same around runtime_dispatch(target);
// - return: set R15 and T, tick, runtime_call_should_return(R15): 1 -> return, else
//   runtime_dispatch_with_exchange_tail(target) and return;
// - fall-through and computed jumps: set R15, runtime_dispatch_tail(target) and return.
//
// The interrupt entry raises a floor: entries below it belong to the interrupted code, and returns
// and cancels inside the handler never touch them. Entries below the host-less count have no native
// frame waiting for them (restored from a save state); only they may be evicted when the stack is
// full. The functions declared in runtime/translated_code_api.h are described there; the rest here.
// Guest thread only.

#include <cstdint>

#include "runtime/translated_code_api.h"

extern "C" {

// Exchange dispatch through a new trampoline frame: CPSR.T := bit 0 of `target`, trace event kind 2,
// then as runtime_dispatch. Offered to run-time libraries.
void runtime_dispatch_with_exchange(uint32_t target);

uint32_t runtime_call_stack_depth(void);
// The entries, oldest first; valid for runtime_call_stack_depth() words until the next change.
const uint32_t* runtime_call_stack_data(void);
// Replaces the stack with min(count, 1,024) entries of `data` (save-state load); all of them become
// host-less. The floor is not changed.
void runtime_call_stack_restore(const uint32_t* data, uint32_t count);

// Evictions since the process started; never reset.
extern uint64_t g_runtime_call_return_evictions;

}  // extern "C"

namespace corvex {

inline constexpr uint32_t kCallReturnCapacity = 1024;

// Depth and host-less count to 0 (runtime_init, runtime_shutdown); the floor stays.
void call_return_reset();

// The floor: entries below it are out of reach of returns and cancels. The interrupt entry raises it
// to the current depth and restores it when the handler is done.
uint32_t call_return_floor();
void set_call_return_floor(uint32_t floor);

// Replaces the stack with min(count, 1,024) entries of `data` as the interpreter bridge does when it
// hands back: the host-less count becomes min(its previous value, the new depth), so entries whose
// native frames still wait never become evictable. The floor is not changed.
void call_return_restore_keep_hostless(const uint32_t* data, uint32_t count);

// Whether a trampoline frame is active (guest code is running below runtime_dispatch).
bool trampoline_active();

}  // namespace corvex
