#pragma once
// Helpers for finder tests: loading assembled fixtures and describing a finder's result as text,
// one line per function, so a whole discovery can be compared at a glance.

#include <cstdint>
#include <string>
#include <vector>

#include "armv4t/finder/function_finder.h"

namespace corvex::test {

// The bytes of a built console image; empty when it cannot be read.
std::vector<uint8_t> load_image(const char* path);

// "<name> <A|T> <start>-<end> walk=<walk_end> [targets=...] [resume=...]" per function, in order.
std::string describe(const std::vector<Function>& functions);

FunctionSeed seed_at(uint32_t address, CpuMode mode);

}  // namespace corvex::test
