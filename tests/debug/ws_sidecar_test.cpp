// The widescreen sidecar: arming, the passive sync with its lookups and verify report, and the active
// fill's sandbox around a block routine of a test dispatch table. Arming lasts for the process, so
// each test needs a process of its own (ctest runs every test so).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "debug/ws_provenance.h"
#include "debug/ws_sidecar.h"
#include "gba/ppu/wide_view.h"
#include "tests/runtime/core_rig.h"

namespace {

namespace fs = std::filesystem;

// The routine's address without the Thumb bit. SetUp passes it through the environment as
// 0x08000101, and the armed line prints it as 0x08000100, so hook calls are compared with the even
// form.
constexpr uint32_t kBlockFn = 0x08000100;
constexpr uint32_t kTilemapPtrs = 0x03000100;
constexpr uint32_t kMapHeader = 0x03000200;
constexpr uint32_t kMainState = 0x03000300;
constexpr uint32_t kWorldCb = 0x08004000;
constexpr uint32_t kCurCoords = 0x03000400;
constexpr uint32_t kCallCounter = 0x02030000;  // the routine's own bookkeeping, outside the sandbox
// One buffer per plane. A map of 32 x 32 two-byte entries takes 0x800 bytes, so the three lie end
// to end without overlapping.
constexpr uint32_t kBuffers[3] = {0x02000000, 0x02000800, 0x02001000};

std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Gives a host pointer straight into the bus's backing arrays, without a bus access. Only the top
// address byte picks the array, and anything other than 0x02 or 0x03 is taken as VRAM, so the
// caller must pass an address within one of these three. I/O registers go through put_io16
// instead.
uint8_t* at(gba::GbaBus& bus, uint32_t address) {
    switch (address >> 24) {
        case 0x02:
            return bus.ewram.data() + (address - 0x02000000);
        case 0x03:
            return bus.iwram.data() + (address - 0x03000000);
        default:
            return bus.vram.data() + (address - 0x06000000);
    }
}
// memcpy makes the store valid at any alignment. The bytes go in host order, which agrees with the
// guest's only on a little-endian host.
void put16(gba::GbaBus& bus, uint32_t address, uint16_t value) {
    std::memcpy(at(bus, address), &value, 2);
}
void put32(gba::GbaBus& bus, uint32_t address, uint32_t value) {
    std::memcpy(at(bus, address), &value, 4);
}
uint32_t get32(gba::GbaBus& bus, uint32_t address) {
    uint32_t value;
    std::memcpy(&value, at(bus, address), 4);
    return value;
}
// Takes an offset from the start of the I/O registers, not a guest address: 0x0A is BG1CNT.
void put_io16(gba::GbaBus& bus, uint32_t offset, uint16_t value) {
    std::memcpy(bus.io.regs.data() + offset, &value, 2);
}

// The entry the test routine draws for world tile (x, y) into plane j.
uint16_t drawn_entry(int plane, int x, int y) {
    // Plane 1 at tile (25, 20) gives 0x1000 | 0x640 | 0x14 = 0x1654. Coordinates wrap at 64, so
    // column 89 would draw the same value as column 25; an entry alone can't show which of the two
    // was cached.
    return static_cast<uint16_t>(plane << 12 | (x & 63) << 6 | (y & 63));
}

// A block routine as translated code runs it: the entry hook, then the block's four entries into the
// maps the three pointer words name, at slot R1, the registers clobbered, a counter in EWRAM bumped,
// and the return to R14.
void block_routine() {
    // The hook has to run before anything else here, because it reads the slot and the block
    // position from R1 to R3, which are overwritten below.
    if (g_runtime_fn_entry_hook != nullptr) g_runtime_fn_entry_hook(kBlockFn);
    const uint32_t slot = g_cpu.R[1];
    const int bx = static_cast<int>(g_cpu.R[2]), by = static_cast<int>(g_cpu.R[3]);
    for (uint32_t j = 0; j < 3; ++j) {
        // The map address is read from guest memory on every call, so whoever changes the pointer
        // words beforehand decides where this routine draws.
        const uint32_t map = bus_read_u32(kTilemapPtrs + 4 * j);
        for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) {
                // A map row is 32 entries, so the lower half of the block is 32 slots on, and a
                // slot is two bytes. Block (10, 3) at slot 0 covers world tiles (20, 6) to (21, 7)
                // in slots 0, 1, 32 and 33.
                bus_write_u16(map + 2 * (slot + dy * 32 + dx), drawn_entry(int(j), 2 * bx + dx, 2 * by + dy));
            }
        }
    }
    bus_write_u32(kCallCounter, bus_read_u32(kCallCounter) + 1);
    // R0 to R12 get values that can't pass for the caller's, so a register the fill fails to
    // restore shows up in the comparison. R14 is spared because the return below needs it.
    for (int r = 0; r < 13; ++r) g_cpu.R[r] = 0xDEAD0000u + r;
    // Inverts the four condition flags N, Z, C and V, so at least these differ from the caller's
    // CPSR afterwards.
    g_cpu.cpsr ^= 0xF0000000u;
    // Spends guest time, which gives the fill test something to find if the clock isn't put back.
    runtime_tick(500);
    // Bit 0 of R14 marks Thumb state and isn't part of the address. The dispatch below is given
    // R14 whole, since R15 no longer has that bit.
    g_cpu.R[15] = g_cpu.R[14] & ~1u;
    if (runtime_call_should_return(g_cpu.R[15])) return;
    runtime_dispatch_with_exchange_tail(g_cpu.R[14]);
}

