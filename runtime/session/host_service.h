#pragma once
// The host-service step of a window session: once for every new frame at the present point (also for
// frames fast-forward does not draw), in every hold round of the paused or menu-held loop, and once
// every 512 guest steps without a frame. One call pumps the window and then serves, in this order:
// rewind capture, the observe server's queued state request, the assist script, the console keys
// and the observe server's queued command, the cartridge gyro, input recording, quit, entering the
// background or terminating (battery save, session diagnostics, suspend state), the light-sensor
// override, fast-forward, the window hotkeys, save-state slots and rewind steps.
//
// A state load or rewind here does not unwind the guest: at the present point the interrupted
// translated code goes on with the restored machine (every load bumps the state epoch, which makes
// the core unwind when the restored registers call for it).

#include <cstddef>
#include <cstdint>

#include "runtime/session/rewind_history.h"

namespace corvex {

struct Session;

// The step's own session state (none of it goes into a save state).
struct HostServiceState {
    RewindHistory rewind;
    int slot_count = 9;
    bool suspend_written = false;  // a termination wrote a suspend state in this session
    // The assist script: pump counter (the first step is pump 1), next event, fast-forward latch.
    uint64_t pumps = 0;
    size_t next_script_event = 0;
    bool script_fast_forward = false;
};

// Sets up the step's state when the window loop begins (the frame counter as it stands then): slot
// count, rewind numbers and fast-forward multiplier from the options and the window, the window's
// light-sensor override in front of the game layer's light source.
void start_host_service(Session& s);

// One host-service step, as above. Returns at once without an open window, so runs without a window
// have no slots, rewind, recording, script events or observer requests.
void host_service_step(Session& s);

}  // namespace corvex
