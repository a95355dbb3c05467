// Building and loading a save state of the stand-in game's console in memory: rewind captures one
// every 15 frames, so each should stay well under a millisecond. The container's size is reported as
// the counter "bytes".

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gba/bus.h"
#include "gba/ppu/ppu.h"
#include "runtime/session/save_state.h"

namespace {

// The stand-in game mapped, its SRAM configured, and every memory holding varied bytes.
struct Console {
    std::vector<uint8_t> rom;
    std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
    std::unique_ptr<gba::GbaPpu> ppu = std::make_unique<gba::GbaPpu>();
    corvex::debug::SnapshotContext context;
    uint64_t steps = 1, halt_cycles = 2, frames = 3;

    Console() {
        std::ifstream in(KWY_TESTROM_STANDIN, std::ios::binary);
        rom.assign(std::istreambuf_iterator<char>(in), {});
        bus->io.bus = bus.get();
        bus->io.ppu = ppu.get();
        bus->set_rom(rom.data(), rom.size());
        bus->save.configure_sram(0x8000);
        uint32_t x = 12345;
        for (auto* memory : {bus->ewram.data(), bus->iwram.data(), bus->vram.data()}) {
            for (size_t i = 0; i < 32768; ++i) memory[i] = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
        }
        context.bus = bus.get();
        context.ppu = ppu.get();
        context.rom_sha1 = "c88c51673646a22a5aedb4d78df7e00e74debd3b";
        context.step_count = &steps;
        context.halt_cycles = &halt_cycles;
        context.sync_frames = &frames;
    }
};

void save_state_bytes(benchmark::State& state) {
    Console console;
    std::vector<uint8_t> out;
    std::string error;
    for (auto _ : state) {
        if (!corvex::debug::save_state_bytes(&out, console.context, &error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(save_state_bytes)->Unit(benchmark::kMicrosecond);

void load_state_bytes(benchmark::State& state) {
    Console console;
    std::vector<uint8_t> saved;
    std::string error;
    corvex::debug::save_state_bytes(&saved, console.context, &error);
    for (auto _ : state) {
        if (!corvex::debug::load_state_bytes(saved.data(), saved.size(), console.context, &error)) {
            state.SkipWithError(error.c_str());
        }
    }
    state.counters["bytes"] = static_cast<double>(saved.size());
}
BENCHMARK(load_state_bytes)->Unit(benchmark::kMicrosecond);

}  // namespace
