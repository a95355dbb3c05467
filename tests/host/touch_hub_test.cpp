// The touch hub: numbering and rings, host actions, the script clock, conversions and reports; and the
// touch commands that drive it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/touch_commands.h"
#include "host/touch_hub.h"

namespace {

using corvex::Gesture;
using corvex::GestureKind;
using corvex::TouchEvent;
using corvex::TouchHub;
using corvex::TouchPhase;

// Feeds touches into the process-wide touch hub and checks what comes out, down to the exact
// report texts. Input arrives through finger(), submit_gesture() or JSON lines given to command();
// results leave through drain(frame, clock), take_host_actions() and the JSON reports. A drain
// both hands over the pending events and moves a queued script on by the frame number it is given,
// so the order and numbers of the drains are part of what a test says. The tests share one hub
// object, which is why SetUp resets it first.
class HostTouchHub : public ::testing::Test {
  protected:
    // State left by an earlier test would shift sequence numbers and claims, so the reset comes
    // before anything else. With these timings a finger put down at 0 ms has its long press by
    // advance(450).
    void SetUp() override {
        hub().reset_for_tests();
        hub().set_presentation(corvex::TouchPresentation{});
        hub().set_timing(350, 450);
    }
    static TouchHub& hub() { return TouchHub::instance(); }

    // Fills in the drawable position only and leaves the view fields at their defaults, as
    // submit() does not convert. A tap at 0,0 is therefore reported further down with
    // start_in_view false, although that point lies inside the default layout.
    static void finger(TouchPhase phase, int32_t pointer, uint32_t t, float x = 0, float y = 0) {
        TouchEvent e;
        e.phase = phase;
        e.pointer = pointer;
        e.t_ms = t;
        e.dx = x;
        e.dy = y;
        hub().submit(e);
    }

    // The expected true means that the line was taken as a touch command, not that it succeeded:
    // an error reply comes with true as well.
    static std::string command(const std::string& line) {
        std::string reply = "untouched";
        EXPECT_TRUE(corvex::touch_tcp_command(line, reply)) << line;
        return reply;
    }

    // "<frame>:<phase>:<pointer>" for every event fired in the drains of frames first..last.
    static std::string fired(uint64_t first, uint64_t last) {
        std::string s;
        // Both ends are included and each frame is drained once, in rising order. The live clock
        // passed is 0, so the times come from the script while one is running; gestures from these
        // drains are dropped.
        for (uint64_t f = first; f <= last; ++f) {
            for (const TouchEvent& e : hub().drain(f, 0).events) {
                if (!s.empty()) s += " ";
                s += std::to_string(f) + ":" + corvex::touch_phase_name(e.phase) + ":" + std::to_string(e.pointer);
            }
        }
        return s;
    }

