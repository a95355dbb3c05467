#pragma once
// A Dear ImGui theme as plain data: palette colours, then spacing metrics. The settings menu's Dear
// ImGui renderer builds one per frame from its palette and writes its scaled metrics into it; the
// launcher can reuse the record for its own look.

namespace corvex {

struct ThemeColor {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;
};

struct LauncherTheme {
    // [Palette]
    ThemeColor window_background;
    ThemeColor pane_background;  // child windows: section list, item list, one-pane content
    ThemeColor border;
    ThemeColor text;
    ThemeColor muted;   // disabled text, help, values
    ThemeColor accent;  // title, status, selected value
    ThemeColor header;  // also hovered buttons
    ThemeColor header_hovered;
    ThemeColor active;  // active headers and buttons
    ThemeColor button;
    // [Metrics] in pixels at the renderer's scale
    float padding_y = 8.0f;
    float padding_x = 16.0f;
    float row_height = 44.0f;
};

// The settings menu's palette for a theme id: "gba..." (any case) the game's, else a neutral one;
// metrics at scale 1.
LauncherTheme runtime_ui_theme(const char* theme_id);

}  // namespace corvex
