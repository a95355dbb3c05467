// The settings menu as a centred Dear ImGui window over the dimmed picture, driven by the model's
// navigation and by the pointer.
//
// [SECTION] Metrics and style
// [SECTION] Item list
// [SECTION] Window

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/launcher_theme.h"
#include "host/runtime_ui_render.h"
#include "host/runtime_ui_values.h"

namespace corvex {
namespace {

// [SECTION] Metrics and style

constexpr ImU32 kDimColor = 0x96000000;  // black at alpha 150
// Both counts must equal the pushes in push_style, because the render function pops by these
// numbers; a push added there alone leaves the style stack unbalanced after the frame.
constexpr int kStyleVarCount = 7;
constexpr int kStyleColorCount = 11;

// Pixel sizes for one frame. The defaults are the mouse and keyboard sizes; window_size is set in
// both branches of menu_metrics.
struct MenuMetrics {
    bool touch = false;
    float row = 44.0f;
    float window_padding = 24.0f;
    float item_spacing = 8.0f;
    float small_rounding = 6.0f;
    float window_rounding = 14.0f;
    ImVec2 window_size;
};

// Also writes row_height and both paddings into the theme, which item_row reads, so it has to run
// before any row is drawn.
MenuMetrics menu_metrics(ImVec2 display, bool touch, LauncherTheme* theme) {
    MenuMetrics m;
    m.touch = touch;
    const float s = std::min(display.x, display.y);
    if (touch) {
        // One factor scales row, paddings, spacing and roundings together. A short side of 1440
        // gives 0.085 * 1440 = 122.4, so u is about 2.78; at 1080 the product 91.8 is raised to
        // 92.
        const float u = std::clamp(0.085f * s, 92.0f, 124.0f) / 44.0f;
        m.row = 44.0f * u;
        m.window_padding = 24.0f * u;
        m.item_spacing = 8.0f * u;
        m.small_rounding = 6.0f * u;
        m.window_rounding = 14.0f * u;
        theme->padding_y = 8.0f * u;
        theme->padding_x = 16.0f * u;
        // The total for both sides: 5% of the short side, but at least 40. At 1080 it is 54, or 27
        // on each edge.
        const float margin = 0.025f * s > 20.0f ? 0.05f * s : 40.0f;
        m.window_size = ImVec2(display.x - margin, display.y - margin);
    } else {
        theme->padding_y = 8.0f;
        theme->padding_x = 16.0f;
        m.window_size = ImVec2(std::min(display.x - 48.0f, 780.0f), std::min(display.y - 48.0f, 680.0f));
    }
    theme->row_height = m.row;
    return m;
}

ImVec4 vec4(const ThemeColor& c) {
    return ImVec4(c.r, c.g, c.b, c.a);
}

void push_style(const MenuMetrics& m, const LauncherTheme& t) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // Touch widens the scrollbar and grab: a 92 row has a window_padding of about 50, hence a
    // scrollbar of about 75. Otherwise the style's own sizes are pushed unchanged, which keeps the
    // number of pushes equal in both modes.
    const float scrollbar = m.touch ? std::max(1.5f * m.window_padding, 30.0f) : style.ScrollbarSize;
    const float grab = m.touch ? std::max(1.5f * m.window_padding, 30.0f) : style.GrabMinSize;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, m.window_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, m.small_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, m.small_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(m.window_padding, m.window_padding));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(m.item_spacing, m.item_spacing));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, scrollbar);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, vec4(t.window_background));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, vec4(t.pane_background));
    ImGui::PushStyleColor(ImGuiCol_Border, vec4(t.border));
    ImGui::PushStyleColor(ImGuiCol_Text, vec4(t.text));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, vec4(t.muted));
    ImGui::PushStyleColor(ImGuiCol_Header, vec4(t.header));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, vec4(t.header_hovered));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, vec4(t.active));
    ImGui::PushStyleColor(ImGuiCol_Button, vec4(t.button));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, vec4(t.header));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, vec4(t.active));
}

// A resting pointer does not take the selection from the keyboard: only a pointer that moves over
// an entry selects it.
bool hovered_by_moving_pointer() {
    // IsItemHovered speaks of the last submitted item, so callers must ask straight after their
    // Selectable.
    const ImVec2 delta = ImGui::GetIO().MouseDelta;
    return ImGui::IsItemHovered() && (delta.x != 0.0f || delta.y != 0.0f);
}

// [SECTION] Item list

ImU32 color_u32(const ThemeColor& c, float alpha_factor = 1.0f) {
    // GetColorU32 also multiplies in the style's alpha, which BeginDisabled lowers, so text that
    // item_row paints inside the disabled scope fades with the row.
    return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a * alpha_factor));
}

