#pragma once
// The milestone probe: for automated runs, tells whether the supported game reached its intro
// sequence and its title screen by counting entries of their two translated handlers through the
// function-entry hook, and prints one line after the session. Off unless KWY_MILESTONE_TRACE is set,
// non-empty and not starting with '0'. Guest thread only (the configure and report calls: the
// program entry's thread, before and after the session).

#include <cstdint>

namespace corvex {
struct RunOptions;
}

namespace kwy {

// The two handlers' guest entries (cartridge functions of the supported game).
inline constexpr uint32_t kIntroHandler = 0x0808117C;
inline constexpr uint32_t kTitleHandler = 0x080771A0;

}  // namespace kwy

// Reads the switch; when on, makes `options.on_input_frame` the probe's per-frame callback, which
// installs the entry hook at the first frame (the session clears the hook when it starts) and
// presses no key. When off the options are left as they are.
void kwy_configure_milestone_probe(corvex::RunOptions& options);

// Installs the probe's function-entry hook, once per process, when the probe is on. Another installer
// that later replaces the hook ends the counting; the probe does not install itself again.
void kwy_arm_milestone_entry_hook();

// When the probe is on: "kwy_milestones intro_handler=YES|NO intro_hits=N title_handler=YES|NO
// title_hits=N" on standard output.
void kwy_report_milestone_probe();
