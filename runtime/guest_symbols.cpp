/*
 * Finds the symbol nearest below a guest address in one of three registered tables and can format
 * it as a short text suffix. The tables are borrowed, not copied, so the rows must outlive the
 * lookups. Function lookups have no upper limit, while data lookups reject an address past the
 * object's extent.
 */
#include "runtime/guest_symbols.h"

#include <algorithm>
#include <cstdio>

namespace {

template <typename Row>
struct Table {
    const Row* rows = nullptr;
    uint32_t count = 0;

    void set(const Row* r, int n) {
        rows = n > 0 ? r : nullptr;
        count = rows != nullptr ? static_cast<uint32_t>(n) : 0;
    }

    // The last row whose address is at or below `address`, or null.
    const Row* at_or_below(uint32_t address) const {
        if (count == 0) return nullptr;
        const Row* end = rows + count;
        // Finds the first row above the address and steps back one. With rows at 0x100 and 0x200,
        // 0x1FF yields 0x100, and 0x80 yields null.
        const Row* it =
            std::upper_bound(rows, end, address, [](uint32_t a, const Row& row) { return a < row.address; });
        return it == rows ? nullptr : it - 1;
    }
};

Table<GbaSymbolRow> g_cart;
Table<GbaSymbolRow> g_bios;
Table<GbaDataSymbolRow> g_data;

constexpr uint32_t kBiosEnd = 0x3FFF;

void write_suffix(const char* name, uint32_t offset, char* out, uint32_t size) {
    if (size == 0) return;
    if (name == nullptr) {
        out[0] = '\0';
        return;
    }
    // snprintf cuts the text to fit and still terminates it.
    std::snprintf(out, size, " <%s+0x%X>", name, offset);
}

}  // namespace

extern "C" {

void gba_symbol_register_cart(const GbaSymbolRow* rows, int count) {
    g_cart.set(rows, count);
}

void gba_symbol_register_bios(const GbaSymbolRow* rows, int count) {
    g_bios.set(rows, count);
}

void gba_data_symbol_register_cart(const GbaDataSymbolRow* rows, int count) {
    g_data.set(rows, count);
}

const char* gba_symbol_lookup(uint32_t address, uint32_t* offset) {
    if (offset != nullptr) *offset = 0;
    if (address <= kBiosEnd) {
        if (const GbaSymbolRow* row = g_bios.at_or_below(address)) {
            if (offset != nullptr) *offset = address - row->address;
            if (row->name != nullptr) return row->name;
        }
    }
    // Also reached for a BIOS address when no BIOS row lies at or below it or the row found has no
    // name.
    const GbaSymbolRow* row = g_cart.at_or_below(address);
    if (row == nullptr) return nullptr;
    if (offset != nullptr) *offset = address - row->address;
    return row->name;
}

const char* gba_data_symbol_lookup(uint32_t address, uint32_t* offset) {
    if (offset != nullptr) *offset = 0;
    const GbaDataSymbolRow* row = g_data.at_or_below(address);
    if (row == nullptr) return nullptr;
    const uint32_t size = row->size != 0 ? row->size : 32u;
    // Comparing the distance, not an end address, avoids overflow near the top of the address
    // space. An object at 0x1000 with size 0 covers 0x1000-0x101F.
    if (address - row->address >= size) return nullptr;
    if (offset != nullptr) *offset = address - row->address;
    return row->name;
}

}  // extern "C"

namespace corvex {

void code_symbol_suffix(uint32_t address, char* out, uint32_t size) {
    uint32_t offset = 0;
    const char* name = gba_symbol_lookup(address, &offset);
    write_suffix(name, offset, out, size);
}

void data_symbol_suffix(uint32_t address, char* out, uint32_t size) {
    uint32_t offset = 0;
    const char* name = gba_data_symbol_lookup(address, &offset);
    write_suffix(name, offset, out, size);
}

}  // namespace corvex