// The text field of a text item being edited: Enter commits, Escape or another active item cancels.
void edit_field(RecompRuntimeUi* ui, const RecompRuntimeUiItem& item, const MenuMetrics& m, const LauncherTheme& t,
                ImVec2 row_min, ImVec2 row_max) {
    const float row_w = row_max.x - row_min.x;
    const float width = m.touch ? std::clamp(row_w * 0.42f, 240.0f, 520.0f) : 200.0f;
    const float height = m.touch ? std::max(0.72f * m.row, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos(
        ImVec2(row_max.x - t.padding_x - width, row_min.y + (row_max.y - row_min.y - height) * 0.5f));
    if (m.touch) {
        // InputText is as tall as the font plus twice its vertical frame padding, so the padding
        // is worked back from the wanted height.
        const float pad_y = std::max(0.0f, (height - ImGui::GetFontSize()) * 0.5f);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, pad_y));
    }
    // Focus goes to the next widget, hence the call right before InputText. Asking while another
    // item is active would take the focus from it and defeat the cancel test below.
    if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(width);
    const bool entered = ImGui::InputText("##edit", ui->edit_buffer, sizeof ui->edit_buffer,
                                          ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    if (m.touch) ImGui::PopStyleVar();
    if (entered) {
        recomp_runtime_ui_commit_text(ui, &item, ui->edit_buffer);
        ui->editing = 0;
    } else if (ImGui::IsKeyPressed(ImGuiKey_Escape) || (ImGui::IsAnyItemActive() && !ImGui::IsItemActive())) {
        // Cancelling drops the buffer without a commit. With no active item at all the second test
        // is false, so the field survives a frame in which its focus has not arrived yet.
        ui->editing = 0;
    }
}

