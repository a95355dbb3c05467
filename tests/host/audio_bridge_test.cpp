#include "host/audio_bridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/host/tone_measure.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kGuestFrameRate = 16777216.0 / 280896.0;

// The configuration the game window uses.
rab_config window_config(double in_rate, double out_rate) {
    rab_config cfg;
    rab_config_defaults(&cfg);
    cfg.channels = 1;
    cfg.in_rate = in_rate;
    cfg.out_rate = out_rate;
    cfg.target_ms = 60;
    cfg.start_ms = 250;
    return cfg;
}

struct Bridge {
    rab_bridge b{};
    explicit Bridge(const rab_config& cfg) { EXPECT_EQ(rab_init(&b, &cfg), 0); }
    ~Bridge() { rab_free(&b); }
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    void push(const std::vector<int16_t>& frames) { rab_push(&b, frames.data(), static_cast<int>(frames.size())); }
    void push_constant(int16_t value, int count) { push(std::vector<int16_t>(count, value)); }
    std::vector<int16_t> pull(int count) {
        std::vector<int16_t> out(count, 12345);
        rab_pull(&b, out.data(), count);
        return out;
    }
};

// A sine at `hz`, sampled at `rate`, from absolute sample `start`.
std::vector<int16_t> sine(double hz, double rate, uint64_t start, int count, double amplitude) {
    std::vector<int16_t> out(count);
    for (int i = 0; i < count; ++i) {
        out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * hz * (start + i) / rate)));
    }
    return out;
}

double rms(const std::vector<int16_t>& s) {
    double sum = 0;
    for (int16_t v : s) sum += static_cast<double>(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / s.size());
}

TEST(HostAudioBridge, InitRefusesBadConfigurations) {
    struct Case {
        const char* what;
        void (*change)(rab_config*);
        int result;
    };
    const Case cases[] = {
        {"defaults", [](rab_config*) {}, 0},
        {"mono", [](rab_config* c) { c->channels = 1; }, 0},
        {"3 channels", [](rab_config* c) { c->channels = 3; }, 2},
        {"0 channels", [](rab_config* c) { c->channels = 0; }, 2},
        {"31 taps", [](rab_config* c) { c->taps = 31; }, 3},
        {"2 taps", [](rab_config* c) { c->taps = 2; }, 3},
        {"4 taps", [](rab_config* c) { c->taps = 4; }, 0},
        {"8 phases", [](rab_config* c) { c->phases = 8; }, 4},
        {"16 phases", [](rab_config* c) { c->phases = 16; }, 0},
        {"in rate 0", [](rab_config* c) { c->in_rate = 0; }, 5},
        {"out rate -1", [](rab_config* c) { c->out_rate = -1; }, 5},
        {"out rate NaN", [](rab_config* c) { c->out_rate = std::nan(""); }, 5},
        {"channels before taps", [](rab_config* c) { c->channels = 5, c->taps = 3; }, 2},
    };
    for (const Case& c : cases) {
        rab_config cfg;
        rab_config_defaults(&cfg);
        c.change(&cfg);
        rab_bridge b{};
        EXPECT_EQ(rab_init(&b, &cfg), c.result) << c.what;
        EXPECT_EQ(b.filter != nullptr, c.result == 0) << c.what;
        rab_free(&b);
        EXPECT_EQ(b.filter, nullptr);
        EXPECT_EQ(b.ring, nullptr);
    }
    rab_config cfg;
    rab_config_defaults(&cfg);
    rab_bridge b{};
    EXPECT_EQ(rab_init(nullptr, &cfg), 1);
    EXPECT_EQ(rab_init(&b, nullptr), 1);
    rab_free(nullptr);
}

TEST(HostAudioBridge, RingCapacityAndStartState) {
    Bridge window(window_config(65536, 65536));
    EXPECT_EQ(window.b.capacity, 19039);  // 290 ms of 65,536 Hz, plus taps + 2
    EXPECT_EQ(window.b.half, 16);
    EXPECT_EQ(window.b.read_pos, 15);
    EXPECT_EQ(window.b.start_threshold_ms, 250);
    Bridge at_48k(window_config(65536, 48000));
    EXPECT_EQ(at_48k.b.capacity, 19039);  // the input rate alone sizes the ring
    EXPECT_DOUBLE_EQ(at_48k.b.step, 65536.0 / 48000.0);

    rab_config defaults;
    rab_config_defaults(&defaults);
    Bridge plain(defaults);
    EXPECT_EQ(plain.b.capacity, 7200 + 34);  // 150 ms of 48,000 Hz
    EXPECT_EQ(plain.b.start_threshold_ms, 50);
}

