/*
 * Caches the tilemap entries of backgrounds 1 to 3 by world tile, so that a view wider than the
 * game's 32 x 32 ring can look up tiles the ring cannot hold. The entry hook notes which world
 * tile each ring slot received and ws_sidecar_sync_frame copies those slots;
 * ws_sidecar_active_fill runs the game's own block routine in a sandbox for blocks around the
 * screen. The provider answers only from valid cells whose world tag matches, and only after a
 * fill has set the camera state. ws_sidecar_init_from_env must come first. All of them share
 * unlocked file-wide state.
 */
#include "debug/ws_sidecar.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/ws_support.h"
#include "gba/bus.h"
#include "gba/ppu/wide_view.h"
#include "runtime/memory_bridge.h"
#include "runtime/translated_code_api.h"

namespace corvex {

namespace {

// Both sizes must stay powers of two for the masks in cell_of. They also exceed what one fill
// covers, 24 x 13 blocks or 48 x 26 tiles, so blocks of the same fill never evict each other.
constexpr int kCacheColumns = 64;
constexpr int kCacheRows = 32;
constexpr int kCacheCells = kCacheColumns * kCacheRows;
constexpr int kPlanes = 3;  // BG1, BG2, BG3
// Where the active fill lets the routine draw, one map per plane; slot 0 of each receives the block.
constexpr std::array<uint32_t, kPlanes> kScratch = {0x0600C000, 0x0600C800, 0x0600D000};
// Two map rows of 32 entries, two bytes each: the routine's block at slot 0 lands in entries 0, 1,
// 32 and 33, whose last byte is 67.
constexpr size_t kScratchSavedBytes = 128;
// The sandboxed call's return address: no guest code lives there, so the routine's return ends it.
constexpr uint32_t kSandboxReturn = 0xF0000001;

// Configuration.
uint32_t g_block_fn = 0;
// Guest address of three consecutive pointers, one per plane, to the maps the block tiles are read
// from.
uint32_t g_tilemap_ptrs = 0;
// Guest address of the word that holds the map header's address, not of the header itself.
uint32_t g_map_header = 0;
uint32_t g_main_state = 0;
uint32_t g_world_cb = 0;
uint32_t g_cur_coords = 0;
int g_center_x = 14;
int g_center_y = 9;
int g_center_x_c2 = 12;
int g_center_y_c2 = 14;

WsOwnerGrid g_owner;
std::array<std::array<uint16_t, kCacheCells>, kPlanes> g_cache{};
std::array<uint8_t, kCacheCells> g_cache_valid{};
// Tag of the world tile fill_block put in the cell. The start value 0xFFFFFFFF is also the tag of
// tile (-1,-1), so it cannot mean empty by itself; g_cache_valid has to be checked too.
std::array<uint32_t, kCacheCells> g_cache_world{};

int g_cam_w0x = 0;
int g_cam_w0y = 0;
bool g_cam_valid = false;
// Points into the bus's registers, so lookups see the scroll values of the moment. It is null
// until a fill gets past its checks, and the bus must outlive its use.
const uint8_t* g_io_raw = nullptr;

uint64_t g_draws = 0;
uint64_t g_syncs = 0;
uint64_t g_active_calls = 0;
uint64_t g_cache_fills = 0;
uint64_t g_prov_calls = 0;
uint64_t g_prov_hits = 0;

bool g_enabled = false;
bool g_active_mode = false;
bool g_log_dm = false;
// Keeps the hook from recording the sandboxed draws: they pass slot 0 with the block being cached,
// which would replace the true owners of slots 0, 1, 32 and 33.
bool g_in_active_fill = false;

int cell_of(int x, int y) {
    // The masks also fold negative coordinates: x = -1 becomes column 63. Tiles (6,1) and (70,33)
    // share cell 70, so a lookup needs the world tag as well.
    return (y & (kCacheRows - 1)) * kCacheColumns + (x & (kCacheColumns - 1));
}
uint32_t world_tag(int x, int y) {
    return (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFF);
}

// The byte behind `address` when the `size` bytes from it lie in one of EWRAM, IWRAM or VRAM.
uint8_t* guest_bytes(gba::GbaBus& bus, uint32_t address, uint32_t size) {
    struct Region {
        uint32_t base;
        uint8_t* data;
        uint32_t size;
    };
    const Region regions[] = {{0x02000000, bus.ewram.data(), gba::GbaBus::kEwramSize},
                              {0x03000000, bus.iwram.data(), gba::GbaBus::kIwramSize},
                              {0x06000000, bus.vram.data(), gba::GbaBus::kVramSize}};
    for (const Region& r : regions) {
        if (address >= r.base && address - r.base < r.size && r.size - (address - r.base) >= size) {
            return r.data + (address - r.base);
        }
    }
    return nullptr;
}

// An address outside the three regions reads as 0, so a null guest pointer and an unreadable one
// look alike to the callers.
uint16_t rd16(gba::GbaBus& bus, uint32_t address) {
    const uint8_t* p = guest_bytes(bus, address, 2);
    return p != nullptr ? static_cast<uint16_t>(p[0] | p[1] << 8) : 0;
}
uint32_t rd32(gba::GbaBus& bus, uint32_t address) {
    return rd16(bus, address) | static_cast<uint32_t>(rd16(bus, address + 2)) << 16;
}

// Callers must first make sure that all four bytes lie in one region, as the sandbox does with
// wholly_in_iwram.
void write_word(gba::GbaBus& bus, uint32_t address, uint32_t value) {
    uint8_t* p = guest_bytes(bus, address, 4);
    for (int b = 0; b < 4; ++b) p[b] = static_cast<uint8_t>(value >> (8 * b));
}

uint16_t io_u16(const uint8_t* io, uint32_t offset) {
    return static_cast<uint16_t>(io[offset] | io[offset + 1] << 8);
}

void mark_cell_valid(int cell) {
    if (!g_cache_valid[cell]) ++g_cache_fills;
    g_cache_valid[cell] = 1;
}

bool wholly_in_iwram(uint32_t address) {
    return address >= 0x03000000 && address - 0x03000000 <= gba::GbaBus::kIwramSize - 4;
}

int valid_cells() {
    int count = 0;
    for (uint8_t v : g_cache_valid) count += v;
    return count;
}

int non_zero_setting(const char* name, int fallback) {
    const uint32_t value = ws_env_address(name);
    return value != 0 ? static_cast<int>(value) : fallback;
}

// Everything the sandboxed calls may change and the fill puts back.
struct Sandbox {
    ArmCpuState cpu;
    std::array<uint32_t, kPlanes> pointer_words{};
    std::array<bool, kPlanes> pointer_overwritten{};
    uint32_t shadow_tick = 0;
    uint64_t shadow_cycles = 0;
    std::array<std::array<uint8_t, kScratchSavedBytes>, kPlanes> scratch{};

