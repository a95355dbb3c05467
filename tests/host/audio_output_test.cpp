/*
 * Plays samples through HostAudioOutput on SDL drivers that need no sound card, then checks the
 * queue, the device state, the stderr text or the recorded output. Tests that need a device call
 * start() first, then set the CORVEX_AUDIO_ switches they want, then open() the output. Samples
 * take one of two paths: a direct queue at 65,536 Hz, which holds the device paused until 16 KiB
 * are in, or a bridge, whose device runs from the outset. With the disk driver the played samples
 * can be read back from a file.
 */
#include "host/audio_output.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/real_time_build.h"
#include "tests/host/tone_measure.h"
#include "tests/platform/scoped_env.h"
#include "tests/platform/test_files.h"

namespace {

using corvex::HostAudioOutput;
using kwy::testing::ScopedEnv;
using kwy::testing::TestDir;

constexpr double kPi = 3.14159265358979323846;

// SDL's audio subsystem on a chosen driver ("disk" writes what the device plays to a file, "dummy"
// discards it), with the switches of the output cleared.
class HostAudioOutputTest : public ::testing::Test {
  protected:
    // Call it before setting a CORVEX_AUDIO_ switch, since it unsets them. SDL reads
    // SDL_AUDIODRIVER while the audio subsystem starts, so the variables have to be in place
    // before SDL_InitSubSystem.
    void start(const char* driver) {
        env_.set("SDL_AUDIODRIVER", driver);
        env_.set("SDL_DISKAUDIOFILE", device_file().string());
        for (const char* name : {"CORVEX_AUDIO_DIRECT", "CORVEX_AUDIO_PROBE", "CORVEX_AUDIO_DEVICE"}) env_.unset(name);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    }
    void TearDown() override { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

    std::filesystem::path device_file() const { return dir_.path() / "device.raw"; }
    std::vector<int16_t> device_samples() const {
        const std::string bytes = kwy::testing::read_file(device_file());
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }
    // Gives up after 400 polls of 5 ms, about 2 seconds, so a device that never drains cannot hang
    // the test.
    static void wait_until_drained(const HostAudioOutput& out) {
        for (int i = 0; i < 400 && SDL_GetQueuedAudioSize(out.device_id()) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last buffer reaches the file
    }

    ScopedEnv env_;
    TestDir dir_;
};

// Makes a recording independent of when playback began. Zeros between non-zero samples stay, but
// zeros that belong to the sound's own edges go too; input of zeros alone gives an empty vector.
std::vector<int16_t> strip_silence(const std::vector<int16_t>& s) {
    size_t first = 0, last = s.size();
    while (first < last && s[first] == 0) ++first;
    while (last > first && s[last - 1] == 0) --last;
    return std::vector<int16_t>(s.begin() + first, s.begin() + last);
}

TEST_F(HostAudioOutputTest, VolumeIsClampedAndScalesTruncating) {
    HostAudioOutput out;
    EXPECT_EQ(out.volume(), 100);
    out.set_volume(250);
    EXPECT_EQ(out.volume(), 100);
    out.set_volume(-5);
    EXPECT_EQ(out.volume(), 0);
    out.set_volume(50);
    EXPECT_EQ(out.volume(), 50);
    // Without a device nothing is pushed and the switch reads off.
    const int16_t some[] = {1, 2, 3};
    out.push(some, 3);
    EXPECT_FALSE(out.enabled());
}

// One block is 1,024 samples of 2 bytes, so 2,048 bytes, and eight blocks make the 16 KiB.
TEST_F(HostAudioOutputTest, DirectQueueWaitsFor16KiBThenPlaysTheScaledSamples) {
    start("disk");
    env_.set("CORVEX_AUDIO_DIRECT", "1");
    HostAudioOutput out;
    out.set_volume(50);
    ::testing::internal::CaptureStderr();
    out.open();
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(out.device_open());
    EXPECT_TRUE(out.direct());
    EXPECT_EQ(out.obtained_rate(), 65536);
    // (The disk driver adds lines of its own.)
    EXPECT_NE(said.find("\nhost_window: audio=direct-queue driver=disk device=(default) format=65536Hz mono S16 "
                        "quantum=1024\n"),
              std::string::npos)
        << said;
    EXPECT_TRUE(out.enabled());  // the user's choice, not the prebuffer's pause

    // Each value and what volume 50 makes of it.
    const int16_t values[] = {-3, 3, 201, -201, 32767, -32768, 7, -1};
    // This is value * 50 / 100 cut toward zero: -3 gives -1, where rounding down would give -2.
    const int16_t scaled[] = {-1, 1, 100, -100, 16383, -16384, 3, 0};
    std::vector<int16_t> block(1024), expected;
    for (size_t i = 0; i < block.size(); ++i) block[i] = values[i % 8];
    for (int b = 0; b < 10; ++b) {
        out.push(block.data(), block.size());
        for (size_t i = 0; i < block.size(); ++i) expected.push_back(scaled[i % 8]);
        if (b == 6) {
            // 7 blocks (14,336 bytes) are queued and the device still waits; the 8th makes 16,384.
            EXPECT_EQ(SDL_GetQueuedAudioSize(out.device_id()), 7u * 2048);
            EXPECT_EQ(SDL_GetAudioDeviceStatus(out.device_id()), SDL_AUDIO_PAUSED);
        }
    }
    EXPECT_EQ(SDL_GetAudioDeviceStatus(out.device_id()), SDL_AUDIO_PLAYING);
    // Samples still queued when the device closes would not reach the file.
    wait_until_drained(out);
    out.close();

    // The last value of the pattern scales to 0, which the trailing silence swallows.
    expected.pop_back();
    EXPECT_EQ(strip_silence(device_samples()), expected);
}

// Uses exactly 120 pushes, the count at which the probe prints: 9 that start playback, 1 that
// finds the queue empty and 110 small ones.
TEST_F(HostAudioOutputTest, DirectUnderrunPausesUntilRefilledAndTheProbeCountsIt) {
    start("dummy");
    env_.set("CORVEX_AUDIO_DIRECT", "1");
    env_.set("CORVEX_AUDIO_PROBE", "1");
    HostAudioOutput out;
    ::testing::internal::CaptureStderr();
    out.open();
    std::vector<int16_t> block(1024, 1000);
    for (int i = 0; i < 9; ++i) out.push(block.data(), block.size());
    EXPECT_EQ(SDL_GetAudioDeviceStatus(out.device_id()), SDL_AUDIO_PLAYING);
    wait_until_drained(out);

    // The queue ran dry: the next push counts an underrun and waits for 16 KiB again.
    out.push(block.data(), block.size());
    EXPECT_EQ(SDL_GetAudioDeviceStatus(out.device_id()), SDL_AUDIO_PAUSED);
    std::vector<int16_t> small(16, 0);
    small[3] = -5;
    // The queue ends at 1,024 + 110 * 16 = 2,784 samples, or 5,568 bytes. That is below 16 KiB, so
    // the device stays paused and no second underrun is counted.
    for (int i = 10; i < 120; ++i) out.push(small.data(), small.size());
    const std::string said = ::testing::internal::GetCapturedStderr();
    out.close();

    EXPECT_NE(said.find("host_window: audio_device[0]="), std::string::npos) << said;
    const size_t line = said.find("[gba-audio-probe] direct pushes=120 ");
    ASSERT_NE(line, std::string::npos) << said;
    EXPECT_EQ(said.find("[gba-audio-probe]"), line) << "only one probe line";
    const std::string probe = said.substr(line, said.find('\n', line) - line);
    EXPECT_NE(probe.find(" underrun=1 "), std::string::npos) << probe;
    // The block since the start: 10 blocks of 1,024 at 1,000 and 110 of 16 with one -5.
    EXPECT_NE(probe.find(" block_nonzero=10350/12000 "), std::string::npos) << probe;
    EXPECT_NE(probe.find(" peak=1000"), std::string::npos) << probe;
    // 12,000 samples at 65,536 per second last 0.183 s.
    EXPECT_NE(probe.find(" audio=0.2s "), std::string::npos) << probe;
}

TEST_F(HostAudioOutputTest, SwitchedOffDirectQueueDropsPushes) {
    start("dummy");
    env_.set("CORVEX_AUDIO_DIRECT", "1");
    HostAudioOutput out;
    out.open();
    ASSERT_TRUE(out.device_open());
    std::vector<int16_t> block(1024, 500);
    out.push(block.data(), block.size());
    out.push(block.data(), block.size());
    EXPECT_EQ(SDL_GetQueuedAudioSize(out.device_id()), 4096u);

    out.set_enabled(false);
    EXPECT_FALSE(out.enabled());
    EXPECT_EQ(SDL_GetQueuedAudioSize(out.device_id()), 0u);
    // These 102,400 bytes are far past the threshold, so a push that got through would show.
    for (int i = 0; i < 50; ++i) out.push(block.data(), block.size());
    EXPECT_EQ(SDL_GetQueuedAudioSize(out.device_id()), 0u);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(out.device_id()), SDL_AUDIO_PAUSED);

    // On again: it reads on at once and plays once 16 KiB are queued.
    out.set_enabled(true);
    EXPECT_TRUE(out.enabled());
    EXPECT_EQ(SDL_GetAudioDeviceStatus(out.device_id()), SDL_AUDIO_PAUSED);
    for (int i = 0; i < 9; ++i) out.push(block.data(), block.size());
    EXPECT_EQ(SDL_GetAudioDeviceStatus(out.device_id()), SDL_AUDIO_PLAYING);
}

// Checks the rate conversion by ear, so to speak: 65,536 Hz samples handed unchanged to a 48,000
// Hz device would turn the 1,000 Hz tone into about 732 Hz.
TEST_F(HostAudioOutputTest, BridgePlaysTheToneAtTheDeviceRate) {
    start("disk");
    HostAudioOutput out;
    ::testing::internal::CaptureStderr();
    out.open();
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("host_window:"), std::string::npos);
    ASSERT_TRUE(out.device_open());
    EXPECT_FALSE(out.direct());
    EXPECT_TRUE(out.bridge_active());
    EXPECT_EQ(SDL_GetAudioDeviceStatus(out.device_id()), SDL_AUDIO_PLAYING);  // silent until 250 ms are in

