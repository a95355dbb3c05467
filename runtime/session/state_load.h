#pragma once
// The session's one way to load a save state: the container load, then the resynchronisation of the
// session and the core. Start-up (--load-state, suspend resume), slot loads and the observe server's
// load requests all go through load_session_state.

#include <string>

#include "runtime/session/save_state.h"

namespace corvex {

// After a successful load: mod voices and streams stop, then resync_after_rewind.
void resync_after_state_load(const debug::SnapshotContext& context);

// After a rewind restored a point of its history (the mods' voices play on): `*context.sync_frames`
// (when given) takes the picture unit's restored frame counter, the guest clock restarts at 0, the
// frame-phase ring is emptied and the state epoch grows by 1 (which also makes a guest running at the
// present point unwind to the step loop when the restored registers call for it).
void resync_after_rewind(const debug::SnapshotContext& context);

// debug::load_state, then resync_after_state_load. On failure nothing changes and `error` holds the
// container's reason.
bool load_session_state(const std::string& path, const debug::SnapshotContext& context, std::string* error);

}  // namespace corvex