// Prepares the environment and guest memory but doesn't arm: a test first adjusts the variables it
// cares about, then calls arm(). TestTables and a dispatched routine are needed only by the
// derived fixture, as game_draw calls the hook directly.
class ws_sidecar : public kwy_test::CoreTest {
  protected:
    void SetUp() override {
        kwy_test::CoreTest::SetUp();
        ASSERT_FALSE(corvex::ws_sidecar_enabled()) << "each test needs a process of its own";
        g_runtime_fn_entry_hook = nullptr;
        g_ws_tilemap_provider = nullptr;
        g_ws_pillarbox = 0;
        ::setenv("CORVEX_WS_SIDECAR", "1", 1);
        ::setenv("CORVEX_WS_SC_BLOCK_FN", "0x08000101", 1);
        ::setenv("CORVEX_WS_SC_TILEMAP_PTRS", "0x03000100", 1);
        // Optional settings inherited from the shell would change the mode or the printed text, so
        // each is cleared. A derived fixture must therefore set its own after this function has
        // run.
        for (const char* name : {"CORVEX_WS_SC_MAPHEADER", "CORVEX_WS_SC_MAINSTATE", "CORVEX_WS_SC_WORLD_CB",
                                 "CORVEX_WS_SC_ACTIVE", "CORVEX_WS_SC_LOGDM", "CORVEX_WS_SC_CURCOORDS",
                                 "CORVEX_WS_SC_CENTERX", "CORVEX_WS_SC_CENTERY", "CORVEX_WS_SC_C2X",
                                 "CORVEX_WS_SC_C2Y", "CORVEX_WS_PROBE_BLOCK_FN"}) {
            ::unsetenv(name);
        }
        for (int j = 0; j < 3; ++j) put32(*bus, kTilemapPtrs + 4 * j, kBuffers[j]);
        // The process id keeps tests that ctest runs side by side from writing to, or removing,
        // each other's report.
        report = fs::path(::testing::TempDir()) / ("ws_sidecar_" + std::to_string(::getpid()) + ".txt");
    }
    void TearDown() override {
        fs::remove(report);
        kwy_test::CoreTest::TearDown();
    }

    // Returns all that initialisation prints to stderr, so a test can compare the whole text. The
    // environment is read during this call, so variables must be set before it.
    std::string arm() {
        ::testing::internal::CaptureStderr();
        corvex::ws_sidecar_init_from_env();
        return ::testing::internal::GetCapturedStderr();
    }

    // The game's routine drawing world block (bx, by) at tilemap slot `slot`, as the hook sees it.
    static void game_draw(uint32_t slot, int bx, int by) {
        // Only the hook is called and no tile is written; the buffers must already hold what a
        // later sync should copy.
        g_cpu.R[1] = slot;
        g_cpu.R[2] = static_cast<uint32_t>(bx);
        g_cpu.R[3] = static_cast<uint32_t>(by);
        ws_sidecar_fn_entry_hook(kBlockFn);
    }

    fs::path report;
};

