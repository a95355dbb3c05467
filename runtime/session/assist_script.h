#pragma once
// Assist scripts: fast-forward, save-state slots and rewind fired at given host-service steps, from
// the text of CORVEX_ASSIST_SCRIPT, e.g. "10:fast_on;20:save3;20:load3;30:rewind;40:fast_off".
//
// Events are separated by ';' (one ';' at the very end is allowed, an empty event is not). Each is a
// decimal pump number of at least 1, ':' and an action: "fast_on", "fast_off", "rewind", or "save" or
// "load" directly followed by a slot number 1..10 and nothing else. Pump numbers never decrease; pump
// number P fires on the P-th host-service step of the session (the first step is 1), events of one
// step in script order.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvex {

enum class AssistAction : uint32_t { FastOn = 0, FastOff = 1, Save = 2, Load = 3, Rewind = 4 };

struct AssistScriptEvent {
    uint64_t pump = 0;
    AssistAction kind = AssistAction::FastOn;
    uint32_t slot = 0;   // save and load only
    std::string action;  // as written, printed when the event fires
};

// Parses the whole script. False with the first invalid event's text in `bad_event`.
bool parse_assist_script(std::string_view script, std::vector<AssistScriptEvent>* events, std::string* bad_event);

}  // namespace corvex
