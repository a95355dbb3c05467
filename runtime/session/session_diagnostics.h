#pragma once
// A small JSON record per session for a game layer that asks for one, kept in "diagnostics" in the
// current folder (the newest 8 "session-*.json" files).

#include <cstdint>
#include <string>

#include "runtime/session/run_options.h"

namespace corvex {

// Writes "diagnostics/session-<unix time>-<frame>-<reason>.json" with
// {"reason":...,"unix_time":...,"frame":...,"touch":<touch>,"game":<game text or null>} and a line
// feed, through a ".tmp" sibling renamed over it, then prunes the folder to the 8 newest session
// files. Only when `options` carries `on_input_frame` or `diagnostics_json` and
// CORVEX_SESSION_DIAGNOSTICS is on. The touch member is the touch hub's diagnostics object.
// `reason` is "exit", "background" or "terminating". Reports on standard error; returns the path
// written, or an empty text.
std::string write_session_diagnostics(const RunOptions& options, const char* reason, uint64_t frame);

}  // namespace corvex
