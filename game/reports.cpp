/*
 * Turns facts collected elsewhere into the text a user pastes into an issue, and holds fixed
 * wording for the Support page. Small helpers turn raw values into phrases, with a fallback where
 * a fact is missing, and add_lines joins the phrases into a report. A caller fills a
 * DiagnosticInput, whose settings part can come from describe_display_settings, redacts it, and
 * then hands it to either formatter. The formatters print what they are given, so that order
 * matters.
 */
#include "game/reports.h"

#include <algorithm>
#include <string_view>

#include "game/redaction.h"
#include "host/display_settings.h"

namespace kwy {

namespace {

// The default branch covers kNotConfigured and also a number outside the three states, so an
// unexpected value is not reported as valid.
std::string validation_text(int state) {
    switch (state) {
        case kConfiguredValid:
            return "configured, valid";
        case kConfiguredInvalid:
            return "configured, INVALID";
        default:
            return "not configured";
    }
}

std::string strict_text(bool requested) {
    return requested ? "requested" : "not requested";
}

std::string renderer_text(const SystemInfo& system) {
    return system.gl_version.empty() ? "Unknown" : "OpenGL " + system.gl_version;
}

std::string refresh_text(int hz) {
    return hz > 0 ? std::to_string(hz) + " Hz" : "Unknown";
}

// An empty name has two meanings that gamepad_probe_ok tells apart: without a successful probe
// nothing is known, after one no controller name was found.
std::string gamepad_text(const SystemInfo& system) {
    if (!system.gamepad_probe_ok) return "Unknown";
    return system.gamepad.empty() ? "not connected" : system.gamepad;
}

// The driver is added even when the device is missing: a driver "alsa" without a device gives
// "Unknown [alsa]".
std::string audio_text(const SystemInfo& system) {
    std::string text = unknown_if_empty(system.audio_device);
    if (!system.audio_driver.empty()) text += " [" + system.audio_driver + "]";
    return text;
}

// Appends each line followed by "\n".
void add_lines(std::string* text, std::initializer_list<std::string_view> lines) {
    // The views may point into temporary strings built in the caller's braces. Those live until
    // the call has returned, so the bytes are copied here and the views must not be kept.
    for (std::string_view line : lines) {
        *text += line;
        *text += '\n';
    }
}

// When the effect is on, the Soft preset with a strength of 30 gives "soft (30%)"; a preset
// without a case of its own is reported as "lite".
std::string crt_text(const corvex::DisplaySettings& settings) {
    if (!settings.crt_enabled) return "off";
    const char* preset = "lite";
    switch (settings.crt_preset) {
        case corvex::CrtPreset::Soft:
            preset = "soft";
            break;
        case corvex::CrtPreset::Strong:
            preset = "strong";
            break;
        case corvex::CrtPreset::Custom:
            preset = "custom";
            break;
        default:
            break;
    }
    return std::string(preset) + " (" + std::to_string(settings.scanline_strength) + "%)";
}

}  // namespace

// Overwrites the four fields in place, so `input` must not be null. Other fields, such as
// problem_area and the settings, pass through untouched; a new field that can hold a path or a
// personal device name has to be added here.
void redact_diagnostic_input(DiagnosticInput* input, const std::string& home) {
    input->config_path = redact_text(input->config_path, home);
    input->log_path = redact_text(input->log_path, home);
    input->system.gamepad = redact_text(input->system.gamepad, home);
    input->system.audio_device = redact_text(input->system.audio_device, home);
}

// Built in three blocks of 17, 22 and 12 lines, which add up to the 51 promised in the header;
// adding or removing a line changes that count.
std::string format_bug_report(const DiagnosticInput& in) {
    const BuildInfo& build = in.build;
    const SystemInfo& system = in.system;
    const SettingsInfo& settings = in.settings;
    std::string text;
    add_lines(&text, {
        "## KWY Recompiled bug report",
        "",
        "### Build",
        "KWY: " + unknown_if_empty(build.commit) + " (" + build_headline(build) + ")",
        "Corvex: " + unknown_if_empty(build.framework_commit),
        "Platform: " + unknown_if_empty(build.platform),
        "",
        "### Hardware",
        "OS: " + unknown_if_empty(system.os),
        "CPU: " + unknown_if_empty(system.cpu),
        "GPU: " + unknown_if_empty(system.gpu),
        "Display refresh: " + refresh_text(system.refresh_hz),
        "Gamepad: " + gamepad_text(system),
        "",
        "### Problem area",
        in.problem_area.empty() ? "Other" : in.problem_area,
        "",
    });
    add_lines(&text, {
        "### What happened",
        "<describe the problem>",
        "",
        "### Steps to reproduce",
        "1. ",
        "2. ",
        "3. ",
        "",
        "### Expected",
        "...",
        "",
        "### Actual",
        "...",
        "",
        "### Components (PASS / FAIL / not tried)",
        "Launcher: ",
        "KWY gameplay: ",
        "QYV: ",
        "Audio: ",
        "Enhancements: ",
        "Save: ",
        "",
    });
    // The config and log paths are left out of this report; only the diagnostic one prints them.
    add_lines(&text, {
        "### Diagnostics",
        "Strict: " + strict_text(in.strict_requested),
        "Renderer: " + renderer_text(system),
        "Presentation: " + unknown_if_empty(settings.presentation),
        "Window mode: " + unknown_if_empty(settings.window_mode),
        "CRT: " + unknown_if_empty(settings.crt),
        "ROM validation: " + validation_text(in.rom_state) + ", BIOS validation: " + validation_text(in.bios_state),
        "Last session: " + session_status_sentence(in.last_session),
        "",
        "### Log",
        "Please attach `latest.log` if relevant (use \"Open Log Folder\" in the launcher).",
        "If useful, attach a screenshot. **Do not upload ROM or BIOS files.**",
    });
    return text;
}

// Two blocks of 18 and 19 lines make the 37 of the header. The closing statement about the user
// name relies on redact_diagnostic_input having run, since paths and device names are printed as
// they come.
std::string format_diagnostic(const DiagnosticInput& in) {
    const BuildInfo& build = in.build;
    const SystemInfo& system = in.system;
    const SettingsInfo& settings = in.settings;
    std::string text;
    add_lines(&text, {
        "KWY Recompiled Diagnostic Report",
        "",
        "Version: " + build_headline(build) + " (" + unknown_if_empty(build.version) + ", " +
            unknown_if_empty(build.channel) + ")",
        "KWY SHA: " + unknown_if_empty(build.commit),
        "Corvex SHA: " + unknown_if_empty(build.framework_commit),
        "plinth-ui SHA: " + unknown_if_empty(build.ui_library_commit),
        "",
        "Platform: " + unknown_if_empty(build.platform),
        "OS: " + unknown_if_empty(system.os),
        "Architecture: " + unknown_if_empty(system.arch),
        "",
        "CPU: " + unknown_if_empty(system.cpu),
        "GPU: " + unknown_if_empty(system.gpu),
        "Renderer: " + renderer_text(system),
        "Display refresh: " + refresh_text(system.refresh_hz) + " (monitor; the game itself runs at ~59.73 Hz)",
        "",
        "Gamepad: " + gamepad_text(system),
        "Audio: " + audio_text(system),
    });
    add_lines(&text, {
        "Presentation mode: " + unknown_if_empty(settings.presentation),
        "Window mode: " + unknown_if_empty(settings.window_mode),
        "Filter: " + unknown_if_empty(settings.filter),
        "Scaling: " + unknown_if_empty(settings.scaling),
        "CRT preset: " + unknown_if_empty(settings.crt),
        "Color profile: " + unknown_if_empty(settings.color_profile),
        "",
        "Strict static: " + strict_text(in.strict_requested),
        "ROM validation: " + validation_text(in.rom_state),
        "BIOS validation: " + validation_text(in.bios_state),
        "",
        "Config path: " + unknown_if_empty(in.config_path),
        "Log path: " + unknown_if_empty(in.log_path),
        "Save path: beside the ROM file (<rom name>.sav)",
        "",
        "Last session: " + session_status_sentence(in.last_session),
        "",
        "No ROM/BIOS contents, file paths of your games, save data, user name, host name or network",
        "information are included. Nothing was uploaded.",
    });
    return text;
}

SettingsInfo describe_display_settings(const std::string& config_ini_text) {
    corvex::DisplaySettings parsed;
    // Empty text is tested first, so the parser is not called for it. The default words below are
    // written out by hand, not read from DisplaySettings, and have to be kept in step with its
    // defaults.
    if (config_ini_text.empty() || !corvex::display_settings_parse_ini(&parsed, config_ini_text)) {
        return SettingsInfo{
            .presentation = "native (default)",
            .window_mode = "windowed (default)",
            .filter = "nearest (default)",
            .scaling = "fit (default)",
            .crt = "off (default)",
            .color_profile = "off (default)",
        };
    }
    // A mode that is neither borderless nor exclusive is reported as windowed.
    const char* window_mode = "windowed";
    if (parsed.window_mode == corvex::kWindowModeBorderless) window_mode = "borderless";
    if (parsed.window_mode == corvex::kWindowModeExclusive) window_mode = "exclusive";
    return SettingsInfo{
        .presentation = parsed.presentation == corvex::PresentationMode::MonitorRefresh ? "monitor" : "native",
        .window_mode = window_mode,
        // The file spells the smooth filter "linear"; reports call it what users know it as.
        .filter = parsed.filtering == 1 ? "bilinear" : "nearest",
        .scaling = parsed.scale_mode == corvex::ScaleMode::Integer ? "integer" : "fit",
        .crt = crt_text(parsed),
        .color_profile = parsed.color_profile == corvex::ColorProfile::GbaLike ? "gba-like (approximate)" : "off",
    };
}

// The returned reference stays valid until the program ends, so callers need no copy. "Other" is
// also the word format_bug_report prints for an empty problem_area.
const std::vector<std::string>& problem_areas() {
    static const std::vector<std::string> areas = {
        "Launcher", "Game startup", "Graphics",    "Audio", "Controls", "Save", "QYV", "Enhancements",
        "Performance", "Windows security / antivirus", "Other",
    };
    return areas;
}

// Splits the whole text into views first, then copies the wanted end. For the three lines a, b and
// c with a count of 2, keep is 2 and the copy starts at index 1, giving b and c.
std::string tail_lines(const std::string& text, uint64_t count) {
    std::vector<std::string_view> lines;
    const std::string_view all = text;
    for (size_t pos = 0; pos < all.size();) {
        const size_t newline = all.find('\n', pos);
        const size_t end = newline == std::string_view::npos ? all.size() : newline;
        lines.push_back(all.substr(pos, end - pos));
        // Steps over the line break. When the text ends in one, pos then equals the size and the
        // loop stops, so no empty extra line is counted.
        pos = end + 1;
    }
    // Comparing in 64 bits before narrowing keeps a huge count from being cut where size_t is
    // smaller. As keep is at most the number of lines, the subtraction below can't wrap.
    const size_t keep = static_cast<size_t>(std::min<uint64_t>(count, lines.size()));
    std::string tail;
    for (size_t i = lines.size() - keep; i < lines.size(); ++i) {
        tail += lines[i];
        tail += '\n';
    }
    return tail;
}

std::string security_guidance() {
    return "The Windows beta executable may be unsigned and may trigger SmartScreen, antivirus reputation\n"
           "or policy warnings. That is not automatically a false positive.\n"
           "\n"
           "Do NOT disable your antivirus and do not add global exclusions.\n"
           "\n"
           "If it is blocked, please report: your Windows version; the antivirus / security product; the\n"
           "exact detection name or message; a screenshot; the SHA-256 of the ZIP and of KWYRecomp.exe.\n"
           "\n"
           "On a managed work or school computer, test on an authorized personal PC instead of working\n"
           "around its policy.";
}

// The button names are plain text, and "Open Log Folder" also appears in format_bug_report, so a
// renamed button needs a change in both.
std::string feedback_guide_text() {
    return "What to send when something goes wrong:\n"
           " 1. Press \"Copy Bug Report\", then \"Report Issue on GitHub\" and paste it.\n"
           " 2. Describe what happened and how to reproduce it.\n"
           " 3. Attach latest.log (\"Open Log Folder\"). Look at it first and remove anything private.\n"
           " 4. If useful, attach a screenshot.\n"
           "Do NOT upload your ROM, BIOS or save file. Nothing is sent automatically.";
}

}  // namespace kwy
