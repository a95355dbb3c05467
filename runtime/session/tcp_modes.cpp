// TCP debugger mode: the core thread and its run state, the callbacks the server drives it with,
// and the stop-signal watcher that ends the server. Observe mode: the server thread beside a window
// session and its requests handed to the host-service step.
//
// [SECTION] Shared by both modes
// [SECTION] Debugger mode
// [SECTION] Observe mode

#include "runtime/session/tcp_modes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "debug/tcp_debug_server.h"
#include "debug/tcp_request.h"
#include "host/touch_commands.h"
#include "platform/file_replace.h"
#include "platform/stop_signal.h"
#include "platform/thread.h"
#include "runtime/cpu_state.h"
#include "runtime/guest_time.h"
#include "runtime/interrupts.h"
#include "runtime/self_heal_report.h"
#include "runtime/session/session.h"
#include "runtime/session/state_load.h"
#include "runtime/trace_ring.h"

namespace corvex {

namespace {

using namespace std::chrono_literals;

// [SECTION] Shared by both modes

// Whether the file at `path` may be replaced by a file whose content starts with `magic`: it does
// not exist, or it already starts with that magic. A connected tool must not truncate just any file.
bool replaceable(const std::string& path, const char (&magic)[5]) {
    std::error_code ec;
    if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found) return true;
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    return in.read(head, 4) && std::equal(head, head + 4, magic);
}

bool refuse_foreign_state_file(const std::string& path, std::string& error) {
    if (replaceable(path, "GBAS")) return false;
    error = "refusing to overwrite a file that is not a save state: " + path;
    return true;
}

void append_to_string(void* user, const char* text, size_t length) {
    static_cast<std::string*>(user)->append(text, length);
}

// Touch commands first, then the game's own commands; false leaves the line to the built-ins.
bool touch_or_game_command(const Session& s, const std::string& line, std::string& reply) {
    if (touch_tcp_command(line, reply)) return true;
    auto* game_command = s.options.tcp_game_command;
    if (game_command == nullptr) return false;
    std::string text;
    if (!game_command(line.c_str(), append_to_string, &text)) return false;
    reply = std::move(text);
    return true;
}

// [SECTION] Debugger mode

constexpr uint64_t kBurstSteps = 2000000;
constexpr auto kParkAnnounce = 4ms;
constexpr auto kParkTimeout = 2s;
// A frame that does not end within this leaves the core paused, so the tool can still quit.
constexpr auto kFrameDeadline = 10s;
constexpr const char* kNotParked = "core not parked (running/wedged) \xE2\x80\x94 pause first";

enum RunState : int { kPaused = 0, kRunning = 1, kOneFrame = 2, kQuit = 3 };

struct CoreRunState {
    std::mutex mutex;
    std::condition_variable changed;
    int state = kPaused;
    bool parked = true;
    bool frame_done = false;
    bool frame_ok = true;
};

void core_thread(Session& s, CoreRunState& run) {
    for (;;) {
        int state = kPaused;
        {
            std::unique_lock lock(run.mutex);
            for (;;) {
                run.parked = run.state == kPaused;
                if (run.state != kPaused) break;
                // A parked core announces itself every few milliseconds.
                run.changed.notify_all();
                run.changed.wait_for(lock, kParkAnnounce);
            }
            state = run.state;
        }
        if (state == kQuit) return;
        const uint64_t vblank_starts = g_runtime_vblank_starts;
        bool boundary = false;
        for (uint64_t i = 0; i < kBurstSteps && !boundary; ++i) {
            guest_step(s);
            boundary = g_runtime_vblank_starts != vblank_starts;
        }
        if (boundary && s.aids.wram.is_open()) s.aids.wram.pass(*s.bus);
        std::lock_guard lock(run.mutex);
        if (run.state == kOneFrame) {
            run.frame_ok = boundary;
            run.frame_done = true;
            run.state = kPaused;
        } else if (!boundary && run.state == kRunning) {
            run.state = kPaused;
        }
        run.changed.notify_all();
    }
}

// Stops a running core and waits until it parks; false when it did not within the time-out.
bool park(CoreRunState& run) {
    std::unique_lock lock(run.mutex);
    if (run.state == kRunning) run.state = kPaused;
    run.changed.notify_all();
    return run.changed.wait_for(lock, kParkTimeout, [&] { return run.parked; });
}

// Waits until a paused core has parked; false at once for a core that runs or steps a frame, and
// after the time-out for one that does not park.
bool parked_while_paused(CoreRunState& run) {
    std::unique_lock lock(run.mutex);
    if (run.state != kPaused) return false;
    return run.changed.wait_for(lock, kParkTimeout, [&] { return run.parked || run.state != kPaused; }) &&
           run.parked && run.state == kPaused;
}

bool step_one_frame(CoreRunState& run) {
    std::unique_lock lock(run.mutex);
    run.frame_done = false;
    run.state = kOneFrame;
    run.changed.notify_all();
    if (run.changed.wait_for(lock, kFrameDeadline, [&] { return run.frame_done; })) return run.frame_ok;
    run.state = kPaused;
    return false;
}

std::string debugger_run_status(Session& s, CoreRunState& run) {
    int state = kPaused;
    bool parked = false;
    {
        std::lock_guard lock(run.mutex);
        state = run.state;
        parked = run.parked;
    }
    const char* name = state == kOneFrame ? "stepping" : state == kQuit ? "quit" : state == kRunning ? "running" : "paused";
    char text[192];
    std::snprintf(text, sizeof text,
                  "{\"ok\":true,\"run\":\"%s\",\"parked\":%s,\"pc\":\"0x%08X\",\"cpsr\":\"0x%08X\",\"frame\":%llu,"
                  "\"vblank_starts\":%llu}",
                  name, parked ? "true" : "false", g_cpu.R[15], g_cpu.cpsr,
                  static_cast<unsigned long long>(s.ppu->frame_count),
                  static_cast<unsigned long long>(g_runtime_vblank_starts));
    return text;
}

debug::TcpDebugServer::Context debugger_context(Session& s, CoreRunState& run) {
    static const uint64_t kNeverCounted = 0;
    debug::TcpDebugServer::Context c;
    c.cpu = &g_cpu;
    c.bus = s.bus.get();
    c.ppu = s.ppu.get();
    c.step = [&run] { return step_one_frame(run); };
    c.step_inst = [&s, &run](std::string& error) {
        // The guest never runs on two threads at once: only a paused, parked core lets this one step
        // it. A running core is refused rather than stopped: the tool asked for one instruction.
        if (!parked_while_paused(run)) {
            error = kNotParked;
            return false;
        }
        guest_step(s);
        return true;
    };
    c.savestate_save = [&s, &run](const std::string& path, std::string& error) {
        if (!park(run)) {
            error = kNotParked;
            return false;
        }
        if (refuse_foreign_state_file(path, error)) return false;
        return debug::save_state(path.c_str(), snapshot_context(s), &error);
    };
    c.savestate_load = [&s, &run](const std::string& path, std::string& error) {
        if (!park(run)) {
            error = kNotParked;
            return false;
        }
        return load_session_state(path, snapshot_context(s), &error);
    };
    c.fp_save = [](const std::string& path, std::string& error) -> uint32_t {
        if (!replaceable(path, "GFP1")) {
            error = "refusing to overwrite a file that is not a fingerprint file: " + path;
            return 0;
        }
        const std::string temporary = path + ".tmp";
        const uint32_t count = runtime_fp_save_file(temporary.c_str());
        if (count == 0) {
            std::error_code ec;
            std::filesystem::remove(temporary, ec);
            return 0;
        }
        std::string reason;
        if (!platform::replace_file(temporary, path, &reason)) {
            std::error_code ec;
            std::filesystem::remove(temporary, ec);
            error = reason;
            return 0;
        }
        return count;
    };
    c.runtime_trace = [](RuntimeTraceEntry* out, uint32_t capacity) { return runtime_trace_copy_recent(out, capacity); };
    c.irq_entries = &g_runtime_irq_entries;
    c.swi_entries = &kNeverCounted;
    c.vblank_irqs_raised = &kNeverCounted;
    c.halt_steps = &s.halt_steps;
    c.steps = &s.steps;
    c.cycles_elapsed = &g_runtime_cycles;
    c.last_step_cycles = &s.last_step_cycles;
    c.sync_frames = &s.sync_frames;
    c.misses_query = [] { return self_heal_misses_json(); };
    c.continue_run = [&run] {
        std::lock_guard lock(run.mutex);
        run.state = kRunning;
        run.changed.notify_all();
    };
    c.pause = [&run] { park(run); };
    c.run_status = [&s, &run] { return debugger_run_status(s, run); };
    c.pre_dispatch = [&s](const std::string& line, std::string& reply) {
        return touch_or_game_command(s, line, reply);
    };
    return c;
}

}  // namespace

