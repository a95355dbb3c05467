/*
 * Redirects reads in the first 8 KiB of a large cartridge image through a table of page offsets,
 * and bounds-checks reads of any image. configure decides whether the mapper is active; register
 * writes then store source, destination and size, and a write to register 0 runs the command on
 * whatever those hold, so it has to come last. A valid remap rewrites the table that translate
 * consults.
 */
#include "gba/matrix_memory.h"

#include "gba/snapshot.h"

#include <algorithm>

namespace gba {

namespace {

constexpr uint64_t kAddressableImage = 0x2000000;  // 32 MiB
constexpr uint64_t kGameCodeOffset = 0xAC;

}  // namespace

void GbaMatrixMemory::configure(const uint8_t* data, uint64_t image_size) {
    rom_size = image_size;
    // The null and size tests come first, so the game-code byte is read only from an image long
    // enough to hold it.
    active = data && image_size > kAddressableImage && data[kGameCodeOffset] == 'M';
    reset();
}

void GbaMatrixMemory::reset() {
    command = 0;
    physical_address = 0;
    virtual_address = 0;
    size = 0x1000;
    commands = 0;
    mapped_limit = 0;
    mappings.fill(0);
    if (!active) return;
    // The state the cartridge's own first remap leaves: pages 0-7 the identity, pages 8-15 showing
    // image offsets 0x200-0x1000.
    for (uint32_t page = 0; page < 8; ++page) mappings[page] = page * kPageSize;
    // With size 0x1000 this fills pages 8 to 15 and leaves mapped_limit at 0x1200.
    physical_address = 0x200;
    virtual_address = 0x1000;
    remap();
}

bool GbaMatrixMemory::translate(uint64_t offset, uint64_t count, uint64_t* out) const {
    if (!out || count == 0) return false;
    // After a reset, offset 0x1234 is page 9, mapped to 0x400, and gives 0x434. Only the first
    // byte selects a page: a longer read runs on through the image, not into the next page's
    // mapping.
    if (active && offset < kWindowSize) offset = (offset & (kPageSize - 1)) + mappings[offset >> 9];
    // Subtracting after the first comparison cannot wrap, as offset + count could. A read ending
    // exactly at the image's end passes.
    if (offset > rom_size || rom_size - offset < count) return false;
    *out = offset;
    return true;
}

bool GbaMatrixMemory::is_register_address(uint32_t address) { return (address & 0x1FFFF00) == 0x800100; }

void GbaMatrixMemory::write32(uint32_t address, uint32_t value) {
    if (!active || !is_register_address(address)) return;
    write_register(address & 0x3C, value);
}

void GbaMatrixMemory::write16(uint32_t address, uint16_t value) {
    if (!active || !is_register_address(address)) return;
    switch (address & 0x3C) {
        case 0x0:
            // The upper half stays from earlier writes; any bit set there makes run_command ignore
            // the command.
            command = (command & 0xFFFF0000) | value;
            run_command();
            break;
        case 0x4: physical_address = (physical_address & 0x3FF0000) | value; break;
        case 0x8: virtual_address = (virtual_address & 0x7F0000) | value; break;
        case 0xC: {
            // Combines with the upper half of the stored byte size; every size a remap accepts is
            // below 0x10000 bytes, so that half is 0 for them.
            const uint32_t units = (size & 0xFFFF0000) | value;
            if (units != 0) size = units * kPageSize;
            break;
        }
        default: break;
    }
}

void GbaMatrixMemory::write_register(uint32_t reg, uint32_t value) {
    switch (reg) {
        case 0x0:
            command = value;
            run_command();
            break;
        case 0x4: physical_address = value & 0x3FFFFFF; break;
        case 0x8: virtual_address = value & 0x7FFFFF; break;
        case 0xC:
            if (value != 0) size = value * kPageSize;  // a zero size leaves the register unchanged
            break;
        default: break;
    }
}

void GbaMatrixMemory::run_command() {
    if ((command & ~0x10u) != 1) return;
    if (remap()) ++commands;
}

bool GbaMatrixMemory::remap() {
    // Only bits 9 to 12 may be set, so the largest size is 0x1E00 and a full 0x2000 is refused.
    if ((virtual_address & 0xFFFFE1FF) != 0 || (size & 0xFFFFE1FF) != 0) return false;
    // A nonzero size value can still wrap to 0 in bytes, as 0x800000 units do; without this test
    // an empty remap could count as carried out.
    if (size == 0) return false;
    if (virtual_address + size - 1 >= kWindowSize) return false;
    const uint32_t first_page = virtual_address / kPageSize;
    // The source is not compared with the image size here; translate rejects reads past the end.
    for (uint32_t i = 0; i < size / kPageSize; ++i) {
        mappings[(first_page + i) & 15] = physical_address + i * kPageSize;
    }
    // Added in 64 bits so that a large source saturates instead of wrapping to a low limit.
    const uint64_t reach = std::min<uint64_t>(uint64_t{physical_address} + size, 0xFFFFFFFF);
    mapped_limit = std::max<uint32_t>(mapped_limit, static_cast<uint32_t>(reach));
    return true;
}

void GbaMatrixMemory::serialize(corvex::debug::SnapshotWriter& w) const {
    w.u8(active ? 1 : 0);
    w.u64(rom_size);
    w.u32(command);
    w.u32(physical_address);
    w.u32(virtual_address);
    w.u32(size);
    w.u32(commands);
    w.u32(mapped_limit);
    for (uint32_t page : mappings) w.u32(page);
}

void GbaMatrixMemory::deserialize(corvex::debug::SnapshotReader& r) {
    const bool saved_active = r.u8() != 0;
    // Kept apart from rom_size, which must go on describing the attached image.
    const uint64_t saved_rom_size = r.u64();
    command = r.u32();
    physical_address = r.u32();
    virtual_address = r.u32();
    size = r.u32();
    commands = r.u32();
    mapped_limit = r.u32();
    for (uint32_t& page : mappings) page = r.u32();
    // The header's game code is not checked again: the saved flag and the image size decide.
    active = saved_active && saved_rom_size == rom_size && rom_size > kAddressableImage;
    if (!active) reset();  // an inactive unit's reset only clears its registers
}

}  // namespace gba
