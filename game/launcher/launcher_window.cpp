/*
 * Runs the launcher from start to hand-off: it decides whether to show a window, opens it, draws
 * frames until the session stops running, closes it and passes the choices on. The session is the
 * shared state: pages change its page, status and flags, and the loop reads them. Each frame
 * handles events first, then validates changed paths, draws the page and presents the picture.
 * SDL, the OpenGL context and Dear ImGui are created in that order and taken down in reverse.
 */
#include "game/launcher/launcher_window.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "game/event_log.h"
#include "game/launcher/launcher_options.h"
#include "game/launcher/launcher_pages.h"
#include "game/launcher/launcher_session.h"
#include "game/launcher/launcher_support_page.h"
#include "game/launcher/launcher_theme.h"
#include "platform/executable_path.h"
#include "platform/stop_signal.h"

namespace kwy {

namespace {

// The error_code form reports a missing or unreadable path as false instead of throwing.
bool file_exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Uses the background draw list, which lies behind the launcher's window. The lines and rings take
// the theme's cool colour with a low alpha, 12 and 28 of 255.
void draw_backdrop(float width, float height) {
    ImDrawList* draw = ImGui::GetBackgroundDrawList();
    draw->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(width, height), IM_COL32(7, 11, 18, 255),
                                  IM_COL32(10, 19, 29, 255), IM_COL32(7, 13, 21, 255), IM_COL32(7, 11, 18, 255));
    const ImU32 grid = ImGui::ColorConvertFloat4ToU32(ImVec4(theme::cool.x, theme::cool.y, theme::cool.z, 12 / 255.0f));
    for (float x = 0; x < width; x += 48) draw->AddLine(ImVec2(x, 0), ImVec2(x, height), grid, 1.0f);
    for (float y = 0; y < height; y += 48) draw->AddLine(ImVec2(0, y), ImVec2(width, y), grid, 1.0f);
    const ImU32 ring = ImGui::ColorConvertFloat4ToU32(ImVec4(theme::cool.x, theme::cool.y, theme::cool.z, 28 / 255.0f));
    // Placed in proportion to the display, while the radii are fixed: at 1000 by 600 the centre is
    // (780, 186).
    const ImVec2 centre(0.78f * width, 0.31f * height);
    for (float radius : {90.0f, 132.0f, 174.0f}) draw->AddCircle(centre, radius, ring, 72, 1.0f);
}

void draw_header(const LauncherSession& session, float content_width) {
    if (session.bold_font != nullptr) ImGui::PushFont(session.bold_font);
    ImGui::TextUnformatted("KWY RECOMPILED");
    if (session.bold_font != nullptr) ImGui::PopFont();
    // With more than 550 units of width the version sits near the right edge, its start 73 units
    // before the end of the content. In a narrower window it simply follows the title.
    if (content_width > 550.0f) {
        ImGui::SameLine(ImGui::GetCursorStartPos().x + content_width - 73.0f);
    } else {
        ImGui::SameLine();
    }
    ImGui::TextColored(theme::muted, "v%s", "0.4.0");
    ImGui::TextColored(theme::cool, "STATIC RECOMPILATION  /  Beta 4 PUBLIC RUNTIME TEST");
    ImGui::Separator();
}

void draw_page(LauncherSession& session, float content_width) {
    switch (session.page) {
        case LauncherPage::Setup:
        // The first setup and the later Game Data page share one body, which gets the session and
        // can tell them apart by its page.
        case LauncherPage::GameData:
            draw_game_data_page(session);
            break;
        case LauncherPage::Home:
            draw_home_page(session, content_width);
            break;
        case LauncherPage::Enhancements:
            draw_enhancements_page(session);
            break;
        case LauncherPage::Settings:
            draw_settings_page(session);
            break;
        case LauncherPage::About:
            draw_about_page(session);
            break;
        case LauncherPage::Support:
            draw_support_page(session);
            break;
    }
}

// The launcher's main window with everything every page shares around the page's body.
void draw_frame(LauncherSession& session) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    draw_backdrop(display.x, display.y);
    // A display 800 wide gets a margin of 26 and a window of 748; at 799 the margin is 12 and the
    // window 775.
    const float margin = display.x >= 800.0f ? 26.0f : 12.0f;
    ImGui::SetNextWindowPos(ImVec2(margin, margin));
    ImGui::SetNextWindowSize(ImVec2(display.x - 2 * margin, display.y - 2 * margin));
    ImGui::Begin("KWY", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse);
    const float content_width = ImGui::GetContentRegionAvail().x;
    draw_header(session, content_width);
    // Before the page is drawn, so its buttons see the validity of the current texts. Text typed
    // during this frame is validated on the next one.
    revalidate_changed_paths(session);
    draw_page(session, content_width);
    // Read after the body, because a button there may have changed the page. Setup, Game Data and
    // Home get no button from here.
    const LauncherPage page = session.page;
    if (page == LauncherPage::Enhancements || page == LauncherPage::Settings || page == LauncherPage::Support ||
        page == LauncherPage::About) {
        if (ImGui::Button("Back to Home", ImVec2(170, 38))) session.page = LauncherPage::Home;
    }
    if (!session.status.empty()) ImGui::TextColored(theme::warning, "%s", session.status.c_str());
    ImGui::End();
}

