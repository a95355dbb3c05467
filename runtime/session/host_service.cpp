// The host-service step, in the order its header gives.
//
// [SECTION] Helpers
// [SECTION] Rewind and state loads
// [SECTION] Observer, script, keys, gyro, recording
// [SECTION] Background and termination
// [SECTION] Fast-forward and hotkeys
// [SECTION] Slots and rewind steps
// [SECTION] The step

#include "runtime/session/host_service.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "debug/mod_state.h"
#include "platform/file_replace.h"
#include "runtime/cpu_state.h"
#include "runtime/session/battery_save.h"
#include "runtime/session/save_state.h"
#include "runtime/session/session.h"
#include "runtime/session/session_diagnostics.h"
#include "runtime/session/solar_override.h"
#include "runtime/session/state_load.h"

namespace corvex {

namespace {

// [SECTION] Helpers

constexpr int32_t kGyroOffsetLimit = 1536;
constexpr int32_t kMouseGyroFactor = 25;
constexpr float kGyroRateFactor = -128.0f;

// What one step asks for beyond the pump's own record: slot numbers and the rewind flag, replaced
// by the assist script and then by the menu.
struct StepRequests {
    int save_slot = 0;
    int load_slot = 0;
    bool rewind = false;
};

// Closed when the menu carries the assist-tools section and the user switched the tools off.
bool assist_gate_open(const Session& s) {
    return !s.menu.assist_section || s.menu.assist_enabled;
}

// After any state load but a rewind: the present point shows the loaded frame next, pacing starts
// from now, and the rewind history, which belongs to the timeline that was left, starts again.
void after_state_load(Session& s) {
    const uint64_t frame = s.ppu->frame_count;
    s.last_presented_frame = frame - 1;
    if (s.pacer) s.pacer->reset();
    s.host.rewind.reset(frame);
}

// [SECTION] Rewind and state loads

void capture_rewind_point(Session& s, uint64_t frame) {
    RewindPoint point;
    point.frame = frame;
    std::string error;
    if (debug::save_state_bytes(&point.bytes, snapshot_context(s), &error)) {
        s.host.rewind.add(std::move(point));
    } else {
        std::fprintf(stderr, "[corvex:runtime] rewind capture failed: %s\n", error.c_str());
    }
    s.host.rewind.captured_at(frame);
}

void rewind_step(Session& s) {
    RewindHistory& history = s.host.rewind;
    const RewindPoint* point = history.step_target(s.ppu->frame_count);
    if (point == nullptr) {
        std::fprintf(stderr, "[corvex:runtime] rewind history is not ready yet\n");
        return;
    }
    std::string error;
    const debug::SnapshotContext context = snapshot_context(s);
    if (!debug::load_state_bytes(point->bytes.data(), point->bytes.size(), context, &error)) {
        std::fprintf(stderr, "[corvex:runtime] rewind failed: %s\n", error.c_str());
        return;
    }
    resync_after_rewind(context);
    history.restored(point);
    const uint64_t frame = s.ppu->frame_count;
    s.last_presented_frame = frame - 1;
    if (s.pacer) s.pacer->reset();
    std::printf("rewind_loaded frame=%llu\n", static_cast<unsigned long long>(frame));
    std::fflush(stdout);
}

// [SECTION] Observer, script, keys, gyro, recording

// The observe server's queued state request (see tcp_modes.h).
void serve_observer_request(Session& s) {
    s.observe.serve_pending({ObserveKind::Save, ObserveKind::Load}, [&s](ObserveRequest& request) {
        const bool is_save = request.kind == ObserveKind::Save;
        if (is_save) {
            request.ok = debug::save_state(request.path.c_str(), snapshot_context(s), &request.error);
        } else {
            request.ok = load_session_state(request.path, snapshot_context(s), &request.error);
            if (request.ok) after_state_load(s);
        }
        std::printf("observer_savestate_%s path=\"%s\" ok=%d\n", is_save ? "saved" : "loaded",
                    request.path.c_str(), request.ok ? 1 : 0);
        std::fflush(stdout);
    });
}

// The observe server's queued command (a screenshot, the keys or the break address). Served after
// the host's keys are written, so keys set by a tool hold until the next step, as between frames.
void serve_observer_command(Session& s) {
    s.observe.serve_pending({ObserveKind::Command}, [](ObserveRequest& request) {
        request.command(request.reply);
        request.ok = true;
    });
}

void run_script_events(Session& s, StepRequests* requests) {
    HostServiceState& h = s.host;
    const std::vector<AssistScriptEvent>& script = s.aids.script;
    ++h.pumps;
    while (h.next_script_event < script.size() && script[h.next_script_event].pump <= h.pumps) {
        const AssistScriptEvent& event = script[h.next_script_event++];
        switch (event.kind) {
            case AssistAction::FastOn:
                h.script_fast_forward = true;
                break;
            case AssistAction::FastOff:
                h.script_fast_forward = false;
                break;
            case AssistAction::Save:
                requests->save_slot = static_cast<int>(event.slot);
                break;
            case AssistAction::Load:
                requests->load_slot = static_cast<int>(event.slot);
                break;
            case AssistAction::Rewind:
                requests->rewind = true;
                break;
        }
        std::printf("assist_script_event pump=%llu action=%s\n", static_cast<unsigned long long>(event.pump),
                    event.action.c_str());
        std::fflush(stdout);
    }
}

// Mouse steering while its button is held, else the controller's rate; scaled by the session's
// sensitivity and the game's calibration, truncated and kept within what the game expects.
void steer_gyro(Session& s, const HostPumpResult& input) {
    const float x = input.mouse_held ? static_cast<float>(input.mouse_dx * kMouseGyroFactor)
                                     : kGyroRateFactor * input.gyro_rate;
    float calibration = s.options.gyro_calibration;
    if (!std::isfinite(calibration) || calibration <= 0.0f) calibration = 1.0f;
    const float offset = std::trunc(x * s.args.gyro_sensitivity * calibration);
    const float limited = std::clamp(offset, static_cast<float>(-kGyroOffsetLimit),
                                     static_cast<float>(kGyroOffsetLimit));
    s.bus->gyro.set_sample_offset(static_cast<int32_t>(limited));
}

void record_keys(Session& s) {
    const gba::GbaIo& io = s.bus->io;
    const uint16_t keys = static_cast<uint16_t>(io.keys_physical & io.keys_synthesized & 0x3FF);
    s.aids.recorder.record(s.ppu->frame_count, keys);
}

// [SECTION] Background and termination

// The marker holds the frame counter of the suspend state beside it; like the state it is written
// to a temporary file and moved over the old one.
bool write_suspend_marker(const std::string& path, uint64_t frame) {
    const std::filesystem::path target(path);
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << frame << "\n";
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    if (platform::replace_file(temporary, target)) return true;
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return false;
}

void suspend(Session& s, bool terminating) {
    HostServiceState& h = s.host;
    const uint64_t frame = s.ppu->frame_count;
    const bool flushed = flush_battery_save(s.bus->save, s.save.type, s.args.save_path, s.args.quiet);
    write_session_diagnostics(s.options, terminating ? "terminating" : "background", frame);
    const std::string state_path = suspend_state_path(s.args.rom_path);
    std::string error;
    bool saved = debug::save_state(state_path.c_str(), snapshot_context(s), &error);
    if (saved && !write_suspend_marker(suspend_marker_path(s.args.rom_path), frame)) {
        saved = false;
        error = "could not write the suspend marker " + suspend_marker_path(s.args.rom_path);
    }
    if (terminating) h.suspend_written = saved;
    std::fprintf(stderr, "[corvex:runtime] %s: save=%s suspend_state=%s%s%s\n",
                 terminating ? "terminating" : "entering background", flushed ? "flushed" : "FAILED",
                 saved ? state_path.c_str() : "FAILED ", saved ? "" : error.c_str(), "");
    if (terminating) return;
    if (s.serviced_window->wait_for_foreground()) {
        remove_suspend_marker(s.args.rom_path);
        if (s.pacer) s.pacer->reset();
    } else {
        s.quit = true;
    }
}

// [SECTION] Fast-forward and hotkeys

void update_fast_forward(Session& s, bool wish, bool gate_open) {
    s.fast_forward_multiplier = std::clamp(s.menu.fast_forward_speed, 2, 10);
    s.fast_forward = gate_open && (wish || s.menu.fast_forward);
}

void toggle_fullscreen(Session& s) {
    HostWindow& window = s.window;
    if (s.options.full_display_settings) {
        window.set_fullscreen(window.display_settings().window_mode != kWindowModeWindowed ? 0 : 1);
        window.save_display_settings();
    } else if (window.fullscreen() != 0) {
        window.set_fullscreen(0);
    } else {
        window.set_fullscreen(s.args.fullscreen != 0 ? s.args.fullscreen : 1);
    }
}

void window_hotkeys(Session& s, const HostPumpResult& input) {
    HostWindow& window = s.window;
    if (input.toggle_fullscreen) toggle_fullscreen(s);
    if (input.window_bigger) window.adjust_scale(1);
    if (input.window_smaller) window.adjust_scale(-1);
    if (input.volume_up) window.set_volume(window.volume() + 10);
    if (input.volume_down) window.set_volume(window.volume() - 10);
    if (input.display_perf) window.set_fps_readout(!window.fps_readout());
    if (input.toggle_pause) {
        s.paused = !s.paused;
        if (!s.paused && s.pacer) s.pacer->reset();
    }
}

// [SECTION] Slots and rewind steps

// Slot files exist for 1..slot count; the script may name one beyond a game's count.
bool slot_in_range(const Session& s, int slot, const char* operation) {
    if (slot <= s.host.slot_count) return true;
    std::fprintf(stderr, "[corvex:runtime] savestate %s (slot %d) failed: this game has %d slots\n", operation,
                 slot, s.host.slot_count);
    return false;
}

void save_slot(Session& s, int slot) {
    if (!slot_in_range(s, slot, "save")) return;
    const std::string path = state_slot_path(s.args.rom_path, slot);
    std::string error;
    if (debug::save_state(path.c_str(), snapshot_context(s), &error)) {
        std::printf("savestate_saved slot=%d path=\"%s\"\n", slot, path.c_str());
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "[corvex:runtime] savestate save (slot %d) failed: %s\n", slot, error.c_str());
    }
}

void load_slot(Session& s, int slot) {
    if (!slot_in_range(s, slot, "load")) return;
    const std::string path = state_slot_path(s.args.rom_path, slot);
    std::string error;
    if (!load_session_state(path, snapshot_context(s), &error)) {
        std::fprintf(stderr, "[corvex:runtime] savestate load (slot %d) failed: %s\n", slot, error.c_str());
        return;
    }
    after_state_load(s);
    std::printf("savestate_loaded slot=%d path=\"%s\" pc=0x%08x frame=%llu\n", slot, path.c_str(), g_cpu.R[15],
                static_cast<unsigned long long>(s.ppu->frame_count));
    std::fflush(stdout);
}

// The menu's requests replace the pump's and the script's; reading them clears them.
void take_menu_requests(Session& s, StepRequests* requests) {
    RuntimeUiContext& menu = s.menu;
    if (menu.save_request != 0) requests->save_slot = std::exchange(menu.save_request, 0);
    if (menu.load_request != 0) requests->load_slot = std::exchange(menu.load_request, 0);
    if (menu.rewind_request) requests->rewind = std::exchange(menu.rewind_request, false);
}

}  // namespace

