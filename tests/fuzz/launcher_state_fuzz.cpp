// The launcher's remembered paths ("launcher.ini").
#include "game/launcher_state.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

// Loads the raw bytes from a scratch file, then checks both remembered paths through pointers, so
// neither string is copied.
int fuzz_launcher_state(const uint8_t* data, size_t size) {
    const kwy::LauncherState state = kwy::LauncherState::load(write_scratch_file("launcher.ini", data, size));
    for (const std::string* value : {&state.rom, &state.bios}) {
        require(value->find('\n') == std::string::npos, "a value never holds a line feed");
    }
    // The result is dropped; the call only exercises it on these paths.
    state.ready();
    return 0;
}

}  // namespace kwy::fuzz
