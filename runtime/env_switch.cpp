/*
 * Reads environment variables as switches or numbers; each call asks the environment again, as
 * nothing is cached here.
 */
#include "runtime/env_switch.h"

#include <cstdlib>
#include <cstring>

namespace corvex {

bool env_switch_on(const char* name) {
    const char* value = std::getenv(name);
    // Only the first character counts: "01" is off, while "false" is on.
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}

bool env_switch_set(const char* name) {
    return std::getenv(name) != nullptr;
}

bool env_switch_on_unless_zero(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || std::strcmp(value, "0") != 0;
}

uint64_t env_number(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') return fallback;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(value, &end, 0);
    // No digits consumed means fallback; trailing text is ignored, so "12abc" gives 12 and "010"
    // gives 8.
    return end == value ? fallback : parsed;
}

bool trace_switch_from_environment() {
    static constexpr const char* kTriggers[] = {
        "CORVEX_TRACE_ON_DISPATCH_MISS", "CORVEX_ABORT_ON_BIOS_WRITE",  "CORVEX_ABORT_ON_MEM_WRITE_ADDR",
        "CORVEX_ABORT_ON_MEM_READ_HIGH", "CORVEX_ABORT_AFTER_BRANCHES", "CORVEX_ABORT_ON_BRANCH_PC",
    };
    if (env_switch_on("CORVEX_RUNTIME_TRACE")) return true;
    // These count even when set to "0", and CORVEX_RUNTIME_TRACE=0 does not override them.
    for (const char* name : kTriggers) {
        if (env_switch_set(name)) return true;
    }
    return false;
}

}  // namespace corvex