    static size_t count_of(const std::string& text, const std::string& needle) {
        size_t n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }
};

// The pending list and the report ring are separate: a drain empties the first, while the ring
// still serves events_json() afterwards.
TEST_F(HostTouchHub, events_are_numbered_and_pending_lists_are_capped) {
    finger(TouchPhase::Down, 1, 10);
    EXPECT_NE(hub().events_json(0, 0).find("\"events\":[{\"seq\":1,\"t_ms\":10,\"frame\":0,\"pointer\":1,"
                                           "\"phase\":\"down\",\"source\":\"finger\""),
              std::string::npos);
    // One down and 8,999 moves make 9,000 events. Pointer 99 never went down, yet its moves are
    // numbered and queued like others.
    for (int i = 1; i < 9000; ++i) finger(TouchPhase::Move, 99, 10);
    const auto drained = hub().drain(7, 20);
    ASSERT_EQ(drained.events.size(), 8192u);
    // The list holds 8,192 events and gives up the oldest, so 1 to 808 are lost and the first one
    // left is 9000 - 8191 = 809.
    EXPECT_EQ(drained.events.front().seq, 9000u - 8191u);
    EXPECT_EQ(drained.events.back().seq, 9000u);
    EXPECT_EQ(drained.events.back().frame, 7u);
    EXPECT_TRUE(hub().drain(8, 20).events.empty());
    // Event 8,193 took ring entry 0, so event 1 is gone; the newest ones carry their drain frame.
    EXPECT_NE(hub().events_json(8999, 0).find("{\"seq\":9000,\"t_ms\":10,\"frame\":7,"), std::string::npos);
}

// Claims decide whether a gesture also becomes a host action. The drain delivers it in both cases,
// so the gesture counts stay the same while the action lists differ.
TEST_F(HostTouchHub, host_actions_follow_the_claims) {
    finger(TouchPhase::Down, 1, 0);
    // Time alone completes a long press: advance() raises it with no further event from the finger
    // and before any drain.
    hub().advance(450);
    EXPECT_EQ(hub().take_host_actions().size(), 1u) << "long press, unclaimed";
    EXPECT_EQ(hub().drain(1, 460).gestures.size(), 1u);
    finger(TouchPhase::Up, 1, 500);

    hub().set_claims(TouchHub::kClaimLongPress | TouchHub::kClaimBack);
    finger(TouchPhase::Down, 2, 1000);
    hub().advance(1450);
    // submit_gesture() enters a finished gesture directly, so Back needs no finger events.
    Gesture back;
    back.kind = GestureKind::Back;
    hub().submit_gesture(back);
    EXPECT_TRUE(hub().take_host_actions().empty()) << "long press and back claimed";
    EXPECT_EQ(hub().drain(2, 1460).gestures.size(), 2u);
    finger(TouchPhase::Up, 2, 1500);

    // Three fingers 30 pixels apart go down together and lift 100 ms later. They must come out as
    // one action, not as three taps.
    for (int i = 0; i < 3; ++i) finger(TouchPhase::Down, 10 + i, 2000, 30.0f * i);
    for (int i = 0; i < 3; ++i) finger(TouchPhase::Up, 10 + i, 2100, 30.0f * i);
    const auto actions = hub().take_host_actions();
    ASSERT_EQ(actions.size(), 1u) << "a three-finger tap always goes to the host";
    EXPECT_EQ(actions[0].kind, GestureKind::ThreeFingerTap);

    // Back was claimed above and would not reach the host list without this. The times 0 to 69
    // serve as labels: 64 of the 70 are kept, so the oldest one left is 70 - 64 = 6.
    hub().set_claims(0);
    for (uint32_t i = 0; i < 70; ++i) {
        back.t_ms = i;
        hub().submit_gesture(back);
    }
    const auto kept = hub().take_host_actions();
    ASSERT_EQ(kept.size(), 64u);
    EXPECT_EQ(kept.front().t_ms, 6u);
}

TEST_F(HostTouchHub, tap_script_runs_on_the_frame_clock) {
    // Queuing fires nothing. The first drain afterwards becomes step frame 0, and its live clock,
    // 5000, becomes the start of the script clock.
    EXPECT_EQ(command("{\"cmd\":\"touch_tap\",\"x\":10,\"y\":20}"), "{\"ok\":true,\"queued_steps\":2}");
    auto d = hub().drain(100, 5000);
    ASSERT_EQ(d.events.size(), 1u);
    EXPECT_EQ(d.events[0].phase, TouchPhase::Down);
    EXPECT_EQ(d.events[0].t_ms, 5000u);
    EXPECT_EQ(d.events[0].frame, 100u);
    EXPECT_TRUE(d.events[0].in_view);
    EXPECT_FLOAT_EQ(d.events[0].dx, 40.0f);  // default presentation: 4 drawable pixels per view pixel
    EXPECT_EQ(d.clock_ms, 5000u);
    for (uint64_t f = 101; f <= 103; ++f) EXPECT_TRUE(hub().drain(f, 0).events.empty());
    // The default hold is 4 frames, so the up is due at 100 + 4. The live 9999 is ignored; the
    // script clock gives 5000 + 67, and a 67 ms hold counts as a tap.
    d = hub().drain(104, 9999);
    ASSERT_EQ(d.events.size(), 1u);
    EXPECT_EQ(d.events[0].phase, TouchPhase::Up);
    EXPECT_EQ(d.events[0].t_ms, 5067u);
    ASSERT_EQ(d.gestures.size(), 1u);
    EXPECT_EQ(d.gestures[0].kind, GestureKind::Tap);
    // The script clock outlasts the last step by one drain: frame 105 still gets 5084, and only
    // then does the live clock return. Offsets of 4 and 5 frames are 67 and 84 ms, rounded from
    // the start and not summed from whole 17 ms steps.
    EXPECT_NE(hub().status_json().find("\"script_clock\":true"), std::string::npos);
    EXPECT_EQ(hub().drain(105, 0).clock_ms, 5084u);
    EXPECT_NE(hub().status_json().find("\"script_clock\":false"), std::string::npos);
    EXPECT_EQ(hub().drain(106, 777).clock_ms, 777u) << "idle again: the live clock";
}

TEST_F(HostTouchHub, scripts_continue_restart_and_hold_at_least_one_frame) {
    command("{\"cmd\":\"touch_long_press\",\"pointer\":3}");
    EXPECT_EQ(fired(10, 12), "10:down:3");
    // A second script drops the rest of the first and continues its clock.
    command("{\"cmd\":\"touch_tap\",\"pointer\":4,\"x\":50,\"hold_frames\":-1}");
    // The script clock is still running, so the live 99999 has no effect, and the new script's
    // first frame takes the last value, 33, once more.
    const auto d = hub().drain(13, 99999);
    EXPECT_EQ(d.clock_ms, 33u) << "frames 10, 11, 12 gave 0, 17, 33";
    ASSERT_EQ(d.events.size(), 1u);
    EXPECT_EQ(d.events[0].pointer, 4);
    EXPECT_EQ(fired(14, 16), "14:up:4") << "a hold of -1 counts as 1";
    // The up of pointer 3 was dropped with the first script, so that finger is still down and has
    // to be ended by hand.
    finger(TouchPhase::Cancel, 3, 0);

    // A frame counter that went back (a state load) restarts the script's count there.
    hub().reset_for_tests();
    command("{\"cmd\":\"touch_tap\",\"hold_frames\":0}");
    EXPECT_EQ(fired(500, 500), "500:down:0");
    // With a hold of 0 counted as 1, the up was due at 501. Frame 200 becomes the new start of the
    // count, which makes it due at 200 + 1.
    EXPECT_EQ(fired(200, 201), "201:up:0");
}

TEST_F(HostTouchHub, conversions_and_derived_configuration) {
    corvex::TouchPresentation p;
    p.layout_x = 40;
    p.layout_y = 20;
    p.layout_w = 960;
    p.layout_h = 640;
    p.px_per_mm = 0.2f;
    hub().set_presentation(p);
    // Starting from -1 shows that the results are written even when the conversion returns false.
    float vx = -1, vy = -1;
    EXPECT_TRUE(hub().drawable_to_view(40, 20, &vx, &vy));
    EXPECT_FLOAT_EQ(vx, 0.0f);
    // The right and bottom edges are outside: (1000 - 40) / 4 = 240 and (660 - 20) / 4 = 160 equal
    // the view size. The values are still worked out, not clamped.
    EXPECT_FALSE(hub().drawable_to_view(1000, 660, &vx, &vy));
    EXPECT_FLOAT_EQ(vx, 240.0f);
    EXPECT_FLOAT_EQ(vy, 160.0f);
    hub().view_to_drawable(120, 80, &vx, &vy);
    EXPECT_FLOAT_EQ(vx, 520.0f);
    EXPECT_FLOAT_EQ(vy, 340.0f);
    // The gesture settings raise a density of 0.2 to 0.5, whereas the status report keeps the 0.2
    // it was given. The view ratio is 240 / 960 = 0.25.
    EXPECT_FLOAT_EQ(hub().gesture_config().px_per_mm, 0.5f);
    EXPECT_FLOAT_EQ(hub().gesture_config().view_per_drawable, 0.25f);

    // A layout of zero width cannot be converted, so both directions give zeros. The ratio reads
    // 0.25 as before instead of coming from 320 / 0.
    p.layout_w = 0;
    p.view_w = 320;
    hub().set_presentation(p);
    EXPECT_FALSE(hub().drawable_to_view(500, 300, &vx, &vy));
    EXPECT_EQ(vx, 0.0f);
    EXPECT_EQ(vy, 0.0f);
    hub().view_to_drawable(10, 10, &vx, &vy);
    EXPECT_EQ(vx, 0.0f);
    EXPECT_FLOAT_EQ(hub().gesture_config().view_per_drawable, 0.25f);
    EXPECT_NE(hub().status_json().find("\"px_per_mm\":0.200,"), std::string::npos) << "its own value";
}

TEST_F(HostTouchHub, commands_that_are_declined) {
    // A command name does not count as the value of another field, as a key or inside an array,
    // and neither does broken JSON. Declining means returning false with the reply left as it was.
    const std::string lines[] = {
        "{\"cmd\":\"nope\",\"x\":\"touch_tap\"}",
        "\"touch",
        "{\"cmd\":\"touch_tap\"",
        "[\"touch_tap\"]",
        "{\"cmd\":\"touch_\"x}",
        "{\"key_synth\":1}",
        "{\"cmd\":\"status\"}",
    };
    for (const std::string& line : lines) {
        std::string reply = "untouched";
        EXPECT_FALSE(corvex::touch_tcp_command(line, reply)) << line;
        EXPECT_EQ(reply, "untouched") << line;
    }
    // The prefix alone is enough for a line to be taken, after which an unknown name gets an error
    // reply. key_synth is taken without the prefix.
    EXPECT_EQ(command("{\"cmd\":\"touch_\"}"), "{\"ok\":false,\"error\":\"unknown touch command\"}");
    EXPECT_EQ(command("{\"cmd\":\"key_synth\"}"), "{\"ok\":true,\"total\":0,\"samples\":[]}");
}

TEST_F(HostTouchHub, script_commands_queue_their_steps) {
    EXPECT_EQ(command("{\"cmd\":\"touch_drag\",\"points\":[[0,0],[10,0],[20,0]],\"frames_per_point\":3,"
                      "\"hold_end_frames\":5}"),
              "{\"ok\":true,\"queued_steps\":4}");
    // Points are 3 frames apart, giving 0, 3 and 6; the up follows the last move by
    // hold_end_frames, 6 + 5 = 11.
    EXPECT_EQ(fired(0, 12), "0:down:0 3:move:0 6:move:0 11:up:0");

    // Two steps are left pending so that the failing commands below have something to disturb. One
    // of them fails at its second point, after a good first one, and still must not replace the
    // queue.
    command("{\"cmd\":\"touch_tap\"}");
    const std::string before = hub().status_json();
    EXPECT_EQ(command("{\"cmd\":\"touch_drag\",\"points\":[[0,0],5]}"),
              "{\"ok\":false,\"error\":\"touch_drag point must be [x,y]\"}");
    EXPECT_EQ(command("{\"cmd\":\"touch_drag\",\"points\":[[0,0]]}"),
              "{\"ok\":false,\"error\":\"touch_drag needs points:[[x,y],...] (>=2)\"}");
    EXPECT_EQ(command("{\"cmd\":\"touch_script\",\"steps\":[{\"phase\":\"down\"},{\"phase\":\"hover\"}]}"),
              "{\"ok\":false,\"error\":\"touch_script step needs phase down|move|up|cancel\"}");
    EXPECT_EQ(command("{\"cmd\":\"touch_script\"}"),
              "{\"ok\":false,\"error\":\"touch_script needs steps:[{f,phase,pointer,x,y}]\"}");
    EXPECT_EQ(hub().status_json(), before) << "errors change nothing";
    EXPECT_NE(before.find("\"script_pending\":2"), std::string::npos);
    // An empty list is valid, unlike a missing one, and it replaces the two pending steps with
    // none.
    EXPECT_EQ(command("{\"cmd\":\"touch_script\",\"steps\":[]}"), "{\"ok\":true,\"queued_steps\":0}");
    EXPECT_NE(hub().status_json().find("\"script_pending\":0"), std::string::npos);

    EXPECT_EQ(command("{\"cmd\":\"touch_script\",\"pointer\":9,\"steps\":[{\"f\":2,\"phase\":\"up\",\"pointer\":5},"
                      "{\"f\":0,\"phase\":\"down\",\"pointer\":5,\"x\":3},{\"f\":2,\"phase\":\"down\",\"pointer\":6}]}"),
              "{\"ok\":true,\"queued_steps\":3}");
    // Steps run by their f value, not in the order written; those with equal f keep their written
    // order, so the up of 5 precedes the down of 6. A step's own pointer wins over the outer 9.
    EXPECT_EQ(fired(40, 43), "40:down:5 42:up:5 42:down:6");

    EXPECT_EQ(command("{\"cmd\":\"touch_two_finger_tap\",\"x\":50,\"y\":7,\"pointer\":1}"),
              "{\"ok\":true,\"queued_steps\":4}");
    const auto d = hub().drain(60, 0);
    ASSERT_EQ(d.events.size(), 2u);
    // The given pointer 1 is not used: the fingers are 100 and 101, with the second 12 view pixels
    // to the right.
    EXPECT_EQ(d.events[0].pointer, 100);
    EXPECT_FLOAT_EQ(d.events[0].vx, 50.0f);
    EXPECT_EQ(d.events[1].pointer, 101);
    EXPECT_FLOAT_EQ(d.events[1].vx, 62.0f);
    EXPECT_EQ(fired(61, 64), "64:up:100 64:up:101");
    EXPECT_EQ(command("{\"cmd\":\"touch_three_finger_tap\"}"), "{\"ok\":true,\"queued_steps\":6}");
}

TEST_F(HostTouchHub, immediate_events_and_back) {
    EXPECT_EQ(command("{\"cmd\":\"touch_down\",\"pointer\":\"0x10\",\"x\":400,\"y\":300,\"space\":\"drawable\"}"),
              "{\"ok\":true}");
    // Immediate commands bypass the script queue, so the next drain has the event whatever its
    // frame. The pointer may be a hexadecimal string, and 400 drawable pixels / 4 = 100 in the
    // view.
    const auto d = hub().drain(3, 0);
    ASSERT_EQ(d.events.size(), 1u);
    EXPECT_EQ(d.events[0].pointer, 16);
    EXPECT_EQ(d.events[0].source, corvex::TouchSource::Tcp);
    EXPECT_FLOAT_EQ(d.events[0].vx, 100.0f);
    EXPECT_TRUE(d.events[0].in_view);
    command("{\"cmd\":\"touch_up\",\"pointer\":16,\"x\":-5,\"y\":300}");
    // Without a space field the position is in view pixels: -5 × 4 = -20 and 300 × 4 = 1200. A
    // point outside is passed on unclamped with in_view false.
    EXPECT_NE(hub().events_json(1, 0).find("\"dx\":-20.0,\"dy\":1200.0,\"vx\":-5.00,\"vy\":300.00,\"in_view\":false"),
              std::string::npos);
    EXPECT_EQ(command("{\"cmd\":\"touch_back\"}"), "{\"ok\":true}");
    const auto actions = hub().take_host_actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind, GestureKind::Back);
    EXPECT_EQ(actions[0].source, corvex::TouchSource::Tcp);
}

