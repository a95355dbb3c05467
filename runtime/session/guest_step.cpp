// The guest step, shared by every run mode, the presentation buffer's contents and what the frame-start
// callback is told.

#include <algorithm>
#include <limits>

#include "runtime/cpu_state.h"
#include "runtime/guest_time.h"
#include "runtime/interp_bridge.h"
#include "runtime/memory_bridge.h"
#include "runtime/overlay_loader.h"
#include "runtime/session/session.h"
#include "runtime/translated_code_api.h"

namespace corvex {

// Advances the guest by one step, either halted time or a run of code. This function adds to the
// cycle counters only in the halted branch; last_step_cycles is cleared first so that it never
// carries over from an earlier step.
void guest_step(Session& s) {
    overlay_drain_ready();
    s.last_step_cycles = 0;
    gba::GbaBus& bus = *s.bus;
    if (bus.io.halted) {
        ++s.halt_steps;
        const uint32_t advanced = advance_while_halted(bus, *s.ppu, kFrameCycles);
        s.cycles_elapsed += advanced;
        s.last_step_cycles += advanced;
    } else {
        const uint32_t pc = g_cpu.R[15];
        const uint32_t thumb = (g_cpu.cpsr >> 5) & 1u;
        // The hook can pick single addresses for the interpreter. Bit 0 is cleared so it sees a
        // plain address, with the Thumb state passed separately from CPSR bit 5.
        if (g_force_interp != 0 ||
            (g_runtime_force_interp_hook != nullptr && g_runtime_force_interp_hook(pc & ~1u, thumb) != 0)) {
            runtime_force_interp_step();
        } else {
            runtime_dispatch(pc);
        }
    }
    ++s.steps;
    s.sync_frames = s.ppu->frame_count;
}

// A replay takes precedence over the autopilot, and with neither the keys stay untouched.
// Subtracting start_frame makes the schedule begin at 0 even when the run starts at a later frame.
void apply_step_input(Session& s, uint64_t start_frame) {
    if (s.aids.replay) {
        s.aids.replay->apply(s.bus->io, s.ppu->frame_count);
    } else if (s.aids.demo != DemoInputMode::Off) {
        s.bus->io.set_keyinput(demo_input_keys(s.aids.demo, s.ppu->frame_count - start_frame));
    }
}

// Without a given count the limit is practically endless; zero or a negative count gives 0, on
// which run_headless returns before its first step.
uint64_t step_limit(const Args& a) {
    if (!a.steps_given) return std::numeric_limits<uint64_t>::max();
    return a.steps > 0 ? static_cast<uint64_t>(a.steps) : 0;
}

FrameStartInfo frame_start_info(const Session& s) {
    const gba::GbaPpu& ppu = *s.ppu;
    FrameStartInfo info;
    info.frame = ppu.frame_count;
    info.margin_left = ppu.margin_left;
    info.margin_right = ppu.margin_right;
    info.margin_top = ppu.margin_top;
    info.margin_bottom = ppu.margin_bottom;
    info.view_width = ppu.view_width();
    info.view_height = ppu.view_height();
    s.bus->io.settle_timers();  // the hooks read the timer counts from the register bytes
    info.io = s.bus->io.regs.data();
    info.io_size = 1024;
    info.state_epoch = g_runtime_state_epoch;
    return info;
}

uint32_t view_width(const Session& s) {
    return 240 + s.ppu->margin_left + s.ppu->margin_right;
}

uint32_t view_height(const Session& s) {
    return 160 + s.ppu->margin_top + s.ppu->margin_bottom;
}

void fill_frame(const Session& s, uint8_t* out) {
    const gba::GbaPpu& ppu = *s.ppu;
    // The caller's buffer must hold this many bytes: 3 per pixel, so 115,200 for 240 by 160
    // without margins.
    const size_t bytes = size_t{view_width(s)} * view_height(s) * 3;
    // A latched frame is copied as it stands; otherwise the picture is rendered from the present
    // registers and video memory.
    if (ppu.frame_latched) {
        std::copy_n(ppu.latched_frame.begin(), bytes, out);
        return;
    }
    const gba::GbaBus& bus = *s.bus;
    const uint16_t dispcnt = static_cast<uint16_t>(bus.io.regs[0] | (bus.io.regs[1] << 8));
    ppu.render(out, dispcnt, bus.io.regs.data(), bus.vram.data(), bus.oam.data(), bus.palette.data());
}

}  // namespace corvex
