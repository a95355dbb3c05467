/*
 * Sets the shared Dear ImGui style and draws the few text and button forms that the pages reuse.
 * The style is changed once for the whole context, while the drawing helpers push their font or
 * colours and pop them before they return, so nothing leaks into the widgets that follow.
 */
#include "game/launcher/launcher_theme.h"

namespace kwy {

// Changes only the values listed and leaves the rest of the style as it was, so it needs an
// existing context whose style is passed in.
void apply_launcher_style(ImGuiStyle& style) {
    style.WindowPadding = ImVec2(20, 17);
    style.WindowRounding = 9;
    style.ChildRounding = 9;
    style.FramePadding = ImVec2(12, 8);
    style.FrameRounding = 6;
    style.ItemSpacing = ImVec2(10, 12);
    ImVec4* colors = style.Colors;
    const ImVec4 panel(18 / 255.0f, 29 / 255.0f, 42 / 255.0f, 1.0f);
    const ImVec4 line(0.14f, 0.28f, 0.34f, 1.0f);
    colors[ImGuiCol_Text] = theme::text;
    colors[ImGuiCol_TextDisabled] = theme::muted;
    colors[ImGuiCol_WindowBg] = ImVec4(13 / 255.0f, 20 / 255.0f, 31 / 255.0f, 1.0f);
    colors[ImGuiCol_ChildBg] = panel;
    colors[ImGuiCol_Header] = panel;
    colors[ImGuiCol_Border] = line;
    colors[ImGuiCol_Separator] = line;
    colors[ImGuiCol_FrameBg] = theme::background;
    colors[ImGuiCol_FrameBgHovered] = ImVec4(0.07f, 0.14f, 0.20f, 1.0f);
    colors[ImGuiCol_CheckMark] = theme::cool;
    colors[ImGuiCol_Button] = ImVec4(0.09f, 0.18f, 0.25f, 1.0f);
    colors[ImGuiCol_ButtonHovered] = ImVec4(0.14f, 0.30f, 0.38f, 1.0f);
    colors[ImGuiCol_ButtonActive] = ImVec4(0.18f, 0.38f, 0.45f, 1.0f);
    colors[ImGuiCol_NavHighlight] = theme::energy;
}

void launcher_heading(const char* text, ImFont* bold_font) {
    // The push and the pop test the same pointer, which keeps the font stack balanced when no bold
    // face was loaded.
    if (bold_font != nullptr) ImGui::PushFont(bold_font);
    ImGui::TextColored(theme::cool, "%s", text);
    if (bold_font != nullptr) ImGui::PopFont();
}

void launcher_subtitle(const char* text) { ImGui::TextColored(theme::muted, "%s", text); }

bool launcher_accent_button(const char* label, const ImVec2& size, bool enabled) {
    ImGui::PushStyleColor(ImGuiCol_Button, theme::energy);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1.0f, 0.58f, 0.24f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme::energy_hot);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::background);
    ImGui::BeginDisabled(!enabled);
    const bool pressed = ImGui::Button(label, size);
    ImGui::EndDisabled();
    // The count must equal the four pushes above; a colour added there needs a higher number here.
    ImGui::PopStyleColor(4);
    return pressed && enabled;
}

}  // namespace kwy
