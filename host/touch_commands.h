#pragma once
// The touch commands of the local TCP debug protocol: one JSON request line drives or inspects the
// touch hub (host/touch_hub.h) and gets one JSON object back.

#include <string>

namespace corvex {

// True when `line` (without its line end) is a touch command: at least 7 bytes holding "\"touch_" or
// "\"key_synth\"", a JSON object whose "cmd" begins "touch_" (longer than 5 bytes) or is "key_synth".
// `reply` then holds one JSON object without a line end, an error reply included. False, with `reply`
// untouched, for anything else, malformed JSON included: the rest of the server handles that line.
//
// Commands: "touch_status", "touch_events" and "touch_gestures" ("since", "limit"), "key_synth"
// ("since_frame", "limit"); "touch_back"; "touch_down"/"touch_move"/"touch_up"/"touch_cancel" (applied
// at once); the scripts "touch_tap" ("hold_frames", 4), "touch_long_press" (40),
// "touch_two_finger_tap", "touch_three_finger_tap", "touch_drag" ("points", "frames_per_point" 2,
// "hold_end_frames" 1) and "touch_script" ("steps"), which replace any queued script and fire from the
// next frame drain. Positions are view pixels unless "space" is "drawable". Frame counts below 1 count
// as 1. Any thread; the hub is entered only through its locking operations.
bool touch_tcp_command(const std::string& line, std::string& reply);

}  // namespace corvex