// One full-width Selectable takes the row's clicks and hover; label, value and help are painted
// over it through the draw list, and the edit field or the range buttons are then placed on top as
// real widgets. n is the index within the current section, counted like current_row.
void item_row(RecompRuntimeUi* ui, size_t n, const RecompRuntimeUiItem& item, const MenuMetrics& m,
              const LauncherTheme& t) {
    const bool enabled = recomp_runtime_ui_item_enabled(ui, &item) != 0;
    // Taken before this frame's input is handled, so a row clicked or hovered now counts as
    // selected from the next frame on.
    const bool selected = ui->in_section != 0 && n == ui->current_row;
    const bool is_range = item.type == RECOMP_RUNTIME_UI_ITEM_RANGE;
    const bool is_text = item.type == RECOMP_RUNTIME_UI_ITEM_TEXT;
    const bool has_help = item.help != nullptr && item.help[0] != '\0';
    char value[128];
    runtime_ui_value_text(ui, item, value, sizeof value);
    const float row_h = t.row_height + (has_help ? t.padding_y : 0.0f);
    const float button_w = m.touch ? std::max(0.9f * t.row_height, 76.0f) : 38.0f;
    const float gap = m.touch ? 12.0f : 6.0f;

    // Rows share labels such as "##setting" and "+"; the pushed index keeps their ids apart.
    ImGui::PushID(static_cast<int>(n));
    ImGui::BeginDisabled(!enabled);
    // Range and text rows get widgets on top later; without the overlap flag the Selectable,
    // submitted first, would keep the pointer from them.
    const ImGuiSelectableFlags flags = (is_range || is_text) ? ImGuiSelectableFlags_AllowItemOverlap : 0;
    if (ImGui::Selectable("##setting", selected, flags, ImVec2(0.0f, row_h))) {
        // The selection is set first because recomp_runtime_ui_adjust_current is given no row and
        // has to work from the state in ui.
        ui->current_row = n;
        ui->in_section = 1;
        if (!is_range) recomp_runtime_ui_adjust_current(ui, +1, 1, 0);
    } else if (hovered_by_moving_pointer()) {
        ui->current_row = n;
        ui->in_section = 1;
    }
    // Brings a row chosen by keyboard or pad back into view; testing visibility first leaves the
    // user's scrolling alone while the row can be seen.
    if (selected && !ImGui::IsItemVisible()) ImGui::SetScrollHereY();
    const ImVec2 row_min = ImGui::GetItemRectMin(), row_max = ImGui::GetItemRectMax();
    // The widgets placed on the row move the layout cursor, so the next row's position is saved
    // here and restored at the end.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();

    const float label_alpha = enabled ? 1.0f : 0.65f;
    draw->AddText(ImVec2(row_min.x + t.padding_x, row_min.y + t.padding_y),
                  color_u32(enabled ? t.text : t.muted, label_alpha), item.label != nullptr ? item.label : "");
    const bool editing_here = is_text && selected && ui->editing != 0;
    if (!editing_here) {
        // Room for both buttons: with a mouse 2 * 38 + 6 + 8 = 90. The minus button starts 90 from
        // the right edge and the value ends 16 + 90 = 106 from it, a gap of 16.
        const float reserved = is_range ? 2.0f * button_w + gap + t.padding_y : 0.0f;
        const float value_w = ImGui::CalcTextSize(value).x;
        draw->AddText(ImVec2(row_max.x - t.padding_x - value_w - reserved, row_min.y + t.padding_y),
                      color_u32(selected && enabled ? t.accent : t.muted), value);
    }
    if (has_help) {
        draw->AddText(ImVec2(row_min.x + t.padding_x, row_min.y + t.padding_y + ImGui::GetTextLineHeight() + 2.0f),
                      color_u32(t.muted), item.help);
    }
    ImGui::EndDisabled();

    if (editing_here) edit_field(ui, item, m, t, row_min, row_max);
    if (enabled && is_range) {
        const float button_h = m.touch ? std::max(0.72f * t.row_height, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
        const float y = row_min.y + (row_max.y - row_min.y - button_h) * 0.5f;
        const float plus_x = row_max.x - t.padding_y - button_w;
        const float minus_x = plus_x - gap - button_w;
        ImGui::SetCursorScreenPos(ImVec2(minus_x, y));
        if (ImGui::Button("-", ImVec2(button_w, button_h))) {
            ui->current_row = n;
            ui->in_section = 1;
            recomp_runtime_ui_adjust_current(ui, -1, 1, 0);
        }
        ImGui::SetCursorScreenPos(ImVec2(plus_x, y));
        if (ImGui::Button("+", ImVec2(button_w, button_h))) {
            ui->current_row = n;
            ui->in_section = 1;
            recomp_runtime_ui_adjust_current(ui, +1, 1, 0);
        }
    }
    ImGui::SetCursorScreenPos(after);
    ImGui::PopID();
}

void item_list(RecompRuntimeUi* ui, const MenuMetrics& m, const LauncherTheme& t) {
    const size_t count = recomp_runtime_ui_section_item_count(ui, ui->current_section);
    for (size_t n = 0; n < count; ++n) {
        const RecompRuntimeUiItem* item = recomp_runtime_ui_section_item(ui, ui->current_section, n);
        if (item != nullptr) item_row(ui, n, *item, m, t);
    }
}

// One selectable per section; `enter` makes a click enter the section (the one-pane layout).
void section_list(RecompRuntimeUi* ui, const MenuMetrics& m, bool enter) {
    for (size_t i = 0; i < ui->section_count; ++i) {
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(ui->sections[i], i == ui->current_section, 0, ImVec2(0.0f, m.row))) {
            if (enter) {
                recomp_runtime_ui_enter_section(ui, i);
            } else {
                // The item pane is drawn after this list, so it shows the new section in the same
                // frame.
                ui->current_section = i;
            }
        } else if (hovered_by_moving_pointer()) {
            // Hover moves the selection but does not enter the section, so in the one-pane layout
            // passing over the list does not leave it.
            ui->current_section = i;
        }
        ImGui::PopID();
    }
}

const char* current_section_name(const RecompRuntimeUi* ui) {
    // An index out of range, as with no sections at all, gives an empty name instead of a read
    // past the array.
    return ui->current_section < ui->section_count ? ui->sections[ui->current_section] : "";
}

// [SECTION] Window

void header(const RecompRuntimeUi* ui, const LauncherTheme& t) {
    ImGui::TextColored(vec4(t.accent), "%s", ui->desc.title != nullptr ? ui->desc.title : "Settings");
    const char* subtitle = ui->desc.subtitle;
    if (subtitle != nullptr && subtitle[0] != '\0') {
        ImGui::SameLine();
        const float right = ImGui::GetWindowContentRegionMax().x;
        // Right-aligned, but not left of the current cursor, so a long subtitle does not run over
        // the title.
        ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - ImGui::CalcTextSize(subtitle).x));
        ImGui::TextDisabled("%s", subtitle);
    }
    ImGui::Separator();
}

