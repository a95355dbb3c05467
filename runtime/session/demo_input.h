#pragma once
// The input autopilot for unattended headless runs (CORVEX_DEMO_INPUT): a built-in schedule that
// gives the key state for each frame since the run started, in place of the host's keys.
//
// Modes:
//   "walk"  a 256-frame loop: right, down, left and up held for 64 frames each, with A pressed for
//           the first 4 frames of every 32.

#include <cstdint>
#include <string>

namespace corvex {

enum class DemoInputMode { Off, Walk };

// The mode for a CORVEX_DEMO_INPUT value: unset or empty is Off. False for an unknown name.
bool parse_demo_input_mode(const char* name, DemoInputMode* mode);

// The active-low 10-bit KEYINPUT for `frame_offset` frames into the run (0x3FF when Off).
uint16_t demo_input_keys(DemoInputMode mode, uint64_t frame_offset);

}  // namespace corvex