    // One guest frame's samples every 1 / 59.7275 s, in real time, for 1.5 s.
    const double frame_rate = 16777216.0 / 280896.0;
    const auto begin = std::chrono::steady_clock::now();
    uint64_t pushed = 0;
    double owed = 0;
    for (int frame = 0; frame < 90; ++frame) {
        // A frame is worth about 1,097.25 samples. Carrying the fraction over makes most frames
        // push 1,097 and roughly every fourth 1,098, so the total keeps pace with the clock.
        owed += 65536 / frame_rate;
        const int n = static_cast<int>(owed);
        owed -= n;
        std::vector<int16_t> samples(n);
        // The phase continues from the samples already pushed, so the sine has no jump between
        // frames.
        for (int i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(12000 * std::sin(2 * kPi * 1000 * (pushed + i) / 65536));
        out.push(samples.data(), samples.size());
        pushed += n;
        // The deadline counts from the start of the loop, so one late wake-up does not delay the
        // frames after it.
        std::this_thread::sleep_until(begin + std::chrono::microseconds(static_cast<int64_t>((frame + 1) * 1e6 / frame_rate)));
    }
    const int rate = out.obtained_rate();
    out.close();

    const std::vector<int16_t> played = strip_silence(device_samples());
    ASSERT_GT(played.size(), static_cast<size_t>(rate / 2));
    // Cuts 50 ms at each end, where playback starts and stops. More than half a second was
    // asserted above, so the cuts cannot cross.
    const std::vector<int16_t> steady(played.begin() + rate / 20, played.end() - rate / 20);
    if (kRealTime) {
        EXPECT_NEAR(measured_hz(steady, rate), 1000, 10);
    }
}

// 120 pushes of 546 are 65,520 samples, just under one second, hence audio=1.0s.
TEST_F(HostAudioOutputTest, BridgeProbeLineComesEvery120Pushes) {
    start("dummy");
    env_.set("CORVEX_AUDIO_PROBE", "1");
    HostAudioOutput out;
    out.open();
    ASSERT_TRUE(out.bridge_active());
    std::vector<int16_t> block(546, 100);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 119; ++i) out.push(block.data(), block.size());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStderr();
    out.push(block.data(), block.size());
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The compared prefix stops before the underrun count, which depends on timing.
    EXPECT_EQ(said.rfind("[gba-audio-probe] pushes=120 audio=1.0s bridge_underrun=", 0), 0u) << said;
    EXPECT_NE(said.find(" gt_compile=0.0ms(+0.0ms) net_underrun="), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
}

// Filling the buffer with 0x55 first reveals a byte the callback fails to write. A null pointer
// and an output that was never opened must both give silence.
TEST_F(HostAudioOutputTest, CallbackWithoutABridgeIsSilent) {
    uint8_t stream[64];
    std::memset(stream, 0x55, sizeof(stream));
    gba_audio_callback(nullptr, stream, sizeof(stream));
    for (uint8_t byte : stream) ASSERT_EQ(byte, 0);

    HostAudioOutput closed;
    std::memset(stream, 0x55, sizeof(stream));
    gba_audio_callback(&closed, stream, sizeof(stream));
    for (uint8_t byte : stream) ASSERT_EQ(byte, 0);
}

TEST_F(HostAudioOutputTest, DeviceThatCannotOpenLeavesTheOutputSilent) {
    start("dummy");
    env_.set("CORVEX_AUDIO_DEVICE", "no such device");
    HostAudioOutput out;
    ::testing::internal::CaptureStderr();
    out.open();
    const int16_t some[] = {1, 2, 3};
    out.push(some, 3);
    out.set_enabled(true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(out.device_open());
    EXPECT_FALSE(out.enabled());
    EXPECT_EQ(out.underrun_events(), 0u);
}

}  // namespace