void footer(RecompRuntimeUi* ui, const MenuMetrics& m, const LauncherTheme& t, float button_h) {
    ImGui::Separator();
    if (m.touch) {
        ImGui::TextDisabled("Tap a section or setting");
    } else {
        ImGui::TextDisabled("%s  Select    %s  Back    D-pad / Arrows  Navigate",
                            ui->desc.select_label != nullptr ? ui->desc.select_label : "Select",
                            ui->desc.back_label != nullptr ? ui->desc.back_label : "Back");
    }
    if (ui->status_frames != 0) {
        ImGui::SameLine();
        ImGui::TextColored(vec4(t.accent), "%s", ui->status_text);
        // Counted in drawn frames, not time: a start value of 120 lasts two seconds at 60 frames
        // per second.
        --ui->status_frames;
    }
    float width = 2.0f * m.window_padding + ImGui::CalcTextSize("Resume").x;
    if (m.touch) width = std::max(width, 320.0f);
    ImGui::SameLine();
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
    // The last use of ui in the frame; the caller still ends the window and pops the style after a
    // close.
    if (ImGui::Button("Resume", ImVec2(width, button_h))) recomp_runtime_ui_close(ui);
}

}  // namespace
}  // namespace corvex

extern "C" void recomp_runtime_ui_render_imgui(RecompRuntimeUi* ui) {
    using namespace corvex;
    // The context test has to come before GetIO below, which needs a current context.
    if (ui == nullptr || !recomp_runtime_ui_is_open(ui) || ImGui::GetCurrentContext() == nullptr) return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    if (display.x <= 0.0f || display.y <= 0.0f) return;
    const bool touch = (ui->desc.flags & 1u) != 0;
    LauncherTheme theme = runtime_ui_theme(ui->desc.theme);

    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0.0f, 0.0f), display, kDimColor);
    const MenuMetrics m = menu_metrics(display, touch, &theme);
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(m.window_size, ImGuiCond_Always);
    // Has to precede Begin, which reads the window padding and rounding.
    push_style(m, theme);
    ImGui::Begin("##recomp-runtime-ui", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    if (touch) {
        const ImFont* font = ImGui::GetFont();
        // Worked from the font's unscaled size, so the scale does not compound from frame to
        // frame: a base of 13 on a 1080 short side wants 38.9 and gets about 2.99. The lower limit
        // of 1 keeps a large font from being shrunk.
        const float base = font->FontSize * font->Scale * ImGui::GetIO().FontGlobalScale;
        const float wanted = std::clamp(0.036f * std::min(display.x, display.y), 34.0f, 48.0f);
        ImGui::SetWindowFontScale(std::clamp(wanted / base, 1.0f, 4.0f));
    }
    header(ui, theme);

    const float avail = ImGui::GetContentRegionAvail().y;
    float button_h = 0.0f;
    float content_h = 0.0f;
    if (touch) {
        button_h = std::max(0.82f * m.row, ImGui::GetFrameHeight());
        // Holds back the footer's height so that it fits below the panes: with a 92 row, two
        // spacings of 16.7 and a 75.4 button take about 109. Without touch, button_h stays 0,
        // which ImGui::Button takes as automatic height.
        content_h = avail - (2.0f * m.item_spacing + button_h);
    } else {
        content_h = avail - (ImGui::GetTextLineHeightWithSpacing() + m.window_padding + 2.0f);
    }
    const float window_w = ImGui::GetWindowWidth();
    // Below the limit a single pane shows either the sections or the items. With a mouse, a
    // display 680 wide gives a window of 632 and so one pane.
    if (window_w >= (touch ? 900.0f : 640.0f)) {
        const float sections_w = touch ? std::clamp(0.2f * window_w, 280.0f, 520.0f) : 190.0f;
        ImGui::BeginChild("##sections", ImVec2(sections_w, content_h), true);
        section_list(ui, m, false);
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("##items", ImVec2(0.0f, content_h), true);
        ImGui::TextColored(vec4(theme.accent), "%s", current_section_name(ui));
        ImGui::Separator();
        item_list(ui, m, theme);
        ImGui::EndChild();
    } else {
        ImGui::BeginChild("##content", ImVec2(0.0f, content_h), true);
        if (ui->in_section != 0) {
            // The branch was chosen before this click, so the items are still drawn for the rest
            // of this frame.
            if (ImGui::SmallButton("< Back")) recomp_runtime_ui_leave_section(ui);
            ImGui::SameLine();
            ImGui::TextUnformatted(current_section_name(ui));
            ImGui::Separator();
            item_list(ui, m, theme);
        } else {
            section_list(ui, m, true);
        }
        ImGui::EndChild();
    }
    footer(ui, m, theme, button_h);
    ImGui::End();
    ImGui::PopStyleColor(kStyleColorCount);
    ImGui::PopStyleVar(kStyleVarCount);
}