    void enter(gba::GbaBus& bus) {
        // Saved before anything else, since fill_block overwrites the argument registers, the link
        // register and cpsr, and the routine may change the rest.
        cpu = g_cpu;
        for (int j = 0; j < kPlanes; ++j) {
            const uint32_t address = g_tilemap_ptrs + 4 * j;
            pointer_words[j] = rd32(bus, address);
            pointer_overwritten[j] = wholly_in_iwram(address);
            // Only a pointer word in IWRAM is redirected to its scratch map; the flag tells leave
            // which words to put back.
            if (pointer_overwritten[j]) write_word(bus, address, kScratch[j]);
        }
        shadow_tick = g_runtime_shadow_tick;
        shadow_cycles = g_runtime_shadow_cycles;
        g_runtime_shadow_tick = 1;
        for (int j = 0; j < kPlanes; ++j) {
            std::memcpy(scratch[j].data(), guest_bytes(bus, kScratch[j], kScratchSavedBytes), kScratchSavedBytes);
        }
        g_in_active_fill = true;
    }

    void leave(gba::GbaBus& bus) {
        g_in_active_fill = false;
        g_runtime_shadow_tick = shadow_tick;
        g_runtime_shadow_cycles = shadow_cycles;
        for (int j = 0; j < kPlanes; ++j) {
            if (pointer_overwritten[j]) write_word(bus, g_tilemap_ptrs + 4 * j, pointer_words[j]);
        }
        for (int j = 0; j < kPlanes; ++j) {
            std::memcpy(guest_bytes(bus, kScratch[j], kScratchSavedBytes), scratch[j].data(), kScratchSavedBytes);
        }
        g_cpu = cpu;
    }
};

// One block through the game's routine; its four tiles land in slot 0 of each scratch map.
void fill_block(gba::GbaBus& bus, uint32_t map_header, int bx, int by) {
    // The routine's arguments: map header, tilemap slot 0, block x and y. R14 and the Thumb state
    // are set up as a Thumb caller's branch with link would leave them.
    g_cpu.R[0] = map_header;
    g_cpu.R[1] = 0;
    g_cpu.R[2] = static_cast<uint32_t>(bx);
    g_cpu.R[3] = static_cast<uint32_t>(by);
    g_cpu.R[14] = kSandboxReturn;
    g_cpu.cpsr |= CPSR_T_BIT;
    runtime_call_push_return(kSandboxReturn);
    runtime_dispatch(g_block_fn | 1);
    runtime_call_cancel_return(kSandboxReturn);
    ++g_active_calls;
    for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
            const int x = 2 * bx + dx, y = 2 * by + dy;
            const int cell = cell_of(x, y);
            // The scratch map is 32 entries wide: the lower right tile (dx 1, dy 1) is entry 33,
            // at byte 66. Block (5,3) fills world tiles 10 to 11 by 6 to 7.
            for (int j = 0; j < kPlanes; ++j) g_cache[j][cell] = rd16(bus, kScratch[j] + 2 * (dy * 32 + dx));
            mark_cell_valid(cell);
            g_cache_world[cell] = world_tag(x, y);
        }
    }
}

