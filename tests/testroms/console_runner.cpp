/*
 * Runs the CPU and the console's devices in step. The constructor connects BIOS, cartridge, save
 * memory and picture unit to the bus; run_frames() then executes one instruction at a time. After
 * each, step_devices() passes on the cycles it took, a HALT is waited out, and a pending interrupt
 * is taken.
 */
#include "tests/testroms/console_runner.h"

#include <utility>

#include "armv4t/arm_decoder.h"
#include "armv4t/interpreter.h"
#include "armv4t/listing.h"
#include "armv4t/thumb_decoder.h"
#include "runtime/memory_bridge.h"

namespace kwy::testing {

ConsoleRunner::ConsoleRunner(const std::string& bios_path, std::vector<uint8_t> image) : rom(std::move(image)) {
    std::string error;
    bios.load_from_file(bios_path, "", &error);
    // The bus points at members of this object, so the runner must stay where it was built.
    bus.bios = &bios;
    bus.set_rom(rom.data(), rom.size());
    bus.save.configure_sram(0x8000);
    bus.io.bus = &bus;
    bus.io.ppu = &ppu;
    cpu.cpsr.set_word(0xD3);  // power-on: Supervisor mode, interrupts masked, at the reset vector
}

// Devices advance in steps no longer than their next event, as the execution core's catch-up does.
void ConsoleRunner::step_devices(uint32_t cycles) {
    // Stall cycles are zeroed once added, so they count once. Cycles short of the next event stay
    // pending for a later call.
    pending_cycles_ += cycles + bus.io.dma_stall_cycles;
    bus.io.dma_stall_cycles = 0;
    while (pending_cycles_ >= corvex::next_device_event(bus, ppu)) {
        const uint32_t step = corvex::next_device_event(bus, ppu);
        corvex::tick_devices(&bus, &ppu, step);
        pending_cycles_ -= step;
    }
}

bool ConsoleRunner::run_frames(uint64_t frames, uint64_t max_steps) {
    const uint64_t target = ppu.frame_count + frames;
    for (uint64_t n = 0; n < max_steps && ppu.frame_count < target; ++n, ++steps) {
        const uint32_t pc = cpu.R[15];
        const bool thumb = cpu.thumb != 0;
        bus.fetch_pc = pc;
        bus.fetch_thumb = thumb;
        bus.pc_in_bios = pc <= 0x3FFF;
        const armv4t::Instr in = thumb ? armv4t::ThumbDecoder::decode(bus.read16(pc), pc)
                                       : armv4t::ArmDecoder::decode(bus.read32(pc), pc);
        uint32_t cycles = 0;
        const uint8_t code = armv4t::Interpreter::step(cpu, bus, in, &cycles);
        if (code == armv4t::kStepSwi) {
            armv4t::Interpreter::enter_swi(cpu, pc + (thumb ? 2 : 4), false);
            ++swis_taken;
        } else if (code >= armv4t::kStepUndefined) {
            stop_listing = armv4t::format_ir(in);
            return false;
        }
        step_devices(cycles);
        if (bus.io.halted) {
            // Waking depends on enabled and requested interrupts, not on the CPU's mask. The frame
            // limit ends a wait that nothing would wake.
            while ((bus.io.ie() & bus.io.if_reg()) == 0 && ppu.frame_count < target) {
                step_devices(corvex::next_device_event(bus, ppu));
            }
            bus.io.halted = false;
        }
        if (bus.io.irq_pending() && !cpu.cpsr.i()) {
            armv4t::Interpreter::enter_irq(cpu, cpu.R[15]);
            ++irqs_taken;
        }
    }
    return ppu.frame_count >= target;
}

}  // namespace kwy::testing
