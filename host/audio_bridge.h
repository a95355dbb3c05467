#pragma once
// The resampling bridge between the guest's sound, pushed in bursts once per frame, and the host audio
// device, which pulls at its own rate from its own thread.
//
// `rab_push` converts signed 16-bit frames to floats in a ring. `rab_pull` resamples them with a
// Blackman-windowed sinc polyphase filter and steers the ring's fill toward `target_ms` by changing the
// resampling ratio by at most `max_correction` (dead band, smoothing, slew limit). Output starts once
// the larger of `start_ms` and `target_ms` is buffered, fades in and out over 3 ms, and bridges a
// starvation by looping the last pitch period of the signal for up to `stretch_limit_ms` before it holds
// the last value and fades out.
//
// Nothing here locks or allocates after `rab_init`: the caller holds one mutex around every push, pull and
// statistics read (the producer and the consumer run on different threads).

#include <cstdint>

extern "C" {

typedef struct rab_config {
    int32_t channels;         // interleaved channels, 1 or 2
    double in_rate;           // Hz, rate of the pushed frames
    double out_rate;          // Hz, rate of the pulled frames
    int32_t taps;             // filter length, even, at least 4
    int32_t phases;           // sub-sample phases of the filter table, at least 16
    double target_ms;         // fill the rate control aims for
    double capacity_ms;       // one of the terms of the ring size
    double gain;              // ratio correction per unit of relative fill error
    double max_correction;    // limit of the ratio correction
    double smoothing_ms;      // error smoothing constant
    double slew_pct_per_s;    // slew constant of the correction
    double deadband_ms;       // half-width of the dead band around the target
    double spare_a;           // not read
    double spare_b;           // not read
    double start_ms;          // prebuffer before output starts (the larger of this and target_ms counts)
    int32_t stretch;          // non-zero: loop pitch periods on starvation
    double stretch_min_ms;    // shortest pitch period searched
    double stretch_max_ms;    // longest pitch period searched
    double crossfade_ms;      // crossfade at the loop seam
    double stretch_limit_ms;  // longest stretch per starvation; 0 or less means unlimited
} rab_config;

typedef struct rab_bridge {
    rab_config cfg;
    int32_t half;               // taps / 2
    float* filter;              // phases x taps, one row per phase
    float* ring;                // capacity x channels, frames as floats in -1..1
    int64_t capacity;           // ring size in frames
    uint64_t write_pos;         // frames ever pushed: absolute position of the next frame
    double read_pos;            // absolute fractional position of the next output frame
    double step;                // input frames consumed per output frame
    double err_smooth;          // smoothed relative fill error
    double correction;          // current ratio correction
    double fade_gain;           // output gain 0..1
    int32_t started;            // prebuffer reached; never cleared
    double start_threshold_ms;  // max(start_ms, target_ms)
    float last[2];              // the last output frame before gain
    int32_t stretching;         // a stretch is in progress
    double seg_start;           // loop segment start (input frames)
    double period;              // pitch period of the loop (input frames)
    double stretch_pos;         // position inside the loop (input frames)
    uint64_t starved_frames;    // output frames made since the last normally resampled frame
    uint64_t frames_pushed;
    uint64_t frames_pulled;
    uint64_t underrun_frames;  // output frames held because no input was left
    uint64_t overrun_frames;   // input frames dropped because the ring was full
    uint64_t stretched_frames;
    uint64_t stretch_events;
    double last_fill_ms;  // fill seen by the last pull
    double last_correction;
} rab_bridge;

typedef struct rab_stats {
    uint64_t frames_pushed;
    uint64_t frames_pulled;
    uint64_t underrun_frames;
    uint64_t overrun_frames;
    uint64_t stretched_frames;
    uint64_t stretch_events;
    double fill_ms;
    double correction;
} rab_stats;

// Defaults: stereo 48,000 -> 48,000 Hz, 32 taps, 512 phases, target 50 ms, capacity 150 ms, gain 0.02,
// correction 0.005, smoothing 75 ms, slew 0.75 %/s, dead band 1 ms, no prebuffer beyond the target,
// stretching on (5-25 ms periods, 4 ms crossfade, at most 80 ms per starvation).
void rab_config_defaults(rab_config* cfg);

// Builds the filter table and the ring. Returns 0 on success; 1 a null argument; 2 channels not 1 or 2;
// 3 taps below 4 or odd; 4 phases below 16; 5 a rate of 0 or less; 6 the filter or 7 the ring could not
// be allocated (nothing stays allocated). The ring holds
// floor(max(target_ms + 40, capacity_ms, start_ms + 40) * in_rate / 1000) + taps + 2 frames.
int rab_init(rab_bridge* b, const rab_config* cfg);

// Releases the filter and the ring and sets both to null. Null-safe; safe twice.
void rab_free(rab_bridge* b);

// Buffered input in milliseconds: (write_pos - read_pos, 0 when negative) * 1000 / in_rate.
double rab_fill_ms(const rab_bridge* b);

// Appends `count` interleaved frames. When the ring is full the oldest frames are dropped one by one
// (counted in `overrun_frames`), early enough that the filter's look-behind taps are never overwritten.
void rab_push(rab_bridge* b, const int16_t* frames, int count);

// Produces `count` interleaved output frames (see the top of this file). Output samples are rounded to
// the nearest integer, ties to even, and limited to -32,768..32,767.
void rab_pull(rab_bridge* b, int16_t* out, int count);

void rab_get_stats(const rab_bridge* b, rab_stats* stats);

// The interpolated frame at a fractional input position (the second value is 0 for mono); ring positions
// below 0 count as silence.
void rab__sample_at(const rab_bridge* b, double pos, float out[2]);

}  // extern "C"
