/*
 * Builds a theme record by value. The id is tested once and each of the two branches assigns the
 * same ten palette colours, so a colour added to the record has to be set in both, or it keeps the
 * default opaque black. The spacing metrics keep their defaults either way.
 */
#include "host/launcher_theme.h"

#include "host/runtime_ui_values.h"

namespace corvex {

LauncherTheme runtime_ui_theme(const char* theme_id) {
    LauncherTheme t;
    if (runtime_ui_theme_is_gba(theme_id)) {
        t.window_background = {0.047f, 0.043f, 0.09f, 0.98f};
        t.pane_background = {0.094f, 0.086f, 0.165f, 0.96f};
        t.border = {0.204f, 0.188f, 0.325f, 1.0f};
        t.text = {0.922f, 0.918f, 0.957f, 1.0f};
        t.muted = {0.525f, 0.51f, 0.647f, 1.0f};
        t.accent = {0.463f, 0.427f, 0.945f, 1.0f};
        t.header = {0.161f, 0.149f, 0.271f, 1.0f};
        t.header_hovered = {0.145f, 0.133f, 0.247f, 1.0f};
        t.active = {0.325f, 0.29f, 0.741f, 1.0f};
        t.button = {0.118f, 0.11f, 0.2f, 1.0f};
    } else {
        // Red, green and blue are equal throughout this palette, so it is pure grey; the alphas
        // match the other branch.
        t.window_background = {0.06f, 0.06f, 0.06f, 0.98f};
        t.pane_background = {0.11f, 0.11f, 0.11f, 0.96f};
        t.border = {0.25f, 0.25f, 0.25f, 1.0f};
        t.text = {0.94f, 0.94f, 0.94f, 1.0f};
        t.muted = {0.55f, 0.55f, 0.55f, 1.0f};
        t.accent = {0.82f, 0.82f, 0.82f, 1.0f};
        t.header = {0.2f, 0.2f, 0.2f, 1.0f};
        t.header_hovered = {0.18f, 0.18f, 0.18f, 1.0f};
        t.active = {0.35f, 0.35f, 0.35f, 1.0f};
        t.button = {0.14f, 0.14f, 0.14f, 1.0f};
    }
    return t;
}

}  // namespace corvex