TEST(HostAudioBridge, FilterRowsAreNormalisedWindowedSincs) {
    for (double out_rate : {65536.0, 44100.0}) {
        Bridge br(window_config(65536, out_rate));
        const rab_bridge& b = br.b;
        for (int p = 0; p < b.cfg.phases; ++p) {
            const float* row = b.filter + static_cast<size_t>(p) * b.cfg.taps;
            double sum = 0;
            for (int k = 0; k < b.cfg.taps; ++k) sum += row[k];
            ASSERT_NEAR(sum, 1.0, 1e-5) << "phase " << p;
        }
        // Phase 0 puts its peak on the frame itself (tap half - 1) and the Blackman window's zero on tap 31.
        const float* row0 = b.filter;
        for (int k = 0; k < b.cfg.taps; ++k) {
            if (k != b.half - 1) {
                EXPECT_LT(row0[k], row0[b.half - 1]) << k;
            }
        }
        EXPECT_EQ(row0[b.cfg.taps - 1], 0.0f);
    }
}

TEST(HostAudioBridge, SilentUntilThePrebufferThenFadesIn) {
    Bridge br(window_config(65536, 65536));
    for (int16_t v : br.pull(256)) ASSERT_EQ(v, 0);
    EXPECT_EQ(br.b.underrun_frames, 0u);
    EXPECT_EQ(br.b.started, 0);

    br.push_constant(16384, 16398);  // 249.98 ms counted from read_pos 15
    for (int16_t v : br.pull(64)) ASSERT_EQ(v, 0);
    EXPECT_EQ(br.b.started, 0);
    EXPECT_EQ(br.b.underrun_frames, 0u);

    br.push_constant(16384, 1);
    const std::vector<int16_t> fade = br.pull(64);
    EXPECT_EQ(br.b.started, 1);
    EXPECT_GT(fade[0], 0);
    for (size_t i = 1; i < fade.size(); ++i) EXPECT_GT(fade[i], fade[i - 1]) << i;
    EXPECT_LT(fade.back(), 16384);
    // 3 ms at 65,536 Hz is 197 frames: then the full value.
    const std::vector<int16_t> rest = br.pull(200);
    EXPECT_EQ(rest.back(), 16384);
    EXPECT_EQ(br.b.underrun_frames, 0u);
    EXPECT_EQ(br.b.frames_pulled, 256u + 64 + 64 + 200);
}

TEST(HostAudioBridge, FullScaleInputGivesFullScaleOutput) {
    for (int16_t value : {int16_t{32767}, int16_t{-32768}, int16_t{1}, int16_t{-1}}) {
        Bridge br(window_config(65536, 48000));
        br.push_constant(value, 17000);
        br.pull(400);  // fade in
        for (int16_t v : br.pull(1000)) ASSERT_EQ(v, value);
    }
}

// A producer pushing one guest frame's samples at a time at `in_rate` and a consumer pulling 1,024
// frames at `out_rate`, interleaved by time, for `seconds`.
struct ProducerConsumerRun {
    std::vector<int16_t> output;
    std::vector<double> fills;
    double correction = 0;
    uint64_t underruns_after_start = 0;
    uint64_t overruns = 0;
};

ProducerConsumerRun run_producer_consumer(double in_rate, double out_rate, double tone_hz, double seconds) {
    Bridge br(window_config(in_rate, out_rate));
    ProducerConsumerRun run;
    const double push_period = 1 / kGuestFrameRate;
    const double pull_period = 1024 / out_rate;
    double next_push = 0, next_pull = 0, owed = 0;
    uint64_t pushed = 0;
    uint64_t underruns_at_start = 0;
    bool was_started = false;
    while (next_pull < seconds) {
        if (next_push <= next_pull) {
            owed += in_rate / kGuestFrameRate;
            const int n = static_cast<int>(owed);
            owed -= n;
            br.push(sine(tone_hz, in_rate, pushed, n, 12000));
            pushed += n;
            next_push += push_period;
        } else {
            const std::vector<int16_t> block = br.pull(1024);
            if (br.b.started && !was_started) underruns_at_start = br.b.underrun_frames;
            was_started = br.b.started != 0;
            run.output.insert(run.output.end(), block.begin(), block.end());
            run.fills.push_back(br.b.last_fill_ms);
            next_pull += pull_period;
        }
    }
    run.correction = br.b.last_correction;
    run.underruns_after_start = br.b.underrun_frames - underruns_at_start;
    run.overruns = br.b.overrun_frames;
    return run;
}

