// The libFuzzer program of one entry; KWY_FUZZ_ENTRY names it (tests/fuzz/CMakeLists.txt).
#include "tests/fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return KWY_FUZZ_ENTRY(data, size);
}
