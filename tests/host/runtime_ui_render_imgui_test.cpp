// The Dear ImGui menu renderer on a bare context: display size set, font atlas built, no back end.
#include <imgui.h>
#include <imgui_internal.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "host/runtime_ui_render.h"

namespace {

// Menus are locals of a test body, so they are destroyed before TearDown removes the ImGui
// context.
struct MenuDeleter {
    void operator()(RecompRuntimeUi* ui) const { recomp_runtime_ui_destroy(ui); }
};
using Menu = std::unique_ptr<RecompRuntimeUi, MenuDeleter>;

// One answer serves every item; 150 lies inside the slider's range of 25 to 400.
int get_value(void*, const RecompRuntimeUiItem*, int* out) {
    *out = 150;
    return 1;
}

// snprintf cuts the text to the given size and terminates it.
int get_text(void*, const RecompRuntimeUiItem*, char* buffer, size_t size) {
    std::snprintf(buffer, size, "Player");
    return 1;
}

// "Motion" comes first and is section 0, with the text item at row 1. The editing test depends on
// this order.
const RecompRuntimeUiItem kItems[] = {
    {"input.gyro_sensitivity", "Motion", "Gyro sensitivity", "Help", RECOMP_RUNTIME_UI_ITEM_RANGE, 25, 400, 25,
     nullptr, 0, nullptr},
    {"a.name", "Motion", "Name", nullptr, RECOMP_RUNTIME_UI_ITEM_TEXT, 0, 0, 0, nullptr, 0, nullptr},
    {"a.toggle", "Alpha", "Toggle", nullptr, RECOMP_RUNTIME_UI_ITEM_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
};

// Gives every test its own ImGui context, so no window, focus or layout carries over from one test
// to the next.
class HostMenuImGui : public ::testing::Test {
  protected:
    void SetUp() override {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name ImGui neither loads nor saves window positions, which would make the
        // measured layout depend on earlier runs.
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // Called for its side effect of building the font atlas, which NewFrame needs when no back
        // end supplies one. The returned pixels are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        // ImGui requires a positive time step once the first frame has passed.
        io.DeltaTime = 1.0f / 60.0f;
    }
    void TearDown() override { ImGui::DestroyContext(context_); }

    Menu open_menu(bool touch) {
        RecompRuntimeUiDesc desc{};
        desc.title = "Title";
        desc.subtitle = "Subtitle";
        desc.items = kItems;
        desc.item_count = 3;
        desc.get_text = get_text;
        desc.get_value = get_value;
        desc.theme = "gba";
        // Bit 0 of the flags selects the touch layout.
        desc.flags = touch ? 1u : 0u;
        Menu ui(recomp_runtime_ui_create(&desc));
        recomp_runtime_ui_open(ui.get());
        return ui;
    }

    // One frame at the display size; the list of windows stays readable until the next frame.
    void frame(RecompRuntimeUi* ui, float w, float h) {
        // The size must be set before NewFrame, which reads it for the whole frame, and the menu
        // may only be drawn between NewFrame and Render.
        ImGui::GetIO().DisplaySize = ImVec2(w, h);
        ImGui::NewFrame();
        recomp_runtime_ui_render_imgui(ui);
        ImGui::Render();
    }

    // Matches part of the name because ImGui builds a child window's name from its parent's name
    // and its own label. The Active test leaves out windows that exist from an earlier frame but
    // were not drawn in the latest one.
    static ImGuiWindow* window_named(const char* part) {
        for (ImGuiWindow* window : GImGui->Windows) {
            if (window->Active && std::strstr(window->Name, part) != nullptr) return window;
        }
        return nullptr;
    }

    ImGuiContext* context_ = nullptr;
};

TEST_F(HostMenuImGui, desktop_window_is_780_by_672_with_two_panes_at_1280x720) {
    Menu ui = open_menu(false);
    frame(ui.get(), 1280, 720);
    ImGuiWindow* window = window_named("##recomp-runtime-ui");
    ASSERT_NE(window, nullptr);
    // The window is centred: (1280 - 780) / 2 = 250 from the left, and 720 - 2 * 24 = 672 high
    // with 24 above it.
    EXPECT_EQ(window->Size.x, 780.0f);
    EXPECT_EQ(window->Size.y, 672.0f);
    EXPECT_EQ(window->Pos.x, 250.0f);
    EXPECT_EQ(window->Pos.y, 24.0f);
    ImGuiWindow* sections = window_named("##sections");
    ASSERT_NE(sections, nullptr);
    EXPECT_EQ(sections->Size.x, 190.0f);
    EXPECT_NE(window_named("##items"), nullptr);
    EXPECT_EQ(window_named("##content"), nullptr);
}

TEST_F(HostMenuImGui, touch_window_fills_1920x1080_less_the_margin) {
    Menu ui = open_menu(true);
    frame(ui.get(), 1920, 1080);
    ImGuiWindow* window = window_named("##recomp-runtime-ui");
    ASSERT_NE(window, nullptr);
    // The margin is 27 on each side: 1920 - 54 = 1866 and 1080 - 54 = 1026.
    EXPECT_EQ(window->Size.x, 1866.0f);
    EXPECT_EQ(window->Size.y, 1026.0f);
    ImGuiWindow* sections = window_named("##sections");
    ASSERT_NE(sections, nullptr);
    // The section pane comes to a fifth of the width, 373.2, so the fraction is dropped before
    // comparing.
    EXPECT_EQ(static_cast<int>(sections->Size.x), 373);
}

TEST_F(HostMenuImGui, narrow_window_uses_one_pane) {
    Menu ui = open_menu(false);
    // The margin of 24 on each side leaves 648 - 48 = 600, where both panes give way to a single
    // one.
    frame(ui.get(), 648, 480);  // a 600-pixel window
    EXPECT_EQ(window_named("##recomp-runtime-ui")->Size.x, 600.0f);
    EXPECT_NE(window_named("##content"), nullptr);
    EXPECT_EQ(window_named("##sections"), nullptr);
}

TEST_F(HostMenuImGui, dims_the_display_and_counts_the_status_down) {
    Menu ui = open_menu(false);
    ui->status_frames = 2;
    std::snprintf(ui->status_text, sizeof ui->status_text, "Saved");
    frame(ui.get(), 1280, 720);
    EXPECT_EQ(ui->status_frames, 1);
    const ImDrawList* background = ImGui::GetBackgroundDrawList();
    ASSERT_FALSE(background->VtxBuffer.empty());
    // The first background vertex belongs to the dimming. In ImGui's default packing the top byte
    // is alpha, so this is black at 150 of 255.
    EXPECT_EQ(background->VtxBuffer[0].col, 0x96000000u);
}

TEST_F(HostMenuImGui, draws_nothing_closed_or_without_a_display) {
    Menu ui = open_menu(false);
    // One zero dimension is enough to draw nothing, even though the menu is open.
    frame(ui.get(), 0, 720);
    EXPECT_EQ(window_named("##recomp-runtime-ui"), nullptr);
    recomp_runtime_ui_close(ui.get());
    frame(ui.get(), 1280, 720);
    EXPECT_EQ(window_named("##recomp-runtime-ui"), nullptr);
    // No frame is in progress here, so the null menu has to be turned away before any ImGui window
    // is begun.
    recomp_runtime_ui_render_imgui(nullptr);
}

TEST_F(HostMenuImGui, item_rows_with_buttons_and_a_text_field_in_both_layouts) {
    for (const bool touch : {false, true}) {
        // On the desktop layout these two widths give two panes and one, so the text field is
        // drawn in both arrangements.
        for (const float width : {1280.0f, 648.0f}) {
            Menu ui = open_menu(touch);
            recomp_runtime_ui_enter_section(ui.get(), 0);
            ui->current_row = 1;
            ASSERT_TRUE(recomp_runtime_ui_adjust_current(ui.get(), +1, 1, 0));  // starts editing "Player"
            // All cases of the loop share one context, so a text field left active by the last
            // menu would still hold the focus.
            ImGui::ClearActiveID();  // the previous case's field
            // ImGui can take a frame or more to give a field the focus, and editing must neither
            // end nor alter the text meanwhile.
            for (int i = 0; i < 3; ++i) frame(ui.get(), width, 720);
            EXPECT_EQ(ui->editing, 1) << touch << " " << width;
            EXPECT_STREQ(ui->edit_buffer, "Player");
            EXPECT_NE(window_named("##recomp-runtime-ui"), nullptr);
        }
    }
}

}  // namespace