// Three refused attempts can share one process because none of them arms anything. A missing
// variable and "0" both stay silent, while a request that lacks an address explains itself.
TEST_F(ws_sidecar, arming_needs_both_required_addresses) {
    ::unsetenv("CORVEX_WS_SIDECAR");
    EXPECT_EQ(arm(), "");
    ::setenv("CORVEX_WS_SIDECAR", "0", 1);
    EXPECT_EQ(arm(), "");
    ::setenv("CORVEX_WS_SIDECAR", "1", 1);
    ::unsetenv("CORVEX_WS_SC_TILEMAP_PTRS");
    const std::string printed = arm();
    // rfind with position 0 can match only at the start of the text, so this is a prefix check.
    EXPECT_EQ(printed.rfind("[ws-sidecar] NOT armed: need ", 0), 0u) << printed;
    EXPECT_NE(printed.find("CORVEX_WS_SC_BLOCK_FN"), std::string::npos) << printed;
    EXPECT_NE(printed.find("_TILEMAP_PTRS"), std::string::npos) << printed;
    EXPECT_FALSE(corvex::ws_sidecar_enabled());
    EXPECT_EQ(g_runtime_fn_entry_hook, nullptr);
    EXPECT_EQ(g_ws_tilemap_provider, nullptr);
    EXPECT_FALSE(corvex::ws_sidecar_dump(report.c_str(), 0));
    EXPECT_FALSE(fs::exists(report));
}

TEST_F(ws_sidecar, takes_over_the_probe_hook_with_a_warning) {
    ::setenv("CORVEX_WS_PROBE_BLOCK_FN", "0x08000100", 1);
    ::testing::internal::CaptureStderr();
    // Runs first so that a hook is already in place when the sidecar arms, which is what brings
    // out the warning.
    corvex::ws_provenance_init_from_env();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(arm(),
              "[ws-sidecar] WARNING: fn-entry hook already installed by another probe; sidecar overriding\n"
              "[ws-sidecar] armed: block_fn=0x08000100 tilemap_ptrs=0x03000100 cache=64x32\n");
    EXPECT_TRUE(corvex::ws_sidecar_enabled());
    EXPECT_FALSE(corvex::ws_sidecar_active_mode());
    EXPECT_EQ(g_runtime_fn_entry_hook, ws_sidecar_fn_entry_hook);
    EXPECT_EQ(g_ws_tilemap_provider, ws_sidecar_provider_adapter);
}

