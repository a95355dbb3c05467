// Building and loading a save state of the stand-in game's console in memory, and one rewind capture
// into a full history: rewind captures one every 15 frames, so each should stay well under a
// millisecond. The container's size is reported as the counter "bytes".

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gba/bus.h"
#include "gba/ppu/ppu.h"
#include "runtime/session/rewind_history.h"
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

// One rewind capture as the host-service step takes it: a fresh container moved into a full history
// of the game's 61 points, whose oldest point goes. "history_bytes" is what the 61 points hold,
// "history_reserved" what their vectors allocated (untouched pages of it are not resident).
void rewind_capture(benchmark::State& state) {
    Console console;
    corvex::RewindHistory history;
    history.configure(15, 15, 0);
    std::string error;
    uint64_t frame = 0;
    for (uint64_t i = 0; i < history.capacity(); ++i, frame += history.interval()) {
        corvex::RewindPoint point;
        point.frame = frame;
        corvex::debug::save_state_bytes(&point.bytes, console.context, &error);
        history.add(std::move(point));
    }
    for (auto _ : state) {
        corvex::RewindPoint point;
        point.frame = frame;
        if (!corvex::debug::save_state_bytes(&point.bytes, console.context, &error)) state.SkipWithError(error.c_str());
        history.add(std::move(point));
        history.captured_at(frame);
        frame += history.interval();
    }
    size_t bytes = 0;
    size_t reserved = 0;
    for (const corvex::RewindPoint& p : history.points()) {
        bytes += p.bytes.size();
        reserved += p.bytes.capacity();
    }
    state.counters["points"] = static_cast<double>(history.points().size());
    state.counters["history_bytes"] = static_cast<double>(bytes);
    state.counters["history_reserved"] = static_cast<double>(reserved);
}
BENCHMARK(rewind_capture)->Unit(benchmark::kMicrosecond);

}  // namespace
