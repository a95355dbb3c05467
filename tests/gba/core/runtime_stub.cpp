/*
 * Defines the cycle counter and PC source that tests set directly.
 */
#include "tests/gba/core/runtime_stub.h"

#include "gba/runtime_link.h"

namespace test_runtime {
uint32_t current_pc = 0;
}

extern "C" {
uint64_t g_runtime_cycles = 0;
uint32_t runtime_current_pc(void) { return test_runtime::current_pc; }
}
