#include "runtime/session/battery_save.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "gba/cart/save_chip.h"
#include "platform/file_replace.h"
#include "runtime/session/text.h"

namespace corvex {

namespace fs = std::filesystem;

std::string replace_extension(const std::string& path, const std::string& extension) {
    fs::path p(path);
    p.replace_extension();
    return p.string() + extension;
}

std::string state_slot_path(const std::string& rom_path, int slot) {
    return replace_extension(rom_path, ".state" + std::to_string(slot));
}

std::string suspend_state_path(const std::string& rom_path) {
    return replace_extension(rom_path, ".suspend.state");
}

std::string suspend_marker_path(const std::string& rom_path) {
    return replace_extension(rom_path, ".suspend.pending");
}

namespace {

// The file a save path finally names: a symbolic link is followed (also one whose target does not
// exist yet), so the save replaces the file the link points to, in that file's folder, and the link
// stays. A loop of links ends at the last one reached.
fs::path resolve_links(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec) break;
        const fs::path next = fs::read_symlink(path, ec);
        if (ec) break;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}

}  // namespace

void remove_suspend_marker(const std::string& rom_path) {
    std::error_code ec;
    fs::remove(suspend_marker_path(rom_path), ec);
}

bool flush_battery_save(gba::GbaSave& save, gba::SaveType type, const std::string& save_path, bool quiet) {
    if (type == gba::SaveType::Unknown || save_path.empty() || !save.dirty) return true;
    const std::vector<uint8_t> bytes = type == gba::SaveType::Sram     ? save.sram_bytes()
                                       : type == gba::SaveType::Eeprom ? save.eeprom_bytes()
                                                                       : save.flash_bytes();
    const fs::path target = resolve_links(save_path);
    const std::string temp = target.string() + ".tmp";
    const fs::path folder = fs::path(temp).parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            std::fprintf(stderr, "[corvex:runtime] could not create save directory %s: %s\n",
                         clip_echo(folder.string()).c_str(), ec.message().c_str());
            return false;
        }
    }
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            std::fprintf(stderr, "[corvex:runtime] could not open save file for write %s\n",
                         clip_echo(temp).c_str());
            return false;
        }
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "[corvex:runtime] could not write save file %s\n", clip_echo(temp).c_str());
            return false;
        }
    }
    // Never remove the old save first: a failed rename keeps both the old save and the new image.
    std::string error;
    if (!platform::replace_file(temp, target, &error)) {
        std::fprintf(stderr, "[corvex:runtime] save rename failed: %s (kept %s)\n", error.c_str(),
                     clip_echo(temp).c_str());
        return false;
    }
    save.dirty = false;
    if (!quiet)
        std::printf("save_flushed path=\"%s\" size=%zu\n", clip_echo(save_path).c_str(), bytes.size());
    return true;
}

}  // namespace corvex