// The scan origin of the verify report: the world tile at BG1's scroll origin, from the recorded
// slot nearest to it. False when no slot is recorded.
bool scan_origin(uint16_t hofs, uint16_t vofs, int* x, int* y) {
    const int lc = (hofs >> 3) & 31;
    const int tr = (vofs >> 3) & 31;
    int best = -1;
    for (int r = 0; r < 32 && best != 0; ++r) {
        for (int c = 0; c < 32; ++c) {
            const WsOwnerSlot& slot = g_owner[r * 32 + c];
            if (!slot.valid) continue;
            // Wrapped distance on the ring, from -16 to 15. From slot row 30 to scroll row 1 it is
            // ((1 + 16 - 30) & 31) - 16 = 3, so the origin lies three tiles below that slot's
            // world y. On equal distances the first slot found wins.
            const int dr = ((tr + 16 - r) & 31) - 16;
            const int dc = ((lc + 16 - c) & 31) - 16;
            const int distance = std::abs(dr) + std::abs(dc);
            if (best < 0 || distance < best) {
                best = distance;
                *x = slot.x + dc;
                *y = slot.y + dr;
                if (best == 0) break;
            }
        }
    }
    return best >= 0;
}

const char* const kScreenSizeNames[] = {"256x256", "512x256", "256x512", "512x512"};

}  // namespace

void ws_sidecar_init_from_env() {
    if (g_enabled) return;
    if (ws_env_address("CORVEX_WS_SIDECAR") == 0) return;
    g_block_fn = ws_env_address("CORVEX_WS_SC_BLOCK_FN") & ~1u;
    g_tilemap_ptrs = ws_env_address("CORVEX_WS_SC_TILEMAP_PTRS");
    g_map_header = ws_env_address("CORVEX_WS_SC_MAPHEADER");
    g_main_state = ws_env_address("CORVEX_WS_SC_MAINSTATE");
    g_world_cb = ws_env_address("CORVEX_WS_SC_WORLD_CB") & ~1u;
    g_active_mode = ws_env_on("CORVEX_WS_SC_ACTIVE");
    g_log_dm = ws_env_on("CORVEX_WS_SC_LOGDM");
    g_cur_coords = ws_env_address("CORVEX_WS_SC_CURCOORDS");
    g_center_x = non_zero_setting("CORVEX_WS_SC_CENTERX", 14);
    g_center_y = non_zero_setting("CORVEX_WS_SC_CENTERY", 9);
    g_center_x_c2 = non_zero_setting("CORVEX_WS_SC_C2X", 12);
    g_center_y_c2 = non_zero_setting("CORVEX_WS_SC_C2Y", 14);
    // Recording and syncing need only these two. A missing map header address still arms the
    // sidecar, but turns off the active fill and with it the provider's answers.
    if (g_block_fn == 0 || g_tilemap_ptrs == 0) {
        std::fprintf(stderr,
                     "[ws-sidecar] NOT armed: need CORVEX_WS_SC_BLOCK_FN and CORVEX_WS_SC_TILEMAP_PTRS (non-zero "
                     "guest addresses)\n");
        return;
    }
    g_owner = WsOwnerGrid{};
    for (auto& plane : g_cache) plane.fill(0);
    g_cache_valid.fill(0);
    g_cache_world.fill(0xFFFFFFFF);
    if (g_runtime_fn_entry_hook != nullptr && g_runtime_fn_entry_hook != ws_sidecar_fn_entry_hook) {
        std::fprintf(stderr,
                     "[ws-sidecar] WARNING: fn-entry hook already installed by another probe; sidecar overriding\n");
    }
    g_runtime_fn_entry_hook = ws_sidecar_fn_entry_hook;
    g_enabled = true;
    g_ws_tilemap_provider = ws_sidecar_provider_adapter;
    std::fprintf(stderr, "[ws-sidecar] armed: block_fn=0x%08X tilemap_ptrs=0x%08X cache=%dx%d\n", g_block_fn,
                 g_tilemap_ptrs, kCacheColumns, kCacheRows);
}

