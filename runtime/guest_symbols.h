#pragma once
// Guest symbol lookup: names for guest addresses in diagnostic output (trace dumps, miss reports, the
// debug server's symbol queries). The tables are generated with the translated code and register
// themselves before main through the functions below; nothing in execution depends on them.
//
// Registration happens before main (static initialisers); lookups may then come from any thread as
// long as nobody registers again.

#include <cstdint>

extern "C" {

// One row of a function table: ascending by address; equal addresses may repeat (the last wins).
struct GbaSymbolRow {
    uint32_t address;
    uint32_t reserved;  // 0
    const char* name;
};

// One row of the data table: strictly ascending by address; size 0 counts as 32 bytes.
struct GbaDataSymbolRow {
    uint32_t address;
    uint32_t size;
    const char* name;
};

// Each replaces the earlier registration of its table; a null pointer or a count of 0 or less
// leaves the table empty.
void gba_symbol_register_cart(const GbaSymbolRow* rows, int count);
void gba_symbol_register_bios(const GbaSymbolRow* rows, int count);
void gba_data_symbol_register_cart(const GbaDataSymbolRow* rows, int count);

// Name of the nearest function at or below `address` (BIOS table first for 0x0000-0x3FFF, when one
// is registered), or null. *offset (when given) := address - function start; it is set to 0 first
// and may be written by a BIOS row without a name before the cartridge table answers.
const char* gba_symbol_lookup(uint32_t address, uint32_t* offset);

// Name of the data object whose extent holds `address` (only the nearest object at or below it is
// considered), or null. *offset (when given) := address - object start, 0 first.
const char* gba_data_symbol_lookup(uint32_t address, uint32_t* offset);

}  // extern "C"

namespace corvex {

// " <name+0xOFF>" for the function (code) or data object (data) around `address`, or "" when none
// covers it, cut to fit `size` bytes including the terminator.
void code_symbol_suffix(uint32_t address, char* out, uint32_t size);
void data_symbol_suffix(uint32_t address, char* out, uint32_t size);

}  // namespace corvex