TEST(HostAudioBridge, ConvertsRatesAndSettlesAtTheTargetFill) {
    for (double in_rate : {32768.0, 65536.0, 131072.0}) {
        for (double out_rate : {44100.0, 48000.0}) {
            SCOPED_TRACE(::testing::Message() << in_rate << " -> " << out_rate);
            const double seconds = 70;  // 190 ms drained at 0.5 % takes 38 s
            const ProducerConsumerRun run = run_producer_consumer(in_rate, out_rate, 1000, seconds);

            // The tone keeps its pitch, whatever the correction of the moment (at most 0.5 %).
            const size_t second = static_cast<size_t>(out_rate);
            const std::vector<int16_t> early(run.output.begin() + second, run.output.begin() + 6 * second);
            const std::vector<int16_t> late(run.output.end() - 5 * second, run.output.end());
            EXPECT_NEAR(measured_hz(early, out_rate), 1000, 5);
            EXPECT_NEAR(measured_hz(late, out_rate), 1000, 5);
            EXPECT_NEAR(rms(late), 12000 / std::sqrt(2.0), 12000 * 0.02);

            // The 250 ms prebuffer is drained to the 60 ms target within the run and stays there.
            double mean_fill = 0;
            const size_t tail = run.fills.size() / 8;
            for (size_t i = run.fills.size() - tail; i < run.fills.size(); ++i) mean_fill += run.fills[i];
            mean_fill /= tail;
            EXPECT_NEAR(mean_fill, 60, 3);
            EXPECT_LE(std::fabs(run.correction), 0.005);
            EXPECT_EQ(run.underruns_after_start, 0u);
            EXPECT_EQ(run.overruns, 0u);
        }
    }
}

TEST(HostAudioBridge, DownsamplingFiltersAboveTheOutputBand) {
    // 30 kHz is above the 22,050 Hz limit of 44,100 Hz output: the cut-off follows the slower side.
    const ProducerConsumerRun high = run_producer_consumer(131072, 44100, 30000, 2);
    const std::vector<int16_t> tail(high.output.end() - 22050, high.output.end());
    EXPECT_LT(rms(tail), 12000 * 0.01);
    // 5 kHz passes.
    const ProducerConsumerRun mid = run_producer_consumer(131072, 44100, 5000, 2);
    const std::vector<int16_t> mid_tail(mid.output.end() - 22050, mid.output.end());
    EXPECT_NEAR(rms(mid_tail), 12000 / std::sqrt(2.0), 12000 * 0.02);
}

// What each output frame was: 'n' resampled normally, 's' stretched, 'h' held after starving, '-' waiting
// for the prebuffer. Pulls one frame per call to tell them apart.
struct ClassifiedPull {
    std::string kinds;
    std::vector<int16_t> out;
};

ClassifiedPull pull_classified(Bridge* br, int count) {
    ClassifiedPull result;
    for (int i = 0; i < count; ++i) {
        const uint64_t stretched = br->b.stretched_frames;
        const uint64_t underruns = br->b.underrun_frames;
        const double read_pos = br->b.read_pos;
        result.out.push_back(br->pull(1)[0]);
        if (br->b.stretched_frames != stretched) {
            result.kinds += 's';
        } else if (br->b.underrun_frames != underruns) {
            result.kinds += 'h';
        } else {
            result.kinds += br->b.read_pos != read_pos ? 'n' : '-';
        }
    }
    return result;
}

TEST(HostAudioBridge, StarvationLoopsOnePitchPeriodThenHoldsAndFadesOut) {
    rab_config cfg = window_config(65536, 65536);
    cfg.max_correction = 0;  // a fixed step of 1: the loop repeats exactly
    Bridge br(cfg);
    // 128 Hz is a period of 512 frames (7.8 ms). 260 ms pushed: fewer frames than the ring holds, so the
    // search's oldest usable position is below 0 before it is bounded (a signed bound).
    const int pushed = 17039;
    br.push(sine(128, 65536, 0, pushed, 10000));
    br.pull(pushed - 300);
    EXPECT_EQ(br.b.stretch_events, 0u);

    // The last frames play normally, then one stretch of at most 80 ms (5,243 frames), then the hold.
    const int limit = 5243;
    const ClassifiedPull p = pull_classified(&br, 300 + limit + 400);
    const size_t normal = p.kinds.find_first_not_of('n');
    ASSERT_NE(normal, std::string::npos);
    // read_pos starts 15 frames in and needs 16 frames ahead of it.
    EXPECT_EQ(normal, 300u - 15 - 16);
    EXPECT_EQ(p.kinds.substr(normal), std::string(limit, 's') + std::string(p.kinds.size() - normal - limit, 'h'));
    EXPECT_EQ(br.b.stretch_events, 1u);
    EXPECT_EQ(br.b.period, 512);
    EXPECT_EQ(br.b.stretched_frames, static_cast<uint64_t>(limit));
    EXPECT_EQ(br.b.underrun_frames, p.kinds.size() - normal - limit);

    // The loop repeats every 512 frames at the sine's level, seam included.
    for (size_t i = normal; i + 512 < normal + limit; ++i) ASSERT_EQ(p.out[i], p.out[i + 512]) << i;
    const std::vector<int16_t> looped(p.out.begin() + normal, p.out.begin() + normal + limit);
    EXPECT_NEAR(rms(looped), 10000 / std::sqrt(2.0), 100);
    // The held value fades out within 3 ms (197 frames) and stays silent.
    for (size_t i = normal + limit + 197; i < p.out.size(); ++i) ASSERT_EQ(p.out[i], 0) << i;

    // New input plays again, and a new starvation is a new stretch event.
    br.push(sine(128, 65536, pushed, 4000, 10000));
    const std::vector<int16_t> resumed = br.pull(3000);
    EXPECT_GT(rms(std::vector<int16_t>(resumed.begin() + 300, resumed.end())), 5000);
    br.pull(2000);
    EXPECT_EQ(br.b.stretch_events, 2u);
}

