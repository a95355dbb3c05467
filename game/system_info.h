#pragma once
// Facts about the host that the support texts print, the user's home folder, the path of
// "config.ini", and the end of a text file. Main thread only (the launcher's); nothing here prints.

#include <cstdint>
#include <filesystem>
#include <string>

struct SDL_Window;

namespace kwy {

// Host facts; every text is empty when unknown.
struct SystemInfo {
    std::string os;          // "Linux <kernel release>", then " (<PRETTY_NAME of /etc/os-release>)"
    std::string arch;        // the kernel's machine name, e.g. "x86_64"
    std::string cpu;         // processor brand, leading blanks removed
    std::string gpu;         // renderer of the current OpenGL context
    std::string gl_version;  // version of the current OpenGL context
    int refresh_hz = 0;      // refresh rate of the window's display; 0 when unknown
    std::string gamepad;     // name of the first attached game controller
    bool gamepad_probe_ok = false;  // the controller subsystem could be started (then `gamepad` counts)
    std::string audio_driver;       // SDL's audio driver
    std::string audio_device;       // first playback device
};

// Collects the facts. `window` (may be null) names the display for the refresh rate; OpenGL facts
// need a current context. SDL's game-controller and audio subsystems are started for the probe and
// stopped again; subsystems the caller already runs stay running. Never fails.
SystemInfo collect_system_info(SDL_Window* window);

// USERPROFILE when set and non-empty, else HOME when set and non-empty, else empty.
std::string home_directory();

// "config.ini" in the user configuration folder (not created). The executable's path is not used:
// the file lives with the user's settings wherever the program is.
std::filesystem::path config_ini_path(const std::filesystem::path& executable);

// At most the last `limit` bytes of a regular file; empty when it is not one or cannot be read.
std::string read_text_file(const std::filesystem::path& path, uint64_t limit);

}  // namespace kwy
