// The touch hub's JSON reports: the touch commands' replies and the touch section of the session
// diagnostics (host/touch_hub.h).
#include <algorithm>
#include <cstdio>
#include <string>

#include "host/touch_hub.h"

namespace corvex {
namespace {

// The text goes through a 512-byte buffer, and anything past 511 characters is cut off. snprintf
// returns the length it wanted to write, hence the comparison before appending; an error
// (negative) appends nothing. Keep each call's output short and split long objects over several
// calls, as the reports below do, or the JSON loses its closing part. The arguments pass through C
// varargs, so their types must match the format exactly, which is why 64-bit values are cast to
// unsigned long long.
template <typename... Args>
void append_format(std::string& out, const char* format, Args... args) {
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer, format, args...);
    if (n > 0) out.append(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

// Gives JSON literals, so the formats insert them with a bare %s and no quotes.
const char* yes_no(bool on) { return on ? "true" : "false"; }

// The sequence numbers a ring of `ring` entries still holds when `newest` was the last one given.
uint64_t oldest_kept(uint64_t total, uint64_t newest, uint64_t ring) {
    // 0 tells the reader that nothing was recorded, since real numbers start at 1.
    if (total == 0) return 0;
    // With a ring of 8192, newest 8192 still gives 1, newest 8193 gives 2 and newest 10000 gives
    // 1809.
    return newest < ring ? 1 : newest - (ring - 1);
}

}  // namespace

// Both halves are written under one lock, so the counters, the script state and the geometry
// belong to the same moment.
std::string TouchHub::status_json() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const TouchPresentation& p = presentation_;
    std::string out;
    append_format(out,
                  "{\"ok\":true,\"claims\":%u,\"active_pointers\":%zu,\"script_pending\":%zu,\"script_clock\":%s,"
                  "\"events\":%llu,\"gestures\":%llu,\"synth_frames\":%llu,",
                  claims_, static_cast<size_t>(recognizer_.active_count()), script_.size(), yes_no(script_running_),
                  static_cast<unsigned long long>(events_total_), static_cast<unsigned long long>(gestures_total_),
                  static_cast<unsigned long long>(synth_total_));
    append_format(out,
                  "\"drawable\":[%d,%d],\"layout\":[%d,%d,%d,%d],\"view\":[%d,%d],\"margins\":[%u,%u,%u,%u],"
                  "\"px_per_mm\":%.3f,\"insets\":[%d,%d,%d,%d]}",
                  p.drawable_w, p.drawable_h, p.layout_x, p.layout_y, p.layout_w, p.layout_h, p.view_w, p.view_h,
                  p.margins[0], p.margins[1], p.margins[2], p.margins[3], static_cast<double>(p.px_per_mm),
                  p.insets[0], p.insets[1], p.insets[2], p.insets[3]);
    return out;
}

// Meant for reading in steps: a caller passes the last number it has seen as `since` and gets the
// following events, oldest first. If the reply's `oldest` is above `since` + 1, the events between
// were overwritten before they could be read.
std::string TouchHub::events_json(uint64_t since, uint64_t limit) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t newest = next_event_seq_ - 1;
    const uint64_t oldest = oldest_kept(events_total_, newest, kEventRing);
    std::string out;
    append_format(out, "{\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"newest\":%llu,\"events\":[",
                  static_cast<unsigned long long>(events_total_), static_cast<unsigned long long>(oldest),
                  static_cast<unsigned long long>(newest));
    const uint64_t cap = limit == 0 ? 512 : limit;
    // Starts at whichever is later, the first event asked for or the first still held: `since` 100
    // with oldest 1809 starts at 1809. With nothing recorded it starts at 1 or above while newest
    // is 0, so the list stays empty.
    uint64_t seq = std::max<uint64_t>(oldest == 0 ? 1 : oldest, since + 1);
    for (uint64_t listed = 0; seq <= newest && listed < cap; ++seq, ++listed) {
        // Numbers start at 1 and slots at 0, hence the minus one: event 8192 is in slot 8191 and
        // event 8193 is back in slot 0. The start above keeps seq within the last 8192 numbers, so
        // a slot is not read for an event it no longer holds.
        const TouchEvent& e = event_ring_[(seq - 1) % kEventRing];
        append_format(out,
                      "%s{\"seq\":%llu,\"t_ms\":%u,\"frame\":%llu,\"pointer\":%d,\"phase\":\"%s\",\"source\":\"%s\","
                      "\"dx\":%.1f,\"dy\":%.1f,\"vx\":%.2f,\"vy\":%.2f,\"in_view\":%s}",
                      listed == 0 ? "" : ",", static_cast<unsigned long long>(e.seq), e.t_ms,
                      static_cast<unsigned long long>(e.frame), e.pointer, touch_phase_name(e.phase),
                      touch_source_name(e.source), static_cast<double>(e.dx), static_cast<double>(e.dy),
                      static_cast<double>(e.vx), static_cast<double>(e.vy), yes_no(e.in_view));
    }
    out += "]}";
    return out;
}

