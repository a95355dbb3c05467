// The session's side of the widescreen research probes: arming them at start-up, the sidecar's
// once-per-frame work in the step loop, and the final fill and reports at shutdown.

#include <cstdlib>

#include "debug/ws_provenance.h"
#include "debug/ws_sidecar.h"
#include "gba/ppu/wide_view.h"
#include "runtime/session/session.h"
#include "runtime/session/text.h"

namespace corvex {

namespace {

// A report path from the environment, or null when unset or empty.
const char* report_path(const char* name) {
    const char* path = std::getenv(name);
    return path != nullptr && path[0] != '\0' ? path : nullptr;
}

}  // namespace

void arm_widescreen_probes() {
    ws_provenance_init_from_env();
    if (env_flag("CORVEX_WS_WIP")) ws_sidecar_init_from_env();
}

bool present_in_place_allowed() {
    const char* in_place = std::getenv("CORVEX_PRESENT_IN_PLACE");
    // The sidecar's active fill runs guest code from the loop between frames, so the guest must come
    // back to the loop every frame.
    return !(in_place != nullptr && in_place[0] == '0') && !ws_sidecar_enabled();
}

void widescreen_step(Session& s) {
    const uint64_t frame = s.ppu->frame_count;
    if (!ws_sidecar_enabled() || frame == s.widescreen_frame) return;
    s.widescreen_frame = frame;
    if (!ws_sidecar_active_mode()) {
        ws_sidecar_sync_frame();
    } else if (view_width(s) > 240) {
        ws_sidecar_active_fill();
    }
}

void widescreen_final_fill(const Session& s) {
    if (ws_sidecar_enabled() && ws_sidecar_active_mode() && view_width(s) > 240) ws_sidecar_active_fill();
}

void write_widescreen_reports() {
    if (const char* path = report_path("CORVEX_WS_PROBE_DUMP"); path != nullptr && ws_provenance_armed()) {
        ws_provenance_dump(path, g_ws_extra);
    }
    if (const char* path = report_path("CORVEX_WS_SC_DUMP"); path != nullptr && ws_sidecar_enabled()) {
        ws_sidecar_dump(path, g_ws_extra);
    }
}

}  // namespace corvex
