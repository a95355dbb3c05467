/*
 * Keeps one engine of sample clips, eight voices and a callback-fed stream, and adds their sound
 * to the caller's samples in place. A clip is registered, then enabled, then played; a voice
 * stores just the clip's number and its position, and the mixer looks the clip up again for each
 * block. A stream can register only while an activation is open, and the token it receives then
 * gates its enabling, playing, stopping and the native gain. Since all functions work on the same
 * unlocked state, they belong on one thread.
 */
#include "gba/audio/mod_audio.h"

#include <algorithm>
#include <array>
#include <new>
#include <random>
#include <vector>

namespace {

constexpr int kClipCount = 64;
constexpr int kVoiceCount = 8;
constexpr int kRetiredCount = 64;
// Sizes the stack buffers of mix_block, so no block passed to it may be longer.
constexpr int kBlock = 1024;
constexpr int kClipRate = 65536;

struct Clip {
    std::vector<int16_t> samples;  // empty = free slot
    bool enabled = false;
};

// A default-constructed voice is a free one, which is what free_voice relies on.
// gba_mod_audio_play fills the fields by position, so their order matters.
struct Voice {
    int clip = 0;  // 0 = free
    uint32_t position = 0;
    int gain = 100;
    bool loop = false;
};

struct Engine {
    std::array<Clip, kClipCount> clips;
    std::array<Voice, kVoiceCount> voices;
    int steal_index = 0;
    uint64_t stream_token = 0;
    gba_mod_audio_stream_fn stream_callback = nullptr;
    void* stream_user_data = nullptr;
    // The generation in which the token was made, compared on a repeated registration.
    uint32_t stream_generation = 0;
    int stream_gain = 100;
    bool stream_enabled = false;
    bool stream_playing = false;
    uint32_t activation_depth = 0;
    uint32_t generation = 0;
    // A ring of the last 64 retired tokens. The zeros it starts with match no candidate, because
    // make_capability refuses values up to 0xFFFF.
    std::array<uint64_t, kRetiredCount> retired{};
    uint64_t retired_index = 0;
    int native_gain = 100;
};

Engine& state() {
    static Engine engine;
    return engine;
}

// Clip numbers start at 1 so that 0 can mark a free voice: clip 64 is clips[63].
Clip* clip_at(int number) {
    if (number < 1 || number > kClipCount) return nullptr;
    return &state().clips[number - 1];
}

void free_voice(Voice& v) {
    v = Voice{};
}

// The stream keeps its callback and its enabled flag, so its owner can start it again with a play
// call alone.
void stop_all_voices(Engine& e) {
    for (Voice& v : e.voices) free_voice(v);
    e.steal_index = 0;
    e.stream_playing = false;
}

// Leaves stream_token alone; both callers run this with the token already 0.
void clear_stream(Engine& e) {
    e.stream_callback = nullptr;
    e.stream_user_data = nullptr;
    e.stream_generation = 0;
    e.stream_gain = 100;
    e.stream_enabled = false;
    e.stream_playing = false;
}

void advance_generation(Engine& e) {
    e.generation += 1;
    // Skips 0 on wraparound, so the 0 that clear_stream stores never equals a generation that has
    // been started.
    if (e.generation == 0) e.generation = 1;
}

bool is_retired(const Engine& e, uint64_t token) {
    return std::find(e.retired.begin(), e.retired.end(), token) != e.retired.end();
}

// A token that no one can guess and that was not handed out recently; 0 when none can be made.
uint64_t make_capability(const Engine& e) {
    try {
        std::random_device device("default");
        for (int attempt = 0; attempt < 32; ++attempt) {
            // Held in 64 bits because the shift by 32 below would be undefined on a 32-bit value.
            const uint64_t high = device();
            const uint64_t token = (high << 32) | uint32_t(device());
            if (token > 0xFFFF && token != e.stream_token && !is_retired(e, token)) return token;
        }
    } catch (...) {
        // random_device may throw; a 0 makes the registration fail instead of letting the
        // exception out through the C interface.
        return 0;
    }
    return 0;
}

// The stream calls are honoured only for the live token of a registered callback.
bool stream_token_valid(const Engine& e, uint64_t token) {
    return token != 0 && token == e.stream_token && e.stream_callback != nullptr;
}

// The callback runs before any gain or voice is read, so what it changes through the interface
// already applies to this block. Sums stay in 32 bits and are clamped once at the end: 40000 and
// then -10000 gives 30000, where clamping at each step would give 22767.
void mix_block(Engine& e, int16_t* samples, int count) {
    std::array<int16_t, kBlock> stream{};
    int streamed = 0;
    if (e.stream_playing && e.stream_enabled && e.stream_callback) {
        streamed = e.stream_callback(e.stream_user_data, stream.data(), count);
        if (streamed > count) {
            streamed = 0;  // a callback that claims too much produced nothing usable
            e.stream_playing = false;
        } else if (streamed < count) {
            // What a short result delivered is still mixed: 300 of 1024 samples are heard, then
            // the stream stops. A negative result counts as 0.
            e.stream_playing = false;
            streamed = std::max(streamed, 0);
        }
    }

    std::array<int32_t, kBlock> acc;
    for (int i = 0; i < count; ++i) acc[i] = e.native_gain * samples[i] / 100;

    for (Voice& v : e.voices) {
        if (v.clip == 0) continue;
        const Clip* clip = clip_at(v.clip);
        if (clip == nullptr || clip->samples.empty() || !clip->enabled ||
            v.position >= clip->samples.size()) {
            free_voice(v);
            continue;
        }
        for (int i = 0; i < count; ++i) {
            acc[i] += v.gain * clip->samples[v.position] / 100;
            if (++v.position >= clip->samples.size()) {
                if (!v.loop) {
                    free_voice(v);
                    // free_voice has reset the position and clip number, so going on would replay
                    // the clip from its start at the default gain.
                    break;
                }
                // A loop wraps inside the block: a clip of 1000 samples fills a block of 1024 with
                // its first 24 samples again.
                v.position = 0;
            }
        }
    }

    for (int i = 0; i < streamed; ++i) acc[i] += e.stream_gain * stream[i] / 100;
    for (int i = 0; i < count; ++i) samples[i] = int16_t(std::clamp(acc[i], -32768, 32767));
}

}  // namespace

