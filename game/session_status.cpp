/*
 * Classifies a console log by searching it for marker texts, and turns the result into a short
 * name or a sentence through one table. The search order decides when several markers are present,
 * and both text functions share the same lookup.
 */
#include "game/session_status.h"

namespace kwy {

namespace {

struct StatusText {
    SessionStatus status;
    const char* name;
    const char* sentence;
};

// The None row has to stay first: text_of returns entry 0 for a value that is not listed.
constexpr StatusText kStatusTexts[] = {
    {SessionStatus::None, "none", "Unknown (no previous log)"},
    {SessionStatus::Clean, "clean", "Clean exit"},
    {SessionStatus::UnexpectedEnd, "unexpected-end", "Last session may have ended unexpectedly"},
    {SessionStatus::CrashMarker, "crash-marker", "A previous crash was detected (crash marker in the log)"},
};

const StatusText& text_of(SessionStatus status) {
    for (const StatusText& entry : kStatusTexts) {
        if (entry.status == status) return entry;
    }
    return kStatusTexts[0];
}

}  // namespace

SessionStatus session_status_from_log(const std::string& log_text) {
    if (log_text.empty()) return SessionStatus::None;
    // The crash handler's marker starts with this text (see console_log.cpp).
    if (log_text.find("KWYRecompiled CRASH:") != std::string::npos) return SessionStatus::CrashMarker;
    // Tested after the crash marker, so a log holding both counts as a crash.
    if (log_text.find(" closed result=") != std::string::npos) return SessionStatus::Clean;
    if (log_text.find(" launcher_closed") != std::string::npos) return SessionStatus::Clean;
    return SessionStatus::UnexpectedEnd;
}

const char* session_status_name(SessionStatus status) {
    return text_of(status).name;
}

std::string session_status_sentence(SessionStatus status) {
    return text_of(status).sentence;
}

}  // namespace kwy
