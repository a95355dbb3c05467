/*
 * Draws the launcher's pages in immediate mode: each call lays out the page from the
 * `LauncherSession` and handles that frame's clicks in the same pass. Clicks act by changing the
 * session, such as its page, paths, status or run flags, or by calling its save, restore and
 * revalidate functions. A page change does not stop the current drawing; the remaining widgets of
 * the old page still follow. Each ImGui push and begin needs its matching pop and end on the same
 * path, which is why conditions are held in constants.
 */
#include "game/launcher/launcher_pages.h"

#include <algorithm>
#include <array>

#include "game/build_info.h"
#include "game/desktop_actions.h"
#include "game/image_validation.h"
#include "game/launcher/launcher_pickers.h"
#include "game/launcher/launcher_theme.h"
#include "game/user_folders.h"

namespace kwy {

namespace {

// `pick_launcher_file` passes a pattern count of 1, so each of these arrays needs at least one
// entry and a second one would be ignored.
const char* const kRomPatterns[] = {"*.gba"};
const char* const kBiosPatterns[] = {"*.bin"};

// Measures the whole display area, not the current panel, so the answer is the same inside and
// outside a child window.
bool wide_display() { return ImGui::GetIO().DisplaySize.x >= 800.0f; }

// Height for a panel that fills the rest of the window but leaves `amount` pixels for what is
// drawn below it. Call it before `BeginChild`, while the outer window is still current.
float remaining_height_less(float amount) { return ImGui::GetContentRegionAvail().y - amount; }

// One labelled path field with a picker button and a state line. It validates nothing itself: the
// state comes from `message`, which the caller takes from the session. The label also serves as
// the title of the file dialog.
void file_row(const char* label, const char* hint, const char* button, char (&path)[kLauncherPathBytes],
              const char* const* patterns, const std::string& message) {
    // Both rows contain a field called "##path"; the label in the ID stack keeps them apart, so
    // two rows on one page need different labels.
    ImGui::PushID(label);
    ImGui::TextColored(theme::text, "%s", label);
    if (hint[0] != '\0') ImGui::TextColored(theme::muted, "%s", hint);
    // Leaves room for the 164-wide button plus 14 for the gap: with 600 available the field gets
    // 422. Below 268 available it stays at 90.
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 178.0f, 90.0f));
    ImGui::InputText("##path", path, kLauncherPathBytes);
    if (ImGui::IsItemHovered() && path[0] != '\0') ImGui::SetTooltip("%s", path);
    ImGui::SameLine();
    if (ImGui::Button(button, ImVec2(164, 0))) pick_launcher_file(label, patterns, path);
    // The empty path is tested first, so a field not filled in yet reads as not configured even
    // when `message` holds an error.
    if (path[0] == '\0') {
        ImGui::TextColored(theme::muted, "%s: Not configured", label);
    } else if (!message.empty()) {
        ImGui::TextColored(theme::error, "%s: Invalid", label);
        ImGui::TextWrapped("%s", message.c_str());
    } else {
        ImGui::TextColored(theme::success, "%s: Valid", label);
    }
    ImGui::PopID();
}

// The centre position for `width`, at least 12 from the left.
void center_next(float width) { ImGui::SetCursorPosX(std::max((ImGui::GetWindowWidth() - width) / 2.0f, 12.0f)); }

// A fixed-height card. Its title is its ID, since the cards share the child name "##capability";
// titles must therefore differ.
void enhancement_card(const char* title, const char* description, const char* badge, float width, ImFont* bold_font) {
    ImGui::PushID(title);
    ImGui::BeginChild("##capability", ImVec2(width, 105), true);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
    // The font is optional. The push and the pop test the same pointer, which keeps the font stack
    // balanced when it is null.
    if (bold_font != nullptr) ImGui::PushFont(bold_font);
    ImGui::TextColored(theme::text, "%s", title);
    if (bold_font != nullptr) ImGui::PopFont();
    ImGui::TextWrapped("%s", description);
    ImGui::TextColored(theme::success, "%s", badge);
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::PopID();
}

}  // namespace

