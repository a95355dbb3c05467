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

void BM_read32_ewram(benchmark::State& state) {
    std::vector<uint8_t> image;
    auto bus = make_bus(image);
    uint32_t address = 0x02000000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bus->read32(address));
        address = 0x02000000 + ((address + 4) & 0x3FFFF);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_read32_ewram);

void BM_read16_rom(benchmark::State& state) {
    std::vector<uint8_t> image;
    auto bus = make_bus(image);
    uint32_t address = 0x08000000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bus->read16(address));
        address = 0x08000000 + ((address + 2) & 0x7FFFFF);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_read16_rom);

void BM_write32_iwram(benchmark::State& state) {
    std::vector<uint8_t> image;
    auto bus = make_bus(image);
    uint32_t address = 0x03000000;
    for (auto _ : state) {
        bus->write32(address, address);
        address = 0x03000000 + ((address + 4) & 0x7FFF);
    }
    benchmark::DoNotOptimize(bus->iwram.data());
    state.SetItemsProcessed(state.iterations());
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
