/*
 * Asks the compiler's processor-detection built-ins which AVX-512 subsets the running host has,
 * and answers false where the compiler or architecture does not match.
 */
#include "gba/ppu/cpu_features.h"

namespace gba {

bool host_has_avx512bw() {
#if defined(__GNUC__) && defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl");
#else
    return false;
#endif
}

bool host_has_avx512vbmi() {
#if defined(__GNUC__) && defined(__x86_64__)
    return host_has_avx512bw() && __builtin_cpu_supports("avx512vbmi");
#else
    return false;
#endif
}

}  // namespace gba
