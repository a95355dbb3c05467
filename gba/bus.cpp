/*
 * Routes guest loads and stores to the memory or device behind the address. The public accessors
 * align the address and funnel into one sized read and one sized write, which classify it into a
 * region, turn it into an offset and switch on the region. Cartridge and save accesses go on to
 * helpers that ask the devices in a fixed order. Accesses outside the mapped regions are counted,
 * and reads there return a value derived from the code being fetched, so the fetch fields must be
 * current before a read. The image has to be attached with set_rom before ROM reads can return its
 * data.
 */
#include "gba/bus.h"

#include "gba/audio/mp2k_detect.h"
#include "gba/bios.h"
#include "gba/memory_map.h"
#include "gba/snapshot.h"

#include <cstdio>
#include <cstdlib>

namespace gba {

int (*g_rom_read16_override)(uint32_t address, uint16_t value, uint16_t* result) = nullptr;
int (*g_rom_read32_override)(uint32_t address, uint32_t value, uint32_t* result) = nullptr;

namespace {

// [SECTION] Little-endian array access (size 1, 2 or 4 at an offset aligned to it)

uint32_t load(const uint8_t* p, uint8_t size) {
    switch (size) {
        case 1: return p[0];
        case 2: return static_cast<uint32_t>(p[0] | p[1] << 8);
        default:
            return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                   static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    }
}

// Writes the low byte first and drops bits above the width: storing 0x12345678 with size 2 writes
// 0x78, then 0x56.
void store(uint8_t* p, uint8_t size, uint32_t value) {
    for (uint8_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Where a narrow read finds its bits in a 32-bit bus value.
uint32_t lane_shift(uint32_t address, uint8_t size) {
    // A byte at an address ending in binary 11 sits in bits 24-31 (3 * 8), a halfword at one
    // ending in 10 in bits 16-31. After the shift the value can still carry higher bits, which the
    // casts in read8 and read16 cut off.
    switch (size) {
        case 1: return (address & 3) * 8;
        case 2: return (address & 2) * 8;
        default: return 0;
    }
}

// Size 4 is a separate case because shifting a 32-bit 1 by 32 is undefined in C++. Size 2 gives
// 0x10000 - 1 = 0xFFFF.
uint32_t width_mask(uint8_t size) { return size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }

}  // namespace

// The I/O block keeps a pointer into this same object, which a copied bus would still aim at the
// original's sound unit; the class therefore forbids copying.
GbaBus::GbaBus() { io.audio = &audio; }

// [SECTION] Reads

uint8_t GbaBus::read8(uint32_t address) { return static_cast<uint8_t>(read_sized(address, 1)); }

uint16_t GbaBus::read16(uint32_t address) { return static_cast<uint16_t>(read_sized(address & ~1u, 2)); }

uint32_t GbaBus::read32(uint32_t address) { return read_sized(address & ~3u, 4); }

uint32_t GbaBus::read_sized(uint32_t address, uint8_t size) {
    const Region region = classify(address);
    const uint32_t offset = resolve_offset(address, region);
    switch (region) {
        case Region::BIOS: {
            // Without an image, or with the program counter outside the BIOS, the guest sees the
            // latched opcode, shifted so that a narrow read gets the bytes its address selects.
            if (!bios || !pc_in_bios) return bios_latch >> lane_shift(address, size);
            if (size == 1) return bios->read8(offset);
            if (size == 2) return bios->read16(offset);
            // Only word reads update this saved value; byte and halfword reads leave it alone.
            last_bios_read = bios->read32(offset);
            return last_bios_read;
        }
        case Region::EWRAM: return load(&ewram[offset], size);
        case Region::IWRAM: return load(&iwram[offset], size);
        case Region::PAL: return load(&palette[offset], size);
        case Region::OAM: return load(&oam[offset], size);
        case Region::VRAM:
            // The 32 KiB above the 96 KiB read as zero in every repetition (on purpose: no mirror).
            return offset + size - 1 > kVramSize - 1 ? 0 : load(&vram[offset], size);
        case Region::IO:
            if (write_observer) write_observer->on_bus_read(address);
            if (size == 1) return io.read8(offset);
            if (size == 2) return io.read16(offset);
            return io.read32(offset);
        case Region::ROM: return read_rom(address, offset, size);
        case Region::SAVE: return read_save(address, offset, size);
        default: return read_open_bus(address, size) >> lane_shift(address, size);
    }
}

// There is no bounds or null check here: call it only with a non-null image and an offset that
// matrix.translate has just accepted for this width.
uint32_t GbaBus::image_halfword(uint64_t image_offset) const { return load(rom + image_offset, 2); }

uint32_t GbaBus::image_word(uint64_t image_offset) const { return load(rom + image_offset, 4); }

// The order decides who answers: a readable GPIO register hides the image bytes beneath it, then
// the EEPROM gets its turn, and only then is the image consulted through the mapper.
uint32_t GbaBus::read_rom(uint32_t address, uint32_t offset, uint8_t size) {
    uint32_t value = 0;
    if (gpio.bus_read(offset, size, &value)) return value;
    if (save.eeprom_serves(address)) return save.eeprom_read_bit();
    uint64_t image_offset = 0;
    if (rom && matrix.translate(offset, size, &image_offset)) {
        value = load(rom + image_offset, size);
        // The hooks see only halfwords and words that came from the image. Byte reads, GPIO and
        // EEPROM answers and the pattern past the image bypass them.
        if (size == 2 && g_rom_read16_override) {
            uint16_t replaced = 0;
            if (g_rom_read16_override(address, static_cast<uint16_t>(value), &replaced)) value = replaced;
        } else if (size == 4 && g_rom_read32_override) {
            uint32_t replaced = 0;
            if (g_rom_read32_override(address, value, &replaced)) value = replaced;
        }
        return value;
    }
    // Past the image the console's cartridge bus shows the halfword index of the address (kept on
    // purpose rather than open bus): a word shows two consecutive indices.
    const uint32_t half = (offset >> 1) & 0xFFFF;
    // For offset 0x1234 the index is 0x091A: a halfword reads 0x091A and a word 0x091B091A. A byte
    // at 0x1235 takes the upper half of the index, 0x09.
    if (size == 2) return half;
    if (size == 4) return (((offset >> 1) + 1) << 16) | half;
    return offset & 1 ? half >> 8 : half & 0xFF;
}

uint32_t GbaBus::read_save(uint32_t address, uint32_t offset, uint8_t size) {
    if (save.save_area_mapped()) return save.save_area_read(offset, size);
    log_unmapped(address, 0, false, size);
    return 0;
}

uint32_t GbaBus::read_open_bus(uint32_t address, uint8_t size) {
    // Returns and logs the whole prefetch word; read_sized does the shift for narrow reads
    // afterwards.
    const uint32_t value = prefetch_word(fetch_pc, fetch_thumb);
    log_unmapped(address, value, false, size);
    return value;
}

uint32_t GbaBus::prefetch_word(uint32_t pc, bool thumb) const {
    uint64_t image_offset = 0;
    if (thumb) {
        const uint32_t a = pc + 4;
        if (a <= 0x3FFF) return bios ? bios->read16(a) * 0x00010001u : 0;
        // The limits are those of the prefetch address moved back by 4, so that pc + 4 falls in
        // 0x08000000-0x0DFFFFFF. The mask then folds the three 32 MiB windows together: 0x0A000100
        // becomes offset 0x100. Multiplying by 0x00010001 copies the halfword into both halves,
        // 0xB510 giving 0xB510B510.
        if (rom && pc >= 0x07FFFFFC && pc <= 0x0DFFFFFB) {
            return matrix.translate(a & 0x1FFFFFF, 2, &image_offset) ? image_halfword(image_offset) * 0x00010001u : 0;
        }
        return 0;
    }
    const uint32_t a = pc + 8;
    if (a <= 0x3FFF) return bios ? bios->read32(a) : 0;
    // Same window as for Thumb, with the limits moved back by 8 because ARM code prefetches two
    // words ahead.
    if (rom && pc >= 0x07FFFFF8 && pc <= 0x0DFFFFF7) {
        return matrix.translate(a & 0x1FFFFFF, 4, &image_offset) ? image_word(image_offset) : 0;
    }
    return 0;
}

// [SECTION] Writes

void GbaBus::write8(uint32_t address, uint8_t value) { write_sized(address, 1, value); }

void GbaBus::write16(uint32_t address, uint16_t value) { write_sized(address & ~1u, 2, value); }

void GbaBus::write32(uint32_t address, uint32_t value) { write_sized(address & ~3u, 4, value); }

// Needs a non-null write_observer, which write_sized tests first. It repeats the region lookup so
// that the observer can be shown the old contents before anything changes.
bool GbaBus::observer_drops(uint32_t address, uint8_t size, uint32_t value) {
    const Region region = classify(address);
    const uint32_t offset = resolve_offset(address, region);
    const uint8_t* array = nullptr;
    uint32_t array_size = 0;
    uint8_t kind = 5;
    switch (region) {
        case Region::EWRAM: array = ewram.data(), array_size = kEwramSize, kind = 0; break;
        case Region::IWRAM: array = iwram.data(), array_size = kIwramSize, kind = 1; break;
        case Region::PAL: array = palette.data(), array_size = kPaletteSize, kind = 2; break;
        case Region::VRAM: array = vram.data(), array_size = kVramSize, kind = 3; break;
        case Region::OAM: array = oam.data(), array_size = kOamSize, kind = 4; break;
        default: break;
    }
    // The sum is made in 64 bits so that it cannot wrap. A VRAM offset of 0x18000 or more fails
    // the test and reports 0 as the old value.
    const uint32_t old = array && uint64_t{offset} + size <= array_size ? load(array + offset, size) : 0;
    return write_observer->on_bus_write(kind, offset, address, size, old, value);
}

void GbaBus::write_sized(uint32_t address, uint8_t size, uint32_t value) {
    // A dropped write ends here: it reaches no memory or device and is not counted as unmapped.
    if (write_observer && observer_drops(address, size, value)) return;
    const Region region = classify(address);
    const uint32_t offset = resolve_offset(address, region);
    switch (region) {
        case Region::BIOS: return;  // read-only, not counted
        case Region::EWRAM: return store(&ewram[offset], size, value);
        case Region::IWRAM: return store(&iwram[offset], size, value);
        case Region::PAL: return store(&palette[offset], size, value);
        case Region::OAM: return store(&oam[offset], size, value);
        case Region::VRAM:
            // Dropped beyond the 96 KiB, without a count (on purpose: no mirror).
            if (offset + size - 1 <= kVramSize - 1) store(&vram[offset], size, value);
            return;
        case Region::IO:
            if (size == 1) return io.write8(offset, static_cast<uint8_t>(value));
            if (size == 2) return io.write16(offset, static_cast<uint16_t>(value));
            return io.write32(offset, value);
        case Region::ROM: return write_rom(address, offset, size, value);
        case Region::SAVE: return write_save(address, offset, size, value);
        default: return log_unmapped(address, value, true, size);
    }
}

void GbaBus::write_rom(uint32_t address, uint32_t offset, uint8_t size, uint32_t value) {
    // Mapper registers lie in the ROM window, so they are tested before GPIO and EEPROM. A byte
    // write to one is only counted and logged, never passed to the mapper.
    if (matrix.active && GbaMatrixMemory::is_register_address(address)) {
        if (size == 2) return matrix.write16(address, static_cast<uint16_t>(value));
        if (size == 4) return matrix.write32(address, value);
        return log_unmapped(address, value, true, size);
    }
    if (gpio.bus_write(offset, size, value)) return;
    if (save.eeprom_serves(address)) return save.eeprom_write_bit(static_cast<uint16_t>(value));
    log_unmapped(address, value, true, size);
}

void GbaBus::write_save(uint32_t address, uint32_t offset, uint8_t size, uint32_t value) {
    if (save.save_area_mapped()) return save.save_area_write(offset, value);
    log_unmapped(address, value, true, size);
}

void GbaBus::log_unmapped(uint32_t address, uint32_t value, bool write, uint8_t size) {
    ++unmapped_count;
    // Looked up at each unmapped access, so it can be switched on in a running debugger session.
    if (!std::getenv("CORVEX_LOG_UNMAPPED")) return;
    // A write is printed cut to its width, while a read prints the value as passed, which for open
    // bus is the full 32-bit word.
    std::fprintf(stderr, "[gba:bus] UNMAPPED %s%u @ 0x%08x = 0x%x\n", write ? "W" : "R", static_cast<unsigned>(size),
                 address, write ? value & width_mask(size) : value);
}

// [SECTION] Wait states

uint32_t GbaBus::access_cycles(uint32_t address, uint8_t size, bool sequential) const {
    return io.wait_states().of(address, size, sequential);
}

// [SECTION] Game image

void GbaBus::set_rom(const uint8_t* data, uint64_t size) {
    rom = data;
    rom_size = size;
    matrix.configure(data, size);
    rtc.configure(data, size);
    gpio.attach(&rtc);
    gyro.configure(data, size);
    gpio.attach(&gyro);
    solar.configure(solar_enabled);
    gpio.attach(&solar);
    audio.configure_shadow(mp2k_detect(data, size), data, size, ewram.data(), ewram.size(), iwram.data(),
                           iwram.size(), shadow_mixer);
}

// [SECTION] Save state "BUS0"

void GbaBus::serialize(corvex::debug::SnapshotWriter& w) const {
    w.bytes(ewram.data(), ewram.size());
    w.bytes(iwram.data(), iwram.size());
    w.bytes(palette.data(), palette.size());
    w.bytes(vram.data(), vram.size());
    w.bytes(oam.data(), oam.size());
    w.u32(last_bios_read);
    w.u8(pc_in_bios ? 1 : 0);
    w.u64(unmapped_count);
    rtc.serialize(w);
    matrix.serialize(w);
}

void GbaBus::deserialize(corvex::debug::SnapshotReader& r) {
    r.bytes(ewram.data(), ewram.size());
    r.bytes(iwram.data(), iwram.size());
    r.bytes(palette.data(), palette.size());
    r.bytes(vram.data(), vram.size());
    r.bytes(oam.data(), oam.size());
    last_bios_read = r.u32();
    pc_in_bios = r.u8() != 0;
    unmapped_count = r.u64();
    // Older states end here: the clock and the mapper keep their current state.
    if (r.at_end()) return;
    rtc.deserialize(r);
    // A state may also stop after the clock tail, in which case only the mapper keeps its current
    // state.
    if (r.at_end()) return;
    matrix.deserialize(r);
}

}  // namespace gba
