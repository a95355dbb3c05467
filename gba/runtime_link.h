#pragma once
// What the console model uses of the execution core, which defines both names. The I/O block stamps
// its write capture and its unhandled-access warnings with them.

#include <cstdint>

extern "C" {

// Guest CPU cycles since boot (reset to 0 after every state load). Read, never written, here.
extern uint64_t g_runtime_cycles;

// R15 of the guest instruction being executed. No side effects.
uint32_t runtime_current_pc(void);
}
