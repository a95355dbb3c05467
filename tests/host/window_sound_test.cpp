// The session's sound in a private X server: whole windowed runs of the translated stand-in game
// whose audio device is SDL's disk driver, so what the device played can be read back and compared
// with what the session pushed.

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/host/real_time_build.h"
#include "tests/host/window_session_support.h"

namespace corvex {
namespace {

namespace fs = std::filesystem;
using test::file_bytes;
using test::has;
using test::Outcome;

// The session's sound through the window's audio device, written to a file by SDL's disk driver.
class HostAudioWindowSession : public test::WindowSessionTest {
  protected:
    void TearDown() override {
        for (const char* name :
             {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "CORVEX_AUDIO_PROBE", "CORVEX_AUDIO_DIRECT", "CORVEX_FRAME_PHASE"}) {
            ::unsetenv(name);
        }
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        WindowSessionTest::TearDown();
    }

    // A windowed run whose device plays into `file` (SDL chooses its driver when the audio subsystem
    // starts, so it is started afresh).
    Outcome run_to_disk(const std::string& file, std::vector<std::string> words) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", (dir / file).c_str(), 1);
        return run(std::move(words));
    }

    std::vector<int16_t> samples_of(const std::string& file) const {
        const std::vector<uint8_t> bytes = file_bytes(dir / file);
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }
};

// The longest time one presented frame from `from_frame` on took, from the frame-phase CSV (the sum of
// its columns).
uint64_t longest_frame_us(const fs::path& csv, uint64_t from_frame) {
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);  // header
    uint64_t longest = 0;
    while (std::getline(in, line)) {
        if (std::strtoull(line.c_str(), nullptr, 10) < from_frame) continue;
        uint64_t total = 0;
        size_t at = line.find(',');  // after the frame number
        while (at != std::string::npos) {
            total += std::strtoull(line.c_str() + at + 1, nullptr, 10);
            at = line.find(',', at + 1);
        }
        longest = std::max(longest, total);
    }
    return longest;
}

// `seconds` of sound from its first non-zero sample, averaged down to 8,192 samples per second.
std::vector<double> opening(const std::vector<int16_t>& s, int rate, double seconds) {
    size_t start = 0;
    while (start < s.size() && s[start] == 0) ++start;
    const int factor = rate / 8192;
    std::vector<double> out;
    for (size_t i = start; i + factor <= s.size() && out.size() < seconds * 8192; i += factor) {
        double sum = 0;
        for (int k = 0; k < factor; ++k) sum += s[i + k];
        out.push_back(sum / factor);
    }
    return out;
}

// Magnitude spectrum (Goertzel) at 1 Hz steps over [lo, hi] Hz of a signal at 8,192 samples per second.
std::vector<double> spectrum(const std::vector<double>& x, int lo, int hi) {
    std::vector<double> magnitude;
    for (int f = lo; f <= hi; ++f) {
        const double w = 2 * 3.14159265358979323846 * f / 8192;
        const double c = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (double v : x) {
            const double s0 = v + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        magnitude.push_back(std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)));
    }
    return magnitude;
}

// The frequency scale that best lines the second spectrum up with the first, and how well (the
// normalised correlation there, 1 for the same shape).
struct SpectrumMatch {
    double scale = 0;
    double correlation = -1;
};

SpectrumMatch best_scale(const std::vector<double>& reference, const std::vector<double>& other, int lo) {
    SpectrumMatch best;
    for (double scale = 0.95; scale <= 1.05; scale += 0.0005) {
        double cross = 0, energy_reference = 0, energy_other = 0;
        for (size_t i = 0; i < reference.size(); ++i) {
            const double f = (lo + static_cast<double>(i)) * scale - lo;
            if (f < 0 || f + 1 >= other.size()) continue;
            const size_t k = static_cast<size_t>(f);
            const double value = other[k] + (other[k + 1] - other[k]) * (f - k);
            cross += reference[i] * value;
            energy_reference += reference[i] * reference[i];
            energy_other += value * value;
        }
        const double correlation = cross / std::sqrt(energy_reference * energy_other + 1e-30);
        if (correlation > best.correlation) best = {scale, correlation};
    }
    return best;
}

