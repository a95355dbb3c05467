/*
 * Carries the guest's samples to an SDL playback device by a route fixed at open. On the bridge
 * route, push writes into a ring that the device callback drains on SDL's audio thread, so both
 * take the same mutex. On the direct route, push feeds SDL's queue and itself pauses or starts the
 * device by the amount queued. Volume is applied before the routes part, and the enable choice
 * outlives the device, so both can be set before open. Underrun counts are read from the bridge
 * and passed, with the current tick, to a separate accounting object.
 */
#include "host/audio_output.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/env_switch.h"

namespace corvex {

namespace {

// A requested quantum: 1024 samples at 65,536 Hz last 15.625 ms, and a bridge device that runs at
// another rate changes that time.
constexpr int kDeviceBufferSamples = 1024;
constexpr uint64_t kProbeEvery = 120;  // pushes between probe lines

// A queue failure is reported once per process.
bool g_queue_failure_reported = false;

// The bridge's running counters, taken under its mutex.
class BridgeLock {
  public:
    // Holds the mutex until the end of the enclosing scope, so a return expression that reads the
    // bridge is evaluated before the unlock.
    explicit BridgeLock(SDL_mutex* mutex) : mutex_(mutex) { SDL_LockMutex(mutex_); }
    ~BridgeLock() { SDL_UnlockMutex(mutex_); }
    BridgeLock(const BridgeLock&) = delete;
    BridgeLock& operator=(const BridgeLock&) = delete;

  private:
    // Borrowed: close() destroys the mutex, after the device is gone.
    SDL_mutex* mutex_;
};

}  // namespace

void HostAudioOutput::open() {
    // A second call must not overwrite the handle of a running device, which could then no longer
    // be closed.
    if (device_ != 0) return;
    direct_ = env_switch_on("CORVEX_AUDIO_DIRECT");
    probe_ = env_switch_on("CORVEX_AUDIO_PROBE");
    direct_started_ = false;
    direct_stats_ = DirectStats{};
    bridge_probe_pushes_ = 0;
    bridge_probe_samples_ = 0;

    SDL_AudioSpec desired{};
    desired.freq = kGuestRate;
    desired.format = AUDIO_S16LSB;
    desired.channels = 1;
    desired.samples = kDeviceBufferSamples;
    // SDL accepts queued audio only on a device opened without a callback, so this choice has to
    // agree with the branch push takes later.
    desired.callback = direct_ ? nullptr : gba_audio_callback;
    desired.userdata = direct_ ? nullptr : this;
    const char* name = std::getenv("CORVEX_AUDIO_DEVICE");
    // A variable that is set but empty counts as unset, because SDL picks the default device only
    // for a null name.
    if (name != nullptr && name[0] == '\0') name = nullptr;

    SDL_AudioSpec obtained{};
    // The bridge resamples to whatever rate the device likes; the direct queue must run at the guest's.
    const int allowed = direct_ ? 0 : SDL_AUDIO_ALLOW_FREQUENCY_CHANGE;
    // Only the frequency may differ from the request. SDL converts format and channel count
    // itself, so the rest of the code can rely on mono 16-bit samples.
    device_ = SDL_OpenAudioDevice(name, 0, &desired, &obtained, allowed);
    if (device_ == 0) return;  // the session plays silently
    obtained_rate_ = obtained.freq;

    if (direct_) {
        const char* driver = SDL_GetCurrentAudioDriver();
        std::fprintf(stderr, "host_window: audio=direct-queue driver=%s device=%s format=%dHz mono S16 quantum=%u\n",
                     driver != nullptr ? driver : "(unknown)", name != nullptr ? name : "(default)", obtained.freq,
                     static_cast<unsigned>(obtained.samples));
        if (probe_) {
            const int count = SDL_GetNumAudioDevices(0);
            for (int i = 0; i < count; ++i) {
                const char* device_name = SDL_GetAudioDeviceName(i, 0);
                std::fprintf(stderr, "host_window: audio_device[%d]=%s\n", i,
                             device_name != nullptr ? device_name : "");
            }
        }
        std::fflush(stderr);
        return;  // paused until the first 16 KiB are queued
    }

    // SDL opens a device paused, so the callback cannot run yet. That leaves time to build the
    // bridge, which needs the obtained rate.
    bridge_mutex_ = SDL_CreateMutex();
    rab_config cfg;
    rab_config_defaults(&cfg);
    cfg.channels = 1;
    cfg.in_rate = kGuestRate;
    cfg.out_rate = obtained.freq;
    cfg.target_ms = 60;
    // Output starts at the larger value, 250 ms, and the rate control then aims for 60 ms. By the
    // formula in the bridge header the ring lasts max(100, 150, 290) = 290 ms, which is 19,005 +
    // 32 + 2 = 19,039 frames.
    cfg.start_ms = 250;
    if (bridge_mutex_ != nullptr) {
        BridgeLock lock(bridge_mutex_);
        bridge_active_ = rab_init(&bridge_, &cfg) == 0;
    }
    // Without a bridge the callback plays silence.
    if (enabled_) SDL_PauseAudioDevice(device_, 0);
}

// The order matters: the callback uses both the bridge and the mutex, so the device goes first,
// then the bridge, then the mutex.
void HostAudioOutput::close() {
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);  // the callback no longer runs after this
        device_ = 0;
    }
    if (bridge_active_) {
        rab_free(&bridge_);
        bridge_active_ = false;
    }
    bridge_ = rab_bridge{};
    if (bridge_mutex_ != nullptr) {
        SDL_DestroyMutex(bridge_mutex_);
        bridge_mutex_ = nullptr;
    }
    direct_ = false;
    direct_started_ = false;
    obtained_rate_ = kGuestRate;
    // The next bridge counts its underruns from zero, so totals based on the old one must not
    // carry over.
    underruns_ = UnderrunAccounting{};
}