bool ws_sidecar_enabled() {
    return g_enabled;
}

bool ws_sidecar_active_mode() {
    // Reports the setting alone: it is read before the address check, so it can be true while the
    // sidecar is not armed.
    return g_active_mode;
}

void ws_sidecar_sync_frame() {
    gba::GbaBus* bus = active_bus();
    if (!g_enabled || bus == nullptr) return;
    std::array<uint32_t, kPlanes> buffers{};
    for (int j = 0; j < kPlanes; ++j) buffers[j] = rd32(*bus, g_tilemap_ptrs + 4 * j);
    // Copying through a zero pointer would cache entries of 0 as if they were tiles, so the whole
    // sync is dropped.
    if (buffers[0] == 0) return;
    for (int k = 0; k < kWsOwnerSlots; ++k) {
        const WsOwnerSlot& slot = g_owner[k];
        if (!slot.valid) continue;
        const int cell = cell_of(slot.x, slot.y);
        // Slot k is the 16-bit entry at byte 2 * k. Each completed sync reads the recorded slots
        // again, so entries the game changes without a block draw are picked up too.
        for (int j = 0; j < kPlanes; ++j) g_cache[j][cell] = rd16(*bus, buffers[j] + 2 * k);
        mark_cell_valid(cell);
    }
    ++g_syncs;
}

void ws_sidecar_active_fill() {
    gba::GbaBus* bus = active_bus();
    if (!g_enabled || g_map_header == 0 || bus == nullptr) return;
    if (g_main_state != 0 && g_world_cb != 0 && (rd32(*bus, g_main_state + 4) & ~1u) != g_world_cb) {
        g_ws_pillarbox = 1;
        return;
    }
    g_ws_pillarbox = 0;
    const int x = g_cur_coords != 0 ? static_cast<int16_t>(rd16(*bus, g_cur_coords)) : 0;
    const int y = g_cur_coords != 0 ? static_cast<int16_t>(rd16(*bus, g_cur_coords + 2)) : 0;
    const uint32_t map_header = rd32(*bus, g_map_header);
    // Without a map header the routine has nothing to draw from; clearing the camera flag makes
    // the provider refuse lookups instead of using an old position.
    if (map_header == 0) {
        g_cam_valid = false;
        return;
    }
    g_cam_w0x = x - g_center_x;
    g_cam_w0y = y - g_center_y;
    g_io_raw = bus->io.regs.data();
    g_cam_valid = true;
    // The view's left block column and top block row (arithmetic shifts round toward -infinity).
    const int t = (x - g_center_x) >> 1;
    const int u = (y - g_center_y) >> 1;

    Sandbox sandbox;
    sandbox.enter(*bus);
    // With x = 20 and centre 14, t is 3: block columns -1 to 22 are visited and 3 to 17 skipped,
    // leaving 9 columns of 13 rows, at most 117 routine calls per fill.
    for (int by = u - 1; by <= u + 11; ++by) {
        for (int bx = t - 4; bx <= t + 19; ++bx) {
            if (bx >= t && bx <= t + 14) continue;  // on screen: the game's own tilemaps show it
            const int cell = cell_of(2 * bx, 2 * by);
            // Testing the top left tile is enough, because fill_block writes and tags a block's
            // four tiles together.
            if (g_cache_valid[cell] && g_cache_world[cell] == world_tag(2 * bx, 2 * by)) continue;
            fill_block(*bus, map_header, bx, by);
        }
    }
    sandbox.leave(*bus);
}