TEST_F(HostAudioWindowSession, DeviceGetsTheRunsSoundAtTheGuestsPitch) {
    const int frames = kRealTime ? 300 : 130;  // 5 s, or just past the second probe line's push
    ::setenv("CORVEX_AUDIO_PROBE", "1", 1);
    ::setenv("CORVEX_FRAME_PHASE", "phase.csv", 1);
    const Outcome bridged = run_to_disk("bridge.raw", {"--window", "--frames", std::to_string(frames)});
    ::unsetenv("CORVEX_AUDIO_PROBE");
    ::unsetenv("CORVEX_FRAME_PHASE");
    ASSERT_EQ(bridged.status, 0) << bridged.err;
    EXPECT_TRUE(has(bridged.out, " frames_presented=" + std::to_string(frames) + "\n")) << bridged.out;

    // The probe line comes on the 120th push, not before.
    const size_t first = bridged.err.find("[gba-audio-probe] pushes=");
    ASSERT_NE(first, std::string::npos) << bridged.err;
    const std::string first_line = "[gba-audio-probe] pushes=120 audio=";
    EXPECT_EQ(bridged.err.compare(first, first_line.size(), first_line), 0) << bridged.err;
    const std::vector<int16_t> played = samples_of("bridge.raw");
    int loud = 0;
    for (int16_t v : played) loud += std::abs(v) > 256;
    EXPECT_GT(loud, 8192) << "the game's music reached the device";
    if (!kRealTime) return;

    // Timing holds only when the session kept its pace once the device started (250 ms in): a frame
    // that took far longer than its 16.7 ms (a machine busy with other work) drains the buffer by as
    // much, and says nothing about the sound path. The disk driver plays about 4 % fast, so 5 s leave
    // some 75 ms of buffer.
    const uint64_t longest_us = longest_frame_us("phase.csv", 20);
    if (longest_us < 50000) {
        // Once started, the device never ran dry.
        for (const char* line : {"[gba-audio-probe] pushes=120 ", "[gba-audio-probe] pushes=240 "}) {
            const size_t at = bridged.err.find(line);
            ASSERT_NE(at, std::string::npos) << bridged.err;
            const std::string probe = bridged.err.substr(at, bridged.err.find('\n', at) - at);
            EXPECT_TRUE(has(probe, " bridge_underrun=0(")) << probe;
            EXPECT_TRUE(has(probe, " net_underrun=0")) << probe;
        }
        // About the run's length at the device's rate (the disk driver plays 65,536 Hz a little fast),
        // and music most of the time.
        const double seconds = frames * 280896.0 / 16777216.0;
        EXPECT_GT(played.size(), 0.85 * seconds * 65536) << played.size();
        EXPECT_LT(played.size(), 1.3 * seconds * 65536) << played.size();
        EXPECT_GT(loud, played.size() / 4);
    } else {
        std::printf("a frame took %llu us: the session did not keep real time, timing not checked\n",
                    static_cast<unsigned long long>(longest_us));
    }

    // The direct queue plays exactly what the session pushed: the guest's samples after conversion.
    ::setenv("CORVEX_AUDIO_DIRECT", "1", 1);
    const Outcome direct = run_to_disk("direct.raw", {"--window", "--frames", std::to_string(frames)});
    ::unsetenv("CORVEX_AUDIO_DIRECT");
    ASSERT_EQ(direct.status, 0) << direct.err;
    EXPECT_TRUE(has(direct.err, "host_window: audio=direct-queue driver=disk ")) << direct.err;

    // The same music at the same pitch: the resampled opening lines up with the pushed one within 1 %
    // (the bridge may run up to 0.5 % fast while it drains its prebuffer).
    constexpr int kLow = 100, kHigh = 1400;
    const std::vector<double> pushed = spectrum(opening(samples_of("direct.raw"), 65536, 2.5), kLow, kHigh);
    const std::vector<double> heard = spectrum(opening(played, 65536, 2.5), kLow, kHigh);
    const SpectrumMatch match = best_scale(pushed, heard, kLow);
    EXPECT_NEAR(match.scale, 1.0, 0.01);
    EXPECT_GT(match.correlation, 0.6) << "scale " << match.scale;
}

TEST_F(HostAudioWindowSession, DummyDriverPlaysTheSessionSilently) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    const Outcome o = run({"--window", "--frames", "60", "--volume", "50"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.out, " frames_presented=60\n")) << o.out;
}

}  // namespace
}  // namespace corvex
