#pragma once
// The console log: everything the program prints lands in "latest.log" in the user log folder.
//
// Files in the log folder:
//   "latest.log"      this session's console output; replaced at each start
//   "previous.log"    the whole console log of the previous session
//   "last-crash.log"  the console log of the last session that crashed or never logged its end
// The crash marker that a fatal signal appends to "latest.log" begins "KWYRecompiled CRASH:".

#include <string>

#include "game/session_status.h"

namespace kwy {

// Start-up step, called once by the program entry before anything is logged:
// 1. Without a log folder, or when it cannot be created, nothing happens.
// 2. An existing "latest.log" is classified from its last 64 KiB (`session_status_from_log`), kept
//    as "previous.log" and, when that session crashed or ended unexpectedly, as "last-crash.log".
//    When the copy to "previous.log" fails, the old log is not truncated: this session appends to it.
// 3. Standard output and standard error move into "latest.log", unbuffered. When the file cannot be
//    opened both stay where they were; when only standard error cannot follow, nothing further is
//    done.
// 4. The crash handler is armed on the log, and the first line is written:
//    KWYRecompiled release="<release>" version=<v> build=<commit> corvex=<commit> os=<os tag>
void redirect_console_to_log();

// Prints `line` and a line feed on standard error and, when standard error has been moved into the
// log, also on the console the program was started from: a refusal before the session starts is
// never silent.
void report_on_console(const std::string& line);

// How the previous session ended, as read by `redirect_console_to_log`; None before it ran and when
// there was no previous log (or it could not be read).
SessionStatus previous_session_status();

}  // namespace kwy
