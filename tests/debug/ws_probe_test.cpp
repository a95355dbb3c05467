// The widescreen provenance probe: arming from the environment, the hook's records, and the report
// compared line by line. Arming lasts for the process, so each test needs a process of its own
// (ctest runs every test so).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "debug/ws_provenance.h"
#include "tests/runtime/core_rig.h"

namespace {

namespace fs = std::filesystem;

// A final line feed adds no empty entry, so the number of entries is the number of report lines.
std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Gives the whole report as the message when a line count is wrong; the empty braces stand for the
// end-of-stream iterator.
std::string text_of(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Stores the value low byte first, directly in the register array, so nothing that a bus write
// might trigger takes place.
void put_io16(gba::GbaBus& bus, uint32_t offset, uint16_t value) {
    bus.io.regs[offset] = static_cast<uint8_t>(value);
    bus.io.regs[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Takes an absolute address, which must lie within IWRAM, as the offset is not checked.
void put_iwram16(gba::GbaBus& bus, uint32_t address, uint16_t value) {
    bus.iwram[address - 0x03000000] = static_cast<uint8_t>(value);
    bus.iwram[address - 0x03000000 + 1] = static_cast<uint8_t>(value >> 8);
}

// The game's routine drawing world block (x, y) at tilemap slot `slot`, as the probe sees its entry.
void draw(uint32_t entry, uint32_t slot, uint32_t x, uint32_t y) {
    // The hook receives only the entry address, so the routine's arguments have to be in registers
    // R1 to R3 before the call.
    g_cpu.R[1] = slot;
    g_cpu.R[2] = x;
    g_cpu.R[3] = y;
    ws_prov_fn_entry_hook(entry);
}

class ws_probe : public kwy_test::CoreTest {
  protected:
    void SetUp() override {
        kwy_test::CoreTest::SetUp();
        // Arming cannot be undone, so a second test in the same process would start armed. The
        // assertion ends SetUp with that reason instead of letting later checks fail confusingly.
        ASSERT_FALSE(corvex::ws_provenance_armed()) << "each test needs a process of its own";
        // Starts from a null hook so that a test can tell whether arming installed one.
        g_runtime_fn_entry_hook = nullptr;
        for (const char* name : {"CORVEX_WS_PROBE_BLOCK_FN", "CORVEX_WS_PROBE_CAMERA", "CORVEX_WS_PROBE_MAINSTATE",
                                 "CORVEX_WS_PROBE_WORLD_CB"}) {
            ::unsetenv(name);
        }
        // The process id keeps tests that run in parallel from sharing one report file.
        report = fs::path(::testing::TempDir()) / ("ws_probe_" + std::to_string(::getpid()) + ".txt");
    }
    void TearDown() override {
        // Removing a file that was never written is no error, so tests without a report need no
        // special case.
        fs::remove(report);
        kwy_test::CoreTest::TearDown();
    }

    // Arms with the variables given and returns what it printed.
    std::string arm() {
        ::testing::internal::CaptureStderr();
        // Standard error is captured around the call, so an empty result means that the probe
        // stayed silent.
        corvex::ws_provenance_init_from_env();
        return ::testing::internal::GetCapturedStderr();
    }

    fs::path report;
};

TEST_F(ws_probe, stays_unarmed_without_a_routine_address) {
    // Zero, text, trailing characters, a negative number and 2^32, which does not fit in 32 bits,
    // all leave the probe off. None of them arms, so they can share one process.
    for (const char* value : {"", "0", "0x0", "junk", "0x8000100g", "-5", "0x100000000"}) {
        ::setenv("CORVEX_WS_PROBE_BLOCK_FN", value, 1);
        EXPECT_EQ(arm(), "") << value;
        EXPECT_FALSE(corvex::ws_provenance_armed()) << value;
        EXPECT_EQ(g_runtime_fn_entry_hook, nullptr) << value;
    }
    ::unsetenv("CORVEX_WS_PROBE_BLOCK_FN");
    EXPECT_EQ(arm(), "");
    // Without arming there is nothing to report: the dump returns false and creates no file.
    EXPECT_FALSE(corvex::ws_provenance_dump(report.c_str(), 0));
    EXPECT_FALSE(fs::exists(report));
}

TEST_F(ws_probe, report_classifies_every_column_of_the_span) {
    ::setenv("CORVEX_WS_PROBE_BLOCK_FN", "0x08000101", 1);  // a Thumb routine: bit 0 ignored
    ::setenv("CORVEX_WS_PROBE_CAMERA", "0x03002000", 1);
    ::setenv("CORVEX_WS_PROBE_MAINSTATE", "0300010000", 1);  // octal 0x03001000
    ::setenv("CORVEX_WS_PROBE_WORLD_CB", "134222389", 1);        // decimal 0x08001235
    // A hook that is already in place; arming must replace it, not merely fill an empty one.
    g_runtime_fn_entry_hook = [](uint32_t) {};
    EXPECT_EQ(arm(),
              "[ws-probe] armed: block_fn=0x08000100 camera=0x03002000 main_state=0x03001000 "
              "world_cb=0x08001234\n");
    EXPECT_TRUE(corvex::ws_provenance_armed());
    EXPECT_EQ(g_runtime_fn_entry_hook, ws_prov_fn_entry_hook);
    EXPECT_EQ(arm(), "") << "arming twice does nothing";

    gba::GbaBus& b = *bus;
    put_io16(b, 0x00, 0x0341);  // DISPCNT, mode 1
    put_io16(b, 0x14, 0x0010);  // BG1HOFS: tile column 2
    put_io16(b, 0x16, 0x000C);  // BG1VOFS: tile row 1
    put_io16(b, 0x18, 0x01FF);
    // The state callback is read as two halves from four bytes past the main state address and
    // gives 0x08001235. It counts as the overworld although the world callback was stored as
    // 0x08001234, so the lowest bit is ignored in the comparison.
    put_iwram16(b, 0x03001004, 0x1235);
    put_iwram16(b, 0x03001006, 0x0800);
    // Twelve different halfwords, so the camera line shows both the order and the count of what is
    // read.
    for (uint16_t i = 0; i < 12; ++i) put_iwram16(b, 0x03002000 + 2 * i, static_cast<uint16_t>(0xA0 + i));

    draw(0x08000200, 1 * 32 + 2, 7, 7);             // another routine: ignored
    draw(0x08000100, 1 * 32 + 0, 9, 5);             // columns 0-1 of rows 1-2: world x 9
    draw(0x08000100, 1 * 32 + 2, 10, 5);            // columns 2-3: world x 10
    draw(0x08000100, 1 * 32 + 4, 0x1000B, 5);       // columns 4-5: world x 11 (low 16 bits)
    draw(0x08000100, 1 * 32 + 8, 99, 5);            // columns 8-9: the wrong world block
    draw(0x08000100, 5 * 32 + 2, 50, 7);            // columns 2-3 now hold two world x: incoherent
    draw(0x08000100, 2 * 32 + 10, 60, 9);           // row 2 now holds two world y: incoherent
    draw(0x08000100, 1023, 0xFFFF, 0xFFFE);         // wraps: slots 1023, 0, 31 and 32

    // Each of the seven recorded draws claims four slots, 28 in all, but the wrapping draw takes
    // slot 32 from the first, which leaves 27. Columns 2 and 3 hold world x 10 and 50, and column
    // 0 holds 9 and -1, which makes three incoherent columns. Rows 1 and 2 each mix two world y
    // values; row 0 holds only -2.
    ASSERT_TRUE(corvex::ws_provenance_dump(report.c_str(), 0));
    // The wrap of slot 1023 gave slot 32 (row 1, column 0) to world (-1, -2): outside the span.
    const std::vector<std::string> expected_head = {
        "# widescreen tilemap-provenance report",
        "block_fn=0x08000100  draws_recorded=7  extra_px=0",
        "DISPCNT=0x0341  mode=1",
        "BG0 HOFS=0 VOFS=0 (tilecol=0 tilerow=0)",
        "BG1 HOFS=16 VOFS=12 (tilecol=2 tilerow=1)",
        "BG2 HOFS=511 VOFS=0 (tilecol=31 tilerow=0)",
        "BG3 HOFS=0 VOFS=0 (tilecol=0 tilerow=0)",
        "main_state_cb=0x08001235  overworld=YES",
        "camera@0x03002000: 00A0 00A1 00A2 00A3 00A4 00A5 00A6 00A7 00A8 00A9 00AA 00AB",
        "",
        "# owner-grid coherence (valid slots only)",
        "valid_slots=27/1024  incoherent_cols=3  incoherent_rows=2",
        "",
        "# expanded-span alias map: BG1, base_col=2 base_row=1 ref_world_x=10 extra_tiles=0",
        "# o  tmap_col  owner(wx,wy)  expected_wx  status",
    };
    struct Row {
        int o;
        const char* owner;
        int expected;
        const char* status;
    };
    std::vector<Row> rows = {
        {0, "(10,5)", 10, "green(ok)"},         {1, "(10,5)", 10, "green(ok)"},
        {2, "(11,5)", 11, "green(ok)"},         {3, "(11,5)", 11, "green(ok)"},
        {4, "(0,0)", 12, "MAGENTA(untracked)"}, {5, "(0,0)", 12, "MAGENTA(untracked)"},
        {6, "(99,5)", 13, "RED(wrong-owner)"},  {7, "(99,5)", 13, "RED(wrong-owner)"},
    };
    // The remaining columns 10 to 31 of row 1 were never drawn. A world block is two tiles wide,
    // so the expected x rises by one every second column: o 8 gives 10 + 10 / 2 - 1 = 14, and o 29
    // gives 24.
    for (int o = 8; o <= 29; ++o) rows.push_back({o, "(0,0)", 10 + (2 + o) / 2 - 1, "MAGENTA(untracked)"});
    const std::vector<std::string> lines = lines_of(report);
    // The 7 is the blank line, the summary and the closing text. Checking the size first keeps the
    // indexing below within the lines read.
    ASSERT_EQ(lines.size(), expected_head.size() + rows.size() + 7) << text_of(report);
    for (size_t i = 0; i < expected_head.size(); ++i) EXPECT_EQ(lines[i], expected_head[i]) << i;
    for (size_t i = 0; i < rows.size(); ++i) {
        char line[160];
        // The map is 32 tiles wide, so the column is base column 2 plus o, reduced to five bits.
        std::snprintf(line, sizeof line, "%4d  %7u   %s  %d  %s", rows[i].o, unsigned((2 + rows[i].o) & 31),
                      rows[i].owner, rows[i].expected, rows[i].status);
        EXPECT_EQ(lines[expected_head.size() + i], line) << i;
    }
    const std::vector<std::string> expected_tail = {
        "",
        "SUMMARY: span=30 tiles  green=4  alias=0  wrong=2  untracked=24",
        "  central(30 tiles): correct=4 incorrect=26   margins(0 tiles): seam(alias|wrong|untracked)=0",
        "  central correct + margin seam confirms: the central 240px view is",
        "  faithful, but every margin tile is alias/wrong/untracked \xE2\x80\x94 the 256px",
        "  ring cannot supply a 240-px span. Step C extended-tilemap injection is",
        "  required (camera panning alone cannot fix it: text BGs wrap mod 256).",
    };
    for (size_t i = 0; i < expected_tail.size(); ++i) {
        EXPECT_EQ(lines[expected_head.size() + rows.size() + i], expected_tail[i]) << i;
    }
}

TEST_F(ws_probe, wider_view_adds_margin_rows_and_aliases) {
    ::setenv("CORVEX_WS_PROBE_BLOCK_FN", "0x08000100", 1);
    ::setenv("CORVEX_WS_PROBE_MAINSTATE", "0x02000000", 1);  // outside IWRAM: read as 0
    ::setenv("CORVEX_WS_PROBE_WORLD_CB", "0x08001234", 1);
    EXPECT_EQ(arm(),
              "[ws-probe] armed: block_fn=0x08000100 camera=0x00000000 main_state=0x02000000 "
              "world_cb=0x08001234\n");
    put_io16(*bus, 0x14, 0x0010);  // base column 2, base row 0
    draw(0x08000100, 0, 9, 5);      // columns 0-1: world x 9
    draw(0x08000100, 2, 10, 5);     // columns 2-3: world x 10
    draw(0x08000100, 4, 11, 5);     // columns 4-5: world x 11

    ::testing::internal::CaptureStderr();
    // 64 extra pixels are eight tiles on each side, so the span grows from 30 to 46 tiles and runs
    // from o -8 to 37.
    ASSERT_TRUE(corvex::ws_provenance_dump(report.c_str(), 64));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[ws-probe] wrote " + report.string() + " (draws=3 alias=6)\n");
    const std::vector<std::string> lines = lines_of(report);
    // The report has 14 lines before the rows, one fewer than with a camera address, because no
    // camera line is written when none is set.
    ASSERT_EQ(lines.size(), 14u + 46u + 7u) << text_of(report);
    EXPECT_EQ(lines[1], "block_fn=0x08000100  draws_recorded=3  extra_px=64");
    EXPECT_EQ(lines[7], "main_state_cb=0x00000000  overworld=no/unknown");
    EXPECT_EQ(lines[12], "# expanded-span alias map: BG1, base_col=2 base_row=0 ref_world_x=10 extra_tiles=8");
    const int first_row = 14;
    // o = -8: column (2 - 8) & 31 = 26; expected 10 + floor(-6 / 2) - 1 = 6.
    EXPECT_EQ(lines[first_row + 0], "  -8       26   (0,0)  6  MAGENTA(untracked)  <margin>");
    EXPECT_EQ(lines[first_row + 5], "  -3       31   (0,0)  8  MAGENTA(untracked)  <margin>");  // floor(-1 / 2) = -1
    // Column 0 really holds world x 9 here, and 10 + 0 / 2 - 1 is 9 too, so a margin tile can also
    // be green.
    EXPECT_EQ(lines[first_row + 6], "  -2        0   (9,5)  9  green(ok)  <margin>");
    EXPECT_EQ(lines[first_row + 7], "  -1        1   (9,5)  9  green(ok)  <margin>");
    EXPECT_EQ(lines[first_row + 8], "   0        2   (10,5)  10  green(ok)");
    EXPECT_EQ(lines[first_row + 37], "  29       31   (0,0)  24  MAGENTA(untracked)");
    // Column (2 + 30) & 31 is 0 again, still owned by world x 9, while 10 + 32 / 2 - 1 = 25 is
    // expected. The two differ by 16 blocks, exactly one map width of 32 tiles, which marks an
    // alias instead of a wrong owner.
    EXPECT_EQ(lines[first_row + 38], "  30        0   (9,5)  25  YELLOW(alias)  <margin>");
    EXPECT_EQ(lines[first_row + 43], "  35        5   (11,5)  27  YELLOW(alias)  <margin>");
    EXPECT_EQ(lines[first_row + 45], "  37        7   (0,0)  28  MAGENTA(untracked)  <margin>");
    EXPECT_EQ(lines[first_row + 46], "");
    // The six green tiles are o -2 to 3 and the six aliases o 30 to 35; the other 34 were never
    // drawn. Two of the 16 margin tiles are green, so the next line counts 14 in the seam.
    EXPECT_EQ(lines[first_row + 47], "SUMMARY: span=46 tiles  green=6  alias=6  wrong=0  untracked=34");
    EXPECT_EQ(lines[first_row + 48],
              "  central(30 tiles): correct=4 incorrect=26   margins(16 tiles): seam(alias|wrong|untracked)=14");
    // 46 tiles of 8 pixels make 368.
    EXPECT_EQ(lines[first_row + 51], "  ring cannot supply a 368-px span. Step C extended-tilemap injection is");
}

TEST_F(ws_probe, report_before_any_draw_and_refusals) {
    ::setenv("CORVEX_WS_PROBE_BLOCK_FN", "0x08000100", 1);
    arm();
    EXPECT_FALSE(corvex::ws_provenance_dump(nullptr, 0));
    EXPECT_FALSE(corvex::ws_provenance_dump("", 0));
    // The report file does not exist yet, so a path below it cannot be opened.
    EXPECT_FALSE(corvex::ws_provenance_dump((report.string() + "/no/such/folder").c_str(), 0));
    // Without an active bus there are no registers to read, so the dump must refuse before it
    // creates the file.
    corvex::set_active_bus(nullptr);
    EXPECT_FALSE(corvex::ws_provenance_dump(report.c_str(), 0));
    EXPECT_FALSE(fs::exists(report));
    // Put back for the dump below, which has to succeed this time.
    corvex::set_active_bus(bus.get());

    ASSERT_TRUE(corvex::ws_provenance_dump(report.c_str(), 0));
    const std::vector<std::string> lines = lines_of(report);
    // Neither a camera nor a main state address is set, so both of their lines are missing and 13
    // lines come before the rows.
    ASSERT_EQ(lines.size(), 13u + 30u + 7u) << text_of(report);
    EXPECT_EQ(lines[9], "valid_slots=0/1024  incoherent_cols=0  incoherent_rows=0");
    EXPECT_EQ(lines[11], "# expanded-span alias map: BG1, base_col=0 base_row=0 ref_world_x=0 extra_tiles=0");
    // With no draws the reference world x falls back to 0, and no tile may pass as green merely
    // because its expected x matches an empty owner of (0,0).
    for (int o = 0; o < 30; ++o) EXPECT_NE(lines[13 + o].find("MAGENTA(untracked)"), std::string::npos) << o;
    EXPECT_EQ(lines[44], "SUMMARY: span=30 tiles  green=0  alias=0  wrong=0  untracked=30");
}

}  // namespace
