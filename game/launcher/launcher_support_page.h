#pragma once
// The launcher's Support page: the previous session's end, the build, the problem area, the actions
// that copy reports and open the issue form, the log and the feedback guide, and the recent log.
// Nothing is sent by the program itself; reports leave through the clipboard and the user's browser.

#include "game/launcher/launcher_session.h"

namespace kwy {

void draw_support_page(LauncherSession& session);

// The page's nine buttons, in their grid order.
enum class SupportAction {
    ReportIssue,
    CopyBugReport,
    CopyDiagnosticInfo,
    OpenLogFolder,
    OpenLatestLog,
    CopyLogPath,
    OpenFeedbackGuide,
    CopyBuildInfo,
    RefreshDetails,
};

// What a button does, with its status text in `session.status`.
void run_support_action(LauncherSession& session, SupportAction action);

// The facts a report needs, from the session as it stands (paths redacted).
DiagnosticInput launcher_diagnostic_input(const LauncherSession& session);

}  // namespace kwy
