#pragma once
// The two support texts a user copies into an issue, the Markdown bug report and the plain diagnostic
// report, with the facts that feed them and the fixed texts of the Support page. The formatters are
// pure and redact nothing: run the input through `redact_diagnostic_input` first. An empty text field
// prints as "Unknown".

#include <cstdint>
#include <string>
#include <vector>

#include "game/build_info.h"
#include "game/session_status.h"
#include "game/system_info.h"

namespace kwy {

// The display settings of "config.ini", described for a report.
struct SettingsInfo {
    std::string presentation;
    std::string window_mode;
    std::string filter;
    std::string scaling;
    std::string crt;
    std::string color_profile;
};

// Validation states of the game image and the BIOS.
inline constexpr int kNotConfigured = 0;
inline constexpr int kConfiguredValid = 1;
inline constexpr int kConfiguredInvalid = 2;

struct DiagnosticInput {
    BuildInfo build;
    SystemInfo system;
    SettingsInfo settings;
    int rom_state = kNotConfigured;   // kNotConfigured, kConfiguredValid or kConfiguredInvalid
    int bios_state = kNotConfigured;  // the same for the BIOS
    bool strict_requested = false;    // strict static mode requested for the next session
    std::string config_path;          // path of "config.ini"
    std::string log_path;             // path of "latest.log"
    SessionStatus last_session = SessionStatus::None;
    std::string problem_area;  // one of `problem_areas()`, or empty for "Other"
};

// Runs both paths and the two device names (which often carry the owner's name) through
// `redact_text` with `home`.
void redact_diagnostic_input(DiagnosticInput* input, const std::string& home);

// The Markdown bug report: 51 lines for an all-empty input, each ended by "\n".
std::string format_bug_report(const DiagnosticInput& input);

// The plain diagnostic report: 37 lines, each ended by "\n".
std::string format_diagnostic(const DiagnosticInput& input);

// Describes the [Display] section of a "config.ini" text. When no key of it is accepted (or the text
// is empty) every field is its default followed by " (default)"; otherwise the parsed values, without
// the suffix.
SettingsInfo describe_display_settings(const std::string& config_ini_text);

// The eleven problem areas in the order offered, "Other" last. Built once; safe to call from any
// thread.
const std::vector<std::string>& problem_areas();

// The last `count` lines of `text` (all when it has fewer), each followed by "\n". Lines end at
// '\n'; a carriage return before it stays part of the line; a final line without '\n' counts.
std::string tail_lines(const std::string& text, uint64_t count);

// The note on security-product warnings (ten lines, no final line break).
std::string security_guidance();

// What to send when something goes wrong (six lines, no final line break).
std::string feedback_guide_text();

}  // namespace kwy
