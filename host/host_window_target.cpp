// Presentation target and statistics: the monitor refresh and the repeat-present rate, repeated
// presents scheduled around the frame pacer's deadline, vsync, the rate and interval windows behind
// the title readout and the performance overlay, and the present-cadence hook.
//
// [SECTION] Statistics windows
// [SECTION] Refresh target and repeat schedule
// [SECTION] Public operations

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/host_window.h"
#include "host/host_window_backend.h"
#include "host/repeat_schedule.h"
#include "platform/steady_clock.h"

namespace corvex {

namespace {

// Rates and intervals are published once per half second, so readers see steady figures that hold
// until the next window closes.
constexpr uint32_t kRateWindowMs = 500;
constexpr uint64_t kIntervalWindowUs = 500000;
constexpr int64_t kSpinLeadNs = 400000;  // sleep until this much before a tick, then spin

// The 128-bit product prevents overflow: with a 1 GHz counter, a 64-bit one would wrap after about
// five hours. A zero frequency yields 0, which IntervalStats treats as no earlier sample.
uint64_t counter_us(uint64_t counter) {
    const uint64_t frequency = SDL_GetPerformanceFrequency();
    return frequency != 0 ? static_cast<uint64_t>(static_cast<unsigned __int128>(counter) * 1000000u / frequency) : 0;
}

// Sleeping alone may wake late, so the last 0.4 ms are spent polling the clock. A tick 5 ms away
// sleeps about 4.6 ms first; one already past returns at once.
void wait_until_tick(int64_t tick_ns) {
    const int64_t now = platform::steady_now_ns();
    if (tick_ns - now > kSpinLeadNs) platform::sleep_until_ns(tick_ns - kSpinLeadNs);
    while (platform::steady_now_ns() < tick_ns) platform::yield_processor();
}

}  // namespace

// [SECTION] Statistics windows

void RateWindow::update(uint64_t count, uint32_t tick_ms) {
    // The first sample, a counter that went down or a tick that went back only sets a new base and
    // keeps the last rate, which avoids a huge unsigned difference. From 100 at 1000 ms to 130 at
    // 1500 ms, the rate is 30 * 1000 / 500 = 60.
    if (have_base && count >= base_count && tick_ms >= base_tick) {
        if (tick_ms - base_tick >= kRateWindowMs) {
            rate = static_cast<double>(count - base_count) * 1000.0 / static_cast<double>(tick_ms - base_tick);
            base_count = count;
            base_tick = tick_ms;
        }
        return;
    }
    base_count = count;
    base_tick = tick_ms;
    have_base = true;
}

void IntervalStats::update(uint64_t now_us) {
    // A zero previous time means there is no interval yet, and a clock that stepped back is
    // skipped rather than wrapped into an enormous one.
    if (previous_us != 0 && previous_us <= now_us) {
        const uint64_t d = now_us - previous_us;
        sum += d;
        ++count;
        sum_squares += static_cast<double>(d) * static_cast<double>(d);
        max = std::max(max, d);
    }
    previous_us = now_us;
    if (window_start_us == 0) {
        window_start_us = now_us;
        return;
    }
    if (now_us - window_start_us < kIntervalWindowUs) return;
    // A window without intervals leaves the published figures as they were and avoids dividing by
    // zero.
    if (count > 0) {
        const double mean = static_cast<double>(sum) / static_cast<double>(count);
        mean_ms = mean / 1000.0;
        max_ms = static_cast<double>(max) / 1000.0;
        // Jitter is the standard deviation, taken as the mean of the squares minus the square of
        // the mean. Intervals of 16000 and 18000 us give 290000000 - 289000000 = 1000000, so 1 ms.
        // Rounding can push a steady stream slightly below zero, hence the test before the root.
        const double variance = sum_squares / static_cast<double>(count) - mean * mean;
        jitter_ms = variance > 0.0 ? std::sqrt(variance) / 1000.0 : 0.0;
    }
    // previous_us is kept, so the interval that crosses into the new window is still counted.
    sum = max = count = 0;
    sum_squares = 0.0;
    window_start_us = now_us;
}

// [SECTION] Refresh target and repeat schedule

void HostWindow::Backend::refresh_presentation_target() {
    int32_t refresh = 0;
    if (!parse_forced_refresh(std::getenv("CORVEX_FORCE_REFRESH_HZ"), &refresh)) {
        const int index = SDL_GetWindowDisplayIndex(window);
        SDL_DisplayMode mode{};
        if (index >= 0) {
            if (SDL_GetCurrentDisplayMode(index, &mode) == 0 && refresh_rate_valid(mode.refresh_rate)) {
                refresh = mode.refresh_rate;
            } else if (SDL_GetDesktopDisplayMode(index, &mode) == 0 && refresh_rate_valid(mode.refresh_rate)) {
                refresh = mode.refresh_rate;
            }
        }
    }
    monitor_refresh_hz = refresh;
    const int32_t target = corvex::repeat_target_hz(refresh, presentation_mode);
    // Logs only when the refresh or the target changes, so repeated calls stay quiet.
    if (repeat_target_hz != target || logged_refresh_hz != refresh) {
        repeat_target_hz = target;
        logged_refresh_hz = refresh;
        char rate[24] = "unknown";
        if (refresh > 0) std::snprintf(rate, sizeof(rate), "%d Hz", refresh);
        std::fprintf(stderr, "host_window: monitor refresh %s, presentation %s, repeat-present target %d Hz\n", rate,
                     presentation_mode == PresentationMode::MonitorRefresh ? "monitor" : "native", target);
    }
    const int64_t period = repeat_period_ns(target);
    // Repeats are just being switched on, so any old tick and cost are stale: the first tick is
    // set one period ahead. If they were already running, the schedule is left in place.
    if (period > 0 && present_period_ns <= 0) {
        next_tick_ns = platform::steady_now_ns() + period;
        present_cost_ns = 0;
    }
    present_period_ns = period;
}

void HostWindow::Backend::reanchor(int64_t now_ns) {
    next_tick_ns = reanchor_tick(next_tick_ns, now_ns, present_period_ns, present_cost_ns);
}

// The cadence hook sees every present, whereas the counters below advance only while the title
// readout or the overlay shows them.
void HostWindow::Backend::after_present(uint64_t t0, uint64_t t1) {
    if (cadence != nullptr && cadence->record(t0, t1, 0, window_mode != 0)) {
        // No compositor timing on this platform: its rate reads 0.
        std::fputs(cadence->summary_line(0.0).c_str(), stderr);
        std::fflush(stderr);
    }
    if (!fps_readout && !perf_overlay) return;
    ++presents_counter;
    present_rate.update(presents_counter, SDL_GetTicks());
    present_intervals.update(counter_us(SDL_GetPerformanceCounter()));
}

// [SECTION] Public operations

void HostWindow::set_presentation_mode(PresentationMode mode) {
    Backend* b = live();
    if (b == nullptr) return;
    // The mode is stored first because the refresh reads it. The intervals are then cleared so
    // that samples from the old cadence do not count as jitter in the new one.
    b->presentation_mode = mode;
    b->refresh_presentation_target();
    b->present_intervals = IntervalStats{};
}

PresentationMode HostWindow::presentation_mode() const {
    const Backend* b = live();
    return b != nullptr ? b->presentation_mode : PresentationMode::Native;
}

int HostWindow::monitor_refresh_hz() const {
    const Backend* b = live();
    return b != nullptr ? b->monitor_refresh_hz : 0;
}

int HostWindow::present_target_hz() const {
    const Backend* b = live();
    return b != nullptr ? repeat_rate_hz(b->present_period_ns) : 0;
}

// Fills the time before the deadline with repeated presents of the last frame, and returns once
// the next one would no longer fit. It blocks the calling thread, and does nothing when no repeat
// period is set.
void HostWindow::present_repeats_until(int64_t deadline_ns) {
    Backend* b = live();
    if (b == nullptr || b->present_period_ns <= 0) return;
    b->reanchor(platform::steady_now_ns());
    for (;;) {
        const int64_t now = platform::steady_now_ns();
        if (b->present_period_ns <= 0) return;
        // The smoothed cost of earlier presents goes into this test, so that a repeat does not run
        // past the deadline of the next emulated frame.
        if (repeat_too_late(b->next_tick_ns, deadline_ns, b->present_cost_ns)) return;
        if (b->next_tick_ns > now) {
            wait_until_tick(b->next_tick_ns);
            // Goes round again after the wait, so the deadline is tested against the clock once
            // more before drawing.
            continue;
        }
        const int64_t t0 = platform::steady_now_ns();
        b->present_current();
        const int64_t t1 = platform::steady_now_ns();
        // The measured time covers the whole redraw, overlays included, unlike the flip-only time
        // given to after_present. The cost is updated before reanchor, which uses it to place the
        // next tick.
        b->present_cost_ns = smooth_present_cost(b->present_cost_ns, t1 - t0);
        b->reanchor(t1);
        // Keeps the system's event queue moving during a long run of repeats; the events are
        // gathered here, not handled.
        SDL_PumpEvents();
    }
}

// Waits for the next tick without presenting. False means there is no repeat schedule and no wait
// took place, so the caller has to pace itself.
bool HostWindow::wait_presentation_tick() {
    Backend* b = live();
    if (b == nullptr || b->present_period_ns <= 0) return false;
    b->reanchor(platform::steady_now_ns());
    wait_until_tick(b->next_tick_ns);
    return true;
}

void HostWindow::set_vsync(bool on) {
    Backend* b = live();
    if (b == nullptr) return;
    if (SDL_RenderSetVSync(b->renderer, on ? 1 : 0) == 0) {
        b->vsync = on;
        return;
    }
    // On failure the stored flag is read back from the renderer, so vsync() reports what is in
    // effect rather than what was asked for.
    std::fprintf(stderr, "host_window: vsync %s unavailable on this renderer: %s\n", on ? "enable" : "disable",
                 SDL_GetError());
    SDL_RendererInfo info{};
    b->vsync = SDL_GetRendererInfo(b->renderer, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
}

bool HostWindow::vsync() const {
    const Backend* b = live();
    return b != nullptr && b->vsync;
}

void HostWindow::note_emulated_frames(uint64_t frames) {
    Backend* b = live();
    if (b == nullptr) return;
    b->audio.fold_underrun_grace();
    if (b->fps_readout || b->perf_overlay) b->emu_rate.update(frames, SDL_GetTicks());
    // Calls that repeat the same frame count are ignored, so the intervals measure the time
    // between new emulated frames and not between calls.
    if (frames != b->last_noted_frames) {
        b->last_noted_frames = frames;
        b->emu_intervals.update(counter_us(SDL_GetPerformanceCounter()));
    }
}

void HostWindow::set_perf_strict_counters(uint64_t misses, uint64_t interpreted) {
    Backend* b = live();
    if (b == nullptr) return;
    b->strict_misses = misses;
    b->strict_interpreted = interpreted;
}

HostPerfSnapshot HostWindow::perf_snapshot() const {
    Backend* b = live();
    return b != nullptr ? b->perf_snapshot() : HostPerfSnapshot{};
}

// Copies the figures of the last closed windows and computes no new ones, so a snapshot may lag by
// about half a second.
HostPerfSnapshot HostWindow::Backend::perf_snapshot() {
    HostPerfSnapshot s;
    s.emu_fps = emu_rate.rate;
    s.present_fps = present_rate.rate;
    s.present_mean_ms = present_intervals.mean_ms;
    s.present_max_ms = present_intervals.max_ms;
    s.present_jitter_ms = present_intervals.jitter_ms;
    s.emu_mean_ms = emu_intervals.mean_ms;
    s.emu_max_ms = emu_intervals.max_ms;
    s.audio_underruns = audio.underrun_events();
    s.monitor_refresh_hz = monitor_refresh_hz;
    s.present_target_hz = repeat_rate_hz(present_period_ns);
    return s;
}

void HostWindow::set_perf_overlay(bool on) {
    Backend* b = live();
    // Setting the same value again must not discard running windows. A real change clears them
    // all, including those behind the title readout, and presents_counter restarts together with
    // the rate window that is based on it.
    if (b == nullptr || b->perf_overlay == on) return;
    b->perf_overlay = on;
    b->present_rate = RateWindow{};
    b->emu_rate = RateWindow{};
    b->present_intervals = IntervalStats{};
    b->emu_intervals = IntervalStats{};
    b->presents_counter = 0;
    if (on) b->refresh_presentation_target();
}

bool HostWindow::perf_overlay() const {
    const Backend* b = live();
    return b != nullptr && b->perf_overlay;
}

void HostWindow::set_perf_overlay_hotkey(bool on) {
    if (Backend* b = live()) b->perf_hotkey = on;
}

}  // namespace corvex
