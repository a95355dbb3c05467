// The state a session starts from: a save state named by --load-state, or the suspend state the
// session resumes.

#include <cstdio>
#include <filesystem>
#include <string>

#include "debug/mod_state.h"
#include "runtime/cpu_state.h"
#include "runtime/session/battery_save.h"
#include "runtime/session/session.h"
#include "runtime/session/state_load.h"
#include "runtime/session/text.h"

namespace corvex {

namespace fs = std::filesystem;

// The context borrows from the session instead of copying: the hash text and the counter addresses
// are good only while `s` lives and its hash string is unchanged.
debug::SnapshotContext snapshot_context(Session& s) {
    debug::SnapshotContext context;
    context.bus = s.bus.get();
    context.ppu = s.ppu.get();
    context.rom_sha1 = s.rom_sha1.c_str();
    context.step_count = &s.steps;
    context.halt_cycles = &s.cycles_elapsed;
    // resync_after_rewind writes the restored frame count back through this pointer.
    context.sync_frames = &s.sync_frames;
    context.mods = &debug::global_mod_state_registry();
    return context;
}

// A named state wins over a suspend state, and its failure is the one case that returns false.
// Having nothing to resume, or failing to resume, still returns true so that the session boots
// normally.
bool load_start_state(Session& s) {
    const Args& a = s.args;
    std::string error;
    if (!a.load_state.empty()) {
        if (!load_session_state(a.load_state, snapshot_context(s), &error)) {
            std::fprintf(stderr, "[corvex:runtime] --load-state \"%s\" failed: %s\n",
                         clip_echo(a.load_state).c_str(), error.c_str());
            return false;
        }
        std::printf("savestate_loaded path=\"%s\" pc=0x%08x frame=%llu\n", clip_echo(a.load_state).c_str(),
                    g_cpu.R[15], static_cast<unsigned long long>(s.ppu->frame_count));
        std::fflush(stdout);
        return true;
    }
    if (!s.options.resume_suspend_state) return true;
    const std::string state = suspend_state_path(a.rom_path);
    std::error_code ec;
    // Both the marker and the state must be there. With the error code argument a file system
    // error counts as absent instead of throwing.
    if (!fs::exists(suspend_marker_path(a.rom_path), ec) || !fs::exists(state, ec)) return true;
    if (load_session_state(state, snapshot_context(s), &error)) {
        std::printf("suspend_resumed path=\"%s\" frame=%llu\n", state.c_str(),
                    static_cast<unsigned long long>(s.ppu->frame_count));
        std::fflush(stdout);
        // The resumed frame is shown at the next present point.
        s.last_presented_frame = s.ppu->frame_count - 1;
    } else {
        std::fprintf(stderr, "[corvex:runtime] suspend resume failed: %s (booting normally)\n",
                     error.c_str());
    }
    // Runs after a failed resume as well as a good one, so that the next start does not try the
    // same state again. The --load-state path returns earlier and leaves the marker alone.
    remove_suspend_marker(a.rom_path);
    return true;
}

}  // namespace corvex
