#pragma once
// Our BIOS and the stand-in game run through the core the way the session driver will run them:
// power-on through the BIOS reset, a step loop that dispatches R15 or, while the CPU halts, advances
// device time by at most the next device event, and a present hook that counts frames and asks to
// quit after the last one. Whatever runs the guest code comes in as dispatch tables (and a RAM-code
// hook); the run leaves digests of every memory and of the final frame.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gba/bios.h"
#include "gba/bus.h"
#include "gba/ppu/ppu.h"
#include "runtime/dispatch.h"

namespace kwy_test {

// The address of a global symbol from a link map line such as "0x0300027c   g_frame"; 0 when absent.
uint32_t map_symbol_address(const std::string& map_path, const std::string& name);

struct GameRun {
    uint64_t presented = 0;
    uint32_t game_frames = 0;       // the game's own frame counter (g_frame)
    uint32_t game_timer_ticks = 0;  // the game's count of timer 2 interrupts (g_ticks)
    uint32_t game_vblank_irqs = 0;  // the game's count of VBlank interrupts (g_vblank_irqs)
    uint64_t vblank_interrupts = 0;
    uint64_t timer_interrupts = 0;
    uint64_t cycles = 0;
    uint64_t halted_cycles = 0;  // advanced by the step loop while the CPU halts
    uint32_t ewram_crc = 0, iwram_crc = 0, vram_crc = 0, palette_crc = 0, oam_crc = 0, frame_crc = 0;
    bool frame_has_colour = false;
};

// How a run starts: which back end serves the BIOS calls, and whether the BIOS intro is skipped
// (registers set up for the cartridge entry instead of running the BIOS reset).
struct RunSetup {
    bool hle_bios = false;
    bool boot_skip = false;
    // Non-zero: the run also ends at the first presented frame at which the game's own frame counter
    // has reached this value (back ends that cost different time drop different frames).
    uint32_t until_game_frame = 0;
    // The whole run on the interpreter: one forced step per step of the loop, interrupt handlers too.
    bool force_interp = false;
    // Called once the console is at power-on (after the boot skip), before the first step: a test
    // may replace the machine here, for example by loading a save state.
    std::function<void(gba::GbaBus&, gba::GbaPpu&)> at_start;
    // With the run-time library loader as the session driver runs it: started after power-on with the
    // cache folder the environment names (for the image "standin"), drained before every step and
    // stopped after the last frame.
    bool heal = false;
    // Called at every present point before the frame is counted: a test may save the machine here.
    std::function<void(gba::GbaBus&, gba::GbaPpu&)> at_present;
};

class GameSession {
  public:
    // Reads the stand-in game, our BIOS and the addresses of g_frame, g_ticks and g_vblank_irqs from
    // the game's link map. False with a reason when something is missing.
    bool load(std::string* error);

    // One run from power-on for `frames` presented frames, on a fresh console. Must run on a thread
    // with the guest stack size.
    GameRun run(const corvex::DispatchTables& tables, int (*ram_hook)(uint32_t pc, uint32_t thumb),
                uint64_t frames, const RunSetup& setup = {});

    // Bytes of the game image up to its padding.
    uint32_t code_size() const;

  private:
    std::vector<uint8_t> rom_;
    gba::GbaBios bios_;
    uint32_t frame_address_ = 0;
    uint32_t ticks_address_ = 0;
    uint32_t vblank_irqs_address_ = 0;
};

}  // namespace kwy_test
