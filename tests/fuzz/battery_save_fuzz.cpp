// The battery save file into each kind and size of save chip, then a round trip of the chip's state.
// Input: a chip byte (kind and size), then the file's bytes.
#include <algorithm>
#include <string>
#include <vector>

#include "gba/cart/save_chip.h"
#include "gba/snapshot.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

int fuzz_battery_save(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t chip = data[0];
    const uint8_t* file = data + 1;
    const size_t length = size - 1;

    gba::GbaSave save;
    configure_save_chip(save, chip);
    const bool loaded = save.sram_enabled    ? save.load_sram_bytes(file, length)
                        : save.flash_enabled ? save.load_flash_bytes(file, length)
                                             : save.load_eeprom_bytes(file, length);
    const std::vector<uint8_t> contents = save.sram_enabled    ? save.sram_bytes()
                                          : save.flash_enabled ? save.flash_bytes()
                                                               : save.eeprom_bytes();
    require(loaded == (length <= contents.size()), "a file loads exactly when it fits the chip");
    if (loaded) {
        require(std::equal(file, file + length, contents.begin()), "the file's bytes start the chip");
        require(!save.dirty, "a loaded chip is not yet changed");
    }

    corvex::debug::SnapshotWriter w;
    save.serialize(w);
    gba::GbaSave copy;
    configure_save_chip(copy, chip);
    corvex::debug::SnapshotReader r(w.buffer);
    std::string reason;
    require(copy.deserialize(r, &reason) && r.ok && r.at_end(), "the chip's own state loads back");
    return 0;
}

}  // namespace kwy::fuzz
