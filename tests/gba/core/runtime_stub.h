#pragma once
// Test stand-in for the execution core: the console model reads the guest cycle count and PC from
// it. Tests set both directly.

#include <cstdint>

namespace test_runtime {

// What runtime_current_pc() returns.
extern uint32_t current_pc;

}  // namespace test_runtime
