#pragma once
// How the previous session ended, read from the tail of its console log.

#include <string>

namespace kwy {

enum class SessionStatus : int {
    None = 0,           // "none": there was no previous log
    Clean = 1,          // "clean": the run logged its end
    UnexpectedEnd = 2,  // "unexpected-end": the run started a log but never logged its end
    CrashMarker = 3,    // "crash-marker": the crash handler left its marker
};

// Classifies the tail of a console log (the caller decides how much to pass; empty when there was
// no log): empty is None; containing "KWYRecompiled CRASH:" is CrashMarker; else containing
// " closed result=" or " launcher_closed" (each with its leading blank, as the event echo writes
// them) is Clean; anything else is UnexpectedEnd. Case-sensitive byte searches in that order.
SessionStatus session_status_from_log(const std::string& log_text);

// "none", "clean", "unexpected-end" or "crash-marker"; any other value gives "none".
const char* session_status_name(SessionStatus status);

// The sentence that support texts print; any other value gives the sentence of None.
std::string session_status_sentence(SessionStatus status);

}  // namespace kwy
