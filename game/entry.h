#pragma once
// The program entry of KWYRecomp up to the session: help, console log, start events, launcher, user
// configuration folder, validation events, then the session, whose result is the exit status. The
// steps that belong to other modules come in as functions, so `main` only binds them:
//
//   int main(int argc, char** argv) {
//       corvex::RunOptions options{};
//       auto session = [&](int n, char** a, gba::ImagesRead images) {
//           return corvex::run_game(n, a, options, std::move(images));
//       };
//       auto fill_options = [&] { /* the game's values */ };
//       return kwy::run_entry(argc, argv, {.prepare_options = fill_options, .run_session = session});
//   }

#include <functional>
#include <string>
#include <vector>

#include "gba/hashed_image.h"

namespace kwy {

struct EntrySteps {
    // Installs the game's hooks into the execution core; runs before the start events. May be empty.
    std::function<void()> install_runtime_hooks{};
    // Fills the session's options; runs after the start events. May be empty.
    std::function<void()> prepare_options{};
    // The launcher: may remove and append arguments; returns 0 to run, 1 when the user closed it, any
    // other value on error. Empty: `consume_launcher_switches` and run.
    std::function<int(std::vector<std::string>& args)> launcher{};
    // The session, with the final argument count and vector and the images the validation read; its
    // result is the exit status. Required.
    std::function<int(int argc, char** argv, gba::ImagesRead images)> run_session{};
    // Summaries printed after the session (probe reports). May be empty.
    std::function<void()> report_after_session{};
};

// Runs the program entry, in this order:
// 1. "--help" or exactly "-h" anywhere after the program name: the three usage lines on standard
//    output, exit status 0, nothing else done (no folder, no log).
// 2. `redirect_console_to_log`; CORVEX_STRICT_STATIC set to "1" when it is not set at all.
// 3. `install_runtime_hooks`; events "start" and "previous_session=<status name>"; `prepare_options`.
// 4. The launcher: result 1 logs "launcher_closed" and exits 0; another non-zero result logs
//    "launcher_error" and exits 1.
// 5. The user configuration folder is created ("launcher_error=config_directory" and exit 1 when it
//    cannot be) and argument 0 becomes the executable's name inside it, so files the session finds
//    relative to argument 0 live there.
// 6. Events "rom_validation=...", "bios_validation=..." for the values of "--rom" and "--bios" (the
//    word after the last exact match, positions 1 to n-2), and "strict_static=...". The images read
//    for them are handed to `run_session`.
// 7. `run_session` under the window icon watch (game/window_icon_watch.h), then `report_after_session`, the strict result event when strict static mode is
//    requested, and "closed result=ok" (status 0) or "closed result=error". Returns the status.
int run_entry(int argc, char** argv, const EntrySteps& steps);

// Removes every "--launcher" and "--no-launcher" after the program name. Returns 0 (run).
int consume_launcher_switches(std::vector<std::string>& args);

}  // namespace kwy
