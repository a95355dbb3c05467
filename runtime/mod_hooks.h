#pragma once
// Mod function-entry hooks: a mod registers a native replacement for a guest function (entry address
// and instruction set). The interpreter paths ask before every interpreted instruction; statically
// translated code does not. Nothing in this program registers one, so the check answers at once.
//
// Registration is not locked (do it before the guest runs); the enabled flags and the counters are
// atomic, so a tool thread may switch plugins while the guest runs. Plugins run on the guest thread.

#include <cstdint>

#include "runtime/translated_code_api.h"

extern "C" {

typedef int (*GbaModFunctionEntryFn)(uint32_t pc, uint32_t thumb, ArmCpuState* state);

// 1 when registered (disabled) or already registered with the same name, pc, thumb and function;
// 0 for a null or empty name, a null function, thumb above 1, a misaligned pc (odd for Thumb, bits
// 0-1 for ARM) or a full table of 32. The name pointer is stored, not copied.
int gba_mod_register_function_entry_plugin(const char* name, uint32_t pc, uint32_t thumb,
                                           GbaModFunctionEntryFn fn);
// Sets the flag of every plugin named `name`; 1 when at least one matched (0 for a null name).
int gba_mod_set_function_hook_enabled(const char* name, int enabled);
// Clears every flag; the number of registered plugins.
int gba_mod_disable_all_function_hooks(void);
// 1 when some plugin named `name` is enabled.
int gba_mod_function_hook_enabled(const char* name);
// gba_mod_function_entry is declared in runtime/translated_code_api.h: each enabled plugin for (pc
// bit 0 clear, thumb) in registration order gets the state; a non-zero answer wins (1), a zero answer
// has its register changes undone.
// Successful replacements since start.
uint64_t gba_mod_function_hook_hits(void);

}  // extern "C"