// [SECTION] The step

void start_host_service(Session& s) {
    HostServiceState& h = s.host;
    const RunOptions& o = s.options;
    h.slot_count = o.save_state_slots == 0 ? 9 : std::min<int>(o.save_state_slots, 10);
    h.rewind.configure(o.rewind_seconds, o.rewind_interval_frames, s.ppu->frame_count);
    s.fast_forward_multiplier = std::clamp(s.window.fast_forward_multiplier(), 2, 10);
    if (s.bus->solar_enabled) {
        solar_override_reset(o.light_level);
        s.bus->solar.provider = solar_override_light_level;
    }
}

void host_service_step(Session& s) {
    if (!s.serviced_window->is_open()) return;
    HostServiceState& h = s.host;
    const bool gate_open = assist_gate_open(s);

    const uint64_t frame = s.ppu->frame_count;
    if (gate_open && h.rewind.capture_due(frame)) capture_rewind_point(s, frame);

    const HostPumpResult input = s.serviced_window->pump();
    serve_observer_request(s);

    StepRequests requests;
    requests.save_slot = input.save_slot;
    requests.load_slot = input.load_slot;
    requests.rewind = input.rewind_step;
    run_script_events(s, &requests);
    const bool fast_forward_wish = input.fast_forward || h.script_fast_forward;

    // A replay owns the keys; the host's would overwrite them between its events.
    if (!s.aids.replay) s.bus->io.set_keyinput(input.keyinput);
    serve_observer_command(s);
    if (s.bus->gyro.active) steer_gyro(s, input);
    if (s.aids.recorder.is_open()) record_keys(s);
    if (input.quit) s.quit = true;
    if (input.entering_background || input.terminating) suspend(s, input.terminating);
    if (s.bus->solar.active) solar_override_hotkeys(input.solar_live, input.solar_brighter, input.solar_dimmer);
    update_fast_forward(s, fast_forward_wish, gate_open);
    window_hotkeys(s, input);

    take_menu_requests(s, &requests);
    if (!gate_open) return;
    // Saving first lets one step save a slot and load it (or another) back.
    if (requests.save_slot != 0) save_slot(s, requests.save_slot);
    if (requests.load_slot != 0) load_slot(s, requests.load_slot);
    if (requests.rewind) rewind_step(s);
}

}  // namespace corvex
