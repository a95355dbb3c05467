#pragma once
// Reading the core's environment switches. The callers read each switch once, at first use, and keep
// the answer for the process. Safe to call from any thread as long as nobody changes the environment.

#include <cstdint>

namespace corvex {

// The usual rule: set, non-empty and not starting with '0'.
bool env_switch_on(const char* name);

// Set at all, to any value (also empty or "0").
bool env_switch_set(const char* name);

// On unless set to exactly "0" (unset counts as on).
bool env_switch_on_unless_zero(const char* name);

// The variable's text as a number with strtoul base 0 ("0x" hexadecimal, leading 0 octal);
// `fallback` when unset, empty or not a number from its first character.
uint64_t env_number(const char* name, uint64_t fallback);

// The start-up rule of the trace switch: CORVEX_RUNTIME_TRACE on by the usual rule, or any of the
// dispatch-miss trace and abort-trigger variables set to any value.
bool trace_switch_from_environment();

}  // namespace corvex
