/*
 * Turns a guest address and instruction set into a call of the translated function for it. Control
 * passes down a chain in which the first taker ends the dispatch: forced-interpreter hook,
 * RAM-code hook, BIOS or main table, run-time library loader, and last the miss handler. Table
 * lookups use a direct-mapped cache backed by a binary search, which needs the installed tables
 * sorted by address. Private rows have entry functions with their own key search, which share with
 * the chain only the installed tables and the step that sets the resume address.
 */
#include "runtime/dispatch.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/self_heal.h"
#include "runtime/trace_ring.h"

namespace corvex {

namespace {

// Must stay a power of two, because cache_slot masks with kCacheSlots - 1.
constexpr uint32_t kCacheSlots = 4096;
constexpr uint32_t kBiosEnd = 0x3FFF;

// `key` is the row's address with its Thumb flag in bit 0 (addresses have bit 0 clear), so a hit is
// one compare of the key and one of the table, without reading the row.
struct CacheSlot {
    const DispatchEntry* table = nullptr;
    const DispatchEntry* row = nullptr;
    uint32_t key = 0;
};

// Lives for the process: its rows point into constant tables, so a stale slot can only miss.
CacheSlot g_cache[kCacheSlots];

const DispatchTables kEmptyTables{};
const DispatchTables* g_tables = &kEmptyTables;

bool in_ram_hook_range(uint32_t pc) {
    return (pc >= 0x02000000u && pc <= 0x03FFFFFFu) || (pc >= 0x06000000u && pc <= 0x06FFFFFFu);
}

void enter_row(const DispatchEntry* row) {
    // Written on each entry, before the call: the zero for an ordinary row clears a resume address
    // left behind by an earlier interior row.
    g_runtime_resume_pc = row->interior ? row->address : 0u;
    row->fn();
}

}  // namespace

void set_dispatch_tables(const DispatchTables* tables) {
    g_tables = tables != nullptr ? tables : &kEmptyTables;
    // Slots are matched by table pointer, not by contents, so clearing also drops rows cached from
    // a table whose storage is reused at the same address.
    std::fill(std::begin(g_cache), std::end(g_cache), CacheSlot{});
}

const DispatchTables& dispatch_tables() {
    return *g_tables;
}

namespace {

// An unrecorded digest matches anything.
bool digest_matches(const char* recorded, const char* loaded) {
    if (recorded == nullptr || recorded[0] == '\0') return true;
    return loaded != nullptr && std::strcmp(recorded, loaded) == 0;
}

}  // namespace

TablesForImages tables_for_images(const DispatchTables& tables, const char* game_sha1,
                                  const char* bios_sha1) {
    TablesForImages out{tables, digest_matches(tables.game_sha1, game_sha1),
                        digest_matches(tables.bios_sha1, bios_sha1)};
    // With the main rows gone, their addresses go on to the loader or the miss handler.
    // private_image_ids stays, so image handles still resolve while entering a private row returns
    // 0.
    if (!out.game_matches) {
        out.tables.main = nullptr;
        out.tables.main_count = 0;
        out.tables.private_rows = nullptr;
        out.tables.private_count = 0;
        out.tables.private_keys = nullptr;
        out.tables.private_slots = nullptr;
    }
    if (!out.bios_matches) {
        out.tables.bios = nullptr;
        out.tables.bios_count = 0;
    }
    return out;
}

namespace {

CacheSlot& cache_slot(uint32_t pc, uint32_t thumb) {
    // Thumb 0x08001234 gives 0x0400091A ^ 0x8001 ^ 1 = 0x0400891A, masked to slot 0x91A; the ARM
    // row of that address uses 0x91B. Colliding addresses simply overwrite each other.
    return g_cache[((pc >> 1) ^ (pc >> 12) ^ thumb) & (kCacheSlots - 1)];
}

// The cache misses: binary search, then the first row of the address whose mode matches.
const DispatchEntry* search_row(const DispatchEntry* table, uint32_t count, uint32_t pc, uint32_t thumb) {
    if (table == nullptr) return nullptr;
    const DispatchEntry* end = table + count;
    const DispatchEntry* it = std::lower_bound(
        table, end, pc, [](const DispatchEntry& row, uint32_t a) { return row.address < a; });
    // Rows sharing the address are tried in table order, so the first of the right mode wins,
    // which is why the entry row must lead its BIOS group. A miss is not cached and repeats the
    // search next time.
    for (; it != end && it->address == pc; ++it) {
        if ((it->thumb != 0 ? 1u : 0u) == thumb) {
            cache_slot(pc, thumb) = CacheSlot{table, it, pc | thumb};
            return it;
        }
    }
    return nullptr;
}

// Every dispatch comes here; a slot only ever holds a row of its table, so an empty slot (null
// table) never answers for a real one.
inline const DispatchEntry* find_row(const DispatchEntry* table, uint32_t count, uint32_t pc,
                                     uint32_t thumb) {
    const CacheSlot& slot = cache_slot(pc, thumb);
    if (slot.key == (pc | thumb) && slot.table == table && table != nullptr) return slot.row;
    return search_row(table, count, pc, thumb);
}

}  // namespace

const DispatchEntry* lookup_dispatch_row(const DispatchEntry* table, uint32_t count, uint32_t pc,
                                         bool thumb) {
    return find_row(table, count, pc, thumb ? 1u : 0u);
}

void dispatch_once(uint32_t target) {
    const uint32_t pc = target & ~1u;
    if (g_runtime_trace_enabled) runtime_trace_event(kTraceDispatch, pc, target, 0, 0);
    // The mode comes from CPSR.T, not from bit 0 of the target, so CPSR must be current before the
    // call.
    const uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0 ? 1u : 0u;
    if (g_runtime_force_interp_hook != nullptr && g_runtime_force_interp_hook(pc, thumb) != 0) {
        runtime_bridge_interpret(pc, thumb, 0, 0);
        return;
    }
    // A hook that returns 0 declines, and the address still goes on to the main table.
    if (in_ram_hook_range(pc) && g_runtime_ram_dispatch_hook != nullptr &&
        g_runtime_ram_dispatch_hook(pc, thumb) != 0) {
        return;
    }
    const DispatchTables& tables = *g_tables;
    const DispatchEntry* row = pc <= kBiosEnd ? find_row(tables.bios, tables.bios_count, pc, thumb)
                                              : find_row(tables.main, tables.main_count, pc, thumb);
    if (row != nullptr) {
        enter_row(row);
        return;
    }
    const SelfHealLoader* loader = self_heal_loader();
    if (loader != nullptr && loader->try_dispatch != nullptr && loader->try_dispatch(pc, thumb != 0) != 0)
        return;
    runtime_dispatch_miss(target);
}

}  // namespace corvex

