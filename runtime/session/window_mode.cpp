// Window run mode: the window's set-up, the frame work at each present point (in place inside the
// guest's call stack, or in the step loop when presentation in place is off), frame pacing and the
// step loop with its hold rounds.
//
// [SECTION] Frame work
// [SECTION] Set-up
// [SECTION] Step loop

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/steady_clock.h"
#include "runtime/guest_time.h"
#include "runtime/self_heal.h"
#include "runtime/session/battery_save.h"
#include "runtime/session/host_service.h"
#include "runtime/session/session.h"
#include "runtime/session/settings_menu.h"
#include "runtime/session/tcp_modes.h"
#include "runtime/session/view_sizing.h"

namespace corvex {

namespace {

constexpr uint64_t kStepsBetweenServices = 511;  // serve the host after more steps than this without a frame
constexpr int64_t kHoldSleepNs = 10000000;

uint64_t now_ns() {
    return static_cast<uint64_t>(platform::steady_now_ns());
}

// [SECTION] Frame work

void present_frame(Session& s, uint64_t frame) {
    s.window.note_emulated_frames(frame);
    if (s.window.perf_overlay()) {
        s.window.set_perf_strict_counters(self_heal_distinct_misses(), self_heal_interpreted_insns());
    }
    s.window.present(s.frame.data());
}

// The frame's sound: drained from the sound unit, at 65,536 samples per second with the mods' audio
// mixed in, to the window; during fast-forward it is dropped.
void play_sound(Session& s) {
    const size_t count = s.sound.take(s.bus->audio, s.fast_forward);
    if (count > 0) s.window.push_audio_samples(s.sound.samples(), count);
}

void pace(Session& s) {
    if (!s.pacer) return;
    // Fast-forward paces only the frames it draws; repeating them at the monitor's rate would slow it.
    if (s.window.is_open() && !s.pacer->unpaced && !s.fast_forward && s.window.present_target_hz() > 0) {
        s.window.present_repeats_until(s.pacer->deadline_ns());
    }
    s.pacer->wait_for_next_frame();
}

// One frame's work: render and present (fast-forward draws only every multiplier-th frame), sound,
// the host-service step, pacing. At the present point (`in_place`) a replay's keys for the frame are
// applied after the host-service step; the step loop's own frame path applies them per step instead
// and takes the frame dumps.
void frame_work(Session& s, uint64_t frame, bool in_place) {
    const uint64_t t0 = s.frame_phase.on() ? now_ns() : 0;
    const bool draw = !s.fast_forward || frame % static_cast<uint64_t>(s.fast_forward_multiplier) == 0;
    if (draw) {
        // A new view clears the picture unit's latched frame, so the frame is rendered anew in it.
        size_view(s);
        fill_frame(s, s.frame.data());
    }
    const uint64_t t1 = s.frame_phase.on() ? now_ns() : 0;
    if (draw) {
        present_frame(s, frame);
        if (!in_place && s.frame_dumps.dump(frame, s.frame.data(), view_width(s), view_height(s))) s.quit = true;
    }
    const uint64_t t2 = s.frame_phase.on() ? now_ns() : 0;
    play_sound(s);
    const uint64_t t3 = s.frame_phase.on() ? now_ns() : 0;
    const uint64_t epoch = g_runtime_state_epoch;
    host_service_step(s);
    if (in_place && s.aids.replay) s.aids.replay->apply(s.bus->io, s.ppu->frame_count);
    const uint64_t t4 = s.frame_phase.on() ? now_ns() : 0;
    // After a state load the host-service step pointed the last presented frame just before the
    // loaded one, so that the loaded frame is shown next.
    if (g_runtime_state_epoch == epoch) s.last_presented_frame = frame;
    if (draw) {
        ++s.frames_presented;
        if (s.args.frames >= 0 && s.frames_presented >= s.args.frames) s.quit = true;
        pace(s);
    }
    if (s.frame_phase.on()) s.frame_phase.record(frame, t0, t1, t2, t3, t4, now_ns());
}

// Called by the core at the first instruction boundary after a VBlank start; true makes the guest
// unwind to the step loop.
bool present_in_place(Session& s) {
    const uint64_t frame = s.ppu->frame_count;
    if (frame == s.last_presented_frame) return s.quit;
    frame_work(s, frame, true);
    return s.quit;
}

// [SECTION] Set-up

// The user configuration folder: the entry point puts the executable's name inside it as argument 0.
std::string configuration_folder(const Session& s) {
    const std::filesystem::path parent = std::filesystem::path(s.program).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

bool set_up_window(Session& s) {
    const Args& a = s.args;
    const RunOptions& o = s.options;
    const uint32_t width = view_width(s);
    const uint32_t height = view_height(s);
    const char* title = o.title != nullptr && o.title[0] != '\0' ? o.title : "corvex";
    if (!s.window.open(a.scale, static_cast<int>(width), static_cast<int>(height), title,
                       a.screen.empty() ? nullptr : a.screen.c_str(), a.linear_filter, a.sharp_filter,
                       s.resize_driven_view, o.window_resizable)) {
        return false;
    }
    const std::string folder = configuration_folder(s);
    s.window.load_input_config(folder.c_str(), o.assist_tools_default, o.fast_forward_multiplier);
    s.window.configure_touch(o.on_input_frame != nullptr, o.touch_claims, o.touch_pad_default, a.touch_emulation);
    s.window.set_touch_config_dir(folder.c_str());
    s.window.set_host_overlay(o.draw_overlay);
    s.window.set_view_margins(s.ppu->margin_left, s.ppu->margin_right, s.ppu->margin_top, s.ppu->margin_bottom);
    start_observe_server(s);
    if (a.fullscreen != 0) s.window.set_fullscreen(a.fullscreen);
    s.window.set_volume(a.volume);
    s.window.set_fps_readout(o.fps_readout);
    if (o.full_display_settings) {
        if (s.window.load_display_settings()) {
            std::fprintf(stderr, "[corvex:runtime] display settings loaded from config.ini\n");
        }
        s.window.set_perf_overlay_hotkey(true);
        s.window.set_esc_closes_menu(true);
    }
    attach_settings_menu(s);
    size_view(s);
    if (s.frame.empty()) s.frame.assign(size_t{view_width(s)} * view_height(s) * 3, 0);
    s.pacer.emplace(kConsoleFrameRateHz);
    return true;
}

// [SECTION] Step loop

bool held_for_menu(const Session& s) {
    return s.options.hold_guest_in_menu && recomp_runtime_ui_is_open(s.menu.ui) != 0;
}

// While paused, or while the settings menu is open in a game that holds for it, the guest does not
// run; the window keeps being served and shows the last frame. After a hold for the menu pacing
// restarts from now instead of catching up (leaving the pause resets the pacer by itself).
void hold_guest(Session& s) {
    bool held = false;
    bool held_for_the_menu = false;
    while ((s.paused || held_for_menu(s)) && !s.quit && s.window.is_open()) {
        held = true;
        held_for_the_menu = held_for_the_menu || !s.paused;
        s.window.set_guest_held(true);
        const uint64_t epoch = g_runtime_state_epoch;
        host_service_step(s);
        // A state loaded while paused is shown at once.
        if (g_runtime_state_epoch != epoch) fill_frame(s, s.frame.data());
        s.window.note_emulated_frames(s.ppu->frame_count);
        s.window.present(s.frame.data());
        if (!s.window.wait_presentation_tick()) platform::sleep_until_ns(platform::steady_now_ns() + kHoldSleepNs);
    }
    if (!held) return;
    s.window.set_guest_held(false);
    if (held_for_the_menu && s.pacer) s.pacer->reset();
}

void step_loop(Session& s) {
    const Args& a = s.args;
    const uint64_t limit = step_limit(a);
    if (limit == 0) return;
    const uint64_t start_frame = s.ppu->frame_count;
    uint64_t last_flush_frame = start_frame;
    uint64_t wram_frame = start_frame;
    uint64_t steps_without_frame = 0;
    for (uint64_t done = 0;;) {
        if (s.quit) break;
        hold_guest(s);
        if (s.quit) break;
        guest_step(s);
        apply_step_input(s, start_frame);
        widescreen_step(s);
        if (++steps_without_frame > kStepsBetweenServices) {
            host_service_step(s);
            steps_without_frame = 0;
        }
        const uint64_t frame = s.ppu->frame_count;
        if (frame != s.last_presented_frame) {
            frame_work(s, frame, false);
            steps_without_frame = 0;
        }
        if (s.aids.wram.is_open() && frame != wram_frame) {
            s.aids.wram.pass(*s.bus);
            wram_frame = frame;
        }
        if (s.bus->save.dirty && frame - last_flush_frame > 59) {
            flush_battery_save(s.bus->save, s.save.type, a.save_path, a.quiet);
            last_flush_frame = frame;
        }
        if (++done == limit) break;
    }
}

}  // namespace

bool run_window(Session& s) {
    if (!set_up_window(s)) return false;
    start_host_service(s);
    s.last_presented_frame = s.ppu->frame_count;
    s.widescreen_frame = s.ppu->frame_count;
    runtime_set_host_service_hook([&s] { s.window.service_events(); });
    if (present_in_place_allowed()) {
        std::fprintf(stderr,
                     "[corvex:runtime] present-in-place ON (frame-boundary resume misses eliminated structurally; "
                     "CORVEX_PRESENT_IN_PLACE=0 to disable)\n");
        runtime_set_frame_present_hook([&s] { return present_in_place(s); });
    }
    s.aids.wram.pass(*s.bus);
    if (s.aids.replay) s.aids.replay->apply(s.bus->io, s.ppu->frame_count);
    host_service_step(s);
    step_loop(s);
    return true;
}

}  // namespace corvex