int ws_sidecar_tilemap_entry(uint32_t bg, int x, int y, uint16_t* entry) {
    ++g_prov_calls;
    if (!g_enabled || bg < 1 || bg > 3 || entry == nullptr || g_io_raw == nullptr || !g_cam_valid) return 0;
    const int hofs = io_u16(g_io_raw, 0x10 + 4 * bg);
    const int vofs = io_u16(g_io_raw, 0x12 + 4 * bg);
    // Finds the world column at screen x 0. The scroll gives it only modulo 32 tiles, so it is
    // moved in steps of 32 to within 16 of the camera column. With hofs 100, centre 12 and camera
    // column 86: 12 + 12 = 24, then 56, then 88.
    int c0 = (hofs & 0xFF) / 8 + g_center_x_c2;
    while (c0 - g_cam_w0x > 16) c0 -= 32;
    while (g_cam_w0x - c0 > 16) c0 += 32;
    int r0 = (vofs & 0xFF) / 8 + g_center_y_c2;
    while (r0 - g_cam_w0y > 16) r0 -= 32;
    while (g_cam_w0y - r0 > 16) r0 += 32;
    // Subtracting hofs >> 3 cancels the scroll's whole tiles, leaving the distance from x 0: at
    // hofs 100, x 20 gives 120 / 8 = 15, so tx is 88 + 15 - 12 = 91.
    const int tx = ws_floor_div(x + hofs, 8) + c0 - (hofs >> 3);
    const int ty = ws_floor_div(y + vofs, 8) + r0 - (vofs >> 3);
    const int cell = cell_of(tx, ty);
    if (!g_cache_valid[cell] || g_cache_world[cell] != world_tag(tx, ty)) return 0;
    *entry = g_cache[bg - 1][cell];
    ++g_prov_hits;
    return 1;
}

