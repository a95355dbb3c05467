/*
 * Draws the page from the session and turns button presses into actions on it. System and settings
 * facts are collected on the first draw and then kept, so later frames and reports reuse them
 * until a refresh. The reports are formatted from one redacted input, built anew from the session
 * each time, and then go to the clipboard or the screen. The actions tell their outcome through
 * the status text, which the window draws below the page.
 */
#include "game/launcher/launcher_support_page.h"

#include <algorithm>
#include <cstdlib>

#include "game/build_info.h"
#include "game/desktop_actions.h"
#include "game/launcher/launcher_theme.h"
#include "game/redaction.h"

namespace kwy {

namespace {

// 64 KiB, the limit handed to read_text_file for both the settings file and latest.log.
constexpr uint64_t kTailBytes = 65536;

// The empty path is tested first: it counts as not configured whatever error text validation left
// for it.
int file_state(const char* path, const std::string& error) {
    if (path[0] == '\0') return kNotConfigured;
    return error.empty() ? kConfiguredValid : kConfiguredInvalid;
}

std::filesystem::path latest_log(const LauncherSession& session) { return session.log_dir / "latest.log"; }

// Runs at the page's first draw and again for "Refresh details". It also drops the cached log
// text, so the log section reads the file anew the next time it is drawn open. It needs
// session.window, so the window must exist by then.
void collect_details(LauncherSession& session) {
    session.system_info = collect_system_info(session.window);
    session.details_loaded = true;
    session.settings_info = describe_display_settings(read_text_file(config_ini_path(session.executable), kTailBytes));
    session.log_loaded = false;
}

// `label` starts the status sentence, so it is written with a capital: "Log path" gives "Log path
// copied to the clipboard."
void report_to_clipboard(LauncherSession& session, const std::string& text, const char* label) {
    session.status = clipboard_copy(text) ? std::string(label) + " copied to the clipboard."
                                          : "Could not access the clipboard.";
}

void report_issue(LauncherSession& session) {
    // The copy comes before the browser opens, so the report is ready to paste when the form
    // appears. A failed copy does not stop the action: the two results are independent, and each
    // of the four combinations has its own status text.
    const bool copied = clipboard_copy(format_bug_report(launcher_diagnostic_input(session)));
    if (open_url(issue_url())) {
        session.status = copied ? "Bug report copied. Paste it into the GitHub issue that just opened."
                                : "Opened GitHub Issues (clipboard unavailable: use Copy Bug Report).";
        return;
    }
    session.status = std::string("Could not open the browser. Open ") + kIssuesNewUrl + " yourself" +
                     (copied ? " and paste the copied report." : ".");
}

// A grid row of three action buttons; returns the index pressed, or -1.
int button_row(const char* const (&labels)[3], float width, float height, bool first_is_accent) {
    int pressed = -1;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) ImGui::SameLine();
        // Only the first button of a row can have the accent colour; `first_is_accent` has no
        // effect on the other two.
        const bool hit = i == 0 && first_is_accent ? launcher_accent_button(labels[i], ImVec2(width, height))
                                                   : ImGui::Button(labels[i], ImVec2(width, height));
        if (hit) pressed = i;
    }
    return pressed;
}

// Called only while its header is open, so the log is not read before the user asks for it. The
// text is then cached: without `log_loaded` the file would be read and redacted on each frame. The
// refresh button only clears the flag, and the test below it reloads within the same frame.
void recent_log_section(LauncherSession& session) {
    if (ImGui::Button("Refresh log")) session.log_loaded = false;
    if (!session.log_loaded) {
        const std::string text = read_text_file(latest_log(session), kTailBytes);
        // Cut to the last 15 lines first, then redacted, so the cached text is already the
        // redacted one when it is drawn.
        session.log_tail = redact_text(tail_lines(text, 15), session.home);
        session.log_loaded = true;
    }
    ImGui::TextWrapped("%s", session.log_tail.empty() ? "(no log yet)" : session.log_tail.c_str());
}

}  // namespace

// The copy and report actions replace the status in both outcomes. The three that open a folder or
// file write it only on failure, so after a success an earlier message stays visible.
void run_support_action(LauncherSession& session, SupportAction action) {
    switch (action) {
        case SupportAction::ReportIssue:
            report_issue(session);
            break;
        case SupportAction::CopyBugReport:
            report_to_clipboard(session, format_bug_report(launcher_diagnostic_input(session)), "Bug report");
            break;
        case SupportAction::CopyDiagnosticInfo:
            report_to_clipboard(session, format_diagnostic(launcher_diagnostic_input(session)), "Diagnostic info");
            break;
        case SupportAction::OpenLogFolder:
            if (!open_folder(session.log_dir)) {
                session.status = "Could not open the folder. Path: " +
                                 redact_user_path(session.log_dir.string(), session.home);
            }
            break;
        case SupportAction::OpenLatestLog:
            if (!open_file(latest_log(session))) {
                session.status = "Could not open latest.log (no log yet, or no default app).";
            }
            break;
        case SupportAction::CopyLogPath:
            report_to_clipboard(session, redact_user_path(latest_log(session).string(), session.home), "Log path");
            break;
        case SupportAction::OpenFeedbackGuide:
            if (!open_file(session.executable.parent_path() / "FEEDBACK.md")) {
                session.status = "FEEDBACK.md not found: the instructions are shown below.";
            }
            break;
        case SupportAction::CopyBuildInfo:
            report_to_clipboard(session, format_build_info(current_build_info()), "Build info");
            break;
        case SupportAction::RefreshDetails:
            collect_details(session);
            break;
    }
}

