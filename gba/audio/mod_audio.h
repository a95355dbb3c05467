#pragma once
// Mod audio mixer: lets mods add sound to the console's output. Registered PCM clips play on up to 8
// voices, one pull stream is fed by a callback and guarded by a random capability token, and a gain
// scales the console's own ("native") sound. `gba_mod_audio_mix` folds all of it into each block the
// session drains from the sound unit, before the block goes to the host.
//
// One process-wide engine. No locks: every function runs on the thread that presents frames. Every
// refusal is the result 0 and is not logged. Clips and the stream are mono signed 16-bit at 65,536
// samples per second; gains are percentages.

#include <cstdint>

extern "C" {

// Produces up to `max` samples into `out` and returns how many it produced. A result above `max` counts
// as none; any result below `max` stops the stream after the block.
typedef int (*gba_mod_audio_stream_fn)(void* user_data, int16_t* out, int max);

// Copies `count` samples into the first free clip slot and returns its clip number, 1-64. Refused unless
// `sample_rate` is 65,536, count >= 1 and samples is not null; also 0 when all 64 slots hold samples or
// the copy cannot be allocated. A clip starts disabled. Clip slots are never freed.
int gba_mod_audio_register_pcm_s16_mono(const int16_t* samples, int count, int sample_rate);

// Enables or disables a clip (1-64, holding samples); disabling also frees every voice playing it.
// Returns 1, or 0 when refused.
int gba_mod_audio_set_enabled(int clip, int enabled);

// Starts an enabled clip on the first free voice (0-7), or, when all are busy, on the voice at the
// steal index, which then advances. Gain is clamped to 0-200. Returns 1, or 0 when refused.
int gba_mod_audio_play(int clip, int gain_percent, int loop);

// Frees every voice playing the clip.
void gba_mod_audio_stop(int clip);

// Frees all voices, stops the stream and resets the steal index.
void gba_mod_audio_stop_all(void);

// After every save-state load and rewind: as stop-all, and the native gain returns to 100 %.
void gba_mod_audio_on_savestate_load(void);

// Frees all voices, disables every clip (keeping its samples), retires the stream token so it is never
// issued again, clears the stream, native gain 100 %, activation depth 0, and starts a new generation.
void gba_mod_audio_reset(void);

// Registers the stream callback; only inside a stream activation (see below). Without a token yet, a new
// one is made and the native gain returns to 100 %; with one, it must come from the current activation
// generation and is kept. Either way the stream is stored disabled, not playing, at gain 100 %.
// Returns the token, or 0 when refused or when no token could be made.
uint64_t gba_mod_audio_stream_register_s16_mono(gba_mod_audio_stream_fn callback, void* user_data);

// The stream calls below are refused (0) unless the token is the current one and a callback is stored.
// Enables or disables the stream; disabling also stops it.
int gba_mod_audio_stream_set_enabled(uint64_t token, int enabled);
// Starts an enabled stream at the gain clamped to 0-200.
int gba_mod_audio_stream_play(uint64_t token, int gain_percent);
int gba_mod_audio_stream_stop(uint64_t token);
// Sets the gain of the console's own sound, 0-100; above 100 is refused.
int gba_mod_audio_stream_set_native_gain_percent(uint64_t token, int percent);

// Mixes clips and stream into `count` console samples in place, in blocks of up to 1,024: native gain,
// then each voice, then the stream, saturated to the signed 16-bit range. Nothing for a null buffer or a
// count of 0 or less. With nothing playing and the native gain at 100 % the samples are unchanged.
void gba_mod_audio_mix(int16_t* buffer, int count);

}  // extern "C"

namespace corvex::mod_audio_engine_private {

// A mod's stream activation: streams may register only between these. Entering the outermost
// activation starts a new generation (never 0), so tokens from an earlier activation are refused.
void begin_stream_activation();
// Leaves one activation level; nothing below 0.
void end_stream_activation();

}  // namespace corvex::mod_audio_engine_private
