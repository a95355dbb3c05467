/*
 * Loads a game image, a BIOS and three counter addresses once, then plays runs on a newly built
 * bus and PPU and sums each up as counts and CRCs. load() has to succeed before run(), which reads
 * the game's counters at the addresses found there. The core reaches the console through
 * process-wide state (active bus and PPU, dispatch tables, BIOS mode), so run() installs these
 * before the first step and resets them at the end, and two runs must not overlap.
 */
#include "tests/runtime/game_session.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "gba/crc32.h"
#include "runtime/bios_hle.h"
#include "runtime/interp_bridge.h"
#include "runtime/overlay_loader.h"
#include "tests/runtime/core_rig.h"

namespace kwy_test {

namespace {

constexpr uint32_t kFrameCycles = 280896;

}  // namespace

uint32_t map_symbol_address(const std::string& map_path, const std::string& name) {
    std::ifstream in(map_path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string address, symbol, extra;
        // Accepts a line of exactly two words whose first begins with "0x"; a third word, as in
        // section or file lines, rules it out.
        if (words >> address >> symbol && !(words >> extra) && symbol == name &&
            address.rfind("0x", 0) == 0) {
            return static_cast<uint32_t>(std::stoul(address, nullptr, 16));
        }
    }
    return 0;
}

bool GameSession::load(std::string* error) {
    const std::string rom_path = KWY_TESTROM_STANDIN;
    std::ifstream in(rom_path, std::ios::binary);
    // A file that cannot be opened yields no characters, so the empty check below covers both a
    // missing and an empty image.
    rom_.assign(std::istreambuf_iterator<char>(in), {});
    if (rom_.empty()) {
        *error = "cannot read " + rom_path;
        return false;
    }
    if (!bios_.load_from_file(KWY_TESTROM_KWY_BIOS, "", error)) return false;
    // Swaps a four-character extension: "game.gba" becomes "game.map".
    const std::string map_path = rom_path.substr(0, rom_path.size() - 4) + ".map";
    frame_address_ = map_symbol_address(map_path, "g_frame");
    ticks_address_ = map_symbol_address(map_path, "g_ticks");
    vblank_irqs_address_ = map_symbol_address(map_path, "g_vblank_irqs");
    if (frame_address_ == 0 || ticks_address_ == 0 || vblank_irqs_address_ == 0) {
        *error = "g_frame, g_ticks or g_vblank_irqs missing from " + map_path;
        return false;
    }
    return true;
}

uint32_t GameSession::code_size() const {
    // Trims the run of 0xFF bytes at the end, so code or data that itself ends in 0xFF is counted
    // short.
    size_t used = rom_.size();
    while (used > 0 && rom_[used - 1] == 0xFF) --used;
    return static_cast<uint32_t>(used);
}

GameRun GameSession::run(const corvex::DispatchTables& tables, int (*ram_hook)(uint32_t, uint32_t),
                         uint64_t frames, const RunSetup& setup) {
    auto bus = std::make_unique<gba::GbaBus>();
    auto ppu = std::make_unique<gba::GbaPpu>();
    bus->bios = &bios_;
    bus->io.bus = bus.get();
    bus->io.ppu = ppu.get();
    bus->set_rom(rom_.data(), rom_.size());
    corvex::set_dispatch_tables(&tables);
    corvex::set_active_bus(bus.get());
    corvex::set_active_ppu(ppu.get());
    runtime_init(bus.get());
    reset_core_state();
    write_reset_registers();
    gba::bios_hle_set_mode(setup.hle_bios ? gba::BiosHleMode::Hle : gba::BiosHleMode::Lle);
    // Comes after the register reset, which would otherwise overwrite the cartridge entry state.
    if (setup.boot_skip) gba::bios_hle_boot_skip(0x08000000);
    g_runtime_ram_dispatch_hook = ram_hook;
    g_force_interp = setup.force_interp ? 1 : 0;
    if (setup.at_start) setup.at_start(*bus, *ppu);
    if (setup.heal) corvex::overlay_loader_init("recomp_cache", "standin", &bios_);

    GameRun result;
    const uint64_t irq_records = runtime_irq_log_count();
    bool done = false;
    runtime_set_frame_present_hook([&] {
        if (setup.at_present) setup.at_present(*bus, *ppu);
        ++result.presented;
        // A zero until_game_frame leaves the frame count as the only limit.
        done = result.presented >= frames ||
               (setup.until_game_frame != 0 && bus_read_u32(frame_address_) >= setup.until_game_frame);
        return done;
    });
    while (!done) {
        if (bus->io.halted) {
            uint32_t budget = kFrameCycles;
            while (bus->io.halted && budget > 0) {
                // Stopping at each device event lets an interrupt wake the CPU on time: with
                // 280896 left and an event 1000 cycles away, the step is 1000 and 279896 remain.
                const uint32_t step = std::min(budget, corvex::next_device_event(*bus, *ppu));
                runtime_tick(step);
                result.halted_cycles += step;
                budget -= step;
            }
            // Goes back to test done, since the ticks may have presented the last frame.
            continue;
        }
        if (setup.heal) corvex::overlay_drain_ready();
        if (setup.force_interp) {
            runtime_force_interp_step();
        } else {
            runtime_dispatch(g_cpu.R[15]);
        }
    }
    g_force_interp = 0;
    if (setup.heal) corvex::overlay_loader_shutdown();

    // Sized by the growth of the log count, so records from before this run stay out.
    std::vector<IrqLogRecord> records(runtime_irq_log_count() - irq_records);
    runtime_irq_log_copy_recent(records.data(), static_cast<uint32_t>(records.size()));
    for (const IrqLogRecord& r : records) {
        result.vblank_interrupts += (r.source & gba::io_reg::kIrqVBlank) != 0;
        // Timer interrupt bits are adjacent, so shifting timer 0's by two selects timer 2, the one
        // g_ticks counts.
        result.timer_interrupts += (r.source & (gba::io_reg::kIrqTimer0 << 2)) != 0;
    }
    // These reads go through the active bus and must precede the teardown below.
    result.game_frames = bus_read_u32(frame_address_);
    result.game_timer_ticks = bus_read_u32(ticks_address_);
    result.game_vblank_irqs = bus_read_u32(vblank_irqs_address_);
    result.cycles = g_runtime_cycles;
    result.ewram_crc = gba::crc32(bus->ewram.data(), bus->ewram.size());
    result.iwram_crc = gba::crc32(bus->iwram.data(), bus->iwram.size());
    result.vram_crc = gba::crc32(bus->vram.data(), bus->vram.size());
    result.palette_crc = gba::crc32(bus->palette.data(), bus->palette.size());
    result.oam_crc = gba::crc32(bus->oam.data(), bus->oam.size());
    const uint8_t* frame = ppu->latched_frame.data();
    result.frame_crc = gba::crc32(frame, gba::kPpuNativeFrameBytes);
    // False only for an entirely zero, black frame.
    result.frame_has_colour =
        std::any_of(frame, frame + gba::kPpuNativeFrameBytes, [](uint8_t b) { return b != 0; });

    gba::bios_hle_set_mode(gba::BiosHleMode::Lle);
    runtime_shutdown();
    reset_core_state();
    corvex::set_dispatch_tables(nullptr);
    // The bus and PPU die with this function, so the global pointers are cleared first.
    corvex::set_active_bus(nullptr);
    corvex::set_active_ppu(nullptr);
    return result;
}

}  // namespace kwy_test
