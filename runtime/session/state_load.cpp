/*
 * A load first reads the container, then stops mod audio, then realigns the frame count, guest
 * clock and ring with the restored state. A rewind enters at that last stage, and a failed read
 * returns before the later two.
 */
#include "runtime/session/state_load.h"

#include "gba/audio/mod_audio.h"
#include "gba/ppu/ppu.h"
#include "runtime/guest_time.h"
#include "runtime/trace_ring.h"

namespace corvex {

void resync_after_state_load(const debug::SnapshotContext& context) {
    gba_mod_audio_on_savestate_load();
    resync_after_rewind(context);
}

void resync_after_rewind(const debug::SnapshotContext& context) {
    // The counter is optional, but when it is given the picture unit must be too.
    if (context.sync_frames != nullptr) *context.sync_frames = context.ppu->frame_count;
    g_runtime_cycles = 0;
    runtime_fp_reset();
    ++g_runtime_state_epoch;
    runtime_refresh_attention();  // the loaded I/O state may hold a requested interrupt or a HALT
}

bool load_session_state(const std::string& path, const debug::SnapshotContext& context, std::string* error) {
    if (!debug::load_state(path.c_str(), context, error)) return false;
    resync_after_state_load(context);
    return true;
}

}  // namespace corvex
