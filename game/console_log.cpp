/*
 * Moves the program's console output into a log file at start-up, after judging and saving the log
 * the previous run left there. The order matters: the old log's tail is read and the copies are
 * made before the redirect, which may empty that file. The classification and the redirect's
 * result stay in two file-wide variables that later status queries and console reports read.
 */
#include "game/console_log.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "game/build_info.h"
#include "game/user_folders.h"
#include "platform/console_redirect.h"
#include "platform/crash_handler.h"

namespace kwy {

namespace fs = std::filesystem;

namespace {

constexpr std::streamoff kClassifiedTailBytes = 65536;

SessionStatus g_previous_status = SessionStatus::None;
corvex::platform::ConsoleRedirect g_redirect;

// The last `kClassifiedTailBytes` of the file; empty when it cannot be read.
std::string read_tail(const fs::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    if (size <= 0) return {};
    // Opening at the end made tellg give the size. A log of 100,000 bytes is read from offset
    // 34,464, one of 5,000 from 0.
    const std::streamoff start = size > kClassifiedTailBytes ? size - kClassifiedTailBytes : 0;
    std::string text(static_cast<size_t>(size - start), '\0');
    in.seekg(start);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Drops the bytes a short read did not fill, so the classifier sees no zero padding.
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// Keeps the previous session's log and classifies it. Returns false when "previous.log" could not
// be written: the old log must then not be truncated.
bool keep_previous_log(const fs::path& dir, const fs::path& latest) {
    std::error_code error;
    if (!fs::is_regular_file(latest, error)) return true;
    g_previous_status = session_status_from_log(read_tail(latest));
    const bool kept =
        fs::copy_file(latest, dir / "previous.log", fs::copy_options::overwrite_existing, error);
    // Tried even when the first copy failed; its own outcome does not affect the returned value.
    if (g_previous_status == SessionStatus::UnexpectedEnd ||
        g_previous_status == SessionStatus::CrashMarker) {
        fs::copy_file(latest, dir / "last-crash.log", fs::copy_options::overwrite_existing, error);
    }
    return kept;
}

}  // namespace

void redirect_console_to_log() {
    const fs::path dir = user_log_dir();
    if (dir.empty() || !create_user_dir(dir)) return;
    const fs::path latest = dir / "latest.log";
    const bool kept = keep_previous_log(dir, latest);

    g_redirect = corvex::platform::redirect_console(latest, !kept);
    // Unless both streams moved, the crash handler stays unarmed and the identity line unprinted,
    // but g_redirect already holds the outcome for report_on_console.
    if (g_redirect.streams != corvex::platform::RedirectedStreams::Both) return;
    corvex::platform::install_crash_handler(g_redirect.fd, "KWYRecompiled CRASH:");

    const BuildInfo info = current_build_info();
    std::printf("KWYRecompiled release=\"%s\" version=%s build=%s corvex=%s os=%s\n", info.release.c_str(),
                info.version.c_str(), info.commit.c_str(), info.framework_commit.c_str(), build_os_tag());
    std::fflush(stdout);
}

void report_on_console(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    corvex::platform::write_to_original_error(g_redirect, line + "\n");
}

SessionStatus previous_session_status() {
    return g_previous_status;
}

}  // namespace kwy
