#pragma once
// The launcher: a small window of its own (SDL2, OpenGL 3.3 core, Dear ImGui) shown before the session
// unless a direct run is asked for, where the user chooses and checks the game image and the BIOS.
// PLAY hands them to the session by appending "--bios", "--rom" and "--config" to the arguments.

#include <string>
#include <vector>

#include <SDL_video.h>

#include "game/launcher/launcher_session.h"

struct ImGuiContext;

namespace corvex {
struct RunOptions;
}

// 0: run the session (launcher skipped, or PLAY handed off); 1: the user closed the launcher (also
// after a capture frame); 2: error (no executable path, SDL or the window could not start, the game
// configuration missing at hand-off). `options` is not read.
int game_launcher_preboot(std::vector<std::string>& args, const corvex::RunOptions& options);

namespace kwy {

// The launcher's window with its OpenGL and Dear ImGui contexts.
struct LauncherWindow {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    ImGuiContext* imgui = nullptr;
    bool capture_failed = false;  // KWY_LAUNCHER_CAPTURE could not be written: no further tries
};

// Starts SDL's video and events, opens the window (KWY_LAUNCHER_WINDOW_SIZE) with its icon, fonts and
// the Home picture. Returns 0, or 2 when SDL or the window could not start (reported, nothing left).
int open_launcher_window(LauncherSession& session, LauncherWindow* window);

// One frame: events, the page, presenting; with KWY_LAUNCHER_CAPTURE the frame is also written there
// and `session.running` cleared. Clears `running` on a quit event or a stop signal.
void run_launcher_frame(LauncherWindow& window, LauncherSession& session);

// Frees the picture and both contexts, closes the window and stops SDL's video and events.
void close_launcher_window(LauncherWindow& window, LauncherSession& session);

}  // namespace kwy
