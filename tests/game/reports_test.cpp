/*
 * Pins the exact wording of the bug report and the diagnostic report, along with the helpers that
 * feed them. One set of tests formats an empty input and compares it with two fixed texts; another
 * formats a filled input and compares it by line position, so adding or moving a line in either
 * template means updating the fixed text, the line counts and the indexes together. The rest use
 * tables of small cases for host facts, display settings and log tails, and check that redaction
 * changes the input before it is formatted.
 */
#include "game/reports.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kwy {
namespace {

// Expected bug report when nothing is known. It has 51 lines, and the tests below address them by
// zero-based index, for example 12 for the gamepad and 40 to 46 for the diagnostics values. The
// spaces after "1." and "Launcher:" belong to the text and are compared too.
const char kEmptyBugReport[] =
    "## KWY Recompiled bug report\n"
    "\n"
    "### Build\n"
    "KWY: Unknown (KWY Recompiled Unknown)\n"
    "Corvex: Unknown\n"
    "Platform: Unknown\n"
    "\n"
    "### Hardware\n"
    "OS: Unknown\n"
    "CPU: Unknown\n"
    "GPU: Unknown\n"
    "Display refresh: Unknown\n"
    "Gamepad: Unknown\n"
    "\n"
    "### Problem area\n"
    "Other\n"
    "\n"
    "### What happened\n"
    "<describe the problem>\n"
    "\n"
    "### Steps to reproduce\n"
    "1. \n"
    "2. \n"
    "3. \n"
    "\n"
    "### Expected\n"
    "...\n"
    "\n"
    "### Actual\n"
    "...\n"
    "\n"
    "### Components (PASS / FAIL / not tried)\n"
    "Launcher: \n"
    "KWY gameplay: \n"
    "QYV: \n"
    "Audio: \n"
    "Enhancements: \n"
    "Save: \n"
    "\n"
    "### Diagnostics\n"
    "Strict: not requested\n"
    "Renderer: Unknown\n"
    "Presentation: Unknown\n"
    "Window mode: Unknown\n"
    "CRT: Unknown\n"
    "ROM validation: not configured, BIOS validation: not configured\n"
    "Last session: Unknown (no previous log)\n"
    "\n"
    "### Log\n"
    "Please attach `latest.log` if relevant (use \"Open Log Folder\" in the launcher).\n"
    "If useful, attach a screenshot. **Do not upload ROM or BIOS files.**\n";

// Expected diagnostic for the same empty input, 37 lines long. The save path line is fixed text:
// it reads the same with a filled input and does not become "Unknown" here.
const char kEmptyDiagnostic[] =
    "KWY Recompiled Diagnostic Report\n"
    "\n"
    "Version: KWY Recompiled Unknown (Unknown, Unknown)\n"
    "KWY SHA: Unknown\n"
    "Corvex SHA: Unknown\n"
    "plinth-ui SHA: Unknown\n"
    "\n"
    "Platform: Unknown\n"
    "OS: Unknown\n"
    "Architecture: Unknown\n"
    "\n"
    "CPU: Unknown\n"
    "GPU: Unknown\n"
    "Renderer: Unknown\n"
    "Display refresh: Unknown (monitor; the game itself runs at ~59.73 Hz)\n"
    "\n"
    "Gamepad: Unknown\n"
    "Audio: Unknown\n"
    "Presentation mode: Unknown\n"
    "Window mode: Unknown\n"
    "Filter: Unknown\n"
    "Scaling: Unknown\n"
    "CRT preset: Unknown\n"
    "Color profile: Unknown\n"
    "\n"
    "Strict static: not requested\n"
    "ROM validation: not configured\n"
    "BIOS validation: not configured\n"
    "\n"
    "Config path: Unknown\n"
    "Log path: Unknown\n"
    "Save path: beside the ROM file (<rom name>.sav)\n"
    "\n"
    "Last session: Unknown (no previous log)\n"
    "\n"
    "No ROM/BIOS contents, file paths of your games, save data, user name, host name or network\n"
    "information are included. Nothing was uploaded.\n";

// Splits at newlines and drops them. A final newline adds no empty last element, so "a\n\nb\n"
// gives three lines: "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A shared input with most facts set. A few are left empty on purpose, so that the filled reports
// also show how a single gap reads among known values.
DiagnosticInput filled_input() {
    DiagnosticInput in;
    // Filled by position, so the order of the members matters. The empty sixth value is what makes
    // the diagnostic say "plinth-ui SHA: Unknown"; the two values after it appear in neither
    // expected report.
    in.build = BuildInfo{"Beta 4", "beta", "0.4.0", "c0ffee", "f00d", "", "GNU 12.2.0", "Release", "Linux x86_64"};
    in.system.os = "Linux 6.1.0 (Debian GNU/Linux 12 (bookworm))";
    in.system.arch = "x86_64";
    in.system.cpu = "Some CPU @ 3.00GHz";
    in.system.gpu = "llvmpipe";
    in.system.gl_version = "4.5 (Compatibility Profile) Mesa 22.3.6";
    in.system.refresh_hz = 60;
    // With the probe marked as successful and no gamepad name set, the reports say "not connected"
    // rather than "Unknown".
    in.system.gamepad_probe_ok = true;
    in.system.audio_driver = "pulseaudio";
    in.system.audio_device = "Speakers";
    // One recognised key is enough to turn "native (default)" into "native", which is why the
    // expected reports carry no "(default)".
    in.settings = describe_display_settings("[Display]\nvsync=on\n");
    in.rom_state = kConfiguredValid;
    in.bios_state = kConfiguredInvalid;
    in.strict_requested = true;
    in.config_path = "~/.config/KWYRecompiled/config.ini";
    in.log_path = "~/.local/state/KWYRecompiled/logs/latest.log";
    in.last_session = SessionStatus::CrashMarker;
    in.problem_area = "Audio";
    return in;
}

TEST(Reports, AllEmptyInputGivesTheFixedTexts) {
    const DiagnosticInput empty;
    EXPECT_EQ(format_bug_report(empty), kEmptyBugReport);
    // Checks the expected text itself, so that a line lost from it is noticed here and not as
    // shifted indexes in the tests below.
    EXPECT_EQ(lines_of(kEmptyBugReport).size(), 51u);
    EXPECT_EQ(format_diagnostic(empty), kEmptyDiagnostic);
    EXPECT_EQ(lines_of(kEmptyDiagnostic).size(), 37u);
}

TEST(Reports, FilledBugReportLineByLine) {
    const std::vector<std::string> lines = lines_of(format_bug_report(filled_input()));
    // Must stop the test on failure, because the fixed indexes below would read past the end of a
    // shorter report.
    ASSERT_EQ(lines.size(), 51u);
    EXPECT_EQ(lines[3], "KWY: c0ffee (KWY Recompiled Beta 4)");
    EXPECT_EQ(lines[4], "Corvex: f00d");
    EXPECT_EQ(lines[5], "Platform: Linux x86_64");
    EXPECT_EQ(lines[8], "OS: Linux 6.1.0 (Debian GNU/Linux 12 (bookworm))");
    EXPECT_EQ(lines[9], "CPU: Some CPU @ 3.00GHz");
    EXPECT_EQ(lines[10], "GPU: llvmpipe");
    EXPECT_EQ(lines[11], "Display refresh: 60 Hz");
    EXPECT_EQ(lines[12], "Gamepad: not connected");
    EXPECT_EQ(lines[15], "Audio");
    EXPECT_EQ(lines[40], "Strict: requested");
    EXPECT_EQ(lines[41], "Renderer: OpenGL 4.5 (Compatibility Profile) Mesa 22.3.6");
    EXPECT_EQ(lines[42], "Presentation: native");
    EXPECT_EQ(lines[43], "Window mode: windowed");
    EXPECT_EQ(lines[44], "CRT: off");
    EXPECT_EQ(lines[45], "ROM validation: configured, valid, BIOS validation: configured, INVALID");
    EXPECT_EQ(lines[46], "Last session: A previous crash was detected (crash marker in the log)");
    // Everything else is the fixed template.
    const std::vector<std::string> empty = lines_of(kEmptyBugReport);
    // These are mainly section headings and the blank lines between them, such as 39 for
    // Diagnostics and 48 for Log. An extra or lost line above them shifts the text and shows up
    // here.
    for (size_t i : {0, 1, 2, 6, 7, 13, 14, 16, 20, 25, 31, 37, 39, 47, 48, 49, 50}) EXPECT_EQ(lines[i], empty[i]) << i;
}

TEST(Reports, FilledDiagnosticLineByLine) {
    const std::vector<std::string> lines = lines_of(format_diagnostic(filled_input()));
    ASSERT_EQ(lines.size(), 37u);
    // The whole report is listed, so every line is checked, including the blank ones. The version
    // line puts the display name first and then the number and channel: "Beta 4 (0.4.0, beta)".
    const std::vector<std::string> expected = {
        "KWY Recompiled Diagnostic Report",
        "",
        "Version: KWY Recompiled Beta 4 (0.4.0, beta)",
        "KWY SHA: c0ffee",
        "Corvex SHA: f00d",
        "plinth-ui SHA: Unknown",
        "",
        "Platform: Linux x86_64",
        "OS: Linux 6.1.0 (Debian GNU/Linux 12 (bookworm))",
        "Architecture: x86_64",
        "",
        "CPU: Some CPU @ 3.00GHz",
        "GPU: llvmpipe",
        "Renderer: OpenGL 4.5 (Compatibility Profile) Mesa 22.3.6",
        "Display refresh: 60 Hz (monitor; the game itself runs at ~59.73 Hz)",
        "",
        "Gamepad: not connected",
        "Audio: Speakers [pulseaudio]",
        "Presentation mode: native",
        "Window mode: windowed",
        "Filter: nearest",
        "Scaling: fit",
        "CRT preset: off",
        "Color profile: off",
        "",
        "Strict static: requested",
        "ROM validation: configured, valid",
        "BIOS validation: configured, INVALID",
        "",
        "Config path: ~/.config/KWYRecompiled/config.ini",
        "Log path: ~/.local/state/KWYRecompiled/logs/latest.log",
        "Save path: beside the ROM file (<rom name>.sav)",
        "",
        "Last session: A previous crash was detected (crash marker in the log)",
        "",
        "No ROM/BIOS contents, file paths of your games, save data, user name, host name or network",
        "information are included. Nothing was uploaded.",
    };
    EXPECT_EQ(lines, expected);
}

TEST(Reports, ValueTextsOfTheHostFacts) {
    // One row holds raw host facts and the lines expected from them. The gamepad and refresh texts
    // are shared by both reports.
    struct Case {
        bool probe_ok;
        const char* gamepad;
        int refresh_hz;
        const char* audio_device;
        const char* audio_driver;
        const char* gamepad_line;
        const char* refresh_line;
        const char* audio_line;
    };
    // A failed probe wins over a name: the second row has "Pad Pro" but reads "Unknown". Zero and
    // negative refresh rates are unknown as well. The audio driver goes in brackets after the
    // device, and if just the driver is known the line is "Unknown [dummy]"; with no driver the
    // brackets are left out.
    const Case cases[] = {
        {true, "", 60, "", "", "Gamepad: not connected", "Display refresh: 60 Hz", "Audio: Unknown"},
        {false, "Pad Pro", 0, "", "dummy", "Gamepad: Unknown", "Display refresh: Unknown", "Audio: Unknown [dummy]"},
        {true, "Pad Pro", -5, "Speakers", "", "Gamepad: Pad Pro", "Display refresh: Unknown", "Audio: Speakers"},
        {true, "Pad Pro", 144, "Speakers", "alsa", "Gamepad: Pad Pro", "Display refresh: 144 Hz",
         "Audio: Speakers [alsa]"},
    };
    for (const Case& c : cases) {
        DiagnosticInput in;
        in.system.gamepad_probe_ok = c.probe_ok;
        in.system.gamepad = c.gamepad;
        in.system.refresh_hz = c.refresh_hz;
        in.system.audio_device = c.audio_device;
        in.system.audio_driver = c.audio_driver;
        const std::vector<std::string> bug = lines_of(format_bug_report(in));
        const std::vector<std::string> diag = lines_of(format_diagnostic(in));
        EXPECT_EQ(bug[12], c.gamepad_line);
        EXPECT_EQ(diag[16], c.gamepad_line);
        EXPECT_EQ(bug[11], c.refresh_line);
        // The diagnostic appends its note even to an unknown rate, giving "Display refresh:
        // Unknown (monitor; ...)".
        EXPECT_EQ(diag[14], std::string(c.refresh_line) + " (monitor; the game itself runs at ~59.73 Hz)");
        // Checked in the diagnostic alone: the "Audio:" line of the bug report is a blank for the
        // tester's PASS or FAIL, not the device.
        EXPECT_EQ(diag[17], c.audio_line);
    }
}

TEST(Reports, RedactingTheInputTouchesPathsAndDeviceNames) {
    DiagnosticInput in = filled_input();
    // This folder lies outside the home, so there is no "~" to put in. The account name inside it
    // must still go, unlike in the log path below, where the whole home prefix is replaced.
    in.config_path = "/srv/profiles/pilot/cfg/KWYRecompiled/config.ini";
    in.log_path = "/home/pilot/.local/state/KWYRecompiled/logs/latest.log";
    // Device names can carry the account name anywhere in the text, at the start here and at the
    // end in the audio device.
    in.system.gamepad = "pilot's pad";
    in.system.audio_device = "Headset of pilot";
    in.system.cpu = "pilot CPU";  // not a place for names: left as the processor reports it
    // Changes the input in place. The name to hide comes from the last folder of the home, here
    // "pilot".
    redact_diagnostic_input(&in, "/home/pilot");
    EXPECT_EQ(in.config_path, "/srv/profiles/<user>/cfg/KWYRecompiled/config.ini");
    EXPECT_EQ(in.log_path, "~/.local/state/KWYRecompiled/logs/latest.log");
    EXPECT_EQ(in.system.gamepad, "<user>'s pad");
    EXPECT_EQ(in.system.audio_device, "Headset of <user>");
    EXPECT_EQ(in.system.cpu, "pilot CPU");
}

TEST(Reports, DisplaySettingsDescriptions) {
    struct Case {
        const char* ini;
        // Initialised by position: presentation, window mode, filter, scaling, CRT, colour
        // profile.
        SettingsInfo described;
    };
    // "(default)" marks settings text in which no known display key was found. An empty text, an
    // unknown key and a known key under another section all count as that.
    const SettingsInfo defaults{"native (default)", "windowed (default)", "nearest (default)",
                                "fit (default)",    "off (default)",      "off (default)"};
    // A single known key drops "(default)" from all six values, even vsync, which has no value of
    // its own here. With the CRT on, the preset picks the strength, lite at 40% if none is named,
    // and an explicit scanline_strength=55 reads "custom (55%)". The last row shows that the
    // section name ignores letter case and that "linear" is reported as "bilinear".
    const Case cases[] = {
        {"", defaults},
        {"[Display]\nfoo=1\n", defaults},
        {"[Other]\nvsync=on\n", defaults},
        {"[Display]\nvsync=on\n", {"native", "windowed", "nearest", "fit", "off", "off"}},
        {"[Display]\ncrt_enabled=1\ncrt_preset=strong\n", {"native", "windowed", "nearest", "fit", "strong (70%)", "off"}},
        {"[Display]\ncrt_enabled=1\ncrt_preset=soft\n", {"native", "windowed", "nearest", "fit", "soft (22%)", "off"}},
        {"[Display]\ncrt_enabled=yes\n", {"native", "windowed", "nearest", "fit", "lite (40%)", "off"}},
        {"[Display]\ncrt_enabled=1\nscanline_strength=55\n", {"native", "windowed", "nearest", "fit", "custom (55%)", "off"}},
        {"[Display]\nwindow_mode=borderless\n", {"native", "borderless", "nearest", "fit", "off", "off"}},
        {"[display]\nfiltering=linear\npresentation=monitor\nwindow_mode=exclusive\nscale_mode=integer\n"
         "color_profile=gba-like\n",
         {"monitor", "exclusive", "bilinear", "integer", "off", "gba-like (approximate)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        const SettingsInfo got = describe_display_settings(c.ini);
        EXPECT_EQ(got.presentation, c.described.presentation);
        EXPECT_EQ(got.window_mode, c.described.window_mode);
        EXPECT_EQ(got.filter, c.described.filter);
        EXPECT_EQ(got.scaling, c.described.scaling);
        EXPECT_EQ(got.crt, c.described.crt);
        EXPECT_EQ(got.color_profile, c.described.color_profile);
    }
}

TEST(Reports, TailLines) {
    // A last line without a newline still counts and gains one, so "a\nb" with count 1 gives
    // "b\n". Blank lines count too, and a carriage return stays with its line. A count of zero
    // gives nothing, and one beyond the number of lines gives the whole text, up to UINT64_MAX,
    // which must not overflow.
    const struct {
        const char* text;
        uint64_t count;
        const char* tail;
    } cases[] = {
        {"a\nb", 1, "b\n"},
        {"x\ny\nz\n", 15, "x\ny\nz\n"},
        {"a\r\nb\r\n", 1, "b\r\n"},
        {"", 3, ""},
        {"a\n", 0, ""},
        {"a\n\nb\n", 2, "\nb\n"},
        {"\n", 5, "\n"},
        {"1\n2\n3\n4\n", UINT64_MAX, "1\n2\n3\n4\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(tail_lines(c.text, c.count), c.tail) << c.text << " / " << c.count;
}

TEST(Reports, FixedTextsAndProblemAreas) {
    // The byte counts pin the wording, so any edit that changes a text's length has to update them
    // here.
    EXPECT_EQ(security_guidance().size(), 519u);
    EXPECT_EQ(feedback_guide_text().size(), 363u);
    // Neither text ends with a newline. The ten lines counted below therefore hold nine newlines,
    // and a caller that prints more after the text has to add its own.
    EXPECT_NE(security_guidance().back(), '\n');
    EXPECT_NE(feedback_guide_text().back(), '\n');
    EXPECT_EQ(lines_of(security_guidance()).size(), 10u);
    EXPECT_EQ(lines_of(feedback_guide_text()).size(), 6u);
    // The phrase is 18 characters long, so finding it at 519 - 18 = 501 proves that the text ends
    // with it.
    EXPECT_EQ(security_guidance().rfind("around its policy."), 519u - 18u);
    EXPECT_EQ(feedback_guide_text().substr(0, 40), "What to send when something goes wrong:\n");

    const std::vector<std::string>& areas = problem_areas();
    // Stops here on a wrong count, since the fixed positions 6 and 9 below depend on it.
    ASSERT_EQ(areas.size(), 11u);
    EXPECT_EQ(areas.front(), "Launcher");
    EXPECT_EQ(areas[6], "QYV");
    EXPECT_EQ(areas[9], "Windows security / antivirus");
    EXPECT_EQ(areas.back(), "Other");
    // Equal addresses show that both calls refer to one list, not to a fresh copy per call.
    EXPECT_EQ(&problem_areas(), &areas);
}

}  // namespace
}  // namespace kwy
