#pragma once
// The console's memory system. It holds the work RAMs, palette RAM, video RAM and object attribute
// memory, and by value the I/O block, the sound unit, the save chip, the large-ROM mapper and the
// cartridge GPIO port with its clock, gyro and light sensor; it points at the BIOS image and the game
// image, which it does not own. Every guest load and store reaches it (the execution core's bus
// bridge, the interpreter, DMA). It answers wait-state queries, produces open-bus values, keeps the
// BIOS readable only while BIOS code runs, counts unmapped accesses and saves "BUS0".
//
// Halfword and word accesses are aligned here (address AND ~1 / ~3) before any array is touched, so
// no caller can read or write past a memory; callers still rotate misaligned data themselves.
//
// Deliberate differences from the console, kept on purpose:
// - VRAM offsets 0x18000-0x1FFFF of each 128 KiB repetition read 0 and drop writes (no mirror);
// - no prefetch buffer: WAITCNT bit 14 has no effect;
// - ROM reads past the image return the address pattern (halfword index), not open bus;
// - a byte write stores exactly one byte in every memory, palette and OAM included.
//
// The session driver creates one bus, sets `bios`, `shadow_mixer` and `solar_enabled`, calls
// `set_rom`, configures the save chip, gives `io` the bus and the picture unit, and publishes it.
// Guest thread only; tools read the arrays from other threads accepting torn values.

#include "armv4t/bus.h"
#include "gba/audio/audio.h"
#include "gba/cart/gpio_port.h"
#include "gba/cart/gyro.h"
#include "gba/cart/rtc.h"
#include "gba/cart/save_chip.h"
#include "gba/cart/solar_sensor.h"
#include "gba/io.h"
#include "gba/matrix_memory.h"

#include <array>
#include <cstdint>

namespace corvex::debug {
class SnapshotWriter;
class SnapshotReader;
}  // namespace corvex::debug

namespace gba {

class GbaBios;

// Observer of bus writes and I/O reads, for tools; nothing in the system installs one.
class BusWriteObserver {
public:
    virtual ~BusWriteObserver() = default;
    // Offered every write before it happens. kind: 0 EWRAM, 1 IWRAM, 2 palette, 3 VRAM, 4 OAM, 5 other.
    // `old_value` is the little-endian value at `offset` in the region's array (0 without one or past
    // its end). Returning true drops the write.
    virtual bool on_bus_write(uint8_t kind, uint64_t offset, uint32_t address, uint8_t size, uint32_t old_value,
                              uint32_t new_value) = 0;
    // Called before every I/O read.
    virtual void on_bus_read(uint32_t address) { (void)address; }
};

// Optional substitutes for what the game image returns to halfword and word reads: called with the
// address, the image value and a result pointer; a non-zero return replaces the value. Null unless a
// tool installs one; the session driver clears both when a session starts.
extern int (*g_rom_read16_override)(uint32_t address, uint16_t value, uint16_t* result);
extern int (*g_rom_read32_override)(uint32_t address, uint32_t value, uint32_t* result);

// The CPU-side interface as the console bus sees it; adds nothing.
class MemoryBus : public armv4t::Bus {};

class GbaBus : public MemoryBus {
public:
    static constexpr uint32_t kEwramSize = 0x40000;
    static constexpr uint32_t kIwramSize = 0x8000;
    static constexpr uint32_t kPaletteSize = 0x400;
    static constexpr uint32_t kVramSize = 0x18000;
    static constexpr uint32_t kOamSize = 0x400;
    // BUS0 sizes: the memories and counters; with the 42-byte clock tail; with the 97-byte mapper tail.
    static constexpr size_t kBus0BaseSize = 395277;

