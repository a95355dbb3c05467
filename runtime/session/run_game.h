#pragma once
// The whole game session: options from the game configuration and the command line, the BIOS and
// game image found and checked, the console built and booted, run headless (or in the window once
// one exists) until a limit or the user ends it, then shut down with the battery save flushed.

#include "gba/hashed_image.h"
#include "runtime/session/run_options.h"

namespace corvex {

// The SHA-1 of the BIOS this build translates (40 lower-case digits), the BIOS digest expected when
// neither the game configuration nor "--bios-sha1" names one.
const char* builtin_bios_sha1();

// Runs one session on the calling thread (guest code itself runs on a thread with the guest stack
// size, which the call waits for). The dispatch tables of the translated code must be installed
// (`corvex::set_dispatch_tables`) before the call. Returns the exit status: 1 for every start-up
// failure (one line on standard error), else 0 when the final battery-save flush succeeded, else 1.
// Whatever way it returns, the bus and the picture unit are no longer published to the core and the
// core's RAM-code and forced-interpreter hooks are cleared. `already_read` holds images a check
// before the session has read (the program entry's validation): the resolver takes one in place of
// reading and hashing a candidate of exactly the same path again.
int run_game(int argc, char** argv, const RunOptions& options, gba::ImagesRead already_read = {});

}  // namespace corvex
