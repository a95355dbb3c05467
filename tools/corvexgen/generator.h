#pragma once
// corvexgen's translation: from a game image (at 0x08000000), a BIOS image (at 0) and their
// configurations to the C text of the translated units and their tables.
//
// Output files (all in one folder, never committed):
//   recompiled_000.c .. recompiled_015.c  the game's translated functions, round-robin over the
//                                         units in address order, each unit in region order
//   bios_recompiled.c                     the BIOS's translated functions
//   dispatch_table.cpp                    kDispatchTable(Len), kPrivateImageIds, kPrivateIndexKey,
//                                         kPrivateIndexSlot, kPrivateDispatchTable(Len) and the record
//                                         corvex::kGeneratedDispatchTables that the core installs
//   bios_dispatch_table.c                 kBiosDispatchTable(Len)
//   symbol_map.c, data_symbol_map.c       kGbaSymbolMap and kGbaDataSymbolMap, registered with the
//                                         core during static initialisation
//   generated_tables.h                    declarations of the tables for the code that installs them
// Game functions are named gf_ + the finder's name; BIOS functions keep the finder's name. Code in an
// ELF load segment that the start-up copies to RAM is translated at its run address into the main
// table.
//
// Every instruction of every function is a resume point with its own interior row: the guest may
// yield before any instruction (at a present point, on HALT, at a break address), and once it has
// unwound, the step loop takes it up again by dispatching that address, and every return into a
// caller whose native frame is gone is a dispatch too.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/corvexgen/config.h"
#include "tools/corvexgen/elf_symbols.h"
#include "tools/corvexgen/tables.h"

namespace corvex::gen {

constexpr uint32_t kGameBase = 0x08000000;
constexpr unsigned kGameUnits = 16;

struct ImageInput {
    std::vector<uint8_t> bytes;  // empty: nothing to translate on this side (BIOS only)
    GeneratorConfig config;
    ElfSymbols elf;
    bool has_elf = false;
};

struct GeneratorInput {
    ImageInput game;
    ImageInput bios;
};

struct GeneratedFile {
    std::string name;
    std::string text;
};

struct GenerationSummary {
    uint64_t game_functions = 0, bios_functions = 0, private_functions = 0;
    uint64_t dropped_interior_rows = 0;  // resume points that another row of the table already serves
};

struct Generation {
    Tables tables;
    std::vector<GeneratedFile> files;
    GenerationSummary summary;
};

// Translates both images. Fails (false, with a "corvexgen: " reason) on a work-list brake, a walk
// into a data range that the configuration does not allow, a seed policy conflict, a bad private
// image, a name that is not a C identifier or is used twice, or tables that break an invariant.
bool generate(const GeneratorInput& input, Generation* out, std::string* error);

// Writes every file into `folder` (created when missing). A file whose content is already the same
// is left untouched, so an unchanged translation does not rebuild its units.
bool write_generation(const std::string& folder, const Generation& generation, std::string* error);

// Reads a whole file; false when it cannot be read.
bool read_file(const std::string& path, std::vector<uint8_t>* out);

}  // namespace corvex::gen
