// One function of the stand-in game compiled at run time and loaded, child process included: with
// tcc and with g++, for a short, a median and a long function (each iteration in a fresh cache
// folder), and the load of a library already in the cache.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "armv4t/finder/function_finder.h"
#include "platform/read_file.h"
#include "platform/shared_library.h"
#include "runtime/overlay_compile.h"
#include "runtime/overlay_loader.h"

namespace {

namespace fs = std::filesystem;
using corvex::HealBackend;

constexpr uint32_t kCart = 0x08000000;

struct Pick {
    uint32_t pc = 0;
    bool thumb = false;
    size_t instructions = 0;
};

const Pick& closest(const std::vector<Pick>& all, long instructions) {
    return *std::min_element(all.begin(), all.end(), [&](const Pick& a, const Pick& b) {
        return std::labs(long(a.instructions) - instructions) < std::labs(long(b.instructions) - instructions);
    });
}

fs::path fixture_scratch();

// A new folder name for every compile of the process.
fs::path fresh_folder(const char* prefix) {
    static int n = 0;
    return fixture_scratch() / (prefix + std::to_string(n++));
}

struct Fixture {
    std::vector<uint8_t> rom;
    Pick short_fn, median_fn, long_fn;
    fs::path scratch;

    Fixture() {
        rom = corvex::read_file(KWY_TESTROM_STANDIN);
        corvex::FunctionFinder finder(rom.data(), rom.size(), kCart);
        corvex::FunctionSeed seed;
        seed.address = kCart;
        finder.add_seed(seed);
        finder.run(100000);
        std::vector<Pick> all;
        for (const corvex::Function& f : finder.functions()) {
            if (f.instructions.size() >= 2) all.push_back({f.start, f.mode == corvex::CpuMode::Thumb, f.instructions.size()});
        }
        std::sort(all.begin(), all.end(), [](const Pick& a, const Pick& b) { return a.instructions < b.instructions; });
        short_fn = all.front();
        median_fn = closest(all, 6);
        long_fn = closest(all, 60);
        std::string base = (fs::temp_directory_path() / "heal_compile_bench_XXXXXX").string();
        if (::mkdtemp(base.data()) != nullptr) scratch = base;
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(scratch, ec);
    }

    corvex::OverlayWorkItem item(const Pick& p) const {
        corvex::OverlayWorkItem w;
        w.pc = p.pc;
        w.thumb = p.thumb;
        w.image = rom.data();
        w.image_size = rom.size();
        w.base = kCart;
        return w;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

fs::path fixture_scratch() {
    return fixture().scratch;
}

const Pick& pick(int which) {
    const Fixture& f = fixture();
    return which == 0 ? f.short_fn : which == 1 ? f.median_fn : f.long_fn;
}

bool compile_into(const fs::path& dir, const Pick& p, HealBackend backend, bool allow, benchmark::State& state) {
    corvex::OverlayCompiled out;
    std::string error;
    if (!corvex::overlay_compile_one(fixture().item(p), dir.string(), corvex::overlay_callbacks(), allow, backend,
                                     corvex::kOverlayCompileTimeLimit, &out, &error)) {
        state.SkipWithError(error.c_str());
        return false;
    }
    corvex::platform::close_shared_library(out.module);
    return true;
}

void compile_and_load(benchmark::State& state, HealBackend backend) {
    const Pick& p = pick(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const fs::path dir = fresh_folder("c");
        if (!compile_into(dir, p, backend, true, state)) break;
    }
    state.counters["guest_insns"] = static_cast<double>(p.instructions);
}

void BM_tcc_compile_and_load(benchmark::State& state) {
    compile_and_load(state, HealBackend::Tcc);
}
void BM_gcc_compile_and_load(benchmark::State& state) {
    compile_and_load(state, HealBackend::Gcc);
}

// The median function's library, already compiled, loaded from a cache folder it was copied to (a
// fresh path each time, so the system really opens it).
void BM_tcc_warm_load(benchmark::State& state) {
    const Pick& p = pick(1);
    const fs::path built = fresh_folder("warm");
    if (!compile_into(built, p, HealBackend::Tcc, true, state)) return;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path dir = fresh_folder("w");
        fs::create_directories(dir);
        for (const auto& e : fs::directory_iterator(built)) {
            const std::string name = e.path().filename().string();
            if (name.ends_with(".so") || name.ends_with(".so.sha256")) fs::copy_file(e.path(), dir / name);
        }
        state.ResumeTiming();
        if (!compile_into(dir, p, HealBackend::Tcc, false, state)) break;
    }
}

// 0 short (the fewest instructions), 1 median (about 6), 2 long (about 60).
BENCHMARK(BM_tcc_compile_and_load)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gcc_compile_and_load)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tcc_warm_load)->Unit(benchmark::kMillisecond);

}  // namespace