TEST_F(ws_sidecar, passive_sync_caches_the_recorded_slots_and_serves_nothing) {
    ::setenv("CORVEX_WS_SC_LOGDM", "1", 1);
    EXPECT_EQ(arm(), "[ws-sidecar] armed: block_fn=0x08000100 tilemap_ptrs=0x03000100 cache=64x32\n");
    gba::GbaBus& b = *bus;
    for (int j = 0; j < 3; ++j) {
        // Every entry spells out its own plane and slot, so a value in the report shows where it
        // was copied from: 0x015E would be plane 0, slot 350.
        for (uint32_t k = 0; k < 1024; ++k) put16(b, kBuffers[j] + 2 * k, static_cast<uint16_t>(j << 12 | k));
    }
    // Splits into priority 1, character base 1, screen base 11 and size 1, the values the report
    // must print. Screen base 11 is 11 x 0x800 = 0x5800.
    put_io16(b, 0x0A, 0x4B05);  // BG1CNT
    // Rows 0-1 and 10-11 of the game's map: world tiles x 20-51, rows 6-7 and 16-17.
    ::testing::internal::CaptureStderr();
    // Sixteen two-tile blocks fill a 32-tile row pair, and there are two such pairs, which gives
    // 32 draws and 32 x 4 = 128 owned slots. The last draw has c = 15: slot 350, block (25, 8),
    // world tile (50, 16).
    for (int c = 0; c < 16; ++c) {
        game_draw(2 * c, 10 + c, 3);
        game_draw(10 * 32 + 2 * c, 10 + c, 8);
    }
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged.rfind("[ws-dm] off=0 col=0 row=0 mtx=10 mty=3 wtileTL=(20,6)\n", 0), 0u) << logged;
    EXPECT_NE(logged.find("[ws-dm] off=350 col=30 row=10 mtx=25 mty=8 wtileTL=(50,16)\n"), std::string::npos);
    // Gives slot 0 to world tile (0, 0) for a moment. The later draw must win, or the report's
    // scan would not find (20, 6) as the origin.
    game_draw(0, 0, 0);
    // R2 and R3 still hold zeros from the draw above. Were this call accepted, the report would
    // say draws=35 rather than 32 + 2 = 34.
    g_cpu.R[1] = 0;
    ws_sidecar_fn_entry_hook(kBlockFn + 4);  // another routine: ignored
    game_draw(0, 10, 3);                     // slot 0 back to world tile (20, 6)

    put32(b, kTilemapPtrs, 0);
    corvex::ws_sidecar_sync_frame();  // no buffer yet: not counted
    put32(b, kTilemapPtrs, kBuffers[0]);
    corvex::ws_sidecar_sync_frame();

    // A value no buffer contains, to show that a miss leaves the caller's variable as it was.
    uint16_t entry = 0xFFFF;
    for (uint32_t bg : {0u, 1u, 2u, 3u, 4u}) EXPECT_EQ(ws_sidecar_provider_adapter(bg, -1, 0, &entry), 0) << bg;
    // The null output pointer must be accepted on a miss. With the five adapter calls above, this
    // makes the report's provider_calls=6.
    EXPECT_EQ(corvex::ws_sidecar_tilemap_entry(1, -1, 0, nullptr), 0);
    EXPECT_EQ(entry, 0xFFFF);

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(corvex::ws_sidecar_dump(report.c_str(), 16));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[ws-sidecar] wrote " + report.string() + " (cache_filled=128 resolved=32/34)\n");
    const std::vector<std::string> lines = lines_of(report);
    // The 16 extra pixels are two tiles a side, so the span is 30 + 2 x 2 = 34. The centre slot at
    // column 15, row 10 holds world tile (35, 16), and subtracting (15, 10) gives (20, 6), the
    // same origin as the scan's.
    const std::vector<std::string> head = {
        "# widescreen sidecar verify report",
        "draws=34 syncs=1 active_calls=0 cache_filled=128/2048 extra_px=16",
        "provider_calls=6 provider_hits=0 pillarbox=0",
        "DISPCNT=0x0000 mode=0",
        "BG0CNT=0x0000 prio=0 charBase=0(0x00000) scrBase=0(0x00000) size=0(256x256)",
        "BG1CNT=0x4B05 prio=1 charBase=1(0x04000) scrBase=11(0x05800) size=1(512x256)",
        "BG2CNT=0x0000 prio=0 charBase=0(0x00000) scrBase=0(0x00000) size=0(256x256)",
        "BG3CNT=0x0000 prio=0 charBase=0(0x00000) scrBase=0(0x00000) size=0(256x256)",
        "BG1 hofs=0 vofs=0  world_origin(scan)=(20,6)",
        "owner_slots=128/1024  center_slot(rc=15,rr=10) owned=YES ref_world=(35,16)",
        "world_origin(center-sample)=(20,6)  == scan",
        "# expanded-span resolution at screen_y=80 (o = output tile col; central 0..29, margins outside)",
        "# o  world_tile(x,y)  cached  entry",
    };
    // After the head come one row per tile of the span, a blank line, the summary and its reading.
    ASSERT_EQ(lines.size(), head.size() + 34 + 3);
    for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << i;
    // Output column -2 is world column 20 - 2 = 18. The game drew columns 20 to 51 only, so this
    // one and column 19 are the two of 34 that stay unresolved.
    EXPECT_EQ(lines[head.size() + 0], "  -2  (18,16)  no  0x0000  <margin>");
    EXPECT_EQ(lines[head.size() + 2], "   0  (20,16)  YES  0x0140");  // slot 10 x 32 + 0 of BG1's buffer
    EXPECT_EQ(lines[head.size() + 31], "  29  (49,16)  YES  0x015D");
    EXPECT_EQ(lines[head.size() + 33], "  31  (51,16)  YES  0x015F  <margin>");
    EXPECT_EQ(lines[head.size() + 34], "");
    EXPECT_EQ(lines[head.size() + 35], "SUMMARY: span=34  resolved_from_cache=32  world_tiles_consecutive(no-alias)=YES");
    EXPECT_EQ(lines[head.size() + 36],
              "  resolved==span AND consecutive == sidecar supplies the TRUE extended world (Step B seam "
              "eliminated).");
}

// With no owned slot there is no world origin to work from, so the report stops after its eight
// opening lines with a single notice.
TEST_F(ws_sidecar, report_before_any_field_draw) {
    arm();
    ASSERT_TRUE(corvex::ws_sidecar_dump(report.c_str(), 0));
    const std::vector<std::string> lines = lines_of(report);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[1], "draws=0 syncs=0 active_calls=0 cache_filled=0/2048 extra_px=0");
    EXPECT_EQ(lines[8], "central slot not owned yet (no field draw seen)");
}