void HostAudioOutput::push(const int16_t* samples, size_t count) {
    if (device_ == 0 || samples == nullptr || count == 0) return;
    if (volume_ != 100) {
        scratch_.resize(count);
        // The product is computed as int and cannot overflow. Division truncates toward zero: -5
        // at volume 50 gives -250 / 100 = -2.
        for (size_t i = 0; i < count; ++i) scratch_[i] = static_cast<int16_t>(samples[i] * volume_ / 100);
        samples = scratch_.data();
    }
    if (direct_) {
        push_direct(samples, count);
    } else if (bridge_active_) {
        push_bridge(samples, count);
    }
    // Neither: the bridge did not initialise and the samples are dropped.
}

void HostAudioOutput::push_direct(const int16_t* samples, size_t count) {
    if (!enabled_) return;  // switched off: nothing piles up to play later
    DirectStats& st = direct_stats_;
    const uint32_t queued = SDL_GetQueuedAudioSize(device_);
    // An empty queue is an underrun only after playback has started. Pausing here makes the device
    // build up its full prebuffer again instead of stuttering on each small push.
    if (direct_started_ && queued == 0) {
        st.underruns += 1;
        direct_started_ = false;
        SDL_PauseAudioDevice(device_, 1);
    }
    // The low mark is taken before queueing and the high mark after it, so the two show the trough
    // and the crest around a push.
    st.min_queued = std::min(st.min_queued, queued);

    // SDL copies the samples, so the caller's buffer and scratch_ may be reused at once. On
    // failure the push is left out of the statistics.
    if (SDL_QueueAudio(device_, samples, static_cast<uint32_t>(count * sizeof(int16_t))) != 0) {
        if (!g_queue_failure_reported) {
            g_queue_failure_reported = true;
            std::fprintf(stderr, "host_window: SDL_QueueAudio failed: %s\n", SDL_GetError());
            std::fflush(stderr);
        }
        return;
    }
    const uint32_t queued_after = SDL_GetQueuedAudioSize(device_);
    st.max_queued = std::max(st.max_queued, queued_after);
    st.pushes += 1;
    st.samples_queued += count;
    // The limit is 16,383 bytes and the test is strict, so 16,384 bytes, or 8,192 samples, are
    // enough to start.
    if (!direct_started_ && queued_after > kDirectStartBytes) {
        direct_started_ = true;
        SDL_PauseAudioDevice(device_, 0);
    }
    if (probe_) probe_direct(samples, count, queued_after);
}

