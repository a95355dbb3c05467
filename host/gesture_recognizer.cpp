// The gesture recognizer (host/gesture_recognizer.h).
#include "host/gesture_recognizer.h"

#include <algorithm>
#include <cmath>

namespace corvex {

const char* touch_phase_name(TouchPhase phase) {
    switch (phase) {
        case TouchPhase::Down: return "down";
        case TouchPhase::Move: return "move";
        case TouchPhase::Up: return "up";
        case TouchPhase::Cancel: return "cancel";
    }
    return "unknown";
}

const char* gesture_kind_name(GestureKind kind) {
    switch (kind) {
        case GestureKind::Tap: return "tap";
        case GestureKind::LongPress: return "long_press";
        case GestureKind::DragBegin: return "drag_begin";
        case GestureKind::DragMove: return "drag_move";
        case GestureKind::DragEnd: return "drag_end";
        case GestureKind::Swipe: return "swipe";
        case GestureKind::TwoFingerTap: return "two_finger_tap";
        case GestureKind::ThreeFingerTap: return "three_finger_tap";
        case GestureKind::Back: return "back";
        case GestureKind::Cancel: return "cancel";
    }
    return "unknown";
}

const char* touch_source_name(TouchSource source) {
    switch (source) {
        case TouchSource::Finger: return "finger";
        case TouchSource::Mouse: return "mouse";
        case TouchSource::Tcp: return "tcp";
    }
    return "unknown";
}

const char* swipe_direction_name(SwipeDirection direction) {
    switch (direction) {
        case SwipeDirection::None: return "none";
        case SwipeDirection::Left: return "left";
        case SwipeDirection::Right: return "right";
        case SwipeDirection::Up: return "up";
        case SwipeDirection::Down: return "down";
    }
    return "unknown";
}

GestureRecognizer::Pointer* GestureRecognizer::find(int32_t id) {
    for (Pointer& p : slots_) {
        if (p.active && p.id == id) return &p;
    }
    return nullptr;
}

// A repeated down gets its own slot back unchanged. A new pointer takes the first free slot, which
// is wiped first because release only clears `active` and leaves old marks and history behind.
// Null when all slots are taken.
GestureRecognizer::Pointer* GestureRecognizer::allocate(int32_t id) {
    if (Pointer* p = find(id)) return p;
    for (Pointer& p : slots_) {
        if (!p.active) {
            p = Pointer{};
            p.active = true;
            p.id = id;
            return &p;
        }
    }
    return nullptr;
}

unsigned GestureRecognizer::active_count() const {
    unsigned n = 0;
    for (const Pointer& p : slots_) n += p.active ? 1 : 0;
    return n;
}

Gesture GestureRecognizer::make(const Pointer& p, GestureKind kind, uint32_t t_ms) const {
    Gesture g;
    g.kind = kind;
    g.pointer = p.id;
    g.t_ms = t_ms;
    g.x = p.x;
    g.y = p.y;
    g.start_x = p.start_x;
    g.start_y = p.start_y;
    g.drawable_x = p.dx;
    g.drawable_y = p.dy;
    g.drawable_start_x = p.start_dx;
    g.drawable_start_y = p.start_dy;
    // Unsigned subtraction stays right when the clock wraps: down at 0xFFFFFFF0 and now at 0x10
    // gives 32 ms.
    g.duration_ms = t_ms - p.down_ms;
    g.fingers = 1;
    g.start_in_view = p.start_in_view;
    g.source = p.source;
    return g;
}

void GestureRecognizer::on_event(const TouchEvent& event, std::vector<Gesture>& out) {
    switch (event.phase) {
        case TouchPhase::Down: on_down(event, out); return;
        case TouchPhase::Move:
        case TouchPhase::Up: on_move_or_up(event, out); return;
        case TouchPhase::Cancel: on_cancel(event, out); return;
    }
}

void GestureRecognizer::on_down(const TouchEvent& e, std::vector<Gesture>& out) {
    Pointer* p = allocate(e.pointer);
    if (p == nullptr) return;  // ten pointers are down already
    // A repeated down refills the slot but keeps its drag and long-press marks.
    p->source = e.source;
    p->start_dx = p->dx = e.dx;
    p->start_dy = p->dy = e.dy;
    p->start_x = p->x = e.vx;
    p->start_y = p->y = e.vy;
    p->start_in_view = e.in_view;
    p->down_ms = p->last_ms = e.t_ms;
    p->hist_dx[0] = e.dx;
    p->hist_dy[0] = e.dy;
    p->hist_t[0] = e.t_ms;
    p->hist_count = 1;
    p->hist_index = 0;

    const int32_t n = static_cast<int32_t>(active_count());
    // The first finger opens the group and sets the time that the multi-touch limits are measured
    // from. The spoiled mark and the peak count are reset here, not in end_group.
    if (!group_active_) {
        group_active_ = true;
        group_start_ms_ = e.t_ms;
        multi_spoiled_ = false;
        multi_touch_ = false;
        max_fingers_ = std::max(n, 1);
        return;
    }
    if (n >= 2) {
        // Running gestures are cancelled once, on entry to multi-touch. Afterwards on_move_or_up
        // and advance start no drag or long press until the group ends, so later fingers find none
        // to cancel.
        if (!multi_touch_) {
            for (Pointer& other : slots_) {
                if (!other.active || &other == p || !(other.dragging || other.long_pressed)) continue;
                out.push_back(make(other, GestureKind::Cancel, e.t_ms));
                other.dragging = false;
            }
        }
        multi_touch_ = true;
        // With the default 200 ms, a second finger 250 ms after the first still switches to
        // multi-touch but rules out the tap.
        if (e.t_ms - group_start_ms_ > config.multi_start_ms) multi_spoiled_ = true;
    }
    max_fingers_ = std::max(max_fingers_, n);
}

void GestureRecognizer::on_move_or_up(const TouchEvent& e, std::vector<Gesture>& out) {
    Pointer* p = find(e.pointer);
    if (p == nullptr) return;
    const bool up = e.phase == TouchPhase::Up;

    // Stored before anything is judged, so an up event's own position and time are the newest
    // sample when release_velocity runs. Once six samples are held, the oldest is overwritten.
    p->hist_index = (p->hist_index + 1) % kHistory;
    p->hist_dx[p->hist_index] = e.dx;
    p->hist_dy[p->hist_index] = e.dy;
    p->hist_t[p->hist_index] = e.t_ms;
    p->hist_count = std::min(p->hist_count + 1, kHistory);
    p->dx = e.dx;
    p->dy = e.dy;
    p->x = e.vx;
    p->y = e.vy;
    p->last_ms = e.t_ms;

    const float ddx = p->dx - p->start_dx;
    const float ddy = p->dy - p->start_dy;
    const float slop = config.slop_mm * config.px_per_mm;
    // Squares are compared, which needs no root. With the defaults the slop is 2.5 * 6 = 15
    // pixels: an offset of (9, 12) is exactly 15 and still, (10, 12) is moved. The mark stays set
    // when the pointer returns, and it also rules out a later multi-finger tap.
    if (!p->moved && ddx * ddx + ddy * ddy > slop * slop) {
        p->moved = true;
        multi_spoiled_ = true;
    }

    // After a second finger or a long press, moves and the lift report nothing themselves; the
    // lift still goes through release, which frees the slot and may emit the multi-finger tap.
    if (multi_touch_ || p->long_pressed) {
        if (up) release(*p, e.t_ms, out);
        return;
    }
    if (!p->moved) {
        if (up) {
            out.push_back(make(*p, GestureKind::Tap, e.t_ms));
            release(*p, e.t_ms, out);
        }
        return;
    }
    // An up event can be the first to cross the slop. It then emits the drag begin and falls
    // through to the drag end, so the end is not sent without its begin.
    if (!p->dragging) {
        p->dragging = true;
        out.push_back(make(*p, GestureKind::DragBegin, e.t_ms));
        if (!up) return;
    } else if (!up) {
        out.push_back(make(*p, GestureKind::DragMove, e.t_ms));
        return;
    }

    float vx = 0.0f, vy = 0.0f;
    release_velocity(*p, e.t_ms, &vx, &vy);
    Gesture end = make(*p, GestureKind::DragEnd, e.t_ms);
    end.velocity_x = vx * config.view_per_drawable;
    end.velocity_y = vy * config.view_per_drawable;
    out.push_back(end);

    const float distance = std::sqrt(ddx * ddx + ddy * ddy);
    // Distance and speed stay in drawable pixels, unlike the reported velocity, because the limits
    // are in millimetres: with 6 pixels per mm a swipe needs 48 pixels and 720 pixels per second.
    const float speed = std::sqrt(vx * vx + vy * vy);
    if (distance >= config.swipe_min_mm * config.px_per_mm && speed >= config.swipe_min_mm_per_s * config.px_per_mm) {
        SwipeDirection direction = SwipeDirection::None;
        // One axis must be at least twice the other: (60, 20) is Right, while (60, 40) fits
        // neither test and leaves only the drag end. Positive y is down.
        if (std::fabs(ddx) >= 2.0f * std::fabs(ddy)) {
            direction = ddx >= 0.0f ? SwipeDirection::Right : SwipeDirection::Left;
        } else if (std::fabs(ddy) >= 2.0f * std::fabs(ddx)) {
            direction = ddy >= 0.0f ? SwipeDirection::Down : SwipeDirection::Up;
        }
        if (direction != SwipeDirection::None) {
            Gesture swipe = end;
            swipe.kind = GestureKind::Swipe;
            swipe.swipe = direction;
            out.push_back(swipe);
        }
    }
    release(*p, e.t_ms, out);
}

void GestureRecognizer::release_velocity(const Pointer& p, uint32_t t_ms, float* vx, float* vy) const {
    const int32_t newest = p.hist_index;
    int32_t reference = newest;
    // Walks back from the newest sample and stops at the first one older than 100 ms. With samples
    // at 0, 80, 120 and a release at 160, the reference is 80, so 40 pixels moved since then over
    // 80 ms give 500 pixels per second.
    for (int32_t k = 1; k < p.hist_count; ++k) {
        const int32_t j = (newest - k + kHistory) % kHistory;
        if (t_ms - p.hist_t[j] > 100) break;
        reference = j;
    }
    const uint32_t dt = t_ms - p.hist_t[reference];
    if (dt == 0) {
        *vx = *vy = 0.0f;
        return;
    }
    *vx = (p.dx - p.hist_dx[reference]) * 1000.0f / static_cast<float>(dt);
    *vy = (p.dy - p.hist_dy[reference]) * 1000.0f / static_cast<float>(dt);
}

void GestureRecognizer::release(Pointer& p, uint32_t t_ms, std::vector<Gesture>& out) {
    p.active = false;
    if (active_count() > 0) return;
    if (multi_touch_ && !multi_spoiled_ && t_ms - group_start_ms_ <= config.multi_tap_ms) {
        // The position comes from the finger lifted last, and four or more fingers also report
        // ThreeFingerTap, with the peak number in `fingers`.
        Gesture tap = make(p, max_fingers_ >= 3 ? GestureKind::ThreeFingerTap : GestureKind::TwoFingerTap, t_ms);
        tap.fingers = static_cast<uint8_t>(std::min(max_fingers_, 255));
        tap.duration_ms = t_ms - group_start_ms_;
        out.push_back(tap);
    }
    end_group();
}

void GestureRecognizer::end_group() {
    group_active_ = false;
    multi_touch_ = false;
}

void GestureRecognizer::on_cancel(const TouchEvent& e, std::vector<Gesture>& out) {
    Pointer* p = find(e.pointer);
    if (p == nullptr) return;
    // In multi-touch nothing is sent, since on_down already cancelled any drag or long press when
    // the second finger landed. A cancelled pointer skips release, so it does not complete a tap
    // itself.
    if (!multi_touch_ && (p->dragging || p->long_pressed)) out.push_back(make(*p, GestureKind::Cancel, e.t_ms));
    p->active = false;
    if (active_count() == 0) end_group();
}

void GestureRecognizer::advance(uint32_t now_ms, std::vector<Gesture>& out) {
    if (multi_touch_) return;
    for (Pointer& p : slots_) {
        if (!p.active || p.moved || p.long_pressed) continue;
        const uint32_t held = now_ms - p.down_ms;
        // A down stamped after now_ms wraps to a huge value: now 1000 and down 1005 give
        // 4,294,967,291, which the upper bound rejects. The mark below makes the press fire once.
        if (held >= config.long_press_ms && held < 0x80000000u) {
            p.long_pressed = true;
            Gesture g = make(p, GestureKind::LongPress, now_ms);
            g.duration_ms = held;
            out.push_back(g);
        }
    }
}

void GestureRecognizer::cancel_all(uint32_t now_ms, std::vector<Gesture>& out) {
    for (Pointer& p : slots_) {
        if (!p.active) continue;
        if (!multi_touch_ && (p.dragging || p.long_pressed)) out.push_back(make(p, GestureKind::Cancel, now_ms));
        p.active = false;
    }
    // Must follow the loop, which reads multi_touch_ to decide about cancels.
    end_group();
}

void GestureRecognizer::snapshot(std::vector<TouchPointSnapshot>& out) const {
    out.clear();
    for (const Pointer& p : slots_) {
        if (!p.active) continue;
        TouchPointSnapshot s;
        s.pointer = p.id;
        s.x = p.x;
        s.y = p.y;
        s.dx = p.dx;
        s.dy = p.dy;
        s.start_x = p.start_x;
        s.start_y = p.start_y;
        s.down_ms = p.down_ms;
        s.moved = p.moved;
        s.long_pressed = p.long_pressed;
        out.push_back(s);
    }
}

}  // namespace corvex