TEST_F(HostTouchHub, reports_keep_their_windows) {
    for (int i = 0; i < 10000; ++i) command("{\"cmd\":\"touch_down\",\"pointer\":1}");
    // The ring keeps 8,192 of 10,000 events, so the oldest is 10000 - 8192 + 1 = 1809. A limit of
    // 0 stands for 512 entries, counted from the oldest: 1809 to 2320.
    const std::string all = command("{\"cmd\":\"touch_events\",\"limit\":0}");
    EXPECT_EQ(all.rfind("{\"ok\":true,\"total\":10000,\"oldest\":1809,\"newest\":10000,\"events\":[{\"seq\":1809,", 0),
              0u);
    EXPECT_EQ(count_of(all, "{\"seq\":"), 512u);
    EXPECT_NE(all.find("{\"seq\":2320,"), std::string::npos);
    EXPECT_EQ(all.find("{\"seq\":2321,"), std::string::npos);
    EXPECT_EQ(all.substr(all.size() - 2), "]}");
    // The first argument is a sequence number already seen, so listing starts after it and 10000
    // leaves nothing.
    const std::string none = hub().events_json(10000, 0);
    EXPECT_EQ(none, "{\"ok\":true,\"total\":10000,\"oldest\":1809,\"newest\":10000,\"events\":[]}");

    hub().reset_for_tests();
    EXPECT_EQ(hub().gestures_json(0, 0), "{\"ok\":true,\"total\":0,\"oldest\":0,\"newest\":0,\"gestures\":[]}");
    finger(TouchPhase::Down, 1, 100);
    finger(TouchPhase::Up, 1, 300);
    EXPECT_EQ(hub().gestures_json(0, 0),
              "{\"ok\":true,\"total\":1,\"oldest\":1,\"newest\":1,\"gestures\":[{\"seq\":1,\"kind\":\"tap\",\"t_ms\":300,"
              "\"frame\":0,\"pointer\":1,\"x\":0.00,\"y\":0.00,\"start_x\":0.00,\"start_y\":0.00,\"velocity_x\":0.0,"
              "\"velocity_y\":0.0,\"duration_ms\":200,\"swipe\":\"none\",\"fingers\":1,\"start_in_view\":false,"
              "\"source\":\"finger\"}]}");

    for (uint64_t f = 0; f < 16390; ++f) hub().record_key_synth({f, 0x3FF, 0x3FE, 0x3FE});
    // Here the first argument is a frame number and is itself included, unlike the sequence number
    // of events_json(). The ring holds 16,384 samples, so frames 0 to 5 of the 16,390 are gone.
    const std::string synth = hub().key_synth_json(16387, 2);
    EXPECT_EQ(synth,
              "{\"ok\":true,\"total\":16390,\"samples\":[{\"frame\":16387,\"host\":1023,\"synth\":1022,"
              "\"composed\":1022},{\"frame\":16388,\"host\":1023,\"synth\":1022,\"composed\":1022}]}");
    EXPECT_EQ(count_of(hub().key_synth_json(0, 0), "{\"frame\":"), 1024u);
    EXPECT_EQ(hub().key_synth_json(0, 0).find("{\"frame\":5,"), std::string::npos) << "overwritten";
}

TEST_F(HostTouchHub, status_and_diagnostics) {
    EXPECT_EQ(hub().status_json(),
              "{\"ok\":true,\"claims\":0,\"active_pointers\":0,\"script_pending\":0,\"script_clock\":false,"
              "\"events\":0,\"gestures\":0,\"synth_frames\":0,\"drawable\":[960,640],\"layout\":[0,0,960,640],"
              "\"view\":[240,160],\"margins\":[0,0,0,0],\"px_per_mm\":6.000,\"insets\":[0,0,0,0]}");
    EXPECT_EQ(command("{\"cmd\":\"touch_status\"}"), hub().status_json());
    const std::string diag = hub().diagnostics_json();
    // The diagnostics are the four reports joined unchanged. The limits are passed in full because
    // 0 would cut the events to 512 and the samples to 1,024.
    EXPECT_EQ(diag, "{\"status\":" + hub().status_json() + ",\"events\":" + hub().events_json(0, 8192) +
                        ",\"gestures\":" + hub().gestures_json(0, 4096) + ",\"key_synth\":" +
                        hub().key_synth_json(0, 16384) + "}");
}

}  // namespace
