/*
 * Puts the generated tables into binary-search order and checks their rules. sort_tables orders
 * the rows, then numbers the private rows by their sorted position to build the parallel
 * private_keys and private_slots; that index goes stale if private_rows changes afterwards.
 * check_tables modifies nothing and does not sort, so it needs tables that are already ordered. It
 * gathers a message for each broken rule it meets instead of stopping at the first, and names rows
 * by their position in the table as passed.
 */
#include "tools/corvexgen/tables.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

namespace corvex::gen {

// From the top bits down: image, mode, address. Image 2, Thumb, 0x03000100 gives 0x503000100.
// Numeric order thus puts the mode ahead of the address, unlike private_order, so the keys need a
// sorted index apart from the rows.
uint64_t private_key(uint32_t image, bool thumb, uint32_t address) {
    return uint64_t(image) << 33 | uint64_t(thumb ? 1 : 0) << 32 | address;
}

namespace {

// The interior flag is 0 for entry rows, so they come before interior rows at the same address and
// mode; function_start only settles what is left.
auto main_order(const Row& r) {
    return std::make_tuple(r.address, r.thumb, r.interior, r.function_start);
}
auto bios_order(const Row& r) {
    return std::make_tuple(r.address, r.thumb, r.interior, r.function_start);
}
auto private_order(const Row& r) {
    return std::make_tuple(r.image, r.address, r.thumb, r.interior, r.function_start);
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

std::string describe(const char* table, size_t index, const Row& r) {
    return std::string(table) + " row " + std::to_string(index) + " (" + hex(r.address) +
           (r.thumb ? " thumb " : " arm ") + r.function + ")";
}

}  // namespace

void sort_tables(Tables* t) {
    auto by = [](auto key) { return [key](const Row& a, const Row& b) { return key(a) < key(b); }; };
    std::stable_sort(t->main.begin(), t->main.end(), by(main_order));
    std::stable_sort(t->bios.begin(), t->bios.end(), by(bios_order));
    std::stable_sort(t->private_rows.begin(), t->private_rows.end(), by(private_order));
    std::vector<std::pair<uint64_t, uint32_t>> index;
    // Slots are row numbers, so this has to follow the sort of private_rows. With a Thumb row at
    // 0x100 and an ARM row at 0x104 in image 0, the rows are numbered 0 and 1, but the ARM key is
    // smaller, so private_slots becomes 1, 0.
    for (size_t i = 0; i < t->private_rows.size(); ++i) {
        const Row& r = t->private_rows[i];
        index.emplace_back(private_key(r.image, r.thumb != 0, r.address), uint32_t(i));
    }
    std::sort(index.begin(), index.end());
    t->private_keys.clear();
    t->private_slots.clear();
    for (const auto& [key, slot] : index) {
        t->private_keys.push_back(key);
        t->private_slots.push_back(slot);
    }
    std::stable_sort(t->symbols.begin(), t->symbols.end(), [](const SymbolRow& a, const SymbolRow& b) {
        return std::tie(a.address, a.name) < std::tie(b.address, b.name);
    });
    std::stable_sort(t->data_symbols.begin(), t->data_symbols.end(),
                     [](const DataSymbolRow& a, const DataSymbolRow& b) {
                         return std::tie(a.address, a.name) < std::tie(b.address, b.name);
                     });
}

std::vector<std::string> check_tables(const Tables& t) {
    std::vector<std::string> problems;
    auto problem = [&](const std::string& text) { problems.push_back(text); };

    std::map<std::string, const char*> table_of;  // function -> the table holding its rows
    auto check_rows = [&](const char* name, const std::vector<Row>& rows, bool bios, bool priv) {
        // Collected over the whole table first, because an interior row may stand before its
        // function's entry row in address order.
        std::set<std::string> entries;
        for (const Row& r : rows) {
            if (!r.interior) entries.insert(r.function);
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            if (r.address & 1u) problem(describe(name, i, r) + ": address has bit 0 set");
            if (r.thumb > 1 || r.interior > 1) problem(describe(name, i, r) + ": flag other than 0 or 1");
            if (!priv && r.image != 0) problem(describe(name, i, r) + ": image index in a public table");
            if (priv && (r.image >= kPrivateImageSlots || r.image >= t.image_ids.size() ||
                         t.image_ids[r.image].empty())) {
                problem(describe(name, i, r) + ": private image without an id");
            }
            if (bios && r.address > 0x3FFF) problem(describe(name, i, r) + ": above the BIOS");
            if (!bios && !priv && r.address <= 0x3FFF)
                problem(describe(name, i, r) + ": inside the BIOS range");
            if (r.interior && !entries.count(r.function)) {
                problem(describe(name, i, r) + ": interior row of a function without an entry row here");
            }
            // emplace keeps the first table that named the function, so a conflict is reported at
            // the row in the table checked later.
            auto [it, fresh] = table_of.emplace(r.function, name);
            if (!fresh && it->second != std::string(name)) {
                problem(describe(name, i, r) + ": function also has rows in " + it->second);
            }
            if (i == 0) continue;
            const Row& p = rows[i - 1];
            if (bios) {
                // Equal neighbours pass this test, so interior rows of several functions may share
                // a BIOS address. Entry rows sort ahead of interior ones, so in an ordered table
                // two entries at one address and mode are adjacent and comparing neighbours finds
                // them.
                if (bios_order(p) > bios_order(r)) problem(describe(name, i, r) + ": out of order");
                if (p.address == r.address && p.thumb == r.thumb && !r.interior && !p.interior) {
                    problem(describe(name, i, r) + ": two entry rows at one address");
                }
            } else if (priv) {
                // The interior flag is left out of the comparison, so an entry row and an interior
                // row at the same place count as a duplicate too.
                if (std::make_tuple(p.image, p.address, p.thumb) >=
                    std::make_tuple(r.image, r.address, r.thumb)) {
                    problem(describe(name, i, r) + ": out of order or twice");
                }
            } else if (std::make_tuple(p.address, p.thumb) >= std::make_tuple(r.address, r.thumb)) {
                problem(describe(name, i, r) + ": out of order or twice");
            }
        }
    };
    check_rows("main", t.main, false, false);
    check_rows("bios", t.bios, true, false);
    check_rows("private", t.private_rows, false, true);

    const size_t n = t.private_rows.size();
    if (t.private_keys.size() != n || t.private_slots.size() != n) {
        problem("private index: " + std::to_string(t.private_keys.size()) + " keys and " +
                std::to_string(t.private_slots.size()) + " slots for " + std::to_string(n) + " rows");
    } else {
        std::vector<bool> seen(n, false);
        for (size_t i = 0; i < n; ++i) {
            if (i > 0 && t.private_keys[i - 1] >= t.private_keys[i]) {
                problem("private index: key " + std::to_string(i) + " not above the one before");
            }
            uint32_t slot = t.private_slots[i];
            // n slots that are all below n and all different form a permutation, so no row is left
            // out of the index. Skipping a bad slot also keeps it from indexing private_rows
            // below.
            if (slot >= n || seen[slot]) {
                problem("private index: slot " + std::to_string(i) + " is not part of a permutation");
                continue;
            }
            seen[slot] = true;
            const Row& r = t.private_rows[slot];
            if (private_key(r.image, r.thumb != 0, r.address) != t.private_keys[i]) {
                problem("private index: key " + std::to_string(i) + " differs from its row " +
                        std::to_string(slot));
            }
        }
    }
    std::set<std::tuple<TableKind, uint8_t, uint32_t, uint8_t>> rows;
    for (const Row& r : t.main) rows.emplace(TableKind::Main, r.image, r.address, r.thumb);
    for (const Row& r : t.bios) rows.emplace(TableKind::Bios, r.image, r.address, r.thumb);
    for (const Row& r : t.private_rows) rows.emplace(TableKind::Private, r.image, r.address, r.thumb);
    for (const InstructionPoint& p : t.instructions) {
        // Entry and interior rows both count. The image is part of the lookup, so a private
        // instruction is not covered by another image's row at the same address.
        if (rows.count({p.table, p.image, p.address, p.thumb})) continue;
        // Indexed by the value of TableKind, so the names must keep the enum's order.
        static const char* const kNames[] = {"main", "bios", "private"};
        char text[160];
        std::snprintf(text, sizeof text, "%s 0x%08X (%s, image %u) in %s: instruction without a dispatch row",
                      kNames[static_cast<int>(p.table)], p.address, p.thumb ? "thumb" : "arm", p.image,
                      p.function.c_str());
        problem(text);
    }
    for (size_t i = 1; i < t.symbols.size(); ++i) {
        // Equal addresses pass, so several function names can share one address; the data symbols
        // below must strictly ascend.
        if (t.symbols[i - 1].address > t.symbols[i].address) {
            problem("symbol map: row " + std::to_string(i) + " (" + t.symbols[i].name + ") out of order");
        }
    }
    for (size_t i = 1; i < t.data_symbols.size(); ++i) {
        if (t.data_symbols[i - 1].address >= t.data_symbols[i].address) {
            problem("data symbol map: row " + std::to_string(i) + " (" + t.data_symbols[i].name +
                    ") out of order or twice");
        }
    }
    return problems;
}

}  // namespace corvex::gen
