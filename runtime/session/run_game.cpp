// The session's entry: start-up, then the run mode the options choose (window, headless, TCP
// debugger), then shutdown, all on the session thread.

#include "runtime/session/run_game.h"

#include <cstdio>
#include <string>
#include <utility>

#include "platform/stop_signal.h"
#include "platform/thread.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/frame_receivers.h"
#include "runtime/guest_time.h"
#include "runtime/interp_bridge.h"
#include "runtime/memory_bridge.h"
#include "runtime/overlay_loader.h"
#include "runtime/session/session.h"
#include "runtime/session/tcp_modes.h"
#include "runtime/translated_code_api.h"

namespace corvex {

namespace {

// Leaving run_game by any path (return or exception) unpublishes the console and clears the core's
// hooks, so nothing in the core points at the session's objects after it.
class CoreRelease {
  public:
    explicit CoreRelease(Session& s) : s_(s) {}
    CoreRelease(const CoreRelease&) = delete;
    CoreRelease& operator=(const CoreRelease&) = delete;
    ~CoreRelease() {
        runtime_set_frame_present_hook(nullptr);
        runtime_set_host_service_hook(nullptr);
        runtime_set_frame_start_hook(nullptr);
        runtime_set_vblank_input_hook(nullptr);
        // The compile worker reads the game image: it stops before the console goes away.
        overlay_loader_shutdown();
        if (s_.core_wired) runtime_shutdown();
        if (s_.installed_tables != nullptr) set_dispatch_tables(s_.installed_tables);
        set_active_bus(nullptr);
        set_active_ppu(nullptr);
        for (FrameReceiver r : {kFrameReceiverWindow, kFrameReceiverFinalDump}) lower_frame_receiver(r);
        raise_frame_receiver(kFrameReceiverUnclaimed);
        g_runtime_ram_dispatch_hook = nullptr;
        g_runtime_force_interp_hook = nullptr;
        g_force_interp = 0;
    }

  private:
    Session& s_;
};

void report_stop_signal() {
    if (platform::stop_requested()) {
        std::fprintf(stderr, "[corvex:runtime] %s received; ending the session\n",
                     platform::stop_signal_name(platform::stop_signal()));
    }
}

int session_body(int argc, char** argv, const RunOptions& options, gba::ImagesRead already_read) {
    platform::install_stop_signal_handlers();
    Session s(options);
    s.already_read = std::move(already_read);
    CoreRelease release(s);
    if (!start_session(s, argc, argv)) return 1;
    if (s.args.tcp_port > 0) {
        if (!start_developer_aids(&s.aids, s.args.quiet, false)) return 1;
        const int status = run_tcp_debugger(s);
        report_stop_signal();
        return status;
    }
    if (!start_developer_aids(&s.aids, s.args.quiet, !s.args.window)) return 1;
    if (!load_start_state(s)) return 1;
    s.frame_dumps.read_settings();
    s.frame_phase.read_setting();
    // The session names who receives frames; until then nothing does, and no line is composed.
    lower_frame_receiver(kFrameReceiverUnclaimed);
    if (s.args.window) {
        raise_frame_receiver(kFrameReceiverWindow);
        if (!run_window(s)) return 1;
    } else {
        // Nobody hears a headless run: the sound unit keeps its timing and channel state without mixing.
        s.bus->audio.set_mixing(false);
        run_headless(s);
    }
    report_stop_signal();
    return shut_down(s);
}

}  // namespace

int run_game(int argc, char** argv, const RunOptions& options, gba::ImagesRead already_read) {
    int status = 1;
    std::string error;
    if (!platform::run_with_stack(
            [&] { status = session_body(argc, argv, options, std::move(already_read)); },
            platform::kGuestStackBytes, &error)) {
        std::fprintf(stderr, "[corvex:runtime] %s\n", error.c_str());
        return 1;
    }
    return status;
}

}  // namespace corvex
