// Test-only stand-in for the generated-code function whose part of the core is not built yet
// (idle-loop elision), so translated units link against the core.

#include "runtime/translated_code_api.h"

extern "C" {

void runtime_idle_backedge(uint32_t) {}

}  // extern "C"
