/*
 * Reads key-value files line by line into Args, overwriting only the settings a file names.
 * load_config applies the main file first, which also yields the region, then builds override
 * names from that region and the short name and applies those that exist in the same way. Settings
 * go straight into Args as lines are read, so a failure midway leaves the earlier ones in place.
 */
#include "runtime/session/game_config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include "platform/read_file.h"
#include "runtime/session/save_config.h"
#include "runtime/session/text.h"

namespace corvex {

namespace fs = std::filesystem;

namespace {

// The error_code overload keeps a failing lookup from throwing; such a path counts as missing. A
// folder counts as existing, which lets read_file report it as not regular.
bool exists_quietly(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec)) && !ec;
}

// An unsigned 64-bit integer over the whole text; a leading minus wraps modulo 2^64.
bool parse_u64_whole(const std::string& text, uint64_t* out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 0);
    // Rejects text without digits, text left over after the number and values too large for 64
    // bits. Base 0 takes 0x10000 as 65,536 and 010 as 8, while 64k fails.
    if (end == begin || *end != '\0' || errno == ERANGE) return false;
    *out = value;
    return true;
}

// A name that becomes part of a file name beside the configuration: letters, digits, '-' and '_'
// only, so it can never name a file in another folder.
bool plain_name(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
}

// Any other spelling, such as yes or True, counts as false rather than as an error.
bool config_bool(const std::string& value) {
    return value == "true" || value == "1";
}

}  // namespace

std::string resolve_config_path(const std::string& base, const std::string& value) {
    const fs::path path(value);
    // Both parts are needed because a Windows path like \roms\a.gba has no drive and still depends
    // on the base. Where absolute paths have no root name, as on Linux, the join below still keeps
    // them, since an absolute right side replaces the base.
    if (path.has_root_name() && path.has_root_directory()) return path.lexically_normal().string();
    return (fs::path(base) / path).lexically_normal().string();
}

