/*
 * Gathers facts about the machine for the support texts, and locates and reads text files for
 * them. collect_system_info starts from an empty record and lets one helper per area fill its
 * part; a helper that can't get its facts returns early and leaves the defaults, which mean
 * unknown. The OpenGL helper depends on a context the caller has made current.
 */
#include "game/system_info.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "game/user_folders.h"
#include "platform/host_facts.h"

namespace kwy {

namespace fs = std::filesystem;

namespace {

// The SDL, OpenGL and getenv calls used here may return null, from which a std::string must not be
// built.
std::string text_or_empty(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

std::string environment_text(const char* name) {
    return text_or_empty(std::getenv(name));
}

// Only with a current context: the OpenGL library answers nothing useful without one.
void collect_opengl(SystemInfo* info) {
    if (SDL_GL_GetCurrentContext() == nullptr) return;
    using GetString = const GLubyte*(APIENTRY*)(GLenum);
    // Looked up at run time through SDL, so this call needs no direct link to the OpenGL library.
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (get_string == nullptr) return;
    info->gpu = text_or_empty(reinterpret_cast<const char*>(get_string(GL_RENDERER)));
    info->gl_version = text_or_empty(reinterpret_cast<const char*>(get_string(GL_VERSION)));
}

void collect_refresh_rate(SystemInfo* info, SDL_Window* window) {
    if (window == nullptr) return;
    const int display = SDL_GetWindowDisplayIndex(window);
    SDL_DisplayMode mode{};
    // A failed display lookup gives a negative index; refresh_hz then keeps its 0.
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0) info->refresh_hz = mode.refresh_rate;
}

// SDL counts every start of a subsystem, so stopping ours leaves the caller's running.
void collect_gamepad(SystemInfo* info) {
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return;
    // Set before the search, so that finding no controller still differs from a failed start.
    info->gamepad_probe_ok = true;
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        if (!SDL_IsGameController(index)) continue;
        const char* name = SDL_GameControllerNameForIndex(index);
        if (name != nullptr && name[0] != '\0') {
            info->gamepad = name;
            break;
        }
    }
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void collect_audio(SystemInfo* info) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
    info->audio_driver = text_or_empty(SDL_GetCurrentAudioDriver());
    // SDL may return -1 when it can't list the devices, hence the test for more than zero. The
    // argument 0 asks for playback devices, not recording ones.
    if (SDL_GetNumAudioDevices(0) > 0) info->audio_device = text_or_empty(SDL_GetAudioDeviceName(0, 0));
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace

SystemInfo collect_system_info(SDL_Window* window) {
    SystemInfo info;
    info.os = corvex::platform::operating_system_text();
    info.arch = corvex::platform::machine_name();
    info.cpu = corvex::platform::processor_brand();
    collect_opengl(&info);
    collect_refresh_rate(&info, window);
    collect_gamepad(&info);
    collect_audio(&info);
    return info;
}

std::string home_directory() {
    std::string home = environment_text("USERPROFILE");
    return home.empty() ? environment_text("HOME") : home;
}

fs::path config_ini_path(const fs::path& /*executable*/) {
    const fs::path folder = user_config_dir();
    // Without the check an empty folder would give a bare "config.ini", relative to the current
    // directory.
    return folder.empty() ? fs::path() : folder / "config.ini";
}

std::string read_text_file(const fs::path& path, uint64_t limit) {
    // A folder or a device has no size worth trusting, and a pipe would block the launcher.
    std::error_code error;
    if (limit == 0 || !fs::is_regular_file(path, error)) return {};
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff end = in.tellg();
    // tellg gives -1 on failure, so this covers errors as well as empty files.
    if (end <= 0) return {};
    const auto size = static_cast<uint64_t>(end);
    // With 10 bytes and a limit of 4, start is 6 and the last four bytes are read; a limit of 10
    // or more starts at 0.
    const uint64_t start = limit < size ? size - limit : 0;
    in.seekg(static_cast<std::streamoff>(start));
    std::string text(static_cast<size_t>(size - start), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file cut short while we read gives what arrived, never padding.
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

}  // namespace kwy
