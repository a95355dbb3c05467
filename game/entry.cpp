/*
 * Takes the program from its command line to its exit code: it sets up logging and signals, lets a
 * launcher step edit the arguments, checks the images and runs the session. The caller supplies
 * these steps as callbacks, of which only the session is required. One argument list passes from
 * the launcher through validation to the session, which also receives the images already read. Log
 * lines mark the stages, so the console log is set up before them.
 */
#include "game/entry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "game/console_log.h"
#include "game/event_log.h"
#include "game/image_validation.h"
#include "game/session_status.h"
#include "game/user_folders.h"
#include "game/window_icon_watch.h"
#include "platform/environment.h"
#include "platform/executable_path.h"
#include "platform/stop_signal.h"

namespace kwy {

namespace {

constexpr const char* kStrictStaticVariable = "CORVEX_STRICT_STATIC";

bool is_help_request(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    }
    return false;
}

void print_usage() {
    std::printf(
        "KWYRecomp [--bios <gba_bios.bin>] [--rom <Quorvane Halcyra USA.gba>] [--config <kwy-us.toml>] "
        "[runtime options]\n");
    // Printed by explicit length, so the digest text need not end in a zero byte.
    std::printf("The ROM must match SHA-1 %.*s.\n", static_cast<int>(kSupportedGameSha1.size()),
                kSupportedGameSha1.data());
    std::printf(
        "With the optional KWY launcher build, launch with no ROM argument or --launcher to open graphical "
        "setup. "
        "--no-launcher skips it.\n");
}

bool strict_static_requested() {
    const char* value = std::getenv(kStrictStaticVariable);
    // Only the first character counts: "1" and "10" request strict mode, "0" and "true" do not.
    return value != nullptr && value[0] == '1';
}

// The word after the last argument (positions 1 to n-2) that equals `flag`; only the two-word form.
// The last one is what the session loads (the launcher appends its choice after the user's arguments).
std::optional<std::string> flag_value(const std::vector<std::string>& args, const char* flag) {
    std::optional<std::string> value;
    // Stops one short of the end so that args[i + 1] exists; a flag that is the final word has no
    // value and is ignored. For "--rom a --rom b" the result is b.
    for (size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == flag) value = args[i + 1];
    }
    return value;
}

// The images read here go on to the session, which then reads and hashes neither again.
void log_validation(const std::vector<std::string>& args, gba::ImagesRead* read) {
    if (std::optional<std::string> rom = flag_value(args, "--rom")) {
        // An empty result means the file passed. The outcome is only logged here: start-up goes on
        // to the session after a failure too.
        log_event(validate_game_file(*rom, &read->game).empty() ? "rom_validation=ok sha1=expected-usa-rev0"
                                                                : "rom_validation=FAILED");
    } else {
        log_event("rom_validation=not_selected");
    }
    if (std::optional<std::string> bios = flag_value(args, "--bios")) {
        log_event(validate_bios(*bios, &read->bios).empty() ? "bios_validation=ok sha1=expected"
                                                            : "bios_validation=FAILED");
    } else {
        log_event("bios_validation=not_selected");
    }
    log_event(strict_static_requested() ? "strict_static=requested" : "strict_static=not_requested");
}

}  // namespace

int consume_launcher_switches(std::vector<std::string>& args) {
    if (args.empty()) return 0;
    // The search starts after the program name, so that entry stays whatever it says. The empty
    // list had to return earlier because begin() + 1 would be invalid for it.
    args.erase(
        std::remove_if(args.begin() + 1, args.end(),
                       [](const std::string& arg) { return arg == "--launcher" || arg == "--no-launcher"; }),
        args.end());
    return 0;
}

int run_entry(int argc, char** argv, const EntrySteps& steps) {
    if (is_help_request(argc, argv)) {
        print_usage();
        return 0;
    }
    redirect_console_to_log();
    // From here on Ctrl+C, SIGTERM and SIGHUP end the session through its normal shutdown.
    corvex::platform::install_stop_signal_handlers();
    corvex::platform::set_environment_default(kStrictStaticVariable, "1");
    if (steps.install_runtime_hooks) steps.install_runtime_hooks();

    log_event("start");
    // Must follow redirect_console_to_log, which classifies the old log; before that the status
    // reads None.
    const std::string previous =
        std::string("previous_session=") + session_status_name(previous_session_status());
    log_event(previous.c_str());
    if (steps.prepare_options) steps.prepare_options();

    std::vector<std::string> args(argv, argv + argc);
    // Result 0 goes on to the session, 1 is a normal close with exit code 0, and any other value
    // exits with 1. Without a launcher step the two launcher switches are removed, so the session
    // does not receive them.
    const int launcher_result = steps.launcher ? steps.launcher(args) : consume_launcher_switches(args);
    if (launcher_result == 1) {
        log_event("launcher_closed");
        return 0;
    }
    if (launcher_result != 0) {
        log_event("launcher_error");
        return 1;
    }

    const std::filesystem::path config_dir = user_config_dir();
    std::string reason;
    if (!create_user_dir(config_dir, &reason)) {
        // An empty path gets its own message because there is no folder name to print.
        report_on_console(config_dir.empty()
                              ? "[kwy] no user configuration folder: neither XDG_CONFIG_HOME nor HOME is set"
                              : "[kwy] cannot create the user configuration folder " + config_dir.string() +
                                    ": " + reason);
        log_event("launcher_error=config_directory");
        return 1;
    }
    const std::string program_name = "KWYRecomp" + std::string(corvex::platform::kExecutableSuffix);
    // The list can be empty here, so a slot is made before index 0 is written. The session then
    // sees a program path inside the configuration folder; the executable's real location goes to
    // the icon watch instead.
    if (args.empty()) args.emplace_back();
    args[0] = (config_dir / program_name).string();

    gba::ImagesRead images;
    log_validation(args, &images);

    // These pointers lead into the strings of args, so args must stay unchanged until the session
    // returns. The closing null follows the argv convention and is not counted: three arguments
    // give four pointers and a count of 3.
    std::vector<char*> pointers;
    pointers.reserve(args.size() + 1);
    for (std::string& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    int result = 0;
    {
        // The inner block ends the watch as soon as the session returns, before the final report
        // runs.
        const WindowIconWatch icon_watch(corvex::platform::executable_path());
        result = steps.run_session(static_cast<int>(args.size()), pointers.data(), std::move(images));
    }

    if (steps.report_after_session) steps.report_after_session();
    // A stop signal is only noted in the log; the exit code is still the session's own result.
    if (corvex::platform::stop_requested()) {
        const std::string stop =
            std::string("stop_signal=") + corvex::platform::stop_signal_name(corvex::platform::stop_signal());
        log_event(stop.c_str());
    }
    // Any non-zero session result is logged as a strict error, whatever caused it.
    if (strict_static_requested()) {
        log_event(result == 0 ? "cpu_backend=static-recompiled strict_result=ok"
                              : "cpu_backend_request=static-recompiled strict_result=error");
    }
    log_event(result == 0 ? "closed result=ok" : "closed result=error");
    return result;
}

}  // namespace kwy
