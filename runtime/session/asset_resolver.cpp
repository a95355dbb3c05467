/*
 * Finds an image file the program needs and checks it against an AssetSpec. resolve_asset tries
 * the explicit path, then the path remembered in a small cache file, then a file dialog, and
 * returns the first candidate that passes. Each candidate goes through load_and_validate, which
 * obtains the bytes, checks the size and hands over to check_digests for the verdict. Callers must
 * look at `ok` first: a refused result can still carry bytes and digests.
 */
#include "runtime/session/asset_resolver.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "gba/crc32.h"
#include "gba/sha1.h"
#include "platform/file_dialog.h"
#include "platform/read_file.h"
#include "runtime/session/text.h"

namespace corvex {

namespace fs = std::filesystem;

namespace {

// Uses the error_code overload so that an unreadable path gives false instead of an exception. The
// status call has to come before `ec` is read. A folder passes too; refusing it is left to the
// reading step.
bool exists_quietly(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(fs::status(path, ec)) && !ec;
}

// Places the cache beside the program rather than in the current folder, so it is found again
// wherever the program is started from. The current folder is only the fallback when no parent
// folder is known.
fs::path cache_path(const std::string& program_path, const char* cache_file) {
    fs::path folder = ".";
    if (!program_path.empty()) {
        std::error_code ec;
        fs::path absolute = fs::absolute(program_path, ec);
        if (ec) absolute = program_path;
        if (absolute.has_parent_path()) folder = absolute.parent_path();
    }
    return folder / cache_file;
}

// The path is remembered absolute: a relative one would name another file from another folder.
void write_cache(const fs::path& file, const std::string& value) {
    std::error_code ec;
    fs::path absolute = fs::absolute(value, ec);
    if (ec) absolute = value;
    std::ofstream out(file, std::ios::trunc);
    // The path is tidied as text only, without touching the disk. If the file cannot be opened the
    // path is simply not remembered; the asset itself is still usable.
    if (out) out << absolute.lexically_normal().string() << '\n';
}

// Expects description and pattern pairs, each text ended by a null byte and the list by an empty
// text. From "Images\0*.gba\0" one filter results: p moves 7 bytes past "Images", then 6 past
// "*.gba", and meets the literal's own terminator.
std::vector<platform::FileFilter> dialog_filters(const char* filter) {
    std::vector<platform::FileFilter> filters;
    if (filter == nullptr) return {{"All Files", "*.*"}};
    for (const char* p = filter; *p != '\0';) {
        platform::FileFilter f;
        f.description = p;
        p += f.description.size() + 1;
        f.patterns = p;
        p += f.patterns.size() + 1;
        filters.push_back(f);
    }
    return filters;
}

std::string size_mismatch(const AssetSpec& spec, uint64_t size) {
    return std::string(spec.name) + " size mismatch: got " + std::to_string(size) + " bytes, expected " +
           std::to_string(spec.size) + " bytes.";
}

// The digest checks of a candidate whose bytes and SHA-1 are in `result`.
AssetResult check_digests(AssetResult result, const AssetSpec& spec) {
    // A null or empty SHA-1 and a CRC of 0 both mean "not checked". With neither given, the image
    // is accepted on its size alone.
    const bool sha1_set = spec.sha1 != nullptr && spec.sha1[0] != '\0';
    const bool sha1_differs = sha1_set && lower_ascii(spec.sha1) != result.sha1;
    // The CRC of a large image costs more than its SHA-1: taken only when it is checked or reported.
    if (spec.crc32 != 0 || sha1_differs) result.crc32 = gba::crc32(result.bytes.data(), result.bytes.size());
    const bool mismatch = sha1_differs || (spec.crc32 != 0 && spec.crc32 != result.crc32);
    if (!mismatch) {
        result.ok = true;
        return result;
    }
    char crc[16];
    std::string report = std::string(spec.name) + " hash mismatch:\n  SHA-1 got " + result.sha1;
    if (sha1_set) report += std::string("\n        expected ") + spec.sha1;
    std::snprintf(crc, sizeof crc, "%08X", result.crc32);
    // The CRC is known whenever this point is reached, since a mismatch needs either a differing
    // SHA-1 or a CRC to check, and both cases compute it above.
    report += std::string("\n  CRC32 got ") + crc;
    if (spec.crc32 != 0) {
        std::snprintf(crc, sizeof crc, "%08X", spec.crc32);
        report += std::string("\n        expected ") + crc;
    }
    // The same report ends as an error for a strict spec and as a warning on an accepted result
    // otherwise.
    if (spec.strict) {
        result.error = report;
        return result;
    }
    result.warning =
        report + "\n\nThis is not the recompiled-against image. Behavior is undefined; proceeding anyway.";
    result.ok = true;
    return result;
}

// An image read before of exactly this path and of a size the spec accepts; anything else is read
// again, so every refusal comes from the one reading path below.
bool can_take(const gba::HashedImage* image, const std::string& path, const AssetSpec& spec) {
    if (image == nullptr || image->empty() || image->path() != path) return false;
    const uint64_t size = image->bytes().size();
    if (size == 0) return false;
    // An exact size takes precedence over the maximum, as in load_and_validate; the two must keep
    // the same order.
    if (spec.size != 0) return size == spec.size;
    return spec.max_size == 0 || size <= spec.max_size;
}

}  // namespace

AssetResult load_and_validate(const std::string& path, const AssetSpec& spec,
                              gba::HashedImage* already_read) {
    AssetResult result;
    result.path = path;
    if (can_take(already_read, path, spec)) {
        // The digest comes along with the bytes, so the image is not hashed a second time.
        result.bytes = already_read->release(&result.sha1);
        return check_digests(std::move(result), spec);
    }
    // A file larger than it may be is refused by its size, before anything is read.
    const uint64_t limit = spec.size != 0 ? spec.size : spec.max_size != 0 ? spec.max_size : kNoReadLimit;
    ReadFileInfo info;
    result.bytes = read_file(path, &result.error, limit, &info);
    if (info.failure == ReadFileFailure::NotRegular)
        result.error = std::string(spec.name) + ": " + result.error;
    // Replaces the reader's message. With an exact size of 16384, a 20000-byte file is refused
    // here and an 8192-byte one further down, both in the same words.
    if (info.failure == ReadFileFailure::TooLarge) {
        result.error = spec.size != 0
                           ? size_mismatch(spec, info.size)
                           : std::string(spec.name) + " too large: got " + std::to_string(info.size) +
                                 " bytes, at most " + std::to_string(spec.max_size) + " bytes.";
    }
    if (info.failure != ReadFileFailure::None) return result;
    // Tested before the size, so an empty file is reported as a failed read rather than as a
    // mismatch of 0 bytes.
    if (result.bytes.empty()) {
        result.error = "read failed: " + path;
        return result;
    }
    if (spec.size != 0 && result.bytes.size() != spec.size) {
        result.error = size_mismatch(spec, result.bytes.size());
        return result;
    }
    result.sha1 = gba::sha1(result.bytes.data(), result.bytes.size()).hex();
    return check_digests(std::move(result), spec);
}

// Checks one given path without a dialog and without touching the cache file; problems come back
// in `error`.
AssetResult validate_asset_path(const std::string& path, const AssetSpec& spec) {
    AssetResult result;
    if (path.empty()) {
        result.error = std::string(spec.name) + ": no file selected.";
        return result;
    }
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(path, ec)) || ec) {
        result.path = path;
        result.error = std::string(spec.name) + ": file is missing or is not a regular file.";
        return result;
    }
    return load_and_validate(path, spec);
}

