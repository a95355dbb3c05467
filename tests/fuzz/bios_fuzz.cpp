// The BIOS file, through the console's loader and through the start-up check of the program entry.
#include <string>

#include "game/image_validation.h"
#include "gba/bios.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

int fuzz_bios(const uint8_t* data, size_t size) {
    const std::filesystem::path path = write_scratch_file("bios.bin", data, size);
    gba::GbaBios bios;
    std::string error;
    // A digest nothing matches, so the comparison runs on every file of the right size.
    const bool loaded = bios.load_from_file(path.string(), std::string(40, '0'), &error);
    require(!loaded && !error.empty(), "a BIOS with a digest no file has is refused with a reason");
    require(size == gba::GbaBios::kSize || error.find("size mismatch") != std::string::npos,
            "a file of the wrong size is refused for its size");
    require(bios.read32(0) == 0 && bios.read8(gba::GbaBios::kSize - 1) == 0, "a refused BIOS reads as 0");

    kwy::validate_bios(path);
    return 0;
}

}  // namespace kwy::fuzz