void HostAudioOutput::probe_direct(const int16_t* samples, size_t count, uint32_t queued) {
    DirectStats& st = direct_stats_;
    for (size_t i = 0; i < count; ++i) {
        const int v = samples[i];
        if (v != 0) st.block_nonzero += 1;
        // The value was widened to int, so the magnitude of -32,768 is representable.
        st.block_peak = std::max(st.block_peak, std::abs(v));
        st.block_sum_squares += static_cast<long double>(v) * v;
    }
    st.block_samples += count;
    // The caller has already counted this push, so lines appear at pushes 120, 240 and so on,
    // while the block sums gather in between.
    if (st.pushes % kProbeEvery != 0) return;

    // Two bytes per mono sample: at 65,536 Hz this is 131.072 bytes per ms, so 16,384 queued bytes
    // read as 125 ms.
    const double bytes_per_ms = obtained_rate_ * 2 / 1000.0;
    const double rms =
        st.block_samples == 0 ? 0.0 : std::sqrt(static_cast<double>(st.block_sum_squares / st.block_samples));
    std::fprintf(stderr,
                 "[gba-audio-probe] direct pushes=%llu audio=%.1fs queue=%.1fms min=%.1fms max=%.1fms underrun=%llu "
                 "block_nonzero=%zu/%zu rms=%.1f peak=%d\n",
                 static_cast<unsigned long long>(st.pushes), st.samples_queued / static_cast<double>(kGuestRate),
                 queued / bytes_per_ms, st.min_queued / bytes_per_ms, st.max_queued / bytes_per_ms,
                 static_cast<unsigned long long>(st.underruns), static_cast<size_t>(st.block_nonzero),
                 static_cast<size_t>(st.block_samples), rms, st.block_peak);
    std::fflush(stderr);
    // Only the block figures and the queue marks restart; pushes, queued samples and underruns run
    // on from open. The marks restart at the present level, not at 0, which would pin the next
    // minimum.
    st.block_samples = 0;
    st.block_nonzero = 0;
    st.block_sum_squares = 0;
    st.block_peak = 0;
    st.min_queued = queued;
    st.max_queued = queued;
}

void HostAudioOutput::push_bridge(const int16_t* samples, size_t count) {
    {
        // The lock covers just the copy into the ring, so the audio thread does not wait while a
        // probe line is printed.
        BridgeLock lock(bridge_mutex_);
        rab_push(&bridge_, samples, static_cast<int>(count));
    }
    if (!probe_) return;
    bridge_probe_samples_ += count;
    bridge_probe_pushes_ += 1;
    if (bridge_probe_pushes_ % kProbeEvery == 0) probe_bridge();
}

