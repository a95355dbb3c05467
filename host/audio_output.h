#pragma once
// The game window's sound output: one SDL audio device, mono signed 16-bit, fed with the guest's samples
// at 65,536 per second once per presented frame.
//
// Two paths, chosen when the device opens:
// - the resampling bridge (the default): the device runs at the rate SDL gives it and pulls from the
//   bridge on SDL's audio thread (`gba_audio_callback`), under the bridge mutex; it plays silence until
//   250 ms are buffered;
// - the direct queue (`CORVEX_AUDIO_DIRECT` on): the device is opened at exactly 65,536 Hz and samples go
//   straight into SDL's queue; it stays paused until more than 16 KiB (125 ms) are queued, and pauses
//   again when a push finds the queue run dry (an underrun).
// `CORVEX_AUDIO_DEVICE` names the device (else the default output); `CORVEX_AUDIO_PROBE` adds the device
// list at open and a "[gba-audio-probe] " statistics line every 120 pushes.
//
// Everything but the callback runs on the thread that presents frames. The SDL audio subsystem must be
// initialised before `open`. A device that cannot be opened leaves the output silent, without a message.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/audio_bridge.h"
#include "host/underrun_accounting.h"

struct SDL_mutex;

extern "C" {
// SDL's audio callback of the bridge path: `user_data` is the `corvex::HostAudioOutput`. Fills `length`
// bytes with the bridge's output (one channel of signed 16-bit samples), or with zeros when there is no
// output or its bridge is not active.
void gba_audio_callback(void* user_data, uint8_t* stream, int length);
}

namespace corvex {

class HostAudioOutput {
  public:
    static constexpr int kGuestRate = 65536;      // samples per second pushed
    static constexpr uint32_t kDirectStartBytes = 0x3FFF;  // the direct queue starts above this

    HostAudioOutput() = default;
    ~HostAudioOutput() { close(); }
    HostAudioOutput(const HostAudioOutput&) = delete;
    HostAudioOutput& operator=(const HostAudioOutput&) = delete;

    // Opens the device and, on the bridge path, the bridge (a bridge that fails to initialise leaves the
    // device running silent). Volume and the enable switch keep their values. Does nothing when open.
    void open();
    // Closes the device, then releases the bridge and its mutex. Safe when never opened.
    void close();

    bool device_open() const { return device_ != 0; }
    uint32_t device_id() const { return device_; }  // SDL's audio device id, 0 when none
    bool direct() const { return direct_; }
    bool bridge_active() const { return bridge_active_; }
    // The device's rate: 65,536 until a device opens, then what SDL gave.
    int obtained_rate() const { return obtained_rate_; }

    // Scales by the volume and delivers `count` samples (see the top of this file). Does nothing without a
    // device, for a null pointer or a count of 0; with audio switched off the direct path drops them.
    void push(const int16_t* samples, size_t count);

    // 0..100 (clamped); 100 passes samples unchanged, anything else scales them truncating toward 0.
    void set_volume(int volume);
    int volume() const { return volume_; }

    // The user's switch. Off pauses the device; the direct path also clears its queue and drops pushes, so
    // nothing stale plays when it comes back. On unpauses a bridge device; a direct device restarts once
    // 16 KiB are queued again. Reads back the choice (false without a device), not the prebuffer's pause.
    void set_enabled(bool on);
    bool enabled() const { return device_ != 0 && enabled_; }

    // The bridge's underruns less those while the guest was held or within 400 ms of its release.
    uint64_t underrun_events();
    void set_guest_held(bool held);
    // Once per emulated frame: closes the release grace period when its time has come.
    void fold_underrun_grace();

    // The application went to the background: pause the device.
    void suspend();
    // Back in the foreground: a direct device drops its queue and restarts like a new one; a bridge device
    // plays on (unless the user switched audio off).
    void resume();

  private:
    friend void ::gba_audio_callback(void* user_data, uint8_t* stream, int length);

    struct DirectStats {
        uint64_t pushes = 0;
        uint64_t samples_queued = 0;
        uint64_t underruns = 0;
        uint64_t block_samples = 0;
        uint64_t block_nonzero = 0;
        long double block_sum_squares = 0;
        int block_peak = 0;
        uint32_t min_queued = 0;
        uint32_t max_queued = 0;
    };

    void open_direct();
    void open_bridge();
    void push_direct(const int16_t* samples, size_t count);
    void push_bridge(const int16_t* samples, size_t count);
    void probe_direct(const int16_t* samples, size_t count, uint32_t queued);
    void probe_bridge();
    uint64_t bridge_underruns();  // under the bridge mutex; 0 without an active bridge

    uint32_t device_ = 0;
    bool direct_ = false;
    bool probe_ = false;  // CORVEX_AUDIO_PROBE, read at open
    bool direct_started_ = false;
    int obtained_rate_ = kGuestRate;
    int volume_ = 100;
    bool enabled_ = true;
    std::vector<int16_t> scratch_;

    rab_bridge bridge_{};
    bool bridge_active_ = false;
    SDL_mutex* bridge_mutex_ = nullptr;

    DirectStats direct_stats_;
    uint64_t bridge_probe_pushes_ = 0;
    uint64_t bridge_probe_samples_ = 0;
    UnderrunAccounting underruns_;
};

}  // namespace corvex