// Writes the frame just drawn (before it is presented) as a BMP with the top row first. False, with
// the reason printed, when the file cannot be written.
bool capture_frame(SDL_Window* window, const char* path) {
    int width = 0;
    int height = 0;
    // The size in pixels, which on a high-DPI display can be larger than the window size.
    SDL_GL_GetDrawableSize(window, &width, &height);
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr) return true;
    std::vector<uint8_t> rows(static_cast<size_t>(width) * height * 4);
    // No padding between the rows that are read, as the buffer is sized for exactly 4 bytes a
    // pixel.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    const size_t row_bytes = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        // OpenGL delivers the bottom row first, so row 0 of the picture comes from row height - 1
        // of the buffer. Copying row by row also respects the surface's pitch, which may be larger
        // than a row's bytes.
        std::memcpy(static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch,
                    rows.data() + static_cast<size_t>(height - 1 - y) * row_bytes, row_bytes);
    }
    const bool saved = SDL_SaveBMP(surface, path) == 0;
    if (!saved) std::fprintf(stderr, "[kwy-launcher] capture failed: %s: %s\n", path, SDL_GetError());
    SDL_FreeSurface(surface);
    return saved;
}

// Needs the Dear ImGui context, and runs before the first frame because the renderer builds its
// font texture from what has been added by then.
void load_fonts(LauncherSession& session, const std::filesystem::path& fonts) {
    ImGuiIO& io = ImGui::GetIO();
    const std::filesystem::path regular = fonts / "LatoLatin-Regular.ttf";
    const std::filesystem::path bold = fonts / "LatoLatin-Bold.ttf";
    // The first font is the default; without the regular face the built-in one stays the default and
    // the bold face is used only for headings.
    if (!file_exists(regular) || io.Fonts->AddFontFromFileTTF(regular.string().c_str(), 17.0f) == nullptr) {
        io.Fonts->AddFontDefault();
    }
    // Without the file, `bold_font` stays null and headings use the default font.
    if (file_exists(bold)) session.bold_font = io.Fonts->AddFontFromFileTTF(bold.string().c_str(), 19.0f);
}

// Balances the SDL_InitSubSystem of open_launcher_window with the same flags, on its failure path
// as well as at closing.
void shut_down_video() { SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS); }

}  // namespace

// Returns 0 with `out` filled, or 2 after undoing what was already created, so the caller has
// nothing to close after a failure. A missing icon, font or brand picture does not stop the
// launcher.
int open_launcher_window(LauncherSession& session, LauncherWindow* out) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "[kwy-launcher] SDL init failed: %s\n", SDL_GetError());
        return 2;
    }
    // SDL applies these when the window and context are created, so they must come first. Version
    // 3.3 core fits the "#version 330" shaders requested below.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    const LauncherWindowSize size = launcher_window_size(std::getenv("KWY_LAUNCHER_WINDOW_SIZE"));
    SDL_Window* window = SDL_CreateWindow("KWY Recompiled | Beta 4", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          size.width, size.height,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    // No context is tried without a window, so the one test below covers both failures.
    SDL_GLContext context = window != nullptr ? SDL_GL_CreateContext(window) : nullptr;
    if (context == nullptr) {
        std::fprintf(stderr, "[kwy-launcher] window failed: %s\n", SDL_GetError());
        if (window != nullptr) SDL_DestroyWindow(window);
        shut_down_video();
        return 2;
    }
    SDL_SetWindowMinimumSize(window, 720, 480);
    session.window = window;
    const std::filesystem::path beside = session.executable.parent_path();
    const std::filesystem::path icon_path = beside / "assets/icons/kwy-recompiled.bmp";
    if (SDL_Surface* icon = SDL_LoadBMP(icon_path.string().c_str())) {
        SDL_SetWindowIcon(window, icon);
        // SDL keeps its own copy of the icon, so the surface can go at once.
        SDL_FreeSurface(icon);
    } else {
        std::fprintf(stderr, "[kwy-launcher] icon unavailable: %s\n", icon_path.string().c_str());
    }

    SDL_GL_MakeCurrent(window, context);
    // Presenting waits for the display's refresh, which paces the frame loop; the loop has no
    // delay of its own.
    SDL_GL_SetSwapInterval(1);
    ImGuiContext* imgui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keeps Dear ImGui from writing its imgui.ini file into the working directory.
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    apply_launcher_style(ImGui::GetStyle());
    load_fonts(session, beside / "assets/fonts");
    ImGui_ImplSDL2_InitForOpenGL(window, context);
    ImGui_ImplOpenGL3_Init("#version 330");

    const std::filesystem::path brand_path = beside / "assets/icons/kwy-brand-helm-core.png";
    // Needs the context made current above, since loading uploads a texture.
    session.brand = launcher_texture_load(brand_path.string().c_str());
    if (session.brand.id == 0) std::fprintf(stderr, "[kwy-launcher] brand unavailable: %s\n", brand_path.string().c_str());
    *out = LauncherWindow{window, context, imgui, false};
    return 0;
}

