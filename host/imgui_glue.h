#pragma once
// The window's Dear ImGui context: created with the window (no ini or log file, dark style, both SDL
// back ends), made current around each overlay frame, destroyed with the window.

#include <SDL.h>

struct ImGuiContext;

namespace corvex {

// Creates the context and initialises both back ends. On failure prints which back end failed,
// destroys the context and returns null.
ImGuiContext* imgui_create(SDL_Window* window, SDL_Renderer* renderer);

// Shuts both back ends down (renderer first) and destroys the context.
void imgui_destroy(ImGuiContext* context);

// Starts a frame in `context` (both back ends, then Dear ImGui).
void imgui_begin_frame(ImGuiContext* context);

// Ends the frame and draws it with the renderer back end.
void imgui_end_frame(SDL_Renderer* renderer);

}  // namespace corvex