extern "C" {

int gba_mod_audio_register_pcm_s16_mono(const int16_t* samples, int count, int sample_rate) {
    // Refusing a count below 1 also keeps an empty clip from being stored, which would look like a
    // free slot.
    if (sample_rate != kClipRate || count < 1 || samples == nullptr) return 0;
    for (int n = 1; n <= kClipCount; ++n) {
        Clip& clip = *clip_at(n);
        if (!clip.samples.empty()) continue;
        try {
            clip.samples.assign(samples, samples + count);
        } catch (const std::bad_alloc&) {
            // Leaves the slot empty, and so free for a later registration.
            clip.samples.clear();
            return 0;
        }
        clip.enabled = false;
        return n;
    }
    return 0;
}

int gba_mod_audio_set_enabled(int clip_number, int enabled) {
    Clip* clip = clip_at(clip_number);
    if (clip == nullptr || clip->samples.empty()) return 0;
    clip->enabled = enabled != 0;
    if (!clip->enabled) gba_mod_audio_stop(clip_number);
    return 1;
}

int gba_mod_audio_play(int clip_number, int gain_percent, int loop) {
    const Clip* clip = clip_at(clip_number);
    if (clip == nullptr || clip->samples.empty() || !clip->enabled) return 0;
    Engine& e = state();
    auto free = std::find_if(e.voices.begin(), e.voices.end(), [](const Voice& v) { return v.clip == 0; });
    Voice* voice = free != e.voices.end() ? &*free : nullptr;
    if (voice == nullptr) {
        // The choice is round robin and ignores age: with all voices busy, successive plays take
        // voice 0, then 1, and after 7 voice 0 again.
        voice = &e.voices[e.steal_index];
        e.steal_index = (e.steal_index + 1) % kVoiceCount;
    }
    *voice = Voice{clip_number, 0, std::clamp(gain_percent, 0, 200), loop != 0};
    return 1;
}

void gba_mod_audio_stop(int clip_number) {
    for (Voice& v : state().voices) {
        if (v.clip == clip_number) free_voice(v);
    }
}

void gba_mod_audio_stop_all(void) {
    stop_all_voices(state());
}

// Clips stay enabled and the stream keeps its token, so mods can resume without registering again.
void gba_mod_audio_on_savestate_load(void) {
    Engine& e = state();
    stop_all_voices(e);
    e.native_gain = 100;
}

void gba_mod_audio_reset(void) {
    Engine& e = state();
    stop_all_voices(e);
    for (Clip& clip : e.clips) clip.enabled = false;
    if (e.stream_token != 0) {
        // Must happen before the token is cleared below, or make_capability could not tell that it
        // had been in use.
        e.retired[e.retired_index] = e.stream_token;
        e.retired_index = (e.retired_index + 1) % kRetiredCount;
    }
    e.stream_token = 0;
    clear_stream(e);
    e.native_gain = 100;
    e.activation_depth = 0;
    advance_generation(e);
}

uint64_t gba_mod_audio_stream_register_s16_mono(gba_mod_audio_stream_fn callback, void* user_data) {
    Engine& e = state();
    if (callback == nullptr || e.activation_depth == 0) return 0;
    if (e.stream_token != 0) {
        // A token made in generation 5 is refused once a new outermost activation has moved on to
        // 6; only a reset, which clears the token, lets a stream register again.
        if (e.stream_generation != e.generation) return 0;
    } else {
        clear_stream(e);
        e.native_gain = 100;
        const uint64_t token = make_capability(e);
        if (token == 0) return 0;
        e.stream_token = token;
        e.stream_generation = e.generation;
    }
    e.stream_callback = callback;
    e.stream_user_data = user_data;
    e.stream_enabled = false;
    e.stream_playing = false;
    e.stream_gain = 100;
    return e.stream_token;
}

int gba_mod_audio_stream_set_enabled(uint64_t token, int enabled) {
    Engine& e = state();
    if (!stream_token_valid(e, token)) return 0;
    e.stream_enabled = enabled != 0;
    if (!e.stream_enabled) e.stream_playing = false;
    return 1;
}

int gba_mod_audio_stream_play(uint64_t token, int gain_percent) {
    Engine& e = state();
    if (!stream_token_valid(e, token) || !e.stream_enabled) return 0;
    // Calling this while the stream plays just changes its gain.
    e.stream_gain = std::clamp(gain_percent, 0, 200);
    e.stream_playing = true;
    return 1;
}

int gba_mod_audio_stream_stop(uint64_t token) {
    Engine& e = state();
    if (!stream_token_valid(e, token)) return 0;
    e.stream_playing = false;
    return 1;
}

int gba_mod_audio_stream_set_native_gain_percent(uint64_t token, int percent) {
    Engine& e = state();
    // Out-of-range values are refused, not clamped as in the play calls, and the gain in force
    // stays.
    if (!stream_token_valid(e, token) || percent < 0 || percent > 100) return 0;
    e.native_gain = percent;
    return 1;
}

void gba_mod_audio_mix(int16_t* buffer, int count) {
    if (buffer == nullptr || count <= 0) return;
    Engine& e = state();
    // A count of 2500 is mixed as 1024, 1024 and 452 samples, and a playing stream's callback is
    // asked once for each block.
    for (int done = 0; done < count; done += kBlock) {
        mix_block(e, buffer + done, std::min(kBlock, count - done));
    }
}

}  // extern "C"

namespace corvex::mod_audio_engine_private {

void begin_stream_activation() {
    Engine& e = state();
    // Tests the depth before the increment, so nested activations share the generation of the
    // outermost one.
    if (e.activation_depth++ == 0) advance_generation(e);
}

void end_stream_activation() {
    Engine& e = state();
    // A reset inside an activation sets the depth to 0, so the end call that follows must not wrap
    // it around.
    if (e.activation_depth != 0) --e.activation_depth;
}

}  // namespace corvex::mod_audio_engine_private
