// The gesture recognizer: scripts of pointer events and the gestures they give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/gesture_recognizer.h"

namespace {

using corvex::Gesture;
using corvex::GestureKind;
using corvex::GestureRecognizer;
using corvex::TouchEvent;
using corvex::TouchPhase;

// One scripted input: a pointer event, or an `advance` call when `advance` is set.
struct Input {
    TouchPhase phase;
    int32_t pointer;
    uint32_t t;
    float x = 0.0f;
    float y = 0.0f;
    // When set, run() reads only `t`; the phase and pointer that advance() fills in are
    // placeholders.
    bool advance = false;
};

Input down(int32_t p, uint32_t t, float x = 0, float y = 0) { return {TouchPhase::Down, p, t, x, y}; }
Input move(int32_t p, uint32_t t, float x, float y = 0) { return {TouchPhase::Move, p, t, x, y}; }
Input up(int32_t p, uint32_t t, float x = 0, float y = 0) { return {TouchPhase::Up, p, t, x, y}; }
Input cancel(int32_t p, uint32_t t) { return {TouchPhase::Cancel, p, t}; }
Input advance(uint32_t t) { return {TouchPhase::Down, 0, t, 0, 0, true}; }

// Plays the script in order and returns only the gestures of this call. The recognizer belongs to
// the caller and keeps its pointers between calls, so a test can split one script over two runs.
std::vector<Gesture> run(GestureRecognizer& r, const std::vector<Input>& script) {
    std::vector<Gesture> out;
    for (const Input& in : script) {
        if (in.advance) {
            r.advance(in.t, out);
            continue;
        }
        TouchEvent e;
        e.phase = in.phase;
        e.pointer = in.pointer;
        e.t_ms = in.t;
        e.dx = in.x;
        e.dy = in.y;
        // View movement is a quarter of drawable movement, so a 60 px drag moves 15 view units.
        // This is where the 0.25 factor in the velocity tests comes from.
        e.vx = in.x / 4;
        e.vy = in.y / 4;
        e.in_view = true;
        r.on_event(e, out);
    }
    return out;
}

// Joins the kind names with commas and no spaces. No gestures give "", which is what the tables
// use for input that must stay silent.
std::string kinds(const std::vector<Gesture>& gestures) {
    std::string s;
    for (const Gesture& g : gestures) {
        if (!s.empty()) s += ",";
        s += corvex::gesture_kind_name(g.kind);
    }
    return s;
}

TEST(HostTouchGestures, scripts_give_their_gestures) {
    // Default configuration: 6 px/mm, slop 15 px, long press 450 ms, swipe 48 px and 720 px/s.
    const struct {
        // The time and distance limits are tested from both sides. A second finger 100 ms after
        // the first still makes a tap, 250 ms does not; a two-finger tap may last 300 ms but not
        // 451 ms. In the wrapping case, 0x100 - 0xFFFFFF00 is 0x200 in 32 bits, so 512 ms have
        // passed and the 450 ms long press fires.
        const char* name;
        std::vector<Input> script;
        const char* gestures;
    } cases[] = {
        {"still press is a tap", {down(1, 0, 10, 10), up(1, 80, 12, 10)}, "tap"},
        {"tap has no time limit", {down(1, 0), up(1, 10000)}, "tap"},
        {"fast drag right", {down(1, 1000), up(1, 1050, 60)}, "drag_begin,drag_end,swipe"},
        {"drag with moves", {down(1, 0), move(1, 20, 20), move(1, 40, 30), up(1, 60, 30)},
         "drag_begin,drag_move,drag_end"},
        {"diagonal drag gives no swipe", {down(1, 0), up(1, 50, 60, 50)}, "drag_begin,drag_end"},
        {"stale last sample gives no swipe", {down(1, 0), move(1, 10, 80), up(1, 200, 80)},
         "drag_begin,drag_end"},
        {"long press, silent release", {down(1, 0), advance(449), advance(450), up(1, 600)}, "long_press"},
        {"long press then move gives no drag", {down(1, 0), advance(450), move(1, 500, 80), up(1, 600, 80)},
         "long_press"},
        {"two-finger tap", {down(1, 0), down(2, 100, 50), up(1, 200), up(2, 300, 50)}, "two_finger_tap"},
        {"second finger too late", {down(1, 0), down(2, 250, 50), up(1, 300), up(2, 310, 50)}, ""},
        {"multi tap too long", {down(1, 0), down(2, 100, 50), up(1, 200), up(2, 451, 50)}, ""},
        {"finger moved spoils the multi tap", {down(1, 0), down(2, 50, 50), move(2, 60, 90), up(1, 100), up(2, 120, 90)},
         ""},
        {"four fingers", {down(1, 0), down(2, 10, 30), down(3, 20, 60), down(4, 30, 90), up(1, 100), up(2, 100, 30),
                          up(3, 100, 60), up(4, 100, 90)},
         "three_finger_tap"},
        {"second finger cancels a drag", {down(1, 0), move(1, 20, 40), down(2, 30, 100), up(1, 40), up(2, 50)},
         "drag_begin,cancel"},
        {"cancel of a dragging pointer", {down(1, 0), move(1, 20, 40), cancel(1, 30)}, "drag_begin,cancel"},
        {"cancel of a still pointer", {down(1, 0), cancel(1, 30)}, ""},
        {"unknown pointer changes nothing", {move(7, 0, 40), up(7, 10)}, ""},
        {"advance in multi touch does nothing", {down(1, 0), down(2, 10), advance(1000)}, ""},
        {"wrapping clock", {down(1, 0xFFFFFF00u), advance(0x100u)}, "long_press"},
    };
    for (const auto& c : cases) {
        // A fresh recognizer for each case: several scripts end with fingers still down, which
        // would turn the next script into multi-touch.
        GestureRecognizer r;
        EXPECT_EQ(kinds(run(r, c.script)), c.gestures) << c.name;
    }
}

TEST(HostTouchGestures, drag_end_carries_velocity_and_swipe_direction) {
    GestureRecognizer r;
    const auto out = run(r, {down(1, 1000), up(1, 1050, 60)});
    // A fatal check, because the lines below index up to out[2].
    ASSERT_EQ(out.size(), 3u);
    EXPECT_FLOAT_EQ(out[1].velocity_x, 300.0f);  // 60 px in 50 ms = 1200 px/s x 0.25 view/drawable
    EXPECT_FLOAT_EQ(out[1].velocity_y, 0.0f);
    EXPECT_EQ(out[2].swipe, corvex::SwipeDirection::Right);
    EXPECT_EQ(out[2].t_ms, 1050u);
    // Measured from the down at 1000 ms to the up at 1050 ms.
    EXPECT_EQ(out[2].duration_ms, 50u);
    EXPECT_FLOAT_EQ(out[2].drawable_x, 60.0f);

    // The last row is off-axis but still a swipe: 60 across and 30 down is a 2:1 ratio, while 60
    // by 50 in the table above gives none.
    const struct {
        float x, y;
        corvex::SwipeDirection direction;
    } directions[] = {{-60, 0, corvex::SwipeDirection::Left},
                      {0, 60, corvex::SwipeDirection::Down},
                      {0, -60, corvex::SwipeDirection::Up},
                      {60, 30, corvex::SwipeDirection::Right}};
    for (const auto& d : directions) {
        GestureRecognizer s;
        const auto g = run(s, {down(1, 0), up(1, 50, d.x, d.y)});
        ASSERT_EQ(g.size(), 3u);
        EXPECT_EQ(g[2].swipe, d.direction) << d.x << "," << d.y;
    }
}

TEST(HostTouchGestures, velocity_uses_the_oldest_sample_within_100_ms) {
    GestureRecognizer r;
    const auto out = run(r, {down(1, 0), move(1, 50, 10), move(1, 120, 20), move(1, 170, 40), up(1, 200, 70)});
    ASSERT_GE(out.size(), 3u);
    // A swipe may follow drag_end, so the wanted gesture is either the last or the one before it.
    // At 625 px/s this drag stays below the 720 px/s swipe limit, but the lookup works either way.
    const Gesture& end = out[out.size() - 1].kind == GestureKind::DragEnd ? out.back() : out[out.size() - 2];
    // Reference: the sample at 120 ms (the one at 50 ms is 150 ms old): 50 px in 80 ms.
    EXPECT_FLOAT_EQ(end.velocity_x, 50.0f * 1000.0f / 80.0f * 0.25f);
}

TEST(HostTouchGestures, multi_finger_tap_and_long_press_fields) {
    GestureRecognizer r;
    auto out = run(r, {down(1, 0), down(2, 100, 50), up(1, 200), up(2, 300, 50)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].fingers, 2);
    // The time runs from the first finger's down at 0 to the last finger's up at 300, and the
    // gesture names the last finger released, pointer 2.
    EXPECT_EQ(out[0].duration_ms, 300u);
    EXPECT_EQ(out[0].pointer, 2);

    GestureRecognizer four;
    out = run(four, {down(1, 0), down(2, 1), down(3, 2), down(4, 3), up(1, 9), up(2, 9), up(3, 9), up(4, 9)});
    ASSERT_EQ(out.size(), 1u);
    // Four fingers share the three_finger_tap kind, as the script table shows; only this field
    // tells them apart.
    EXPECT_EQ(out[0].fingers, 4);

    GestureRecognizer held;
    out = run(held, {down(1, 100, 5, 6), advance(600)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].t_ms, 600u);
    // A long press is stamped with the time of the advance() call that found it, not the moment
    // the limit was reached: down at 100 and advance at 600 give 500 ms, not 450.
    EXPECT_EQ(out[0].duration_ms, 500u);
    EXPECT_TRUE(held.slot(0).long_pressed);
}

TEST(HostTouchGestures, slots_snapshots_and_cancel_all) {
    GestureRecognizer r;
    std::vector<Input> downs;
    // Pointers 0 to 10 go down at the same time with x equal to their number, so the snapshot
    // below can tell them apart.
    for (int i = 0; i < 11; ++i) downs.push_back(down(i, 0, static_cast<float>(i)));
    run(r, downs);
    EXPECT_EQ(r.active_count(), 10u) << "an eleventh pointer is ignored";
    // Pointer 10 got no slot, so its 100 px move starts no drag and its up frees none of the ten
    // slots in use.
    EXPECT_TRUE(run(r, {move(10, 5, 100), up(10, 6, 100)}).empty());
    EXPECT_EQ(r.active_count(), 10u);

    std::vector<corvex::TouchPointSnapshot> points;
    r.snapshot(points);
    ASSERT_EQ(points.size(), 10u);
    EXPECT_EQ(points[3].pointer, 3);
    EXPECT_FLOAT_EQ(points[3].dx, 3.0f);

    std::vector<Gesture> out;
    r.cancel_all(50, out);
    EXPECT_TRUE(out.empty()) << "multi-touch: no cancels";
    EXPECT_EQ(r.active_count(), 0u);

    GestureRecognizer d;
    out = run(d, {down(1, 0), move(1, 10, 40)});
    // cancel_all appends to the list it is given, so the cancel lands after the drag_begin already
    // there and carries the time passed in, 20.
    d.cancel_all(20, out);
    EXPECT_EQ(kinds(out), "drag_begin,cancel");
    EXPECT_EQ(out[1].t_ms, 20u);
}

TEST(HostTouchGestures, repeated_down_restarts_but_keeps_the_drag) {
    GestureRecognizer r;
    // The second down comes with no up in between. It moves the start point to x = 100 but leaves
    // the drag mark set.
    auto out = run(r, {down(1, 0), move(1, 10, 40), down(1, 20, 100)});
    EXPECT_EQ(kinds(out), "drag_begin");
    EXPECT_TRUE(r.slot(0).dragging);
    EXPECT_FLOAT_EQ(r.slot(0).start_dx, 100.0f);
    // Only 1 px from the new start, far inside the 15 px slop. A pointer that had lost its drag
    // mark would report nothing here.
    out = run(r, {move(1, 30, 101)});
    EXPECT_EQ(kinds(out), "drag_move") << "the drag mark survives the second down";
}

TEST(HostTouchGestures, names) {
    // Values outside the named ones must give "unknown", so that a caller can print whatever it
    // holds.
    EXPECT_STREQ(corvex::gesture_kind_name(static_cast<GestureKind>(10)), "unknown");
    EXPECT_STREQ(corvex::gesture_kind_name(GestureKind::ThreeFingerTap), "three_finger_tap");
    EXPECT_STREQ(corvex::touch_phase_name(static_cast<TouchPhase>(4)), "unknown");
    EXPECT_STREQ(corvex::touch_source_name(corvex::TouchSource::Tcp), "tcp");
    EXPECT_STREQ(corvex::swipe_direction_name(corvex::SwipeDirection::None), "none");
}

}  // namespace