void pick_launcher_file(const char* label, const char* const* patterns, char (&path)[kLauncherPathBytes]) {
    // The picker clears its output buffer before the dialog opens, so it gets a local one; passing
    // `path` directly would wipe the current path when the user cancels.
    char chosen[kLauncherPathBytes] = {};
    if (launcher_try_pick_file(label, patterns, 1, label, chosen, sizeof chosen) == 1) {
        set_launcher_path(path, chosen);
    }
}

void draw_game_data_page(LauncherSession& session) {
    // Read once, so the layout stays consistent through the frame even if a button handler changes
    // `session.page`.
    const bool setup = session.page == LauncherPage::Setup;
    const bool wide = wide_display();
    // Sampled before the rows are drawn, so a path edited or picked in this frame affects the
    // accent button from the next frame on.
    const bool attention = session.needs_attention();

    launcher_heading(setup ? "INITIAL SYSTEM CONFIGURATION" : "GAME DATA", session.bold_font);
    if (setup) {
        launcher_subtitle("Select your legally obtained game image and your Game Boy Advance BIOS.");
    } else {
        launcher_subtitle(wide ? "Quorvane: Halcyra  /  USA  /  Revision 0"
                               : "Game: Quorvane: Halcyra  /  Region: USA  /  Revision: 0");
    }
    ImGui::Separator();

    // The 65 pixels kept back hold the row of 42-high buttons under the panel.
    ImGui::BeginChild("##data-panel", ImVec2(0, remaining_height_less(65)), true);
    // Compact spacing applies except on the wide Setup page, which shows the extra hints. The same
    // flag guards the pop further down.
    const bool tight = !setup || !wide;
    if (tight) ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 6));
    if (!setup && wide) {
        ImGui::TextUnformatted("Game: Quorvane: Halcyra");
        ImGui::TextUnformatted("Region: USA     Revision: 0");
        ImGui::Separator();
    }
    // An empty hint makes `file_row` leave out the hint line.
    file_row("ROM", setup && wide ? "Select your legally obtained game image" : "",
             setup ? "Select Game File" : "Change Game File", session.rom_path, kRomPatterns, session.rom_error);
    ImGui::Separator();
    file_row("GBA BIOS", setup && wide ? "Select your Game Boy Advance BIOS" : "", setup ? "Select BIOS" : "Change BIOS",
             session.bios_path, kBiosPatterns, session.bios_error);
    if (!setup && ImGui::TreeNode("Advanced details")) {
        // The digest is a `string_view`, which need not end in a null character, so its length is
        // passed explicitly.
        ImGui::TextWrapped("ROM SHA-1: %.*s", static_cast<int>(kSupportedGameSha1.size()), kSupportedGameSha1.data());
        ImGui::TextWrapped("BIOS SHA-1: %.*s", static_cast<int>(kSupportedBiosSha1.size()), kSupportedBiosSha1.data());
        ImGui::TreePop();
    }
    if (tight) ImGui::PopStyleVar();
    ImGui::EndChild();

    if (ImGui::Button("Revalidate", ImVec2(135, 42))) revalidate_files(session);
    ImGui::SameLine();
    if (launcher_accent_button(setup ? "CONTINUE" : "SAVE GAME DATA", ImVec2(175, 42), !attention)) {
        save_game_data(session);
    }
    if (!setup) {
        ImGui::SameLine();
        if (ImGui::Button("Back to Home", ImVec2(155, 42))) restore_saved_paths(session);
    }
}