// Works as `events_json` does, but on the gestures' own numbering and their smaller ring, so a
// gesture's number can't be used to look up an event.
std::string TouchHub::gestures_json(uint64_t since, uint64_t limit) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t newest = next_gesture_seq_ - 1;
    const uint64_t oldest = oldest_kept(gestures_total_, newest, kGestureRing);
    std::string out;
    append_format(out, "{\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"newest\":%llu,\"gestures\":[",
                  static_cast<unsigned long long>(gestures_total_), static_cast<unsigned long long>(oldest),
                  static_cast<unsigned long long>(newest));
    const uint64_t cap = limit == 0 ? 512 : limit;
    uint64_t seq = std::max<uint64_t>(oldest == 0 ? 1 : oldest, since + 1);
    for (uint64_t listed = 0; seq <= newest && listed < cap; ++seq, ++listed) {
        const Gesture& g = gesture_ring_[(seq - 1) % kGestureRing];
        append_format(out,
                      "%s{\"seq\":%llu,\"kind\":\"%s\",\"t_ms\":%u,\"frame\":%llu,\"pointer\":%d,\"x\":%.2f,"
                      "\"y\":%.2f,\"start_x\":%.2f,\"start_y\":%.2f,\"velocity_x\":%.1f,\"velocity_y\":%.1f,",
                      listed == 0 ? "" : ",", static_cast<unsigned long long>(g.seq), gesture_kind_name(g.kind),
                      g.t_ms, static_cast<unsigned long long>(g.frame), g.pointer, static_cast<double>(g.x),
                      static_cast<double>(g.y), static_cast<double>(g.start_x), static_cast<double>(g.start_y),
                      static_cast<double>(g.velocity_x), static_cast<double>(g.velocity_y));
        // The object is finished in a second call so that each half has the whole buffer to
        // itself; the first format therefore ends with a comma and leaves the brace open.
        append_format(out,
                      "\"duration_ms\":%u,\"swipe\":\"%s\",\"fingers\":%u,\"start_in_view\":%s,\"source\":\"%s\"}",
                      g.duration_ms, swipe_direction_name(g.swipe), static_cast<unsigned>(g.fingers),
                      yes_no(g.start_in_view), touch_source_name(g.source));
    }
    out += "]}";
    return out;
}

std::string TouchHub::key_synth_json(uint64_t since_frame, uint64_t limit) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    append_format(out, "{\"ok\":true,\"total\":%llu,\"samples\":[", static_cast<unsigned long long>(synth_total_));
    const uint64_t cap = limit == 0 ? 1024 : limit;
    // Samples carry no number of their own, so they are addressed by their position in the running
    // total, counted from 0. With 20000 recorded, positions 3616 to 19999 are still held.
    const uint64_t first = synth_total_ > kSynthRing ? synth_total_ - kSynthRing : 0;
    uint64_t listed = 0;
    for (uint64_t n = first; n < synth_total_ && listed < cap; ++n) {
        const KeySynthSample& s = synth_ring_[n % kSynthRing];
        // Every retained sample is tested, so this doesn't depend on the frames being in ascending
        // order. Skipped samples don't count towards the limit, and when the limit is reached it
        // is the later ones that are left out.
        if (s.frame < since_frame) continue;
        append_format(out, "%s{\"frame\":%llu,\"host\":%u,\"synth\":%u,\"composed\":%u}", listed == 0 ? "" : ",",
                      static_cast<unsigned long long>(s.frame), static_cast<unsigned>(s.host),
                      static_cast<unsigned>(s.synth), static_cast<unsigned>(s.composed));
        ++listed;
    }
    out += "]}";
    return out;
}

// Takes no lock itself: each part locks `mutex_`, which is not recursive, so holding it here would
// deadlock. Events may arrive between the parts, so the totals in `status` can lag behind those in
// the lists. Passing the ring sizes as limits replaces the smaller defaults and lets everything
// retained through.
std::string TouchHub::diagnostics_json() const {
    std::string out = "{\"status\":";
    out += status_json();
    out += ",\"events\":";
    out += events_json(0, kEventRing);
    out += ",\"gestures\":";
    out += gestures_json(0, kGestureRing);
    out += ",\"key_synth\":";
    out += key_synth_json(0, kSynthRing);
    out += "}";
    return out;
}

}  // namespace corvex
