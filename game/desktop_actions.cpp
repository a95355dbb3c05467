/*
 * Hands addresses, folders and files to the desktop's opener and text to the SDL clipboard, with a
 * record mode that writes the open requests to a file instead. Each open does its own preparation
 * before it checks for that mode, so a missing file is refused in both modes. The environment
 * variable is read again on every call, so no state is kept between calls.
 */
#include "game/desktop_actions.h"

#include <SDL.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/desktop_open.h"

namespace kwy {

namespace fs = std::filesystem;

namespace {

// The record folder, empty when record mode is off.
fs::path test_dir() {
    const char* dir = std::getenv("KWY_SUPPORT_TEST_DIR");
    return dir != nullptr && dir[0] != '\0' ? fs::path(dir) : fs::path();
}

void record(const char* kind, const std::string& text) {
    std::ofstream out(test_dir() / "opener.txt", std::ios::binary | std::ios::app);
    if (out) out << kind << '\t' << text << '\n';
}

// An absolute path, so that a name starting with '-' can never read as an option of the opener.
std::string opener_argument(const fs::path& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return (error ? path : absolute).string();
}

}  // namespace

bool open_url(const std::string& url) {
    if (!test_dir().empty()) {
        record("url", url);
        return true;
    }
    return corvex::platform::open_with_desktop(url);
}

bool open_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (!test_dir().empty()) {
        // Records the path as the caller gave it; only the real opener gets the absolute form.
        record("folder", folder.string());
        return true;
    }
    return corvex::platform::open_with_desktop(opener_argument(folder));
}

bool open_file(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return false;
    if (!test_dir().empty()) {
        record("file", file.string());
        return true;
    }
    return corvex::platform::open_with_desktop(opener_argument(file));
}

bool clipboard_copy(const std::string& text) {
    const bool copied = SDL_SetClipboardText(text.c_str()) == 0;
    const fs::path dir = test_dir();
    if (!dir.empty()) {
        char* read_back = SDL_GetClipboardText();
        std::ofstream out(dir / "clipboard.txt", std::ios::binary | std::ios::trunc);
        if (out && read_back != nullptr) out << read_back;
        // SDL allocated this text, so SDL must free it, also when the output file did not open.
        SDL_free(read_back);
    }
    return copied;
}

}  // namespace kwy
