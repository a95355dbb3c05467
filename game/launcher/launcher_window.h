#pragma once
// The launcher: a small window of its own (SDL2, OpenGL 3.3 core, Dear ImGui) shown before the session
// unless a direct run is asked for, where the user chooses and checks the game image and the BIOS.
// PLAY hands them to the session by appending "--bios", "--rom" and "--config" to the arguments.

#include <string>
#include <vector>

namespace corvex {
struct RunOptions;
}

// 0: run the session (launcher skipped, or PLAY handed off); 1: the user closed the launcher (also
// after a capture frame); 2: error (no executable path, SDL or the window could not start, the game
// configuration missing at hand-off). `options` is not read.
int game_launcher_preboot(std::vector<std::string>& args, const corvex::RunOptions& options);
