/*
 * Checks how a log text is classified into a session status, and how each status is turned into a
 * short name and a sentence. Both tests walk a table of cases and touch neither files nor
 * environment. The first table feeds whole log texts to session_status_from_log, and the second
 * casts plain integers to the enum, so values with no status of their own are covered as well.
 */
#include "game/session_status.h"

#include <gtest/gtest.h>

namespace kwy {
namespace {

TEST(SessionStatus, ClassifiesTheLogTail) {
    // The order of lines doesn't matter to a crash marker: it wins whether a clean close comes
    // after it or before it. The closing words count only after a space, so "closed result=ok" at
    // the very start isn't a clean exit. The last case passes its length, 18, because a plain C
    // string would end at the leading NUL and be classified as empty.
    const std::pair<std::string, SessionStatus> cases[] = {
        {"", SessionStatus::None},
        {"KWYRecompiled release=\"Beta 4\"\n[kwy] 2026-01-01T00:00:00Z start\n",
         SessionStatus::UnexpectedEnd},
        {"[kwy] 2026-01-01T00:00:00Z closed result=ok\n", SessionStatus::Clean},
        {"[kwy] 2026-01-01T00:00:00Z closed result=error\n", SessionStatus::Clean},
        {"[kwy] 2026-01-01T00:00:00Z launcher_closed\n", SessionStatus::Clean},
        {"[kwy] 2026-01-01T00:00:00Z launcher_error\n", SessionStatus::UnexpectedEnd},
        {"[kwy] 2026-01-01T00:00:00Z launcher_error=config_directory\n", SessionStatus::UnexpectedEnd},
        {"closed result=ok", SessionStatus::UnexpectedEnd},
        {"launcher_closed", SessionStatus::UnexpectedEnd},
        {"x\nKWYRecompiled CRASH: signal=11\n[kwy] t closed result=ok\n", SessionStatus::CrashMarker},
        {"[kwy] t closed result=ok\nKWYRecompiled CRASH: signal=6", SessionStatus::CrashMarker},
        {"kwyrecompiled crash: lower case", SessionStatus::UnexpectedEnd},
        {std::string("\0 closed result=ok", 18), SessionStatus::Clean},
    };
    for (const auto& [log, expected] : cases) {
        EXPECT_EQ(session_status_from_log(log), expected) << log;
    }
}

TEST(SessionStatus, NamesAndSentences) {
    const struct {
        int value;
        const char* name;
        const char* sentence;
    } cases[] = {
        {0, "none", "Unknown (no previous log)"},
        {1, "clean", "Clean exit"},
        {2, "unexpected-end", "Last session may have ended unexpectedly"},
        {3, "crash-marker", "A previous crash was detected (crash marker in the log)"},
        {7, "none", "Unknown (no previous log)"},
        {-1, "none", "Unknown (no previous log)"},
    };
    for (const auto& c : cases) {
        // 7 and -1 must fall back to the same texts as 0.
        const auto status = static_cast<SessionStatus>(c.value);
        EXPECT_STREQ(session_status_name(status), c.name) << c.value;
        EXPECT_EQ(session_status_sentence(status), c.sentence) << c.value;
    }
}

}  // namespace
}  // namespace kwy