extern "C" {

int runtime_has_static_entry(uint32_t pc, int thumb) {
    const corvex::DispatchTables& tables = corvex::dispatch_tables();
    pc &= ~1u;
    const DispatchEntry* row =
        pc <= corvex::kBiosEnd ? corvex::lookup_dispatch_row(tables.bios, tables.bios_count, pc, thumb != 0)
                               : corvex::lookup_dispatch_row(tables.main, tables.main_count, pc, thumb != 0);
    return row != nullptr ? 1 : 0;
}

int runtime_invoke_private_entry_in_image(uint32_t image, uint32_t pc, int thumb) {
    if (image >= corvex::kPrivateImageCount) return 0;
    const corvex::DispatchTables& tables = corvex::dispatch_tables();
    if (tables.private_keys == nullptr) return 0;
    // Image 2, Thumb, pc 0x03000101 gives 0x400000000 | 0x100000000 | 0x03000100 = 0x503000100.
    const uint64_t key = (uint64_t{image} << 33) | (uint64_t{thumb != 0 ? 1u : 0u} << 32) | (pc & ~1u);
    const uint64_t* end = tables.private_keys + tables.private_count;
    const uint64_t* it = std::lower_bound(tables.private_keys, end, key);
    if (it == end || *it != key) return 0;
    // The key's position selects an entry of private_slots, and that number selects the row, so
    // keys and slots must stay parallel.
    corvex::enter_row(&tables.private_rows[tables.private_slots[it - tables.private_keys]]);
    return 1;
}

int runtime_invoke_private_entry(uint32_t pc, int thumb) {
    return runtime_invoke_private_entry_in_image(0, pc, thumb);
}

int runtime_private_image_handle(const char* id) {
    const corvex::DispatchTables& tables = corvex::dispatch_tables();
    if (id == nullptr || tables.private_image_ids == nullptr) return -1;
    for (uint32_t i = 0; i < corvex::kPrivateImageCount; ++i) {
        if (tables.private_image_ids[i] != nullptr && std::strcmp(tables.private_image_ids[i], id) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // extern "C"
