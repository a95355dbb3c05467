// Guest memory accesses per second through the console bus: every load and store of translated code
// takes this path, so it must stay one classification, one switch and an array access.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "gba/bus.h"

namespace {

std::unique_ptr<gba::GbaBus> make_bus(std::vector<uint8_t>& image) {
    image.assign(8u << 20, 0x5A);
    auto bus = std::make_unique<gba::GbaBus>();
    bus->set_rom(image.data(), image.size());
    bus->io.bus = bus.get();
    return bus;
}

// Calls access(bus, address) once per iteration, stepping `address` through base + (offset & mask).
template <typename Access>
void sweep(benchmark::State& state, uint32_t base, uint32_t step, uint32_t mask, Access access) {
    std::vector<uint8_t> image;
    auto bus = make_bus(image);
    uint32_t address = base;
    for (auto _ : state) {
        access(*bus, address);
        address = base + ((address + step) & mask);
    }
    benchmark::DoNotOptimize(bus->iwram.data());
    state.SetItemsProcessed(state.iterations());
}

void BM_read32_ewram(benchmark::State& state) {
    sweep(state, 0x02000000, 4, 0x3FFFF,
          [](gba::GbaBus& bus, uint32_t address) { benchmark::DoNotOptimize(bus.read32(address)); });
}
BENCHMARK(BM_read32_ewram);

void BM_read16_rom(benchmark::State& state) {
    sweep(state, 0x08000000, 2, 0x7FFFFF,
          [](gba::GbaBus& bus, uint32_t address) { benchmark::DoNotOptimize(bus.read16(address)); });
}
BENCHMARK(BM_read16_rom);

void BM_write32_iwram(benchmark::State& state) {
    sweep(state, 0x03000000, 4, 0x7FFF,
          [](gba::GbaBus& bus, uint32_t address) { bus.write32(address, address); });
}
BENCHMARK(BM_write32_iwram);

void BM_write16_io(benchmark::State& state) {
    std::vector<uint8_t> image;
    auto bus = make_bus(image);
    uint16_t value = 0;
    for (auto _ : state) bus->write16(0x04000010, value++);  // BG0HOFS: plain storage
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_write16_io);

void BM_access_cycles_rom(benchmark::State& state) {
    std::vector<uint8_t> image;
    auto bus = make_bus(image);
    bus->io.write16(0x204, 0x4317);
    bool sequential = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bus->access_cycles(0x08000000, 4, sequential));
        sequential = !sequential;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_access_cycles_rom);

}  // namespace
