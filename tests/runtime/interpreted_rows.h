#pragma once
// Guest code run by the reference interpreter behind ordinary dispatch rows, for end-to-end runs of
// the core before any translated units exist. `interpret_from_r15` keeps the contract of translated
// code: the yield test before every instruction (returning when it says stop), runtime_tick after it,
// data accesses through the memory bridge, runtime_swi for SWI, and a return right after an exception
// return. Every branch simply continues in the same native frame.

#include <cstdint>
#include <vector>

#include "runtime/dispatch_table.h"

namespace kwy_test {

void interpret_from_r15();

// A RAM-code hook that runs every work-RAM and video-RAM address through `interpret_from_r15`.
int interpret_ram(uint32_t pc, uint32_t thumb);

// Sorted rows naming `interpret_from_r15` for every ARM word and Thumb halfword in [begin, end).
std::vector<DispatchEntry> interpreted_rows(uint32_t begin, uint32_t end);

}  // namespace kwy_test