// Adds what the active fill needs: the game state it consults, the camera position, and a dispatch
// table through which it can call block_routine.
class ws_sidecar_active : public ws_sidecar {
  protected:
    void SetUp() override {
        ws_sidecar::SetUp();
        ::setenv("CORVEX_WS_SC_ACTIVE", "1", 1);
        ::setenv("CORVEX_WS_SC_MAPHEADER", "0x03000200", 1);
        ::setenv("CORVEX_WS_SC_MAINSTATE", "0x03000300", 1);
        ::setenv("CORVEX_WS_SC_WORLD_CB", "0x08004001", 1);
        ::setenv("CORVEX_WS_SC_CURCOORDS", "0x03000400", 1);
        // Lookups with scroll 0 land where the view's left world column is 26 and its top row 20.
        ::setenv("CORVEX_WS_SC_C2X", "26", 1);
        ::setenv("CORVEX_WS_SC_C2Y", "20", 1);
        tables.main.push_back(kwy_test::row(kBlockFn, true, block_routine));
        tables.install();
        gba::GbaBus& b = *bus;
        put32(b, kMapHeader, 0x08123456);
        // The stored callback carries the Thumb bit. A later test stores it without that bit and
        // still counts as world play, so the comparison ignores it.
        put32(b, kMainState + 4, kWorldCb | 1);
        put16(b, kCurCoords, 40);  // camera tile column and row: view blocks from (13, 10)
        put16(b, kCurCoords + 2, 30);
        // Covers 0x1800 bytes, the size of three 32 x 32 maps, with changing values, so that
        // anything left behind there by a fill differs from the snapshot.
        for (uint32_t i = 0; i < 0x1800; ++i) b.vram[0xC000 + i] = static_cast<uint8_t>(i * 7 + 3);
        EXPECT_EQ(arm(), "[ws-sidecar] armed: block_fn=0x08000100 tilemap_ptrs=0x03000100 cache=64x32\n");
        EXPECT_TRUE(corvex::ws_sidecar_active_mode());
    }
    void TearDown() override {
        // Detaches the tables while the fixture still owns them, so the runtime isn't left
        // pointing at a destroyed member.
        corvex::set_dispatch_tables(nullptr);
        ws_sidecar::TearDown();
    }
    kwy_test::TestTables tables;
};