void HostAudioOutput::probe_bridge() {
    rab_stats stats{};
    double fill_ms = 0;
    double out_rate = 0;
    {
        BridgeLock lock(bridge_mutex_);
        rab_get_stats(&bridge_, &stats);
        fill_ms = rab_fill_ms(&bridge_);
        // Stretched frames are output frames, so their time follows from the device's rate: 480
        // frames at 48,000 Hz are 10 ms.
        out_rate = bridge_.cfg.out_rate;
    }
    const double audio_s = bridge_probe_samples_ / static_cast<double>(kGuestRate);
    // Held output frames per second of pushed audio: 48 frames over 131,072 samples, or 2 s, give
    // 24.00/s.
    const double underrun_rate = audio_s > 0 ? stats.underrun_frames / audio_s : 0.0;
    // Run-time compilation happens on its own worker thread, so the game thread's compile time is 0.
    const double compile_ms = 0.0;
    const double compile_growth_ms = 0.0;
    std::fprintf(stderr,
                 "[gba-audio-probe] pushes=%llu audio=%.1fs bridge_underrun=%llu(%.2f/s) stretch=%.0fms(ev=%llu) "
                 "overflow_drops=%llu fill_ms=%.1f corr=%+.3f%% gt_compile=%.1fms(+%.1fms) net_underrun=%llu\n",
                 static_cast<unsigned long long>(bridge_probe_pushes_), audio_s,
                 static_cast<unsigned long long>(stats.underrun_frames), underrun_rate,
                 stats.stretched_frames * 1000.0 / out_rate, static_cast<unsigned long long>(stats.stretch_events),
                 static_cast<unsigned long long>(stats.overrun_frames), fill_ms, stats.correction * 100, compile_ms,
                 compile_growth_ms, static_cast<unsigned long long>(underrun_events()));
    std::fflush(stderr);
}

void HostAudioOutput::set_volume(int volume) { volume_ = std::clamp(volume, 0, 100); }

void HostAudioOutput::set_enabled(bool on) {
    // Stored even without a device, so a later open or push follows the choice.
    enabled_ = on;
    if (device_ == 0) return;
    if (!direct_) {
        SDL_PauseAudioDevice(device_, on ? 0 : 1);
        return;
    }
    if (!on) {
        // Clearing the queue while direct_started_ stayed set would make the next push count an
        // underrun.
        SDL_PauseAudioDevice(device_, 1);
        SDL_ClearQueuedAudio(device_);
        direct_started_ = false;  // the next pushes restart it once 16 KiB are queued
    }
}

uint64_t HostAudioOutput::bridge_underruns() {
    // An active bridge implies that its mutex exists, so this test must come before the lock. The
    // direct path therefore reports 0.
    if (!bridge_active_) return 0;
    BridgeLock lock(bridge_mutex_);
    return bridge_.underrun_frames;
}

uint64_t HostAudioOutput::underrun_events() { return underruns_.events(bridge_underruns(), SDL_GetTicks()); }

void HostAudioOutput::set_guest_held(bool held) {
    // Only a change of state reaches the accounting; repeated calls with the same value do not
    // take the mutex.
    if (held == underruns_.held()) return;
    underruns_.set_held(held, bridge_underruns(), SDL_GetTicks());
}

void HostAudioOutput::fold_underrun_grace() {
    // Checking for a pending grace period first spares the bridge mutex on ordinary frames.
    if (underruns_.grace_pending()) underruns_.fold_grace(bridge_underruns(), SDL_GetTicks());
}

void HostAudioOutput::suspend() {
    // Leaves enabled_ alone, so resume can still tell what the user chose.
    if (device_ != 0) SDL_PauseAudioDevice(device_, 1);
}

void HostAudioOutput::resume() {
    if (device_ == 0) return;
    // The device stays paused here; push_direct starts it again once enough new sound is queued.
    if (direct_) {
        SDL_ClearQueuedAudio(device_);
        direct_started_ = false;
    } else if (enabled_) {
        SDL_PauseAudioDevice(device_, 0);
    }
}

}  // namespace corvex

extern "C" void gba_audio_callback(void* user_data, uint8_t* stream, int length) {
    auto* output = static_cast<corvex::HostAudioOutput*>(user_data);
    // Testing the flag before locking matters, since the mutex may not exist without a bridge. The
    // flag changes only before the device is unpaused or after it is closed.
    if (output == nullptr || !output->bridge_active_) {
        std::memset(stream, 0, static_cast<size_t>(length));
        return;
    }
    SDL_LockMutex(output->bridge_mutex_);
    // SDL gives the length in bytes: 2,048 bytes are 1,024 mono frames.
    rab_pull(&output->bridge_, reinterpret_cast<int16_t*>(stream), length / 2);
    SDL_UnlockMutex(output->bridge_mutex_);
}
