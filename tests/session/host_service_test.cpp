// The host-service step with a scripted window: the translated stand-in game runs in a session built
// by the real start-up; each test plays a present point per frame with the pump records it chooses
// and checks the lines, the files and the machine.

#include "runtime/session/host_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/memory_bridge.h"
#include "runtime/session/session.h"
#include "runtime/session/solar_override.h"
#include "runtime/translated_code_api.h"
#include "tests/session/session_folder.h"

namespace {

namespace fs = std::filesystem;
using corvex::HostPumpResult;
using kwy_test::has;

// Plays the window's part in the host-service step, so a test decides what the host reports at
// each present point. play() starts a real session, swaps in this window, runs the test's body and
// shuts the session down. Within the body, pump_next() queues a record and step_at() runs the
// guest to a frame and then serves the host once, which takes one record. Session state has to be
// checked inside the body, because the session is gone afterwards; the captured output can be read
// only after play() returns.
class ScriptedWindow final : public corvex::ServicedWindow {
  public:
    bool is_open() const override { return true; }
    // The record is copied before the pop, which would destroy the element that front() refers to.
    // An empty queue means nothing pressed and nothing requested, so a key is held only for the
    // steps that have a record for it.
    HostPumpResult pump() override {
        if (records.empty()) return {};
        HostPumpResult record = records.front();
        records.pop_front();
        return record;
    }
    // A real window would block here. The callback runs at that moment instead, so a test can look
    // at the files as they are while the program is in the background.
    bool wait_for_foreground() override {
        ++waits;
        if (while_in_background) while_in_background();
        return comes_back;
    }
    bool drawable_size(int*, int*) const override { return false; }
    float px_per_mm() const override { return 3.7795277f; }
    bool set_surface_size(int, int) override { return true; }
    void set_view_margins(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void set_resize_driven_view(bool) override {}
    void set_presentation_anchor_top(bool) override {}

    std::deque<HostPumpResult> records;  // the next pumps' records; a neutral record after them
    std::function<void()> while_in_background;
    // False stands for a window that does not return from the background, which makes the step end
    // the session.
    bool comes_back = true;
    int waits = 0;
};

// A missing file gives an empty string and no failure, so tests that care about existence ask
// fs::exists.
std::string text_of(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class host_service : public kwy_test::SessionFolder {
  protected:
    void SetUp() override {
        // The base comes first, so that the rewind settings below are laid over whatever it
        // prepares.
        kwy_test::SessionFolder::SetUp();
        options.rewind_seconds = 15;
        options.rewind_interval_frames = 15;
    }

    // Starts the session (a window session as the start-up sees it), runs `body` with the guest
    // stack, then shuts the session down; both output streams are kept in `out` and `err`.
    void play(const std::function<void(corvex::Session&)>& body) {
        std::string error;
        ASSERT_TRUE(corvex::platform::run_with_stack(
            [&] {
                corvex::Session s(options);
                // The argv pointers lead into these strings, so the vector must stay unchanged
                // while start-up reads them.
                std::vector<std::string> words = {(dir / "KWYRecomp").string(), "--bios", "bios.bin", "--rom",
                                                  "game.gba", "--window"};
                std::vector<char*> argv;
                for (std::string& w : words) argv.push_back(w.data());
                ::testing::internal::CaptureStdout();
                ::testing::internal::CaptureStderr();
                const bool started = corvex::start_session(s, static_cast<int>(argv.size()), argv.data());
                if (started) {
                    corvex::start_host_service(s);
                    // From here on the host step pumps the scripted window. It belongs to the
                    // fixture and outlives the session.
                    s.serviced_window = &window;
                    // A failed ASSERT inside the body leaves only the body, so the shutdown and
                    // the end of the capture still take place.
                    body(s);
                    corvex::shut_down(s);
                }
                // The capture ends before the start-up check below, so that a failed start can
                // print what the session wrote.
                out = ::testing::internal::GetCapturedStdout();
                err = ::testing::internal::GetCapturedStderr();
                // The session ends with this lambda, so the global pointers to its bus and picture
                // unit are cleared first. The check of `started` comes after this because a
                // failing ASSERT returns at once.
                corvex::set_active_bus(nullptr);
                corvex::set_active_ppu(nullptr);
                ASSERT_TRUE(started) << err;
            },
            corvex::platform::kGuestStackBytes, &error))
            << error;
        // Puts the generated tables back in place for the next session in this process.
        corvex::set_dispatch_tables(&corvex::kGeneratedDispatchTables);
    }

    // Runs the guest to the frame and serves the host there, as the present point does.
    static void step_at(corvex::Session& s, uint64_t frame) {
        while (s.ppu->frame_count < frame) corvex::guest_step(s);
        corvex::host_service_step(s);
    }

    // Present points for every frame from the current one to `last`.
    static void step_through(corvex::Session& s, uint64_t last) {
        // The current frame is included, so a frame that was already served is served, and pumped,
        // once more. A queued record is then used up there and not at the following frame.
        for (uint64_t f = s.ppu->frame_count; f <= last; ++f) step_at(s, f);
    }

    // The next pump reports `record`.
    void pump_next(const HostPumpResult& record) { window.records.push_back(record); }

    // The frames come oldest first.
    static std::vector<uint64_t> history_frames(const corvex::Session& s) {
        std::vector<uint64_t> frames;
        for (const corvex::RewindPoint& p : s.host.rewind.points()) frames.push_back(p.frame);
        return frames;
    }

    ScriptedWindow window;
    std::string out;
    std::string err;
};

// Slot 0 means no request.
HostPumpResult save_and_load(int save, int load) {
    HostPumpResult r;
    r.save_slot = save;
    r.load_slot = load;
    return r;
}

HostPumpResult rewind_press() {
    HostPumpResult r;
    r.rewind_step = true;
    return r;
}

// The save happens at frame 30 and the load at 91. Captures at 0, 15 and so on up to 90 make the 7
// points counted before the load.
TEST_F(host_service, slot_save_then_load_restores_the_saved_frame_and_empties_the_history) {
    uint64_t history_before_load = 0;
    play([&](corvex::Session& s) {
        step_through(s, 29);
        pump_next(save_and_load(1, 0));
        step_at(s, 30);
        step_through(s, 90);
        history_before_load = s.host.rewind.points().size();
        pump_next(save_and_load(0, 1));
        step_at(s, 91);
        EXPECT_EQ(s.ppu->frame_count, 30u);
        EXPECT_EQ(s.sync_frames, 30u);
        // A load sets this one behind the restored frame.
        EXPECT_EQ(s.last_presented_frame, 29u);
        EXPECT_TRUE(s.host.rewind.points().empty());
        // The next step captures at once.
        step_at(s, 31);
        // 31 is not a multiple of 15: an empty history captures at once and the interval then
        // counts from that capture.
        EXPECT_EQ(history_frames(s), std::vector<uint64_t>{31});
    });
    EXPECT_TRUE(fs::exists(dir / "game.state1"));
    EXPECT_TRUE(has(out, "savestate_saved slot=1 path=\"game.state1\"\n")) << out;
    EXPECT_TRUE(has(out, "savestate_loaded slot=1 path=\"game.state1\" pc=0x")) << out;
    EXPECT_TRUE(has(out, " frame=30\n")) << out;
    EXPECT_EQ(history_before_load, 7u);
}

// Slot 3 already holds frame 21 when both requests arrive at frame 50. Loading first would bring
// the count back to 21, so 50 proves the order.
TEST_F(host_service, save_and_load_in_one_step_saves_first) {
    play([&](corvex::Session& s) {
        step_through(s, 20);
        pump_next(save_and_load(3, 0));
        step_at(s, 21);
        step_through(s, 49);
        pump_next(save_and_load(3, 3));
        step_at(s, 50);
        EXPECT_EQ(s.ppu->frame_count, 50u) << "the load read the state saved in the same step";
    });
    // Two saves were logged, so the search from the end picks the one that shares its step with
    // the load.
    const size_t saved = out.rfind("savestate_saved slot=3");
    const size_t loaded = out.find("savestate_loaded slot=3");
    ASSERT_NE(saved, std::string::npos) << out;
    ASSERT_NE(loaded, std::string::npos) << out;
    EXPECT_LT(saved, loaded);
}

TEST_F(host_service, failed_slot_load_changes_nothing) {
    play([&](corvex::Session& s) {
        step_through(s, 40);
        // Slot 4 holds a damaged file and slot 7 has none, which covers both ways a load can fail.
        std::ofstream("game.state4", std::ios::binary) << "GBAS damaged";
        const std::vector<uint64_t> history = history_frames(s);
        const uint32_t pc = g_cpu.R[15];
        const uint64_t presented = s.last_presented_frame;
        pump_next(save_and_load(0, 7));
        // The guest is already at frame 40, so neither step runs it and any change to the
        // registers would come from the load. No capture is due either, the last one being at 30.
        step_at(s, 40);
        pump_next(save_and_load(0, 4));
        step_at(s, 40);
        EXPECT_EQ(s.ppu->frame_count, 40u);
        EXPECT_EQ(g_cpu.R[15], pc);
        EXPECT_EQ(s.last_presented_frame, presented);
        EXPECT_EQ(history_frames(s), history);
    });
    EXPECT_TRUE(has(err, "[corvex:runtime] savestate load (slot 7) failed: snapshot: cannot open for read: game.state7\n"))
        << err;
    EXPECT_TRUE(has(err, "[corvex:runtime] savestate load (slot 4) failed: snapshot: ")) << err;
    EXPECT_FALSE(has(out, "savestate_loaded")) << out;
}

TEST_F(host_service, rewind_at_frame_59_restores_frame_0) {
    play([&](corvex::Session& s) {
        step_through(s, 58);
        EXPECT_EQ(history_frames(s), (std::vector<uint64_t>{0, 15, 30, 45}));
        pump_next(rewind_press());
        step_at(s, 59);
        // The step back is 60 frames but stops at frame 0, which is why 59 already works.
        EXPECT_EQ(s.ppu->frame_count, 0u);
        // Points newer than the restored one are dropped, while the restored point stays and can
        // be used again.
        EXPECT_EQ(history_frames(s), std::vector<uint64_t>{0});
        // One behind frame 0 wraps round to the largest unsigned value.
        EXPECT_EQ(s.last_presented_frame, static_cast<uint64_t>(-1));
    });
    EXPECT_TRUE(has(out, "rewind_loaded frame=0\n")) << out;
}

TEST_F(host_service, two_rewind_steps_in_a_row_go_back_60_frames_each) {
    std::vector<uint64_t> frames;
    play([&](corvex::Session& s) {
        step_through(s, 200);
        pump_next(rewind_press());
        // 200 - 60 is 140, and the newest point at or before it is 135.
        step_at(s, 200);
        frames.push_back(s.ppu->frame_count);
        pump_next(rewind_press());
        // One more frame runs, to 136. The next target is 76 and the point found is 75, so the
        // second step counts from the restored frame and not from 200.
        step_at(s, s.ppu->frame_count + 1);
        frames.push_back(s.ppu->frame_count);
        EXPECT_EQ(history_frames(s), (std::vector<uint64_t>{0, 15, 30, 45, 60, 75}));
    });
    EXPECT_EQ(frames, (std::vector<uint64_t>{135, 75}));
    EXPECT_TRUE(has(out, "rewind_loaded frame=135\nrewind_loaded frame=75\n")) << out;
}

TEST_F(host_service, history_keeps_61_points_and_drops_the_oldest) {
    options.rewind_seconds = 1;
    options.rewind_interval_frames = 1;  // 60 frames plus the newest
    play([&](corvex::Session& s) {
        step_through(s, 60);
        EXPECT_EQ(s.host.rewind.capacity(), 61u);
        EXPECT_EQ(s.host.rewind.points().size(), 61u);
        EXPECT_EQ(s.host.rewind.points().front().frame, 0u);
        // Frame 0 gives way to frame 61. A full step of 60 frames from 61 still finds its target,
        // frame 1, and that needs the point beyond the 60.
        step_at(s, 61);  // the 62nd capture
        EXPECT_EQ(s.host.rewind.points().size(), 61u);
        EXPECT_EQ(s.host.rewind.points().front().frame, 1u);
        EXPECT_EQ(s.host.rewind.points().back().frame, 61u);
    });
}

TEST_F(host_service, rewind_off_never_captures_and_is_never_ready) {
    // Zero seconds turns the history off. A press then gives a message and the game runs on.
    options.rewind_seconds = 0;
    play([&](corvex::Session& s) {
        step_through(s, 120);
        EXPECT_TRUE(s.host.rewind.points().empty());
        pump_next(rewind_press());
        step_at(s, 121);
        EXPECT_EQ(s.ppu->frame_count, 121u);
    });
    EXPECT_TRUE(has(err, "[corvex:runtime] rewind history is not ready yet\n")) << err;
    EXPECT_FALSE(has(out, "rewind_loaded")) << out;
}

TEST_F(host_service, closed_assist_gate_stops_slots_rewind_and_fast_forward) {
    play([&](corvex::Session& s) {
        corvex::RuntimeUiContext& menu = s.menu;
        // The gate is closed when the menu has an assist section and its switch is off.
        menu.assist_section = true;
        menu.assist_enabled = false;
        menu.fast_forward = true;
        step_through(s, 70);
        EXPECT_TRUE(s.host.rewind.points().empty());
        // Requests come from the pump and from the menu in the same step, so the gate is tested
        // against both sources.
        HostPumpResult r = save_and_load(2, 2);
        r.rewind_step = true;
        r.fast_forward = true;
        pump_next(r);
        menu.save_request = 5;
        step_at(s, 71);
        EXPECT_FALSE(s.fast_forward);
        // Clearing happens even behind the closed gate; otherwise the save to slot 5 would go off
        // as soon as the gate opened.
        EXPECT_EQ(menu.save_request, 0) << "menu requests are cleared when read";
        EXPECT_EQ(s.ppu->frame_count, 71u);

        menu.assist_enabled = true;
        step_at(s, 72);
        EXPECT_TRUE(s.fast_forward) << "the menu's toggle";
        // Nothing was captured while the gate was closed, so the first open step takes a point at
        // once.
        EXPECT_EQ(history_frames(s), std::vector<uint64_t>{72});
    });
    EXPECT_FALSE(fs::exists(dir / "game.state2"));
    EXPECT_FALSE(fs::exists(dir / "game.state5"));
    EXPECT_FALSE(has(out, "savestate_")) << out;
    EXPECT_FALSE(has(err, "rewind")) << err;
}

TEST_F(host_service, menu_requests_replace_the_pump_and_fast_forward_speed_is_clamped) {
    play([&](corvex::Session& s) {
        corvex::RuntimeUiContext& menu = s.menu;
        menu.assist_section = true;
        menu.assist_enabled = true;
        menu.fast_forward_speed = 25;
        step_through(s, 10);
        menu.save_request = 6;
        // Both sources ask for a save in one step; slot 6 from the menu is written and slot 2 from
        // the pump is not.
        pump_next(save_and_load(2, 0));
        step_at(s, 11);
        // The speed is held to 2..10: 25 becomes 10 here, and 1 becomes 2 below. The multiplier is
        // updated even while fast-forward is off.
        EXPECT_EQ(s.fast_forward_multiplier, 10);
        menu.fast_forward_speed = 1;
        HostPumpResult turbo;
        turbo.fast_forward = true;
        pump_next(turbo);
        step_at(s, 12);
        EXPECT_EQ(s.fast_forward_multiplier, 2);
        EXPECT_TRUE(s.fast_forward);
        // The queue is empty again, which counts as releasing the key.
        step_at(s, 13);
        EXPECT_FALSE(s.fast_forward);
        menu.rewind_request = true;
        // The point at frame 0 is the only one so far, and 14 is less than 60 frames from the
        // start, so the rewind goes there.
        step_at(s, 14);
        EXPECT_FALSE(menu.rewind_request);
    });
    EXPECT_TRUE(fs::exists(dir / "game.state6"));
    EXPECT_FALSE(fs::exists(dir / "game.state2"));
    EXPECT_TRUE(has(out, "rewind_loaded frame=0\n")) << out;
}

TEST_F(host_service, script_events_fire_at_their_pump_numbers) {
    std::string bad;
    play([&](corvex::Session& s) {
        // An entry is a pump number and an action. Pumps count from 1 and each host step makes
        // one, so the step at frame 0 is pump 1.
        ASSERT_TRUE(corvex::parse_assist_script("2:fast_on;4:save2;4:load2;5:fast_off;6:rewind", &s.aids.script, &bad));
        pump_next(save_and_load(1, 0));  // pump 1
        step_at(s, 0);
        step_at(s, 1);  // pump 2
        EXPECT_TRUE(s.fast_forward);
        step_at(s, 2);
        HostPumpResult turbo;
        turbo.fast_forward = true;
        pump_next(save_and_load(7, 7));  // replaced by the script's slots at pump 4
        step_at(s, 3);
        // The script saves and loads slot 2 in one step, so the guest stays at frame 3, but the
        // load empties the rewind history.
        EXPECT_EQ(s.ppu->frame_count, 3u);
        pump_next(turbo);
        step_at(s, 4);  // pump 5: the latch goes, the held key keeps fast-forward
        EXPECT_TRUE(s.fast_forward);
        // The load left nothing from before frame 4, so the rewind at this pump finds no point far
        // enough back and reports that it is not ready.
        step_at(s, 5);  // pump 6
        EXPECT_FALSE(s.fast_forward);
        EXPECT_EQ(s.host.pumps, 6u);
    });
    EXPECT_TRUE(has(out, "assist_script_event pump=2 action=fast_on\n")) << out;
    // Both events are logged before either is carried out: the script first fills in the requests,
    // then the step serves them.
    EXPECT_TRUE(has(out, "assist_script_event pump=4 action=save2\nassist_script_event pump=4 action=load2\n"
                         "savestate_saved slot=2 path=\"game.state2\"\nsavestate_loaded slot=2"))
        << out;
    EXPECT_TRUE(has(out, "assist_script_event pump=6 action=rewind\n")) << out;
    EXPECT_TRUE(has(err, "rewind history is not ready yet")) << err;
    EXPECT_TRUE(fs::exists(dir / "game.state1"));
    EXPECT_FALSE(fs::exists(dir / "game.state7"));
}

TEST_F(host_service, keys_go_to_the_console_unless_a_replay_owns_them) {
    play([&](corvex::Session& s) {
        HostPumpResult a_held;
        // Key bits are active low: 0x3FF is nothing pressed, and clearing bit 0 presses A.
        a_held.keyinput = 0x3FE;
        pump_next(a_held);
        step_at(s, 1);
        EXPECT_EQ(s.bus->io.keys_physical, 0x3FEu);

        // The replay holds Start (bit 3 clear) from frame 0. The window's B at the next step must
        // not reach the console, or the replay would no longer give the recorded run.
        s.aids.replay.emplace(std::vector<corvex::InputTraceEvent>{{0, 0x3F7}});
        s.aids.replay->apply(s.bus->io, s.ppu->frame_count);
        HostPumpResult b_held;
        b_held.keyinput = 0x3FD;
        pump_next(b_held);
        step_at(s, 2);
        EXPECT_EQ(s.bus->io.keys_physical, 0x3F7u);
    });
}

uint16_t g_synthesized_keys = 0x3FF;

TEST_F(host_service, recording_writes_the_first_line_at_once_and_then_each_change) {
    // A global keeps its value between tests, so it is set before use.
    g_synthesized_keys = 0x3FF;
    options.on_input_frame = [](const corvex::TouchFrameInfo*) { return g_synthesized_keys; };
    play([&](corvex::Session& s) {
        ASSERT_TRUE(s.aids.recorder.open("t.txt"));
        step_at(s, 3);
        step_at(s, 4);
        HostPumpResult a_held;
        a_held.keyinput = 0x3FE;
        pump_next(a_held);
        step_at(s, 5);
        // The same keys as at frame 5 add no line; a line marks a change, and the keys hold until
        // the next one.
        pump_next(a_held);
        step_at(s, 6);
        // Active-low keys combine with AND: 0x3FE & 0x3EF is 0x3EE, A and Right together. The
        // recorder gets this combined value and not the window's keys alone.
        g_synthesized_keys = 0x3EF;  // a touch control presses Right as well
        pump_next(a_held);
        step_at(s, 7);
    });
    EXPECT_EQ(text_of(dir / "t.txt"),
              "# corvex-keyinput-v1\n# frame,keyinput_active_low\n3,0x03FF\n5,0x03FE\n7,0x03EE\n");
}

TEST_F(host_service, light_override_steps_through_nine_levels) {
    options.light_sensor = true;
    play([&](corvex::Session& s) {
        ASSERT_TRUE(s.bus->solar.active);
        EXPECT_EQ(corvex::solar_override_light_level(), 0) << "no game source: dark";
        HostPumpResult dimmer;
        dimmer.solar_dimmer = true;
        HostPumpResult brighter;
        brighter.solar_brighter = true;
        HostPumpResult both = dimmer;
        both.solar_brighter = true;
        HostPumpResult live;
        live.solar_live = true;
        pump_next(dimmer);
        step_at(s, 1);
        // The first press enters the override at level 9, even though it is the dimmer key.
        EXPECT_EQ(corvex::solar_override_light_level(), 159);
        // At the top level, brighter stays at 9 and pressing both keys does not lower it, so the
        // dimmer after them gives 8. The live key then releases the override.
        for (const HostPumpResult& r : {brighter, both, dimmer, live}) pump_next(r);
        step_through(s, 5);
        EXPECT_EQ(corvex::solar_override_index(), -1);
    });
    EXPECT_TRUE(has(out,
                    "solar_level=9/9 brightness=159 (override; SolarLive releases)\n"
                    "solar_level=9/9 brightness=159 (override; SolarLive releases)\n"
                    "solar_level=8/9 brightness=127 (override; SolarLive releases)\n"
                    "solar_override=off (no provider, sensor dark)\n"))
        << out;
}

TEST_F(host_service, background_writes_the_suspend_state_and_marker_until_the_window_returns) {
    std::string marker_while_away;
    bool state_while_away = false;
    play([&](corvex::Session& s) {
        step_through(s, 12);
        // Set just before the step that needs it. The strings it fills are declared outside play()
        // so that they can be checked after the session has ended.
        window.while_in_background = [&] {
            marker_while_away = text_of(dir / "game.suspend.pending");
            state_while_away = fs::exists(dir / "game.suspend.state");
        };
        HostPumpResult away;
        away.entering_background = true;
        pump_next(away);
        step_at(s, 13);
        EXPECT_EQ(window.waits, 1);
        EXPECT_FALSE(s.quit);
        // Back in the foreground, the marker is removed and the flag cleared, so the next start
        // will not resume a game that went on running.
        EXPECT_FALSE(s.host.suspend_written);
    });
    // The marker holds the frame number of the suspend state.
    EXPECT_EQ(marker_while_away, "13\n");
    EXPECT_TRUE(state_while_away);
    EXPECT_FALSE(fs::exists(dir / "game.suspend.pending"));
    EXPECT_TRUE(has(err, "[corvex:runtime] entering background: save=flushed suspend_state=game.suspend.state\n"))
        << err;
}

TEST_F(host_service, background_without_return_ends_the_session) {
    // With no return, the step asks the session to quit, and play() then shuts it down as usual.
    window.comes_back = false;
    play([&](corvex::Session& s) {
        HostPumpResult away;
        away.entering_background = true;
        pump_next(away);
        step_at(s, 2);
        EXPECT_TRUE(s.quit);
    });
    EXPECT_FALSE(fs::exists(dir / "game.suspend.pending")) << "shutdown removes a background marker";
}

TEST_F(host_service, terminating_keeps_the_suspend_state_for_the_next_start) {
    play([&](corvex::Session& s) {
        step_through(s, 20);
        HostPumpResult end;
        end.terminating = true;
        end.quit = true;
        pump_next(end);
        step_at(s, 21);
        EXPECT_TRUE(s.quit);
        EXPECT_TRUE(s.host.suspend_written);
        // Termination does not wait for the foreground: the files are written and the step
        // returns.
        EXPECT_EQ(window.waits, 0);
    });
    EXPECT_TRUE(has(err, "[corvex:runtime] terminating: save=flushed suspend_state=game.suspend.state\n")) << err;
    // Unlike a background marker, this one survives the shutdown, because it tells the next start
    // that there is a state to resume. These checks must come before the second play(), which
    // replaces `out` and `err`.
    EXPECT_EQ(text_of(dir / "game.suspend.pending"), "21\n");
    EXPECT_FALSE(fs::exists(dir / "game.suspend.pending.tmp"));
    EXPECT_FALSE(fs::exists(dir / "game.suspend.state.tmp"));

    options.resume_suspend_state = true;
    play([&](corvex::Session& s) {
        // play() does not load a start state itself, so the test makes this call. It also removes
        // the marker, so the state is resumed once.
        ASSERT_TRUE(corvex::load_start_state(s));
        EXPECT_EQ(s.ppu->frame_count, 21u);
    });
    EXPECT_TRUE(has(out, "suspend_resumed path=\"game.suspend.state\" frame=21\n")) << out;
    EXPECT_FALSE(fs::exists(dir / "game.suspend.pending"));
}

// Blocks until a host step has served the request, then returns its result. The request lives on
// this stack frame, so it has to stay valid for that whole wait.
bool submit(corvex::Session& s, corvex::ObserveKind kind, const std::string& path) {
    corvex::ObserveRequest request;
    request.kind = kind;
    request.path = path;
    return s.observe.submit(request, nullptr);
}

TEST_F(host_service, observer_request_is_served_at_the_next_step) {
    std::string refusal;
    bool first_ok = false;
    bool load_ok = false;
    play([&](corvex::Session& s) {
        step_through(s, 40);
        // The request waits for a host step that this thread has to make, so it needs a thread of
        // its own; calling submit() here would wait forever.
        std::future<bool> save = std::async(std::launch::async, [&s] {
            return submit(s, corvex::ObserveKind::Save, "observed.state");
        });
        while (!s.observe.has_pending()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        corvex::ObserveRequest other;
        other.path = "other.state";
        // One request can wait at a time. A second is refused at once, with a reason, so this call
        // can be made on the thread that serves them.
        EXPECT_FALSE(s.observe.submit(other, &refusal));
        step_at(s, 41);
        // The result is fetched after the step; the other order would wait for a step that could
        // not come.
        first_ok = save.get();

        step_through(s, 80);
        std::future<bool> load = std::async(std::launch::async, [&s] {
            return submit(s, corvex::ObserveKind::Load, "observed.state");
        });
        while (!s.observe.has_pending()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The load goes back from 81 to the 41 of the save and leaves the counters as a slot load
        // does.
        step_at(s, 81);
        load_ok = load.get();
        EXPECT_EQ(s.ppu->frame_count, 41u);
        EXPECT_EQ(s.last_presented_frame, 40u);
        EXPECT_TRUE(s.host.rewind.points().empty()) << "an observer load empties the history too";
    });
    EXPECT_EQ(refusal, "another request pending");
    EXPECT_TRUE(first_ok);
    EXPECT_TRUE(load_ok);
    EXPECT_TRUE(has(out, "observer_savestate_saved path=\"observed.state\" ok=1\n")) << out;
    EXPECT_TRUE(has(out, "observer_savestate_loaded path=\"observed.state\" ok=1\n")) << out;
}

TEST_F(host_service, observer_command_runs_after_the_host_keys_are_written) {
    std::string reply;
    uint16_t keys_after_step = 0;
    play([&](corvex::Session& s) {
        step_through(s, 10);
        std::future<bool> command = std::async(std::launch::async, [&s, &reply] {
            corvex::ObserveRequest request;
            request.kind = corvex::ObserveKind::Command;
            // The command runs inside the host step, on the session's thread, so it can touch the
            // bus without a lock.
            request.command = [&s](std::string& answer) {
                s.bus->io.set_keyinput(0x3FE);  // A held, as a tool's set_keyinput asks
                answer = "{\"ok\":true}";
            };
            const bool ok = s.observe.submit(request, nullptr);
            // The answer is copied out before the request goes out of scope with this lambda.
            reply = request.reply;
            return ok;
        });
        while (!s.observe.has_pending()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        step_at(s, 11);  // the pump reports no key pressed (0x3FF)
        // Waiting here also makes `reply`, written by the other thread, ready to read.
        EXPECT_TRUE(command.get());
        // 0x130 is the key register as the guest reads it. Had the command run before the host
        // keys were written, the pump's 0x3FF would be here.
        keys_after_step = s.bus->io.read16(0x130);
    });
    EXPECT_EQ(reply, "{\"ok\":true}");
    EXPECT_EQ(keys_after_step, 0x3FE) << "the tool's keys hold until the next step";
}

}  // namespace
