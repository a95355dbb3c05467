#pragma once
// A console (bus and picture unit) published to the execution core, the reset register state, and a
// small dispatch table of test functions. Every test of this suite starts from it, so the core's
// process-wide state does not leak from one test into the next.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "gba/bus.h"
#include "gba/ppu/ppu.h"
#include "runtime/call_return.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/guest_time.h"
#include "runtime/interrupts.h"
#include "runtime/memory_bridge.h"
#include "runtime/trace_ring.h"

namespace kwy_test {

// The reset state the session driver writes: Supervisor mode, I and F set, the three stacks.
inline void write_reset_registers() {
    g_cpu = ArmCpuState{};
    g_cpu.cpsr = 0xD3;
    g_cpu.R[13] = 0x03007FE0;
    g_cpu.sp_bank[0] = 0x03007F00;
    g_cpu.sp_bank[2] = 0x03007FA0;
    g_cpu.sp_bank[3] = 0x03007FE0;
}

// Puts the core's timing, hooks and counters back to a session start.
inline void reset_core_state() {
    g_runtime_cycles = 0;
    g_runtime_yielded_vblank_start = g_runtime_vblank_starts;
    corvex::g_pending_cycles = 0;
    corvex::g_event_budget = 0;
    g_runtime_shadow_tick = 0;
    g_runtime_break_pc = 0;
    g_runtime_resume_pc = 0;
    g_runtime_ram_dispatch_hook = nullptr;
    g_bios_hle_hook = nullptr;
    runtime_trace_reset();
    g_runtime_trace_enabled = 0;
    runtime_refresh_attention();
    g_irq_nest_depth = 0;
    g_irq_iret_depth = 0;
    corvex::set_call_return_floor(0);
    runtime_set_frame_present_hook(nullptr);
    runtime_set_host_service_hook(nullptr);
    corvex::runtime_set_host_service_clock_for_tests(nullptr);
    runtime_set_frame_start_hook(nullptr);
    runtime_set_vblank_input_hook(nullptr);
    corvex::note_outermost_dispatch();
}

// Tables built by a test; `install` plugs them into dispatch.
struct TestTables {
    std::vector<DispatchEntry> main;
    std::vector<DispatchEntry> bios;
    std::vector<DispatchEntry> private_rows;
    std::vector<uint64_t> private_keys;
    std::vector<uint32_t> private_slots;
    const char* image_ids[corvex::kPrivateImageCount] = {"primary",   "qyv_payload", "qyv_part1",
                                                         "qyv_part2", "qyv_part3",   "qyv_part4",
                                                         "qyv_part5", "qyv_part6"};
    corvex::DispatchTables record;

    // Sorts the private rows' keys (the rows stay in the order given) and installs everything.
    void install() {
        private_keys.clear();
        private_slots.clear();
        std::vector<std::pair<uint64_t, uint32_t>> keyed;
        for (uint32_t i = 0; i < private_rows.size(); ++i) {
            const DispatchEntry& r = private_rows[i];
            keyed.emplace_back((uint64_t{r.image} << 33) | (uint64_t{r.thumb} << 32) | r.address, i);
        }
        std::sort(keyed.begin(), keyed.end());
        for (const auto& [key, slot] : keyed) {
            private_keys.push_back(key);
            private_slots.push_back(slot);
        }
        record = corvex::DispatchTables{main.data(),
                                        static_cast<uint32_t>(main.size()),
                                        bios.data(),
                                        static_cast<uint32_t>(bios.size()),
                                        private_rows.data(),
                                        static_cast<uint32_t>(private_rows.size()),
                                        private_keys.data(),
                                        private_slots.data(),
                                        image_ids};
        corvex::set_dispatch_tables(&record);
    }
};

inline DispatchEntry row(uint32_t address, bool thumb, void (*fn)(void), bool interior = false,
                         uint8_t image = 0) {
    return DispatchEntry{address, static_cast<uint8_t>(thumb), static_cast<uint8_t>(interior), image, 0, fn};
}

class CoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bus = std::make_unique<gba::GbaBus>();
        ppu = std::make_unique<gba::GbaPpu>();
        bus->io.bus = bus.get();
        bus->io.ppu = ppu.get();
        corvex::set_active_bus(bus.get());
        corvex::set_active_ppu(ppu.get());
        runtime_init(bus.get());
        reset_core_state();
        write_reset_registers();
    }

    void TearDown() override {
        runtime_shutdown();
        reset_core_state();
        corvex::set_dispatch_tables(nullptr);
        corvex::set_active_bus(nullptr);
        corvex::set_active_ppu(nullptr);
    }

    std::unique_ptr<gba::GbaBus> bus;
    std::unique_ptr<gba::GbaPpu> ppu;
    TestTables tables;
};

}  // namespace kwy_test