    GbaBios* bios = nullptr;
    const uint8_t* rom = nullptr;
    uint64_t rom_size = 0;
    // R15 <= 0x3FFF for the instruction being executed; the execution core writes it before every
    // bridged read. While false, BIOS reads return `bios_latch`.
    bool pc_in_bios = true;
    bool shadow_mixer = false;  // whether the sound unit may arm its sound-driver shadow mixer
    uint32_t bios_latch = 0;    // the last BIOS opcode prefetch (kept current by the execution core)
    uint32_t fetch_pc = 0;      // R15 of the instruction being executed
    bool fetch_thumb = false;   // its CPSR T bit
    std::array<uint8_t, kEwramSize> ewram{};
    std::array<uint8_t, kIwramSize> iwram{};
    std::array<uint8_t, kPaletteSize> palette{};
    std::array<uint8_t, kVramSize> vram{};
    std::array<uint8_t, kOamSize> oam{};
    GbaIo io;
    GbaAudio audio;
    GbaSave save;
    GbaMatrixMemory matrix;
    GbaRtc rtc;
    GbaGyro gyro;
    GpioPort gpio;
    GbaSolarSensor solar;
    bool solar_enabled = false;   // whether the light sensor may become active
    uint32_t last_bios_read = 0;  // the last word read from the BIOS while pc_in_bios
    uint64_t unmapped_count = 0;
    BusWriteObserver* write_observer = nullptr;

    // Memories zero, devices in their reset states, `io` given the sound unit.
    GbaBus();
    GbaBus(const GbaBus&) = delete;
    GbaBus& operator=(const GbaBus&) = delete;

    // Reads return the value zero-extended; unmapped and out-of-range reads answer as the console's
    // open bus, the address pattern or 0 (never fail).
    uint8_t read8(uint32_t address) override;
    uint16_t read16(uint32_t address) override;
    uint32_t read32(uint32_t address) override;
    void write8(uint32_t address, uint8_t value) override;
    void write16(uint32_t address, uint16_t value) override;
    void write32(uint32_t address, uint32_t value) override;

    // Cycles of one access from WAITCNT: game image first/sequential by window, save area, EWRAM
    // (3 / 6 for words), palette and VRAM (1 / 2 for words), everything else 1.
    uint32_t access_cycles(uint32_t address, uint8_t size, bool sequential) const override;

    // Counts one unmapped access; with CORVEX_LOG_UNMAPPED set (any value) prints
    // "[gba:bus] UNMAPPED R4 @ 0x... = 0x..." to standard error.
    virtual void log_unmapped(uint32_t address, uint32_t value, bool write, uint8_t size);

    // What the CPU's prefetch puts on the bus when executing at `pc`: the BIOS or image halfword at
    // pc + 4 (Thumb, repeated in both halves) or word at pc + 8 (ARM); 0 for code running elsewhere.
    uint32_t prefetch_word(uint32_t pc, bool thumb) const;

    // Attaches the game image (not owned; it must outlive the bus): configures the mapper, the clock,
    // the gyro and the light sensor from it, attaches the three devices to the GPIO port, and hands
    // the sound-driver detection, the image and the work RAMs to the sound unit's shadow mixer (armed
    // by default when `shadow_mixer` is set).
    void set_rom(const uint8_t* data, uint64_t size);

    // "BUS0": ewram, iwram, palette, vram, oam (raw), last_bios_read u32, pc_in_bios u8,
    // unmapped_count u64, then the clock tail (42 bytes) and the mapper tail (97 bytes). A load reads
    // the tails only when bytes remain; a short section zero-fills what is missing.
    void serialize(corvex::debug::SnapshotWriter& w) const;
    void deserialize(corvex::debug::SnapshotReader& r);

private:
    uint32_t read_sized(uint32_t address, uint8_t size);
    void write_sized(uint32_t address, uint8_t size, uint32_t value);
    uint32_t read_rom(uint32_t address, uint32_t offset, uint8_t size);
    uint32_t read_save(uint32_t address, uint32_t offset, uint8_t size);
    uint32_t read_open_bus(uint32_t address, uint8_t size);
    void write_rom(uint32_t address, uint32_t offset, uint8_t size, uint32_t value);
    void write_save(uint32_t address, uint32_t offset, uint8_t size, uint32_t value);
    bool observer_drops(uint32_t address, uint8_t size, uint32_t value);
    uint32_t image_halfword(uint64_t image_offset) const;
    uint32_t image_word(uint64_t image_offset) const;
};

}  // namespace gba
