// Sound-driver detection over a whole 8 MiB image without the driver, the case that costs most at
// start-up: the literal-pool pass finds nothing, so the fingerprint pass slides over every even offset.
// Run on the stand-in game's image and on seeded pseudo-random bytes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "gba/audio/mp2k_detect.h"

namespace {

constexpr uint64_t kImageBytes = 8 * 1024 * 1024;

void run_detect(benchmark::State& state, const std::vector<uint8_t>& image) {
    for (auto _ : state) {
        std::vector<gba::Mp2kSig> hits = gba::mp2k_detect(image.data(), image.size());
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}

void BM_Mp2kDetect_StandInImage(benchmark::State& state) {
    std::ifstream in(KWY_TESTROM_STANDIN, std::ios::binary);
    const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (image.size() != kImageBytes) {
        state.SkipWithError("stand-in image missing or not 8 MiB");
        return;
    }
    run_detect(state, image);
}

void BM_Mp2kDetect_RandomImage(benchmark::State& state) {
    std::vector<uint8_t> image(kImageBytes);
    uint32_t x = 0x2545F491;  // fixed seed: the same bytes on every run
    for (uint8_t& b : image) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    run_detect(state, image);
}

BENCHMARK(BM_Mp2kDetect_StandInImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp2kDetect_RandomImage)->Unit(benchmark::kMillisecond);

}  // namespace
