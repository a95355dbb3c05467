#pragma once
// The session's developer and automation aids, read from the environment once at start-up, before
// the start state and the first guest step: input recording (CORVEX_INPUT_RECORD), input replay
// (CORVEX_INPUT_REPLAY), the assist script (CORVEX_ASSIST_SCRIPT), the memory-write trace
// (CORVEX_WRAM_TRACE) and, in headless runs, the input autopilot (CORVEX_DEMO_INPUT).

#include <optional>
#include <vector>

#include "runtime/session/assist_script.h"
#include "runtime/session/demo_input.h"
#include "runtime/session/input_trace.h"
#include "runtime/session/wram_trace.h"

namespace corvex {

struct DeveloperAids {
    InputTraceRecorder recorder;         // open while recording
    std::optional<InputReplay> replay;   // set while replaying
    std::vector<AssistScriptEvent> script;
    WramTrace wram;
    DemoInputMode demo = DemoInputMode::Off;
};

// In this order: recording and replay together refused; recording opened ("input_record=ENABLED
// path=..." unless quiet); the replay read ("input_replay=ENABLED path=... events=N", or
// "input_replay=DISABLED" without one, unless quiet); the script parsed ("assist_script=ENABLED
// events=N" unless quiet); the memory-write trace opened; the autopilot's mode (headless only).
// A failure prints its one "[corvex:runtime] " line to standard error and returns false; the session
// then ends with status 1 before any guest code runs.
bool start_developer_aids(DeveloperAids* aids, bool quiet, bool headless);

}  // namespace corvex
