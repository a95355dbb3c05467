#pragma once
// The launcher's look: its colours, the Dear ImGui style it sets up once, and the small drawing rules
// every page shares (headings, subtitles, accent buttons).

#include <imgui.h>

namespace kwy {

namespace theme {
inline const ImVec4 background{7 / 255.0f, 11 / 255.0f, 18 / 255.0f, 1.0f};
inline const ImVec4 energy_hot{226 / 255.0f, 69 / 255.0f, 47 / 255.0f, 1.0f};
inline const ImVec4 cool{55 / 255.0f, 183 / 255.0f, 200 / 255.0f, 1.0f};
inline const ImVec4 text{231 / 255.0f, 237 / 255.0f, 243 / 255.0f, 1.0f};
inline const ImVec4 error{229 / 255.0f, 87 / 255.0f, 87 / 255.0f, 1.0f};
inline const ImVec4 muted{151 / 255.0f, 166 / 255.0f, 182 / 255.0f, 1.0f};
inline const ImVec4 energy{255 / 255.0f, 122 / 255.0f, 26 / 255.0f, 1.0f};
inline const ImVec4 success{76 / 255.0f, 195 / 255.0f, 138 / 255.0f, 1.0f};
inline const ImVec4 warning{244 / 255.0f, 185 / 255.0f, 66 / 255.0f, 1.0f};
}  // namespace theme

// Spacing, rounding and colours of the launcher on top of Dear ImGui's defaults.
void apply_launcher_style(ImGuiStyle& style);

// A page heading: `text` in the cool colour, in `bold_font` when it loaded.
void launcher_heading(const char* text, ImFont* bold_font);

// A subtitle in the muted colour.
void launcher_subtitle(const char* text);

// The orange buttons (CONTINUE, SAVE GAME DATA, PLAY, Report Issue): a button of `size`, disabled (and
// never pressed) when `enabled` is false.
bool launcher_accent_button(const char* label, const ImVec2& size, bool enabled = true);

}  // namespace kwy
