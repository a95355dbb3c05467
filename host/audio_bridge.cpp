/*
 * Carries 16-bit audio from a producer to a consumer at another rate, through a ring of float
 * frames and a table of interpolation filters. Pushes append at write_pos; pulls read at the
 * fractional read_pos, steering the fill towards a target by small changes of step and covering
 * gaps by repeating the last pitch period. Both positions are absolute frame counts, reduced to
 * ring slots on access. rab_init must succeed before any push or pull. A push can also move
 * read_pos and no lock is taken here, so the caller has to keep pushes and pulls from overlapping.
 */
#include "host/audio_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCutoff = 0.92;       // of the Nyquist frequency of the slower side
constexpr double kFadeSeconds = 0.003;  // fade in and out
constexpr double kControlTickMs = 12;  // the smoothing and slew constants count in steps of 12 ms

// The remainder takes the sign of pos, so a position before frame 0 needs the correction: -1
// becomes capacity - 1.
int64_t ring_slot(const rab_bridge* b, int64_t pos) {
    const int64_t slot = pos % b->capacity;
    return slot < 0 ? slot + b->capacity : slot;
}

// First channel of the input frame at an absolute position.
double first_channel_at(const rab_bridge* b, int64_t pos) {
    return b->ring[ring_slot(b, pos) * b->cfg.channels];
}

// Sum of a[i] * b[i] in four independent partial sums, so the loop is not one long dependency chain.
float dot(const float* a, const float* b, int n) {
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    // Leftovers arise when the ring's wrap cuts the taps into uneven runs, such as 5 and 27 out of
    // 32.
    for (; i < n; ++i) s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

// Row p holds a windowed sinc for the fraction p / phases, with tap half - 1 on the base frame.
// When the output is slower, the cutoff drops with it to prevent aliasing: 48000 to 32000 gives
// 0.92 * 2/3 = 0.613 of the input's Nyquist frequency.
void fill_filter(rab_bridge* b) {
    const rab_config& cfg = b->cfg;
    const double fc = cfg.in_rate <= cfg.out_rate ? kCutoff : kCutoff * cfg.out_rate / cfg.in_rate;
    for (int p = 0; p < cfg.phases; ++p) {
        const double f = static_cast<double>(p) / cfg.phases;
        float* row = b->filter + static_cast<size_t>(p) * cfg.taps;
        double sum = 0;
        for (int k = 0; k < cfg.taps; ++k) {
            const double t = (k + 1 - b->half) - f;
            const double x = t / b->half;
            const double w =
                (x > -1 && x < 1) ? 0.42 - 0.5 * std::cos(kPi * (x + 1)) + 0.08 * std::cos(2 * kPi * (x + 1)) : 0;
            const double arg = kPi * t * fc;
            // At t = 0 the quotient would be 0/0; its limit is 1, which leaves fc.
            const double h = std::fabs(t * fc) < 1e-9 ? fc : std::sin(arg) / arg * fc;
            row[k] = static_cast<float>(w * h);
            sum += row[k];
        }
        // Scaling the taps to a sum of 1 gives a constant signal the same level at every phase;
        // otherwise the gain would ripple as the fraction moves.
        if (sum > 1e-12) {
            const float scale = static_cast<float>(1.0 / sum);
            for (int k = 0; k < cfg.taps; ++k) row[k] *= scale;
        }
    }
}

// Pitch period for a stretch anchored at `anchor`: the candidate whose last period best matches the one
// before it (normalised correlation over the shortest period, first channel).
int64_t find_period(const rab_bridge* b, int64_t anchor, int64_t oldest) {
    // With the default 5 and 25 ms at 48000 Hz the candidates run from 240 to 1200 frames, and
    // each is compared over 240 frames. That is about 230,000 steps, so rab_pull searches once
    // when a stretch begins, not for every frame.
    const int64_t min_p = std::max<int64_t>(1, static_cast<int64_t>(b->cfg.stretch_min_ms * b->cfg.in_rate / 1000));
    int64_t max_p =
        std::max<int64_t>(min_p, static_cast<int64_t>(b->cfg.stretch_max_ms * b->cfg.in_rate / 1000));
    while (max_p > min_p && anchor - max_p - min_p < oldest) --max_p;
    if (anchor - max_p - min_p < oldest) return min_p;  // not even the shortest period fits

    int64_t best_p = min_p;
    double best_c = -1e30;
    for (int64_t p = min_p; p <= max_p; ++p) {
        double cross = 0, energy_now = 0, energy_then = 0;
        for (int64_t i = anchor; i > anchor - min_p; --i) {
            const double now = first_channel_at(b, i);
            const double then = first_channel_at(b, i - p);
            cross += now * then;
            energy_now += now * now;
            energy_then += then * then;
        }
        // The small term avoids a division by zero in silence. All candidates then score 0, and
        // the strict comparison below keeps the shortest.
        const double c = cross / (std::sqrt(energy_now * energy_then) + 1e-9);
        if (c > best_c) {
            best_c = c;
            best_p = p;
        }
    }
    return best_p;
}

}  // namespace

