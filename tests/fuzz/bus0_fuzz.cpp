// The bus's save-state section (memories, then the clock tail and the large-image mapper tail),
// then reads across every region, the mapped image window and the clock's serial protocol.
#include <memory>
#include <vector>

#include "gba/bus.h"
#include "gba/snapshot.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

namespace {

// An image above 32 MiB whose game code starts with 'M', so the mapper is active and its tail loads.
std::vector<uint8_t> make_mapped_image() {
    std::vector<uint8_t> image(0x2000000 + 0x10000, 0);
    image[0xAC] = 'M';
    return image;
}

struct Console {
    std::vector<uint8_t> image = make_mapped_image();
    std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
    Console() { bus->set_rom(image.data(), image.size()); }
};

}  // namespace

int fuzz_bus0(const uint8_t* data, size_t size) {
    // One bus for the whole run (attaching the image scans all of it); the clock and the mapper start
    // afresh before each load, as a section without their tails keeps them as they are.
    static Console console;
    gba::GbaBus& bus = *console.bus;
    bus.matrix.configure(console.image.data(), console.image.size());
    bus.rtc = gba::GbaRtc();

    corvex::debug::SnapshotReader r(data, size);
    bus.deserialize(r);
    require(r.cur <= r.end, "the reader stays inside the section");
    for (uint32_t address : {0x00000000u, 0x02000000u, 0x0203FFFCu, 0x03007FFCu, 0x05000000u, 0x06017FFCu,
                             0x07000000u, 0x08000000u, 0x09FFFFFCu, 0x0E000000u, 0x10000000u}) {
        bus.read32(address);
    }
    for (uint32_t offset = 0; offset < 0x2000; offset += 0x100) bus.read32(0x08000000 + offset);
    // The clock's pins: enable reads, then clock bits through the data pin with chip select high.
    bus.write16(0x080000C8, 1);
    bus.write16(0x080000C6, 7);
    for (int i = 0; i < 80; ++i) {
        const uint16_t bit = static_cast<uint16_t>(((i * 7) >> 2) & 2);
        bus.write16(0x080000C4, static_cast<uint16_t>(4 | bit));
        bus.write16(0x080000C4, static_cast<uint16_t>(5 | bit));
        bus.read16(0x080000C4);
    }
    return 0;
}

}  // namespace kwy::fuzz
