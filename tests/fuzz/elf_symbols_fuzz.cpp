// The offline generator's ELF reader: symbols, mapping-symbol data regions and load segments.
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"
#include "tools/corvexgen/elf_symbols.h"

namespace kwy::fuzz {

// The input goes through a file because the reader takes a path. A refused image is fine if the
// message is right; an accepted one has its results checked.
int fuzz_elf_symbols(const uint8_t* data, size_t size) {
    const std::string path = write_scratch_file("image.elf", data, size).string();
    corvex::gen::ElfSymbols symbols;
    std::string error;
    const bool read = corvex::gen::read_elf_symbols(path, &symbols, &error);
    // Searching from position 0 backwards can match only at the start, so this is a prefix test.
    require(read || error.rfind("corvexgen: " + path + ": ", 0) == 0, "a refusal names the file");
    if (read) {
        for (const corvex::gen::ElfFunction& function : symbols.functions) {
            // ELF marks Thumb functions in bit 0, so an address such as 0x08000261 must not come
            // through unmasked.
            require((function.address & 1) == 0, "a function address has bit 0 clear");
        }
        for (const corvex::gen::ElfRange& range : symbols.data_regions) {
            require(range.start <= range.end, "a data region does not end before it starts");
        }
    }
    return 0;
}

}  // namespace kwy::fuzz
