/*
 * Assembles a session's JSON record as one string and stores it in a single write. The head comes
 * first, then the touch hub's object, then the text the game's callback appends through a plain
 * function pointer. The string goes to a temporary file that is renamed to its final name. Pruning
 * follows the rename, so the new record is counted among the files to keep.
 */
#include "runtime/session/session_diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "host/touch_hub.h"
#include "runtime/session/text.h"

namespace corvex {

namespace fs = std::filesystem;

namespace {

constexpr size_t kKeptSessionFiles = 8;

void append_text(void* user, const char* text, size_t length) {
    // The game may call this several times, each call adding to the same string; the guard keeps
    // an empty piece, whose pointer may be null, away from append.
    if (length > 0) static_cast<std::string*>(user)->append(text, length);
}

void prune(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> sessions;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        // A leftover "session-….json.tmp" has the extension ".tmp", so it is neither counted nor
        // removed.
        if (p.filename().string().rfind("session-", 0) == 0 && p.extension() == ".json")
            sessions.push_back(p);
    }
    std::sort(sessions.begin(), sessions.end());
    // Sorted names put the older time stamps first. With 10 files, indexes 0 and 1 go; with 8 or
    // fewer the loop does nothing, and adding instead of subtracting avoids unsigned wrap-around.
    for (size_t i = 0; i + kKeptSessionFiles < sessions.size(); ++i) fs::remove(sessions[i], ec);
}

}  // namespace

std::string write_session_diagnostics(const RunOptions& options, const char* reason, uint64_t frame) {
    if (options.on_input_frame == nullptr && options.diagnostics_json == nullptr) return {};
    if (!env_flag("CORVEX_SESSION_DIAGNOSTICS")) return {};
    const fs::path folder = "diagnostics";
    std::error_code ec;
    fs::create_directories(folder, ec);

    const long long unix_time = static_cast<long long>(std::time(nullptr));
    char name[96];
    std::snprintf(name, sizeof name, "session-%lld-%llu-%s.json", unix_time,
                  static_cast<unsigned long long>(frame), reason);
    std::string content;
    content.reserve(size_t{1} << 20);
    char head[160];
    std::snprintf(head, sizeof head,
                  "{\"reason\":\"%s\",\"unix_time\":%lld,\"frame\":%llu,\"touch\":", reason, unix_time,
                  static_cast<unsigned long long>(frame));
    content += head;
    content += TouchHub::instance().diagnostics_json();
    content += ",\"game\":";
    std::string game;
    if (options.diagnostics_json != nullptr) options.diagnostics_json(append_text, &game);
    content += game.empty() ? "null" : game;
    content += "}\n";

    const fs::path final_path = folder / name;
    const std::string temp = final_path.string() + ".tmp";
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    // The stream keeps its failure state, so this one test after closing covers the open, the
    // write and the final flush.
    if (!out) {
        std::fprintf(stderr, "[corvex:runtime] session diagnostics write FAILED: %s\n", temp.c_str());
        return {};
    }
    fs::rename(temp, final_path, ec);
    prune(folder);
    std::fprintf(stderr, "[corvex:runtime] session diagnostics (%s): %s (%zu bytes)\n", reason,
                 final_path.string().c_str(), content.size());
    std::fflush(stderr);
    return final_path.string();
}

}  // namespace corvex
