// The game image header and the save-type signature scan over the whole image.
#include "gba/cart/rom_header.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

int fuzz_rom_header(const uint8_t* data, size_t size) {
    const gba::RomHeader header = gba::parse_rom(data, size);
    require(header.valid == header.error.empty(), "an invalid header names its reason");
    require(header.title.size() <= 12, "the title has at most 12 bytes");
    if (header.save_type == gba::SaveType::Unknown) {
        require(header.save_signature.empty(), "no signature without a save type");
    } else {
        require(header.save_signature_offset + header.save_signature.size() <= size,
                "the signature lies inside the image");
    }
    return 0;
}

}  // namespace kwy::fuzz
