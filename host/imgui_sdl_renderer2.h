#pragma once
// Dear ImGui's SDL back ends under the names the window code uses. Debian ships Dear ImGui 1.86,
// whose SDL_Renderer back end is called ImGui_ImplSDLRenderer_* (later versions: ..._ImplSDLRenderer2_*)
// and whose SDL2 platform back end takes only the window when initialised for an SDL renderer.

#include <imgui.h>
#include <backends/imgui_impl_sdl.h>
#include <backends/imgui_impl_sdlrenderer.h>

inline bool ImGui_ImplSDLRenderer2_Init(SDL_Renderer* renderer) {
    return ImGui_ImplSDLRenderer_Init(renderer);
}
inline void ImGui_ImplSDLRenderer2_Shutdown() {
    ImGui_ImplSDLRenderer_Shutdown();
}
inline void ImGui_ImplSDLRenderer2_NewFrame() {
    ImGui_ImplSDLRenderer_NewFrame();
}
inline void ImGui_ImplSDLRenderer2_RenderDrawData(ImDrawData* draw_data, SDL_Renderer* /*renderer*/) {
    ImGui_ImplSDLRenderer_RenderDrawData(draw_data);
}
inline bool ImGui_ImplSDL2_InitForSDLRenderer(SDL_Window* window, SDL_Renderer* /*renderer*/) {
    return ImGui_ImplSDL2_InitForSDLRenderer(window);
}
