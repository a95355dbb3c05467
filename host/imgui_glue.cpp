/*
 * Ties a Dear ImGui context to an SDL window and renderer, and wraps each overlay frame in a begin
 * and an end call. The end call takes no context: it draws the one that the begin call made
 * current, so the two must be paired.
 */
#include "host/imgui_glue.h"

#include <cstdio>

#include "host/imgui_sdl_renderer2.h"

namespace corvex {

ImGuiContext* imgui_create(SDL_Window* window, SDL_Renderer* renderer) {
    IMGUI_CHECKVERSION();
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    if (!ImGui_ImplSDL2_InitForSDLRenderer(window, renderer)) {
        std::fprintf(stderr, "host_window: ImGui SDL2 platform initialization failed\n");
        ImGui::DestroyContext(context);
        return nullptr;
    }
    if (!ImGui_ImplSDLRenderer2_Init(renderer)) {
        std::fprintf(stderr, "host_window: ImGui SDL_Renderer2 initialization failed\n");
        // The platform back end is already running at this point and must be shut down before its
        // context goes.
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext(context);
        return nullptr;
    }
    return context;
}

void imgui_destroy(ImGuiContext* context) {
    // The shutdown calls act on the current context, so this one is selected first.
    ImGui::SetCurrentContext(context);
    ImGui_ImplSDLRenderer2_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(context);
}

void imgui_begin_frame(ImGuiContext* context) {
    ImGui::SetCurrentContext(context);
    ImGui_ImplSDLRenderer2_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
}

void imgui_end_frame(SDL_Renderer* renderer) {
    ImGui::Render();
    ImGui_ImplSDLRenderer2_RenderDrawData(ImGui::GetDrawData(), renderer);
}

}  // namespace corvex