extern "C" {

void rab_config_defaults(rab_config* cfg) {
    if (cfg == nullptr) return;
    *cfg = rab_config{};
    cfg->channels = 2;
    cfg->in_rate = 48000;
    cfg->out_rate = 48000;
    cfg->taps = 32;
    cfg->phases = 512;
    cfg->target_ms = 50;
    cfg->capacity_ms = 150;
    // With these defaults the correction saturates at an error of 0.005 / 0.02 = 25 % of the
    // target, a fill of 37.5 or 62.5 ms.
    cfg->gain = 0.02;
    cfg->max_correction = 0.005;
    cfg->smoothing_ms = 75;
    cfg->slew_pct_per_s = 0.75;
    cfg->deadband_ms = 1;
    cfg->spare_a = 12;
    cfg->spare_b = 105;
    cfg->start_ms = 0;
    cfg->stretch = 1;
    cfg->stretch_min_ms = 5;
    cfg->stretch_max_ms = 25;
    cfg->crossfade_ms = 4;
    cfg->stretch_limit_ms = 80;
}

// Returns 0, or a code for the first check that failed. Codes 1 to 5 leave *b untouched; 6 and 7
// leave it with null pointers, so pushes and pulls do nothing. A bridge already in use must go
// through rab_free first, because the memset discards its pointers.
int rab_init(rab_bridge* b, const rab_config* cfg) {
    if (b == nullptr || cfg == nullptr) return 1;
    if (cfg->channels != 1 && cfg->channels != 2) return 2;
    if (cfg->taps < 4 || cfg->taps % 2 != 0) return 3;
    if (cfg->phases < 16) return 4;
    // Written as a negated comparison so that NaN is rejected too.
    if (!(cfg->in_rate > 0) || !(cfg->out_rate > 0)) return 5;

    std::memset(b, 0, sizeof(*b));
    b->cfg = *cfg;
    b->half = cfg->taps / 2;
    b->filter = static_cast<float*>(std::calloc(static_cast<size_t>(cfg->phases) * cfg->taps, sizeof(float)));
    if (b->filter == nullptr) return 6;
    fill_filter(b);

    // The extra 40 ms leave room above the target and the prebuffer, so both fills can be reached
    // before a push starts dropping audio. The defaults give 7200 + 32 + 2 = 7234 frames.
    const double ring_ms = std::max({cfg->target_ms + 40, cfg->capacity_ms, cfg->start_ms + 40});
    b->capacity = static_cast<int64_t>(std::floor(ring_ms * cfg->in_rate / 1000)) + cfg->taps + 2;
    b->ring = static_cast<float*>(std::calloc(static_cast<size_t>(b->capacity) * cfg->channels, sizeof(float)));
    if (b->ring == nullptr) {
        std::free(b->filter);
        b->filter = nullptr;
        return 7;
    }
    b->start_threshold_ms = std::max(cfg->start_ms, cfg->target_ms);
    // The first tap lies half - 1 frames behind the read position, so starting here puts it on
    // frame 0. With 32 taps that is position 15, and those 15 frames do not count towards the
    // fill.
    b->read_pos = b->half - 1;
    b->step = cfg->in_rate / cfg->out_rate;
    return 0;
}

// Clearing the pointers makes a second call harmless and turns later pushes and pulls into no-ops.
void rab_free(rab_bridge* b) {
    if (b == nullptr) return;
    std::free(b->filter);
    std::free(b->ring);
    b->filter = nullptr;
    b->ring = nullptr;
}

double rab_fill_ms(const rab_bridge* b) {
    // On a new bridge read_pos is ahead of write_pos, which would give a negative fill without the
    // lower bound.
    const double frames = std::max(0.0, static_cast<double>(b->write_pos) - b->read_pos);
    return frames * 1000 / b->cfg.in_rate;
}

void rab_push(rab_bridge* b, const int16_t* frames, int count) {
    if (b == nullptr || b->ring == nullptr || frames == nullptr || count <= 0) return;
    const int channels = b->cfg.channels;
    // Keep the filter's look-behind taps: the oldest slot a pull reads is half - 1 frames before read_pos.
    const double limit = static_cast<double>(b->capacity - b->half - 1);
    int64_t slot = ring_slot(b, static_cast<int64_t>(b->write_pos));
    for (int i = 0; i < count; ++i) {
        const double pos = static_cast<double>(b->write_pos + static_cast<uint64_t>(i));
        // Drops the oldest unread audio. Whole-frame steps preserve the fraction of read_pos, and
        // with it the filter phase.
        while (pos - b->read_pos >= limit) {
            b->overrun_frames += 1;
            b->read_pos += 1;
        }
        float* frame = b->ring + slot * channels;
        for (int c = 0; c < channels; ++c) frame[c] = frames[i * channels + c] * (1.0f / 32768.0f);
        if (++slot == b->capacity) slot = 0;
    }
    b->write_pos += static_cast<uint64_t>(count);
    b->frames_pushed += static_cast<uint64_t>(count);
}

// Interpolates at a fractional position: the whole part selects the ring frames, the fraction the
// filter row. With 32 taps and 512 phases, pos 100.25 uses row 128 over frames 85 to 116. The
// caller must make sure that the last of these has been pushed.
void rab__sample_at(const rab_bridge* b, double pos, float out[2]) {
    const int taps = b->cfg.taps;
    const int phases = b->cfg.phases;
    const int channels = b->cfg.channels;
    const double base_f = std::floor(pos);
    const int64_t base = static_cast<int64_t>(base_f);
    const int phase = std::clamp(static_cast<int>((pos - base_f) * phases), 0, phases - 1);
    const float* row = b->filter + static_cast<size_t>(phase) * taps;
    float acc[2] = {0, 0};
    // Taps before position 0 read silence; the rest walk the ring from the first tap's slot, in at most
    // two contiguous runs (before and after the ring wraps).
    const int64_t first = base - b->half + 1;
    // The seam blend in rab_pull can ask for positions this early. With 32 taps, pos 5 gives first
    // = -10, so ten taps are skipped.
    int k = first < 0 ? static_cast<int>(std::min<int64_t>(-first, taps)) : 0;
    int64_t slot = ring_slot(b, first + k);
    while (k < taps) {
        const int run = static_cast<int>(std::min<int64_t>(taps - k, b->capacity - slot));
        const float* frames = b->ring + slot * channels;
        if (channels == 1) {
            acc[0] += dot(frames, row + k, run);
        } else {
            for (int i = 0; i < run; ++i) {
                acc[0] += frames[2 * i] * row[k + i];
                acc[1] += frames[2 * i + 1] * row[k + i];
            }
        }
        k += run;
        slot = 0;
    }
    out[0] = acc[0];
    out[1] = channels == 2 ? acc[1] : 0.0f;
}

// Fills all count frames whether or not input is available. The early return leaves out untouched,
// so silence is then up to the caller.
void rab_pull(rab_bridge* b, int16_t* out, int count) {
    if (b == nullptr || b->ring == nullptr || out == nullptr || count <= 0) return;
    const rab_config& cfg = b->cfg;
    const int channels = cfg.channels;

    // Rate control, once per call.
    const double fill_ms = rab_fill_ms(b);
    b->last_fill_ms = fill_ms;
    // Stays set until another rab_init: the prebuffer is awaited once, and later shortages are
    // stretched or faded.
    if (!b->started && fill_ms >= b->start_threshold_ms) b->started = 1;
    const bool started = b->started != 0;
    const double target = cfg.target_ms;
    const bool in_band = fill_ms > target - cfg.deadband_ms && fill_ms < target + cfg.deadband_ms;
    // Outside the band the error is the full distance from the target, not the distance from the
    // band's edge: 52 ms against 50 gives 0.04.
    const double error = in_band ? 0.0 : (fill_ms - target) / target;
    // Each call counts as one 12 ms step whatever its count. The defaults move the smoothed error
    // by 12 / 87, about 14 %, of the remaining difference.
    b->err_smooth += kControlTickMs / (cfg.smoothing_ms + kControlTickMs) * (error - b->err_smooth);
    const double wanted = std::clamp(b->err_smooth * cfg.gain, -cfg.max_correction, cfg.max_correction);
    const double slew = cfg.slew_pct_per_s / 100 * (kControlTickMs / 1000);
    // A fill above target raises step, so input drains faster. At 0.75 % per second a call changes
    // the correction by at most 0.00009, which keeps pitch changes gradual; reaching 0.005 takes
    // 56 calls.
    b->correction += std::clamp(wanted - b->correction, -slew, slew);
    b->last_correction = b->correction;
    b->step = (cfg.in_rate / cfg.out_rate) * (1 + b->correction);

    const double fade_step = 1 / (kFadeSeconds * cfg.out_rate);
    const double crossfade = std::max(1.0, cfg.crossfade_ms * cfg.in_rate / 1000);
    const double stretch_limit_frames = cfg.stretch_limit_ms * cfg.out_rate / 1000;
    const int64_t write_pos = static_cast<int64_t>(b->write_pos);

    for (int n = 0; n < count; ++n) {
        float value[2] = {b->last[0], channels == 2 ? b->last[1] : 0.0f};
        double fade_target = 0;
        const int64_t base = static_cast<int64_t>(std::floor(b->read_pos));
        // The last tap, half frames past base, must already be written, and the first must not lie
        // before frame 0.
        const bool enough_input = write_pos > base + b->half && base - b->half >= -1;
        const bool may_stretch =
            cfg.stretch != 0 &&
            (cfg.stretch_limit_ms <= 0 || static_cast<double>(b->starved_frames) < stretch_limit_frames) &&
            write_pos > 2 * static_cast<int64_t>(b->half) + 4;

        if (!started) {
            // Waiting for the prebuffer: hold (silence until anything played) and fade out.
        } else if (enough_input) {
            rab__sample_at(b, b->read_pos, value);
            b->stretching = 0;
            b->starved_frames = 0;
            // Stretching leaves read_pos alone, so playback resumes where real input ran out and
            // skips none of it.
            b->read_pos += b->step;
            fade_target = 1;
        } else if (may_stretch) {
            if (!b->stretching) {
                // The anchor is the newest position whose last tap is already written. The oldest
                // bound keeps the search off frames the ring has overwritten and off the start of
                // the stream.
                const int64_t anchor = std::max<int64_t>(write_pos - b->half - 1, b->half + 2);
                const int64_t oldest = std::max<int64_t>(write_pos - b->capacity + b->half + 2, b->half);
                const int64_t period = find_period(b, anchor, oldest);
                b->stretch_events += 1;
                b->stretching = 1;
                b->period = static_cast<double>(period);
                // The loop is the period ending at the anchor: anchor 5000 and period 480 repeat
                // 4520 to 5000.
                b->seg_start = static_cast<double>(std::max<int64_t>(b->half, anchor - period));
                b->stretch_pos = b->seg_start;
            }
            rab__sample_at(b, b->stretch_pos, value);
            // Near the loop's end the sound blends into what came one period earlier, which leads
            // naturally into seg_start, so the jump back does not click. For the loop 4520 to 5000
            // and a crossfade of 192, blending starts at 4808; at 4904 it is half that frame and
            // half 4424.
            const double into_seam = b->stretch_pos - (b->seg_start + b->period - crossfade);
            if (into_seam > 0 && b->period > crossfade) {
                const double w = std::min(1.0, into_seam / crossfade);
                float earlier[2];
                rab__sample_at(b, b->stretch_pos - b->period, earlier);
                for (int c = 0; c < 2; ++c) value[c] = static_cast<float>(value[c] * (1 - w) + earlier[c] * w);
            }
            b->stretch_pos += b->step;
            // Subtracting the period, rather than resetting to seg_start, retains the overshoot
            // and so an even step across the seam.
            if (b->stretch_pos >= b->seg_start + b->period) b->stretch_pos -= b->period;
            b->stretched_frames += 1;
            b->starved_frames += 1;
            fade_target = 1;
        } else {
            // Starved for good: hold the last value and fade it out.
            if (write_pos <= base + b->half) b->underrun_frames += 1;
        }
        // Stored before the fade gain is applied, so a held value fades once along the ramp
        // instead of being attenuated again at every frame.
        b->last[0] = value[0];
        b->last[1] = value[1];

        if (b->fade_gain < fade_target) {
            b->fade_gain = std::min(fade_target, b->fade_gain + fade_step);
        } else if (b->fade_gain > fade_target) {
            b->fade_gain = std::max(fade_target, b->fade_gain - fade_step);
        }
        for (int c = 0; c < channels; ++c) {
            // The filter can overshoot full scale, and 1.0 scales to 32768, which int16_t cannot
            // hold, so the clamp must precede the conversion.
            const double scaled = std::clamp(value[c] * b->fade_gain * 32768.0, -32768.0, 32767.0);
            out[n * channels + c] = static_cast<int16_t>(std::nearbyint(scaled));  // ties to even
        }
    }
    b->frames_pulled += static_cast<uint64_t>(count);
}

void rab_get_stats(const rab_bridge* b, rab_stats* stats) {
    if (b == nullptr || stats == nullptr) return;
    stats->frames_pushed = b->frames_pushed;
    stats->frames_pulled = b->frames_pulled;
    stats->underrun_frames = b->underrun_frames;
    stats->overrun_frames = b->overrun_frames;
    stats->stretched_frames = b->stretched_frames;
    stats->stretch_events = b->stretch_events;
    // Fill and correction date from the latest pull and are 0 before the first; rab_fill_ms gives
    // the current fill.
    stats->fill_ms = b->last_fill_ms;
    stats->correction = b->last_correction;
}

}  // extern "C"