TEST_F(ws_sidecar_active, fill_restores_its_sandbox_and_caches_the_band) {
    gba::GbaBus& b = *bus;
    uint32_t* words = reinterpret_cast<uint32_t*>(&g_cpu);
    // Gives each word of the CPU state its own value, so the memcmp after the fill notices any
    // field that was lost or swapped. CPSR is then set separately, because its mode bits must be
    // meaningful.
    for (size_t i = 0; i < sizeof(g_cpu) / 4; ++i) words[i] = 0x1000u * uint32_t(i) + 7;
    g_cpu.cpsr = 0x6000001F;  // ARM state: the fill sets T for its calls only
    const ArmCpuState cpu_before = g_cpu;
    // Stands for a game two calls deep; the fill's own calls must leave the stack at that depth.
    const uint32_t entries[] = {0x08000201, 0x08000301};
    runtime_call_stack_restore(entries, 2);
    g_runtime_shadow_tick = 0;
    g_runtime_shadow_cycles = 12345;
    const uint64_t cycles_before = g_runtime_cycles;
    const std::vector<uint8_t> vram_before(b.vram.begin(), b.vram.end());
    const std::vector<uint8_t> iwram_before(b.iwram.begin(), b.iwram.end());

    corvex::ws_sidecar_active_fill();

    // 13 block rows of 9 blocks outside the 15 on screen: columns 9-12 and 28-32, rows 9-21.
    EXPECT_EQ(get32(b, kCallCounter), 117u) << "memory the routine wrote outside the sandbox stays";
    EXPECT_EQ(std::memcmp(&g_cpu, &cpu_before, sizeof g_cpu), 0);
    EXPECT_EQ(runtime_call_stack_depth(), 2u);
    EXPECT_EQ(g_runtime_shadow_tick, 0u);
    EXPECT_EQ(g_runtime_shadow_cycles, 12345u);
    EXPECT_EQ(g_runtime_cycles, cycles_before) << "guest time stands still during the fill";
    EXPECT_TRUE(std::equal(b.iwram.begin(), b.iwram.end(), iwram_before.begin())) << "pointer words put back";
    for (uint32_t offset = 0; offset < b.vram.size(); ++offset) {
        ASSERT_EQ(b.vram[offset], vram_before[offset]) << std::hex << offset;
    }
    EXPECT_EQ(g_ws_pillarbox, 0);

    // Lookups: view pixel x -> world column floor(x / 8) + 26, y -> row floor(y / 8) + 20.
    struct Lookup {
        // Background bg shows plane bg - 1. The tile fields are compared only where hit is 1.
        uint32_t bg;
        int x, y;
        int hit;
        int tx, ty;
    };
    // Blocks 9-12 and 28-32 are world columns 18-25 and 56-65. Rounding must go down: truncating
    // -1 / 8 to 0 would give on-screen column 26 instead of 25. Pixel 511 gives 63 + 26 = 89,
    // which is 25 modulo 64, so the cell is filled but belongs to another tile.
    const Lookup cases[] = {
        {1, -1, 0, 1, 25, 20},    // floor(-1 / 8) = -1: column 25, the band's last on the left
        {2, -64, 0, 1, 18, 20},   // the band's first column
        {3, -65, 0, 0, 0, 0},     // column 17: never filled
        {1, 0, 0, 0, 0, 0},       // column 26: on screen, the game's own map
        {1, 240, 0, 1, 56, 20},   // the band on the right
        {1, 279, -9, 1, 60, 18},  // a row above the view, x into column 60
        {1, 511, 0, 0, 0, 0},     // column 89 shares column 25's cell: another world tile
    };
    for (const Lookup& c : cases) {
        uint16_t entry = 0xFFFF;
        // Goes through the installed global pointer, so the installation is tested too. These
        // seven calls with four hits are the counts the report shows below.
        EXPECT_EQ(g_ws_tilemap_provider(c.bg, c.x, c.y, &entry), c.hit) << c.bg << " " << c.x << "," << c.y;
        if (c.hit) {
            EXPECT_EQ(entry, drawn_entry(int(c.bg) - 1, c.tx, c.ty)) << c.x << "," << c.y;
        }
    }

    corvex::ws_sidecar_active_fill();
    EXPECT_EQ(get32(b, kCallCounter), 117u) << "an unchanged camera needs no calls";

    // The view now starts at block 14, so the band is 10-13 and 29-33. Block column 13 has just
    // left the screen and 33 is new; the others are still cached.
    put16(b, kCurCoords, 42);  // one block to the right: one new column on each side
    corvex::ws_sidecar_active_fill();
    EXPECT_EQ(get32(b, kCallCounter), 117u + 13u + 13u);

    ASSERT_TRUE(corvex::ws_sidecar_dump(report.c_str(), 64));
    const std::vector<std::string> lines = lines_of(report);
    ASSERT_EQ(lines.size(), 9u);
    // 117 + 26 = 143 calls of four tiles each fill 572 cells. The columns reached, 18 to 67, span
    // fewer than 64, so no new tile displaces an older one.
    EXPECT_EQ(lines[1], "draws=0 syncs=0 active_calls=143 cache_filled=572/2048 extra_px=64");
    EXPECT_EQ(lines[2], "provider_calls=7 provider_hits=4 pillarbox=0");
    EXPECT_EQ(lines[8], "central slot not owned yet (no field draw seen)") << "the fill's own calls are not draws";
}

// The callback decides the pillarbox, and the map header separately decides whether blocks can be
// drawn. The second half has a matching callback but no header, so the pillarbox goes off while
// the call count stays at zero.
TEST_F(ws_sidecar_active, outside_world_play_only_the_pillarbox_changes) {
    put32(*bus, kMainState + 4, 0x08005001);
    corvex::ws_sidecar_active_fill();
    EXPECT_EQ(g_ws_pillarbox, 1);
    EXPECT_EQ(get32(*bus, kCallCounter), 0u);
    uint16_t entry = 0;
    EXPECT_EQ(g_ws_tilemap_provider(1, -1, 0, &entry), 0) << "no camera estimate yet";

    put32(*bus, kMainState + 4, kWorldCb);
    put32(*bus, kMapHeader, 0);
    corvex::ws_sidecar_active_fill();
    EXPECT_EQ(g_ws_pillarbox, 0);
    EXPECT_EQ(get32(*bus, kCallCounter), 0u) << "no map header: no fill";
}

}  // namespace
