#pragma once
// The page mapper of cartridges larger than the 32 MiB the console can address. It shows the first
// 8 KiB of the image window as sixteen 512-byte pages, each pointing anywhere in an image of up to
// 64 MiB, set by four registers at image-window offset 0x800100 (0x08800100, 0x0A800100,
// 0x0C800100). Inactive, translation is a plain bounds check, so every image read goes through it.
//
// Registers (register = address AND 0x3C): 0 command, 4 source (26 bits), 8 destination (23 bits),
// 0xC size in 512-byte units. Command 0x01 or 0x11 remaps size/512 pages from the source to the
// destination, when both are multiples of 512 inside the 8 KiB window.

#include <array>
#include <cstdint>

namespace corvex::debug {
class SnapshotWriter;
class SnapshotReader;
}  // namespace corvex::debug

namespace gba {

class GbaMatrixMemory {
public:
    static constexpr uint32_t kPageSize = 0x200;
    static constexpr uint32_t kWindowSize = 0x2000;

    bool active = false;
    uint64_t rom_size = 0;
    uint32_t command = 0;
    uint32_t physical_address = 0;  // source: image offset of the first page
    uint32_t virtual_address = 0;   // destination: offset inside the 8 KiB window
    uint32_t size = 0x1000;         // bytes
    uint32_t commands = 0;          // remaps carried out
    uint32_t mapped_limit = 0;      // highest image offset a remap reached (saturated)
    std::array<uint32_t, 16> mappings{};  // image offset of each page of 0x0000-0x1FFF

    // Attaches an image: active when data is set, size exceeds 32 MiB and the game code starts with
    // 'M' (image byte 0xAC). Then the reset values.
    void configure(const uint8_t* data, uint64_t size);
    // Registers 0 and size 0x1000; an active mapper then starts as a first remap of 0x1000 bytes from
    // image offset 0x200 to window offset 0x1000 leaves it (commands stays 0).
    void reset();

    // Image offset of `count` bytes at image-window offset `offset` (address AND 0x1FFFFFF); false
    // (out unchanged) when out is null, count is 0 or the access would pass the end of the image.
    bool translate(uint64_t offset, uint64_t count, uint64_t* out) const;

    // (address AND 0x1FFFF00) == 0x800100, in each of the three wait-state windows.
    static bool is_register_address(uint32_t address);
    // Register writes; ignored unless active and at a register address. A 16-bit write replaces the
    // low half of the register. Byte writes never reach the mapper.
    void write16(uint32_t address, uint16_t value);
    void write32(uint32_t address, uint32_t value);
    // The register step of write32 for register offsets 0, 4, 8, 0xC without the address checks.
    void write_register(uint32_t reg, uint32_t value);
    // The remap alone, without counting it; false when the registers do not describe a valid remap.
    bool remap();

    // The mapper tail of "BUS0" (97 bytes): active u8, rom_size u64, command, source, destination,
    // size, commands, mapped_limit (u32 each), 16 x u32 pages. A load keeps the attached rom_size and
    // stays active only when the saved state was active for an image of the same size above 32 MiB;
    // otherwise the mapper becomes inactive with reset values.
    void serialize(corvex::debug::SnapshotWriter& w) const;
    void deserialize(corvex::debug::SnapshotReader& r);

private:
    void run_command();
};

}  // namespace gba