// The system and settings parts are those of the last collect_details, and stay at their defaults
// if it never ran. The file states, paths, environment and problem area are taken at the moment of
// the call, so a report follows the current choice in the combo box.
DiagnosticInput launcher_diagnostic_input(const LauncherSession& session) {
    DiagnosticInput input;
    input.build = current_build_info();
    input.system = session.system_info;
    input.settings = session.settings_info;
    input.rom_state = file_state(session.rom_path, session.rom_error);
    input.bios_state = file_state(session.bios_path, session.bios_error);
    const char* strict = std::getenv("CORVEX_STRICT_STATIC");
    // Looks at the first character only: "1" and "10" count as requested, while "0", an empty
    // value and an unset variable do not.
    input.strict_requested = strict != nullptr && strict[0] == '1';
    input.config_path = redact_user_path(config_ini_path(session.executable).string(), session.home);
    input.log_path = redact_user_path(latest_log(session).string(), session.home);
    input.last_session = session.previous_status;
    const std::vector<std::string>& areas = problem_areas();
    // The index can be -1 when there are no areas, so it is checked before the cast to size_t
    // would turn it into a huge number.
    if (session.problem_area >= 0 && session.problem_area < static_cast<int>(areas.size())) {
        input.problem_area = areas[static_cast<size_t>(session.problem_area)];
    }
    // Must stay after the last assignment: a field filled later would miss this pass.
    redact_diagnostic_input(&input, session.home);
    return input;
}

void draw_support_page(LauncherSession& session) {
    // Has to come before the drawing, since the details section and the reports read what it
    // collects.
    if (!session.details_loaded) collect_details(session);
    const BuildInfo build = current_build_info();

    launcher_heading("SUPPORT", session.bold_font);
    launcher_subtitle("Found a problem? Help us improve KWY Recompiled.");
    ImGui::Separator();
    // The scrolling area leaves 72 units free at the bottom for the "Back to Home" button that
    // draw_frame puts under the page.
    ImGui::BeginChild("##support", ImVec2(0, ImGui::GetContentRegionAvail().y - 72.0f), true);

    const bool crash = session.previous_status == SessionStatus::CrashMarker;
    if (crash || session.previous_status == SessionStatus::UnexpectedEnd) {
        ImGui::TextColored(theme::warning, "%s",
                           crash ? "A previous crash was detected." : "The last session may have ended unexpectedly.");
        ImGui::TextWrapped(
            "Its log was kept as previous.log / last-crash.log in the log folder. Please open the log folder and "
            "copy a bug report.");
        ImGui::Separator();
    }

    ImGui::TextColored(theme::cool, "%s  /  %s", build_headline(build).c_str(), build.platform.c_str());
    ImGui::SameLine();
    ImGui::Text("  Build %s  Corvex %s", short_sha(build.commit).c_str(), short_sha(build.framework_commit).c_str());

    ImGui::Separator();
    ImGui::TextUnformatted("Problem area:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(260);
    // The combo box writes the chosen index straight into the session, where the next report picks
    // it up. The "##" hides its label but still gives it an identifier.
    ImGui::Combo("##area", &session.problem_area, session.problem_area_names.data(),
                 static_cast<int>(session.problem_area_names.size()));

    // The order must match SupportAction, because a button's position is converted into the enum
    // value.
    static const char* const kRows[3][3] = {
        {"Report Issue on GitHub", "Copy Bug Report", "Copy Diagnostic Info"},
        {"Open Log Folder", "Open latest.log", "Copy Log Path"},
        {"Open Feedback Guide", "Copy Build Info", "Refresh details"},
    };
    // Three equal columns after 24 units are set aside for the gaps: 924 available gives 300 each.
    // Below 474 the minimum of 150 takes over, so the labels keep some room in a narrow window.
    const float width = std::max((ImGui::GetContentRegionAvail().x - 24.0f) / 3.0f, 150.0f);
    for (int row = 0; row < 3; ++row) {
        const int column = button_row(kRows[row], width, row == 0 ? 40.0f : 36.0f, row == 0);
        // Row 1, column 2 gives 1 * 3 + 2 = 5, which is CopyLogPath.
        if (column >= 0) run_support_action(session, static_cast<SupportAction>(row * 3 + column));
    }

    ImGui::Spacing();
    ImGui::TextColored(theme::success, "No diagnostic data is uploaded automatically.");
    ImGui::TextWrapped(
        "Nothing leaves your computer unless you click Report Issue and paste it yourself. If useful, attach a "
        "screenshot to the GitHub issue. Never upload your ROM, BIOS or save file.");
    ImGui::Spacing();

    if (ImGui::CollapsingHeader("Windows security warning?")) ImGui::TextWrapped("%s", security_guidance().c_str());
    if (ImGui::CollapsingHeader("What to send")) ImGui::TextWrapped("%s", feedback_guide_text().c_str());
    if (ImGui::CollapsingHeader("Build and system details")) {
        // Built again on each frame while the section is open, so it shows the problem area as it
        // is now.
        ImGui::TextWrapped("%s", format_diagnostic(launcher_diagnostic_input(session)).c_str());
    }
    if (ImGui::CollapsingHeader("Recent log (latest.log)")) recent_log_section(session);
    ImGui::EndChild();
}

}  // namespace kwy
