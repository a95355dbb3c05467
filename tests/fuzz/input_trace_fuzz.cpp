// An input trace file (recorded key states fed back in place of the host keys).
#include <string>
#include <vector>

#include "runtime/session/input_trace.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

int fuzz_input_trace(const uint8_t* data, size_t size) {
    const std::string path = write_scratch_file("keys.trace", data, size).string();
    std::vector<corvex::InputTraceEvent> events;
    std::string message;
    const bool loaded = corvex::load_input_trace(path, &events, &message);
    require(loaded == message.empty(), "a refused trace names its reason, a loaded one none");
    for (size_t i = 0; loaded && i < events.size(); ++i) {
        require(events[i].keys <= 0x3FF, "a key state has ten bits");
        require(i == 0 || events[i - 1].frame <= events[i].frame, "frames never go back");
    }
    return 0;
}

}  // namespace kwy::fuzz
