// An assist script (CORVEX_ASSIST_SCRIPT: fast-forward, state slots and rewind at given steps).
#include <string>
#include <string_view>
#include <vector>

#include "runtime/session/assist_script.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

int fuzz_assist_script(const uint8_t* data, size_t size) {
    // The view borrows the input and carries its length, as the bytes need not end in NUL.
    const std::string_view script(reinterpret_cast<const char*>(data), size);
    std::vector<corvex::AssistScriptEvent> events;
    std::string bad_event;
    // Refusing a script is a valid outcome, so only accepted ones are checked.
    if (!corvex::parse_assist_script(script, &events, &bad_event)) return 0;
    for (size_t i = 0; i < events.size(); ++i) {
        const corvex::AssistScriptEvent& event = events[i];
        // The test for i == 0 guards the look at the previous event. Equal steps are allowed: 3,
        // 3, 7 passes, while 5, 4 aborts.
        require(event.pump >= 1 && (i == 0 || events[i - 1].pump <= event.pump),
                "steps start at 1, never go back");
        const bool slot_action =
            event.kind == corvex::AssistAction::Save || event.kind == corvex::AssistAction::Load;
        require(!slot_action || (event.slot >= 1 && event.slot <= 10), "a slot is 1 to 10");
    }
    return 0;
}

}  // namespace kwy::fuzz
