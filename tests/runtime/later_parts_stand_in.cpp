// Test-only stand-ins for the generated-code functions whose parts of the core are not built yet
// (instruction fingerprints, idle-loop elision, mod function-entry hooks, guest symbol tables, the
// report of an operation the generator could not lower), so translated units link against the core.

#include <cstdio>
#include <cstdlib>

#include "runtime/trace_ring.h"
#include "runtime/translated_code_api.h"

extern "C" {

void runtime_insn_fp(void) {}

void runtime_idle_backedge(uint32_t) {}

int gba_mod_function_entry(uint32_t, uint32_t, ArmCpuState*) {
    return 0;
}

void runtime_unimplemented_op(const char* what, uint32_t pc) {
    std::fprintf(stderr, "runtime_arm: unimplemented op %s at pc=0x%08X\n", what != nullptr ? what : "(null)",
                 pc);
    runtime_trace_dump_recent(96);
    std::abort();
}

void gba_symbol_register_cart(const void*, int) {}

void gba_data_symbol_register_cart(const void*, int) {}

}  // extern "C"