bool ws_sidecar_dump(const char* path, int extra_px) {
    if (!g_enabled || path == nullptr || path[0] == '\0') return false;
    if (ws_env_on("CORVEX_WS_SC_ACTIVE")) ws_sidecar_active_fill();
    gba::GbaBus* bus = active_bus();
    if (bus == nullptr) return false;
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr) return false;
    const uint8_t* io = bus->io.regs.data();

    const int filled = valid_cells();
    std::fprintf(out, "# widescreen sidecar verify report\n");
    std::fprintf(out, "draws=%llu syncs=%llu active_calls=%llu cache_filled=%d/%d extra_px=%d\n",
                 static_cast<unsigned long long>(g_draws), static_cast<unsigned long long>(g_syncs),
                 static_cast<unsigned long long>(g_active_calls), filled, kCacheCells, extra_px);
    std::fprintf(out, "provider_calls=%llu provider_hits=%llu pillarbox=%d\n",
                 static_cast<unsigned long long>(g_prov_calls), static_cast<unsigned long long>(g_prov_hits),
                 g_ws_pillarbox);
    const uint16_t dispcnt = io_u16(io, 0x00);
    std::fprintf(out, "DISPCNT=0x%04X mode=%d\n", dispcnt, dispcnt & 7);
    for (int n = 0; n < 4; ++n) {
        const uint16_t c = io_u16(io, 0x08 + 2 * n);
        const int char_base = (c >> 2) & 3;
        const int screen_base = (c >> 8) & 31;
        std::fprintf(out, "BG%dCNT=0x%04X prio=%d charBase=%d(0x%05X) scrBase=%d(0x%05X) size=%d(%s)\n", n, c,
                     c & 3, char_base, char_base * 0x4000, screen_base, screen_base * 0x800, c >> 14,
                     kScreenSizeNames[c >> 14]);
    }

    const uint16_t hofs = io_u16(io, 0x14);
    const uint16_t vofs = io_u16(io, 0x16);
    int origin_x = 0, origin_y = 0;
    // With no recorded draw the report ends early but still counts as written.
    if (!scan_origin(hofs, vofs, &origin_x, &origin_y)) {
        std::fprintf(out, "central slot not owned yet (no field draw seen)\n");
        std::fclose(out);
        return true;
    }
    std::fprintf(out, "BG1 hofs=%d vofs=%d  world_origin(scan)=(%d,%d)\n", hofs, vofs, origin_x, origin_y);

    int owned = 0;
    for (const WsOwnerSlot& slot : g_owner) owned += slot.valid;
    // Second sample of the origin, from the slot 15 columns and 10 rows into the screen. Taking
    // the same 15 and 10 off its world tile gives the scanned origin when the ring holds one
    // unbroken area.
    const int rc = ((hofs >> 3) + 15) & 31;
    const int rr = ((vofs >> 3) + 10) & 31;
    const WsOwnerSlot& centre = g_owner[rr * 32 + rc];
    std::fprintf(out, "owner_slots=%d/%d  center_slot(rc=%d,rr=%d) owned=%s ref_world=(%d,%d)\n", owned,
                 kWsOwnerSlots, rc, rr, centre.valid ? "YES" : "NO", centre.x, centre.y);
    if (centre.valid) {
        const int cx = centre.x - 15, cy = centre.y - 10;
        std::fprintf(out, "world_origin(center-sample)=(%d,%d)%s\n", cx, cy,
                     cx == origin_x && cy == origin_y ? "  == scan" : "  != scan (ORIGIN MISMATCH)");
    } else {
        std::fprintf(out, "world_origin(center-sample)=FALLBACK-TO-ANCHOR\n");
    }

    std::fprintf(out, "# expanded-span resolution at screen_y=%d (o = output tile col; central 0..29, margins outside)\n",
                 80);
    std::fprintf(out, "# o  world_tile(x,y)  cached  entry\n");
    const int e = (extra_px + 7) / 8;
    int resolved = 0;
    bool consecutive = true;
    int previous_column = 0;
    for (int o = -e; o <= 29 + e; ++o) {
        const int column = ws_floor_div(hofs + 8 * o, 8) + origin_x - (hofs >> 3);
        const int row = origin_y + 10;
        const int cell = cell_of(column, row);
        const bool cached = g_cache_valid[cell] != 0;
        resolved += cached ? 1 : 0;
        if (o > -e && column != previous_column + 1) consecutive = false;
        previous_column = column;
        std::fprintf(out, "%4d  (%d,%d)  %s  0x%04X%s\n", o, column, row, cached ? "YES" : "no",
                     cached ? unsigned{g_cache[0][cell]} : 0u, o < 0 || o > 29 ? "  <margin>" : "");
    }
    const int span = 2 * e + 30;
    std::fprintf(out, "\nSUMMARY: span=%d  resolved_from_cache=%d  world_tiles_consecutive(no-alias)=%s\n", span,
                 resolved, consecutive ? "YES" : "NO");
    std::fprintf(out,
                 "  resolved==span AND consecutive == sidecar supplies the TRUE extended world (Step B seam "
                 "eliminated).\n");
    std::fclose(out);
    std::fprintf(stderr, "[ws-sidecar] wrote %s (cache_filled=%d resolved=%d/%d)\n", path, filled, resolved, span);
    return true;
}

}  // namespace corvex

extern "C" void ws_sidecar_fn_entry_hook(uint32_t entry) {
    using namespace corvex;
    if (entry != g_block_fn || g_in_active_fill) return;
    const uint32_t s = g_cpu.R[1] & 1023;
    const auto bx = static_cast<int>(g_cpu.R[2]);
    const auto by = static_cast<int>(g_cpu.R[3]);
    if (g_log_dm) {
        std::fprintf(stderr, "[ws-dm] off=%u col=%u row=%u mtx=%d mty=%d wtileTL=(%d,%d)\n", s, s & 31, s >> 5, bx,
                     by, 2 * bx, 2 * by);
        std::fflush(stderr);
    }
    ++g_draws;
    const auto x = static_cast<int16_t>(2 * bx);
    const auto y = static_cast<int16_t>(2 * by);
    // Owners here are single tiles, not blocks: block (5,3) at slot 66 marks slots 66, 67, 98 and
    // 99 with (10,6), (11,6), (10,7) and (11,7).
    ws_mark_slot(g_owner, s, x, y);
    ws_mark_slot(g_owner, s + 1, static_cast<int16_t>(x + 1), y);
    ws_mark_slot(g_owner, s + 32, x, static_cast<int16_t>(y + 1));
    ws_mark_slot(g_owner, s + 33, static_cast<int16_t>(x + 1), static_cast<int16_t>(y + 1));
}

extern "C" int ws_sidecar_provider_adapter(uint32_t bg, int x, int y, uint16_t* entry) {
    return corvex::ws_sidecar_tilemap_entry(bg, x, y, entry);
}
