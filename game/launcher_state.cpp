/*
 * Keeps the launcher's two remembered paths as key=value text and finds the game configuration.
 * Loading feeds each line to one parser that fills an initially empty record; saving first refuses
 * values the line format cannot carry, then replaces the old file only once the new one is
 * complete.
 */
#include "game/launcher_state.h"

#include <fstream>
#include <string_view>

#include "platform/file_replace.h"

namespace kwy {

namespace fs = std::filesystem;

namespace {

bool holds_line_break(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

bool is_regular_file_quietly(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The prefix is cut by its length, so a later '=' stays in the value: "rom=a=b" stores "a=b".
void apply_line(std::string_view line, LauncherState& state) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("rom=")) {
        state.rom = line.substr(4);
    } else if (line.starts_with("bios=")) {
        state.bios = line.substr(5);
    }
}

}  // namespace

LauncherState LauncherState::load(const fs::path& file) {
    LauncherState state;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) apply_line(line, state);
    return state;
}

bool LauncherState::save(const fs::path& file) const {
    if (holds_line_break(rom) || holds_line_break(bios)) return false;
    fs::path temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        if (!out) return false;
        out << "rom=" << rom << '\n' << "bios=" << bios << '\n';
        // Closing flushes the buffer, so the check after it also sees a late write failure, before
        // the old record is replaced.
        out.close();
        if (!out) return false;
    }
    if (corvex::platform::replace_file(temporary, file)) return true;
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return false;
}

bool LauncherState::ready() const {
    return !rom.empty() && is_regular_file_quietly(rom) && !bios.empty() && is_regular_file_quietly(bios);
}

fs::path resolve_game_config(const fs::path& executable) {
    const fs::path folder = executable.parent_path();
    fs::path beside = folder / "configs" / "kwy-us.toml";
    if (is_regular_file_quietly(beside)) return beside;
    // For "/opt/kwy/bin/game" this gives "/opt/kwy/configs/kwy-us.toml".
    return folder.parent_path() / "configs" / "kwy-us.toml";
}

}  // namespace kwy