AssetResult resolve_asset(const std::string& explicit_path, const AssetSpec& spec,
                          const std::string& program_path, bool allow_dialog,
                          gba::HashedImage* already_read) {
    // Computed before spec.remember is looked at, so spec.cache_file must be a valid string even
    // for an asset that is not remembered.
    const fs::path cache = cache_path(program_path, spec.cache_file);
    if (!explicit_path.empty()) {
        if (!exists_quietly(explicit_path)) {
            std::fprintf(stderr, "[corvex:runtime] %s: %s does not exist; trying the remembered path\n",
                         spec.name, clip_echo(explicit_path).c_str());
        } else {
            // A rejected explicit path does not end the search: the reason goes to standard error
            // and the remembered path is tried next. Only an accepted path is written to the
            // cache.
            AssetResult result = load_and_validate(explicit_path, spec, already_read);
            if (result.ok) {
                if (spec.remember) write_cache(cache, result.path);
                return result;
            }
            std::fprintf(stderr, "[corvex:runtime] %s rejected: %s\n", clip_echo(explicit_path).c_str(),
                         clip_echo(result.error).c_str());
        }
    }
    if (spec.remember) {
        // Only the first line counts, and a trailing carriage return is dropped below, so a file
        // saved with CRLF line ends works too. A remembered path that no longer exists is passed
        // over without a message.
        const std::vector<uint8_t> text = read_file(cache.string());
        std::string line(text.begin(), std::find(text.begin(), text.end(), '\n'));
        if (!line.empty()) {
            while (!line.empty() && line.back() == '\r') line.pop_back();
            if (exists_quietly(line)) {
                AssetResult result = load_and_validate(line, spec, already_read);
                if (result.ok) return result;
                std::fprintf(stderr, "[corvex:runtime] remembered %s rejected: %s\n", clip_echo(line).c_str(),
                             clip_echo(result.error).c_str());
            }
        }
    }
    const std::vector<platform::FileFilter> filters = dialog_filters(spec.filter);
    // Repeats until a file is accepted or the dialog returns an empty path. With allow_dialog
    // false the body never runs.
    while (allow_dialog) {
        const std::string chosen =
            platform::choose_open_file(spec.title != nullptr ? spec.title : "", filters);
        if (chosen.empty()) break;
        AssetResult result = load_and_validate(chosen, spec, already_read);
        if (result.ok) {
            // Only this branch shows the warning in a window; for the explicit and remembered
            // paths it is left in the result for the caller.
            if (!result.warning.empty()) {
                platform::show_message(spec.name, result.warning, platform::MessageKind::Warning);
            }
            if (spec.remember) write_cache(cache, result.path);
            return result;
        }
        platform::show_message(spec.name, result.error + "\n\nPlease pick a different file.",
                               platform::MessageKind::Error);
    }
    AssetResult cancelled;
    cancelled.error = std::string(spec.name) + ": no file selected (dialog cancelled).";
    return cancelled;
}

}  // namespace corvex