int run_tcp_debugger(Session& s) {
    // A --load-state start state is loaded before the core starts; without one the boot state stays.
    if (!s.args.load_state.empty() && !load_start_state(s)) return 1;
    CoreRunState run;
    platform::JoinableThread core;
    std::string error;
    if (!core.start([&s, &run] { core_thread(s, run); }, platform::kGuestStackBytes, &error)) {
        std::fprintf(stderr, "[corvex:runtime] %s\n", error.c_str());
        return 1;
    }
    debug::TcpDebugServer server;
    const debug::TcpDebugServer::Context context = debugger_context(s, run);

    // A stop request ends the server wherever it waits: in accept or in a client's receive.
    std::atomic<bool> served{false};
    std::thread watcher([&] {
        while (!served.load()) {
            if (platform::stop_requested()) {
                server.stop();
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    const bool ran = server.run(s.args.tcp_port, context);
    served.store(true);
    watcher.join();
    {
        std::lock_guard lock(run.mutex);
        run.state = kQuit;
        run.changed.notify_all();
    }
    core.join();
    return shut_down_tcp_debugger(s, ran);
}

// [SECTION] Observe mode

namespace {

constexpr size_t kObserveServerStackBytes = size_t{8} * 1024 * 1024;
constexpr const char* kNotInObserveMode = "not available in observe mode";

std::string observe_run_status(const Session& s) {
    char text[192];
    std::snprintf(text, sizeof text,
                  "{\"ok\":true,\"run\":\"windowed\",\"parked\":false,\"pc\":\"0x%08X\",\"frame\":%llu,"
                  "\"vblank_starts\":%llu}",
                  g_cpu.R[15], static_cast<unsigned long long>(s.ppu->frame_count),
                  static_cast<unsigned long long>(g_runtime_vblank_starts));
    return text;
}

bool submit_state_request(Session& s, ObserveKind kind, const std::string& path, std::string& error) {
    ObserveRequest request;
    request.kind = kind;
    request.path = path;
    return s.observe.submit(request, &error);
}

// The built-in commands that would change or disturb the running game from the server thread: the
// ones that only the main thread may run are handed to it, the others refused. False for every
// other line, which the server answers itself.
bool guard_running_game(Session& s, const std::string& line, std::string& reply) {
    switch (debug::match_command(line)) {
        case debug::TcpCommand::ReadIo:        // I/O reads have side effects
        case debug::TcpCommand::AudioSamples:  // draining takes the sound from the player
            debug::emit_error(reply, kNotInObserveMode);
            return true;
        case debug::TcpCommand::Screenshot:   // may render with the picture unit
        case debug::TcpCommand::M4aDump:      // reads through the bus, whose reads count and reach devices
        case debug::TcpCommand::SetKeyinput:
        case debug::TcpCommand::SetBreakPc: {
            ObserveRequest request;
            request.kind = ObserveKind::Command;
            request.command = [&s, &line](std::string& answer) {
                debug::TcpDebugServer::Context main_thread;
                main_thread.bus = s.bus.get();
                main_thread.ppu = s.ppu.get();
                bool quit = false;
                debug::dispatch(main_thread, line, answer, quit);
            };
            std::string error;
            if (!s.observe.submit(request, &error)) {
                debug::emit_error(reply, error);
            } else {
                reply = std::move(request.reply);
            }
            return true;
        }
        default:
            return false;
    }
}

debug::TcpDebugServer::Context observe_context(Session& s) {
    debug::TcpDebugServer::Context c;
    c.cpu = &g_cpu;
    c.bus = s.bus.get();
    c.ppu = s.ppu.get();
    c.savestate_save = [&s](const std::string& path, std::string& error) {
        if (refuse_foreign_state_file(path, error)) return false;
        return submit_state_request(s, ObserveKind::Save, path, error);
    };
    c.savestate_load = [&s](const std::string& path, std::string& error) {
        return submit_state_request(s, ObserveKind::Load, path, error);
    };
    c.runtime_trace = [](RuntimeTraceEntry* out, uint32_t capacity) { return runtime_trace_copy_recent(out, capacity); };
    c.misses_query = [] { return self_heal_misses_json(); };
    c.run_status = [&s] { return observe_run_status(s); };
    c.pre_dispatch = [&s](const std::string& line, std::string& reply) {
        return touch_or_game_command(s, line, reply) || guard_running_game(s, line, reply);
    };
    return c;
}

}  // namespace

bool ObserveServer::start(int port) {
    std::string error;
    const bool started = thread_.start(
        [this, port, context = observe_context(s_)] { server_.run(port, context); }, kObserveServerStackBytes, &error);
    if (!started) std::fprintf(stderr, "[corvex:runtime] %s\n", error.c_str());
    return started;
}

void ObserveServer::stop() {
    s_.observe.stop();
    server_.stop();
    thread_.join();
}

void start_observe_server(Session& s) {
    const int port = s.args.tcp_observe_port;
    if (port <= 0) return;
    s.observe_server = std::make_unique<ObserveServer>(s);
    if (!s.observe_server->start(port)) {
        s.observe_server.reset();
        return;
    }
    std::fprintf(stderr,
                 "[corvex:runtime] windowed observe TCP on 127.0.0.1:%d (reads, touch_*, game commands, queued "
                 "savestates; no step)\n",
                 port);
}

void stop_observe_server(Session& s) {
    if (!s.observe_server) return;
    s.observe_server->stop();
    s.observe_server.reset();
}

}  // namespace corvex