// Draws one frame and reports the end only through `session.running`: the current frame is still
// finished and presented, then the caller's loop stops.
void run_launcher_frame(LauncherWindow& window, LauncherSession& session) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        // Dear ImGui sees each event, the quit event included, before the launcher acts on it.
        ImGui_ImplSDL2_ProcessEvent(&event);
        if (event.type == SDL_QUIT) session.running = false;
    }
    if (corvex::platform::stop_requested()) session.running = false;
    // The two backends come before ImGui::NewFrame, which uses the display size and input they
    // supply.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    draw_frame(session);
    ImGui::Render();
    int drawable_width = 0;
    int drawable_height = 0;
    SDL_GL_GetDrawableSize(window.window, &drawable_width, &drawable_height);
    // The viewport is set on each frame because the window can be resized.
    glViewport(0, 0, drawable_width, drawable_height);
    glClearColor(0.02f, 0.05f, 0.08f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // The picture is read after rendering and before the swap, since the back buffer's content is
    // undefined afterwards.
    const char* capture = std::getenv("KWY_LAUNCHER_CAPTURE");
    if (capture != nullptr && !window.capture_failed) {
        // A capture that cannot be written is reported once; the launcher then runs as without it.
        window.capture_failed = !capture_frame(window.window, capture);
        if (!window.capture_failed) {
            // A written capture ends the launcher after this frame. Clearing the request makes
            // game_launcher_preboot return 1 even if PLAY was pressed in the same frame.
            session.running = false;
            session.play_requested = false;
        }
    }
    SDL_GL_SwapWindow(window.window);
}

void close_launcher_window(LauncherWindow& window, LauncherSession& session) {
    // The texture goes first, while its context still exists; the backends follow before the Dear
    // ImGui and OpenGL contexts they use.
    launcher_texture_free(&session.brand);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(window.imgui);
    SDL_GL_DeleteContext(window.context);
    SDL_DestroyWindow(window.window);
    // Leaves no dangling pointer for code that would pass it to collect_system_info.
    session.window = nullptr;
    // SDL itself stays initialised: the game window starts its video subsystem again.
    shut_down_video();
    window = LauncherWindow{};
}

}  // namespace kwy

// Returns 0 when no launcher is wanted or the hand-off succeeded, 1 when the window closed without
// PLAY, and 2 when the executable path, the window or the game configuration is not available.
// `args` grows only on a successful hand-off.
int game_launcher_preboot(std::vector<std::string>& args, const corvex::RunOptions& /*options*/) {
    using namespace kwy;
    const std::filesystem::path executable = corvex::platform::executable_path();
    // Tested before the question of showing the launcher, so an unknown executable path gives 2
    // even when the launcher is switched off.
    if (executable.empty()) return 2;
    if (!launcher_should_show(args, std::getenv("CORVEX_NO_LAUNCHER"))) return 0;

    LauncherSession session;
    open_launcher_session(session, executable);
    // Chosen after the saved paths were validated, because the first page depends on whether both
    // files are valid.
    session.page = launcher_first_page(std::getenv("KWY_LAUNCHER_PREVIEW_PAGE"), !session.needs_attention());
    log_event(session.page == LauncherPage::Home ? "game_data=validated" : "game_data=setup_required");

    LauncherWindow window;
    const int opened = open_launcher_window(session, &window);
    if (opened != 0) return opened;
    while (session.running) run_launcher_frame(window, session);
    // Closed before the result is looked at, so the window and its video subsystem are gone by the
    // time of the hand-off.
    close_launcher_window(window, session);
    if (!session.play_requested) return 1;
    return hand_off_to_session(session, args);
}
