// Headless run mode: the guest runs to its frame or step limit with no window; a present hook that
// only counts frames keeps the guest from unwinding at every frame.

#include <cstdio>

#include "platform/stop_signal.h"
#include "runtime/frame_receivers.h"
#include "runtime/guest_time.h"
#include "runtime/session/battery_save.h"
#include "runtime/session/session.h"

namespace corvex {

namespace {

// The final dumps show the frame latched last: the one in which the frame limit is reached, or the
// one before it when the limit stops the loop right at a frame's first line. Frames are composed
// from two before the limit on (without a frame limit, throughout).
void receive_final_frames(const Session& s, uint64_t start_frame) {
    const Args& a = s.args;
    if (a.dump_png.empty() && a.dump_bmp.empty()) return;
    if (a.frames < 0 || s.ppu->frame_count - start_frame + 2 >= static_cast<uint64_t>(a.frames)) {
        raise_frame_receiver(kFrameReceiverFinalDump);
    }
}

}  // namespace

void run_headless(Session& s) {
    const Args& a = s.args;
    const uint64_t limit = step_limit(a);
    const bool in_place = present_in_place_allowed();
    const uint64_t start_frame = s.ppu->frame_count;
    s.last_presented_frame = start_frame;
    s.widescreen_frame = start_frame;
    // Replay and the autopilot act between steps, so the guest must come back to the loop every frame.
    const bool scripted_input = s.aids.replay.has_value() || s.aids.demo != DemoInputMode::Off;
    if (a.frames >= 0 && in_place && !scripted_input) {
        Session* session = &s;
        const uint64_t frames = static_cast<uint64_t>(a.frames);
        runtime_set_frame_present_hook([session, start_frame, frames] {
            receive_final_frames(*session, start_frame);
            if (session->ppu->frame_count - start_frame >= frames || platform::stop_requested()) {
                session->quit = true;
            }
            return session->quit;
        });
        std::fprintf(stderr,
                     "[corvex:runtime] headless present-in-place ON (unwind at final frame only; "
                     "CORVEX_PRESENT_IN_PLACE=0 to disable)\n");
    }
    receive_final_frames(s, start_frame);
    apply_step_input(s, start_frame);
    s.aids.wram.pass(*s.bus);
    uint64_t wram_frame = start_frame;
    if (limit == 0) return;
    uint64_t last_flush_frame = start_frame;
    for (uint64_t done = 0;;) {
        if (s.quit || platform::stop_requested()) break;
        guest_step(s);
        receive_final_frames(s, start_frame);
        apply_step_input(s, start_frame);
        widescreen_step(s);
        const uint64_t frame = s.ppu->frame_count;
        if (s.aids.wram.is_open() && frame != wram_frame) {
            s.aids.wram.pass(*s.bus);
            wram_frame = frame;
        }
        if (s.bus->save.dirty && frame - last_flush_frame > 59) {
            flush_battery_save(s.bus->save, s.save.type, a.save_path, a.quiet);
            last_flush_frame = frame;
        }
        if (a.frames >= 0 && frame - start_frame >= static_cast<uint64_t>(a.frames)) break;
        if (++done == limit) break;
    }
}

}  // namespace corvex