void draw_home_page(LauncherSession& session, float content_width) {
    // Keeps 72 pixels for the navigation buttons below, but the hero panel does not shrink under
    // 168.
    const float hero_height = std::max(ImGui::GetContentRegionAvail().y - 72.0f, 168.0f);
    ImGui::BeginChild("##hero", ImVec2(0, hero_height), true);
    const float region_width = ImGui::GetWindowWidth();
    const ImVec2 region_top_left = ImGui::GetWindowPos();
    // Worked example for a hero height of 400: the picture is 184 high, the gap is (400 - 184 -
    // 146) / 2 = 35, the picture starts at 43 and ends at 227, and the title follows at 233. In a
    // low panel the gap stops at 0.
    const float picture_height = std::min(0.46f * hero_height, 235.0f);
    // Keeps the picture's proportions; the height test avoids a division by zero when no picture
    // is loaded.
    const float picture_width =
        session.brand.height != 0 ? static_cast<float>(session.brand.width) * picture_height / session.brand.height : 0.0f;
    const float gap = std::max((hero_height - picture_height - 146.0f) / 2.0f, 0.0f);
    if (session.brand.id != 0) {
        // The draw list works in screen coordinates, hence the added window position. `AddImage`
        // does not move the layout cursor, so the title's position is set explicitly afterwards,
        // relative to the window.
        const ImVec2 corner(region_top_left.x + (region_width - picture_width) / 2.0f, region_top_left.y + gap + 8.0f);
        ImGui::GetWindowDrawList()->AddImage(
            reinterpret_cast<ImTextureID>(static_cast<intptr_t>(session.brand.id)), corner,
            ImVec2(corner.x + picture_width, corner.y + picture_height), ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
    }
    ImGui::SetCursorPosY(picture_height + gap + 14.0f);
    // Pushed before the text is measured, because the centring needs the width in the font that is
    // drawn.
    if (session.bold_font != nullptr) ImGui::PushFont(session.bold_font);
    ImGui::SetCursorPosX((region_width - ImGui::CalcTextSize("KWY RECOMPILED").x) / 2.0f);
    ImGui::TextUnformatted("KWY RECOMPILED");
    if (session.bold_font != nullptr) ImGui::PopFont();

    const bool attention = session.needs_attention();
    const char* state = attention ? "GAME DATA REQUIRES ATTENTION" : "GAME DATA VERIFIED  /  USA";
    center_next(ImGui::CalcTextSize(state).x);
    ImGui::TextColored(attention ? theme::warning : theme::success, "%s", state);

    center_next(230.0f);
    // Nothing is started here. The button only records the request in the session and clears
    // `running`.
    if (launcher_accent_button("PLAY", ImVec2(230, 62), !attention)) {
        session.running = false;
        session.play_requested = true;
    }
    // The feature line is dropped in low panels, where the picture, title and button need the
    // height.
    if (hero_height > 360.0f) {
        const char* features = "SAVE STATES  \u00b7  REWIND  \u00b7  FAST FORWARD";
        center_next(ImGui::CalcTextSize(features).x);
        ImGui::TextColored(theme::muted, "%s", features);
    }
    ImGui::EndChild();

    // Five buttons share the width after 40 is taken off for the four gaps: a width of 700 gives
    // 132 each, while 960 would give 184 and is capped at 170.
    const ImVec2 button_size(std::min((content_width - 40.0f) / 5.0f, 170.0f), 42.0f);
    if (ImGui::Button("Game Data", button_size)) session.page = LauncherPage::GameData;
    ImGui::SameLine();
    if (ImGui::Button("Enhancements", button_size)) session.page = LauncherPage::Enhancements;
    ImGui::SameLine();
    if (ImGui::Button("Settings", button_size)) session.page = LauncherPage::Settings;
    ImGui::SameLine();
    if (ImGui::Button("Support", button_size)) {
        // Both buttons that lead to Support, here and on the About page, clear this flag so that
        // the details count as not loaded on each visit. A further button to that page needs the
        // same step.
        session.details_loaded = false;
        session.page = LauncherPage::Support;
    }
    ImGui::SameLine();
    if (ImGui::Button("About", button_size)) session.page = LauncherPage::About;
}

void draw_enhancements_page(LauncherSession& session) {
    struct Card {
        const char* title;
        const char* description;
        const char* badge;
    };
    static const std::array<Card, 6> kCards = {{
        {"SAVE STATES", "9 selectable slots", "AVAILABLE IN-GAME"},
        {"REWIND", "Recent play, ~15 sec history", "AVAILABLE IN-GAME"},
        {"FAST FORWARD", "4x target by default", "AVAILABLE IN-GAME"},
        {"DISPLAY", "Resizable window + fullscreen", "AVAILABLE IN-GAME"},
        {"CONTROLS", "Keyboard / controller bindings", "AVAILABLE"},
        {"COLOR MODELS", "Raw + 4 screen simulations", "AVAILABLE"},
    }};
    launcher_heading("NATIVE ENHANCEMENTS", session.bold_font);
    launcher_subtitle("Host runtime capabilities for play and presentation.");
    ImGui::Separator();
    ImGui::BeginChild("##enhancements", ImVec2(0, remaining_height_less(48)), false);
    // Pushed after the panel has begun, so the padding applies to the card windows inside it and
    // not to the panel itself.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 7));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    // The 16 is two gaps of 8, matching the item spacing pushed above: 916 available gives cards
    // 300 wide. Change both together.
    const float card_width = (ImGui::GetContentRegionAvail().x - 16.0f) / 3.0f;
    for (size_t i = 0; i < kCards.size(); ++i) {
        // Cards 0 and 3 start a row and the others continue it, giving two rows of three.
        if (i % 3 != 0) ImGui::SameLine();
        enhancement_card(kCards[i].title, kCards[i].description, kCards[i].badge, card_width, session.bold_font);
    }
    ImGui::PopStyleVar(2);
    ImGui::EndChild();
}

// Fixed text only: no preference is read or changed here, and the session supplies just the
// heading font.
void draw_settings_page(LauncherSession& session) {
    launcher_heading("SETTINGS", session.bold_font);
    launcher_subtitle("Preferences are managed by the host runtime.");
    ImGui::Separator();
    ImGui::BeginChild("##settings", ImVec2(0, remaining_height_less(48)), true);
    ImGui::TextColored(theme::cool, "IN-GAME MENU");
    ImGui::TextWrapped("Display, audio, save states, rewind, and fast-forward are managed during play.");
    ImGui::Separator();
    ImGui::TextColored(theme::cool, "HOST CONFIGURATION");
    ImGui::TextWrapped("Keyboard and controller bindings load from your KWYRecompiled configuration folder.");
    ImGui::TextWrapped("Screen color model is selected at launch via [video].screen, --screen, or CORVEX_SCREEN.");
    ImGui::EndChild();
}

void draw_about_page(LauncherSession& session) {
    const BuildInfo build = current_build_info();
    launcher_heading("ABOUT", session.bold_font);
    launcher_subtitle("KWY Recompiled  /  Beta 4  /  Public Runtime Test");
    ImGui::Separator();
    ImGui::BeginChild("##about", ImVec2(0, remaining_height_less(92)), true);
    ImGui::Text("%s  (version %s)", build.release.c_str(), build.version.c_str());
    // The precision cuts a commit to its first 12 characters; a shorter text is printed whole.
    ImGui::Text("KWY build: %.12s", build.commit.c_str());
    ImGui::Text("Corvex:  %.12s", build.framework_commit.c_str());
    ImGui::TextWrapped(
        "Include these when you report a problem. The log is logs/latest.log (use Open Logs Folder below).");
    ImGui::TextWrapped("Experimental static recompilation project.");
    ImGui::TextWrapped(
        "Independent fan and research project. It is not affiliated with or endorsed by the maker of the "
        "Game Boy Advance.");
    ImGui::Separator();
    ImGui::TextColored(theme::cool, "BUILT WITH");
    ImGui::TextUnformatted("Corvex  /  plinth-ui");
    ImGui::EndChild();
    // The folder is opened only in the frame of the click, since `&&` skips the call otherwise; a
    // failure is reported through the session's status text.
    if (ImGui::Button("Open Logs Folder", ImVec2(190, 38)) && !open_folder(user_log_dir())) {
        session.status = "Could not open logs folder.";
    }
    ImGui::SameLine();
    if (ImGui::Button("Support / Report Problem", ImVec2(230, 38))) {
        session.details_loaded = false;
        session.page = LauncherPage::Support;
    }
}

}  // namespace kwy