TEST(HostAudioBridge, WithoutStretchingAStarvationHoldsAtOnce) {
    rab_config cfg = window_config(65536, 65536);
    cfg.stretch = 0;
    Bridge br(cfg);
    br.push_constant(8000, 16399);
    br.pull(16000);
    const ClassifiedPull p = pull_classified(&br, 1000);
    const size_t normal = p.kinds.find_first_not_of('n');
    ASSERT_NE(normal, std::string::npos);
    EXPECT_EQ(p.kinds.substr(normal), std::string(1000 - normal, 'h'));
    EXPECT_EQ(br.b.underrun_frames, 1000 - normal);
    EXPECT_EQ(br.b.stretch_events, 0u);
    EXPECT_EQ(p.out[normal - 1], 8000);
    EXPECT_LT(p.out[normal], 8000);  // fading out from the held value
    EXPECT_GT(p.out[normal], 7900);
    EXPECT_EQ(p.out[normal + 197], 0);
}

TEST(HostAudioBridge, OverflowDropsTheOldestFramesWithoutTearingTheOutput) {
    Bridge br(window_config(65536, 65536));
    const double hz = 100;  // a slow tone: the filter passes it unchanged, so the output is predictable
    const double amplitude = 16000;
    uint64_t pushed = 0;
    const auto push = [&](int n) {
        br.push(sine(hz, 65536, pushed, n, amplitude));
        pushed += n;
    };
    push(16399);
    br.pull(512);
    EXPECT_EQ(br.b.overrun_frames, 0u);

    // Far more than the ring holds, in frame-sized bursts.
    for (int i = 0; i < 20; ++i) push(1097);
    const uint64_t dropped = br.b.overrun_frames;
    EXPECT_GT(dropped, 0u);
    // Kept: the ring less the filter's look-behind.
    EXPECT_LT(static_cast<double>(br.b.write_pos) - br.b.read_pos, br.b.capacity - br.b.half);
    EXPECT_GE(static_cast<double>(br.b.write_pos) - br.b.read_pos, br.b.capacity - br.b.half - 1);

    // The next output frames are the tone at the positions read, not a mix with newer frames.
    const double start = br.b.read_pos;
    std::vector<int16_t> out = br.pull(256);
    const double step = br.b.step;
    for (size_t j = 0; j < out.size(); ++j) {
        const double pos = start + j * step;
        const double expected = amplitude * std::sin(2 * kPi * hz * pos / 65536);
        ASSERT_NEAR(out[j], expected, 60) << j;
    }
    EXPECT_EQ(br.b.overrun_frames, dropped);
}

TEST(HostAudioBridge, StatsAndFillReportTheBridge) {
    Bridge br(window_config(65536, 48000));
    br.push_constant(100, 20000);
    br.pull(1000);
    rab_stats stats{};
    rab_get_stats(&br.b, &stats);
    EXPECT_EQ(stats.frames_pushed, 20000u);
    EXPECT_EQ(stats.frames_pulled, 1000u);
    EXPECT_EQ(stats.overrun_frames, br.b.overrun_frames);
    EXPECT_GT(stats.overrun_frames, 0u);
    EXPECT_EQ(stats.fill_ms, br.b.last_fill_ms);
    EXPECT_EQ(stats.correction, br.b.last_correction);
    EXPECT_GT(stats.correction, 0);  // a fuller ring is drained faster
    EXPECT_NEAR(rab_fill_ms(&br.b), (static_cast<double>(br.b.write_pos) - br.b.read_pos) * 1000 / 65536, 1e-9);
}

}  // namespace