bool apply_toml_file(const std::string& path, Args* args, std::string* region, std::string* error) {
    ReadFileInfo info;
    const std::vector<uint8_t> bytes = read_file(path, nullptr, kNoReadLimit, &info);
    if (info.failure == ReadFileFailure::NotRegular) {
        *error = "game configuration: not a regular file: " + path;
        return false;
    }
    if (info.failure != ReadFileFailure::None) {
        *error = "could not open config " + path;
        return false;
    }
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    const std::string folder = fs::path(path).parent_path().string();
    std::string section;
    std::string line;
    while (std::getline(in, line)) {
        bool quoted = false;
        // Cuts a comment at the first # outside quotes, so "a#1.gba" keeps its name. The quote
        // state starts afresh on each line.
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"') quoted = !quoted;
            if (line[i] == '#' && !quoted) {
                line.resize(i);
                break;
            }
        }
        const std::string text = trim(line);
        if (text.empty()) continue;
        if (text.front() == '[' && text.back() == ']') {
            section = trim(std::string_view(text).substr(1, text.size() - 2));
            continue;
        }
        const size_t equals = text.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trim(std::string_view(text).substr(0, equals));
        std::string value = trim(std::string_view(text).substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // TBD acts as an empty value: keys that test for empty keep their earlier setting, while
        // short_name is cleared.
        if (value == "TBD") value.clear();

        int32_t number = 0;
        if (section == "game") {
            if (key == "short_name") args->short_name = value;
            // Override files pass null here, so they cannot name a further region.
            if (key == "default_region" && region != nullptr) {
                if (!value.empty() && !plain_name(value)) {
                    *error = "invalid [game].default_region value \"" + clip_echo(value) + "\" in " +
                             clip_echo(path) + " (expected letters, digits, '-' or '_')";
                    return false;
                }
                *region = value;
            }
        } else if (section == "bios") {
            // Relative paths start at the folder of the file being read, so an override in config
            // resolves them from config, not from the main file's folder.
            if (key == "path" && !value.empty()) args->bios_path = resolve_config_path(folder, value);
            if (key == "sha1") args->bios_sha1 = lower_ascii(value);
            if (key == "crc32") args->bios_crc32 = parse_hex_u32(value);
            if (key == "hle") args->bios_hle = config_bool(value);
            if (key == "hle_keep_intro") args->bios_hle_keep_intro = config_bool(value);
            if (key == "skip_intro") args->bios_skip_intro = config_bool(value) ? 1 : 0;
        } else if (section == "rom") {
            if (key == "path" && !value.empty()) args->rom_path = resolve_config_path(folder, value);
            if (key == "sha1") args->rom_sha1 = lower_ascii(value);
            if (key == "crc32") args->rom_crc32 = parse_hex_u32(value);
        } else if (section == "save") {
            if (key == "path" && !value.empty()) args->save_path = resolve_config_path(folder, value);
            if (key == "type" && !value.empty()) {
                gba::SaveType type{};
                if (!parse_save_type(value, &type)) {
                    *error = "invalid [save].type value \"" + clip_echo(value) + "\" in " + clip_echo(path) +
                             " (expected sram|eeprom|flash512|flash1m)";
                    return false;
                }
                args->save_type = type;
            }
            if (key == "size" && !value.empty()) {
                uint64_t size = 0;
                if (!parse_u64_whole(value, &size)) {
                    *error = "invalid [save].size value in " + clip_echo(path);
                    return false;
                }
                args->save_size = size;
            }
        } else if (section == "video") {
            if (key == "screen") args->screen = value;
            // Widths below 240 are ignored without an error.
            if (key == "view_width" && parse_int(value, &number) && number >= 240) args->view_width = number;
            if (key == "resize_view") args->resize_view = config_bool(value);
            if (key == "sharp_filter") args->sharp_filter = config_bool(value);
            if (key == "affine_filter") args->affine_filter = config_bool(value);
            // The value is the extra width per side: 40 gives 240 + 80 = 320 if the limit allows
            // it. Both keys set view_width, so the later valid line wins.
            if (key == "widescreen" && parse_int(value, &number) && number >= 0 &&
                number <= kMaxWidescreenExtra) {
                args->view_width = 240 + 2 * number;
            }
        } else if (section == "audio") {
            if (key == "shadow") args->audio_shadow = config_bool(value);
        }
    }
    return true;
}

bool load_config(Args* args, std::string* error) {
    if (args->config_path.empty()) return true;
    if (!exists_quietly(args->config_path)) {
        // Compared as text, so ./game.toml counts as another name and must exist.
        if (args->config_path == "game.toml") return true;
        *error = "config file not found: " + clip_echo(args->config_path);
        return false;
    }
    std::error_code ec;
    // Made absolute so that the parent folder, the base for relative paths and overrides, is not
    // empty for a bare file name.
    fs::path absolute = fs::absolute(args->config_path, ec);
    if (ec) absolute = args->config_path;
    const std::string path = absolute.lexically_normal().string();
    std::string region;
    if (!apply_toml_file(path, args, &region, error)) return false;
    if (region.empty()) return true;

    const fs::path folder = fs::path(path).parent_path() / "config";
    // The list is complete before an override is applied, so a short_name set by an override does
    // not change which files are read.
    std::vector<std::string> candidates = {region + ".toml"};
    // The short name is a display name; it joins the file names only when it holds no folder part.
    const bool one_part = args->short_name.find_first_of("/\\") == std::string::npos;
    const std::string short_name = one_part ? args->short_name : "";
    if (!short_name.empty()) candidates.push_back(short_name + "_" + region + ".toml");
    // Without an underscore this name would repeat the previous one. For my_game and us the order
    // is us.toml, my_game_us.toml, mygame_us.toml.
    if (short_name.find('_') != std::string::npos) {
        std::string plain;
        for (char c : short_name) {
            if (c != '_') plain += c;
        }
        candidates.push_back(plain + "_" + region + ".toml");
    }
    for (const std::string& name : candidates) {
        const fs::path candidate = folder / name;
        if (!exists_quietly(candidate)) continue;
        if (!apply_toml_file(candidate.string(), args, nullptr, error)) return false;
    }
    return true;
}

}  // namespace corvex
