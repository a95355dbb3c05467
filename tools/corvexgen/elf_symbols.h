#pragma once
// What corvexgen takes from an ELF file of our own console images (32-bit little-endian ARM):
// function symbols as seeds and names, data objects for the data symbol table, "$d" mapping-symbol
// regions as data ranges, and the executable load segments that the start-up code copies to RAM.
#include <cstdint>
#include <string>
#include <vector>

namespace corvex::gen {

struct ElfFunction {
    uint32_t address = 0;  // bit 0 clear
    bool thumb = false;
    std::string name;    // the symbol's own name, unchanged
    bool typed = false;  // STT_FUNC rather than a plain code label
    int binding = 0;     // 0 local, 1 global, 2 weak
};

struct ElfDataObject {
    uint32_t address = 0;
    uint32_t size = 0;
    std::string name;
};

struct ElfRange {
    uint32_t start = 0, end = 0;  // end exclusive
};

struct ElfCopy {
    uint32_t dest = 0, source = 0, length = 0;
};

struct ElfSymbols {
    std::vector<ElfFunction> functions;  // code symbols, one per (symbol, address); file order
    std::vector<ElfDataObject> objects;  // STT_OBJECT symbols with an address, file order
    std::vector<ElfRange> data_regions;  // "$d" regions inside executable sections
    std::vector<ElfCopy> code_copies;    // executable PT_LOAD segments whose load and run addresses differ
};

// Reads `path`. Code symbols are STT_FUNC symbols of executable sections (Thumb from bit 0 of the
// value) and untyped labels there that a "$a" or "$t" mapping symbol covers; mapping symbols, local
// ".L" labels and section symbols are skipped. False with "corvexgen: <path>: <reason>" on a file
// that is not a readable 32-bit little-endian ELF.
bool read_elf_symbols(const std::string& path, ElfSymbols* out, std::string* error);

}  // namespace corvex::gen
