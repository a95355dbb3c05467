// The trace ring's abort switches (each read once per process, so each case runs in a fresh one),
// instruction fingerprints and their files, and guest symbol lookup with the dump's suffixes.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/guest_symbols.h"
#include "tests/runtime/core_rig.h"

namespace {

// [SECTION] Abort triggers

class TraceTriggerDeathTest : public kwy_test::CoreTest {
  protected:
    void SetUp() override {
        // The threadsafe style runs the test binary again for each death statement, so the child
        // has not read any switch yet. It must be set before the first EXPECT_EXIT.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        CoreTest::SetUp();
    }
};

// Sets `name` to `value`, re-reads the trace switch and records `count` events of `kind`.
void record_with(const char* name, const char* value, uint32_t kind, uint32_t pc, uint32_t address,
                 uint32_t count) {
    // The variable has to be in place before the first event, because a switch that has been read
    // once keeps its value for the rest of the process.
    setenv(name, value, 1);
    runtime_trace_reset();
    // Event i carries pc + 4 * i, which lets a test tell from the message which event stopped the
    // run. The value 0x55 and width 4 reappear in the expected messages.
    for (uint32_t i = 0; i < count; ++i) runtime_trace_event(kind, pc + 4 * i, address, 0x55, 4);
}

TEST_F(TraceTriggerDeathTest, bios_write_aborts) {
    // The address is the last word below 0x4000. The expected text is a regular expression matched
    // against the child's stderr, hence the escaped parentheses, and it also requires the ring
    // dump to follow the abort message.
    EXPECT_EXIT(record_with("CORVEX_ABORT_ON_BIOS_WRITE", "", kTraceMemWrite, 0x08000010, 0x3FFC, 1),
                testing::KilledBySignal(SIGABRT),
                "runtime_trace: generated BIOS-region write pc=0x08000010 addr=0x00003FFC value=0x00000055 "
                "width=4\nruntime_trace: last 1 event\\(s\\)");
}

TEST_F(TraceTriggerDeathTest, write_address_aborts_only_from_its_frame_and_value) {
    // All three conditions hold here. The minimum frame is inclusive: 2 VBlanks satisfy a minimum
    // of 2.
    EXPECT_EXIT(
        {
            setenv("CORVEX_ABORT_ON_MEM_WRITE_VALUE", "0x55", 1);
            setenv("CORVEX_ABORT_ON_MEM_WRITE_MIN_FRAME", "2", 1);
            g_runtime_vblank_starts = 2;
            record_with("CORVEX_ABORT_ON_MEM_WRITE_ADDR", "0x02000010", kTraceMemWrite, 0x08000020,
                        0x02000010, 1);
        },
        testing::KilledBySignal(SIGABRT),
        "mem-write-addr abort pc=0x08000020 addr=0x02000010 value=0x00000055 width=4 \\(vblanks=2\\)");
    // With 2 VBlanks against a minimum of 3, the same write must pass, and exit code 7 proves that
    // the code after it was reached. The variables set in the block above do not carry over, since
    // they changed only that child's environment.
    EXPECT_EXIT(
        {
            setenv("CORVEX_ABORT_ON_MEM_WRITE_MIN_FRAME", "3", 1);
            g_runtime_vblank_starts = 2;
            record_with("CORVEX_ABORT_ON_MEM_WRITE_ADDR", "0x02000010", kTraceMemWrite, 0x08000020,
                        0x02000010, 1);
            std::exit(7);
        },
        testing::ExitedWithCode(7), "");
}

TEST_F(TraceTriggerDeathTest, high_read_aborts) {
    EXPECT_EXIT(record_with("CORVEX_ABORT_ON_MEM_READ_HIGH", "1", kTraceMemRead, 0x08000030, 0x0E000010, 1),
                testing::KilledBySignal(SIGABRT),
                "runtime_trace: high mem-read abort pc=0x08000030 addr=0x0E000010");
}

TEST_F(TraceTriggerDeathTest, branch_count_aborts_at_the_next_branch_after_n) {
    // A count of 0 lets no branch through, so the very first one aborts.
    EXPECT_EXIT(record_with("CORVEX_ABORT_AFTER_BRANCHES", "0", kTraceBranch, 0x08000040, 0x08000000, 1),
                testing::KilledBySignal(SIGABRT), "branch abort at pc=0x08000040 target=0x08000000");
    // Three branches pass, at 0x08000040, 0x08000044 and 0x08000048, and the fourth aborts at
    // 0x08000040 + 4 * 3 = 0x0800004C. The other six of the ten are never recorded.
    EXPECT_EXIT(record_with("CORVEX_ABORT_AFTER_BRANCHES", "3", kTraceBranch, 0x08000040, 0x08000000, 10),
                testing::KilledBySignal(SIGABRT), "branch abort at pc=0x0800004C target");
}

TEST_F(TraceTriggerDeathTest, branch_pc_aborts) {
    // The five events would run from 0x08000040 to 0x08000050, and the third one hits the chosen
    // pc.
    EXPECT_EXIT(
        record_with("CORVEX_ABORT_ON_BRANCH_PC", "0x08000048", kTraceBranch, 0x08000040, 0x08000000, 5),
        testing::KilledBySignal(SIGABRT),
        "runtime_trace: branch-pc abort at pc=0x08000048 target=0x08000000");
}

// [SECTION] Fingerprints

using FingerprintTest = kwy_test::CoreTest;

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty vector, so
// callers check the size before they index into it.
std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(FingerprintTest, file_csv_tail_and_pc_query) {
    runtime_fp_reset();
    for (uint32_t i = 0; i < 3; ++i) {
        g_runtime_cycles = 100 + i;
        // The three records have cycles 100, 101 and 102 with pc 0x08000200, 0x08000100 and
        // 0x08000200. The odd one in the middle serves the byte and CSV checks, the repeated pc
        // the query.
        g_cpu.R[15] = i == 1 ? 0x08000100 : 0x08000200;
        g_cpu.R[0] = i;
        runtime_insn_fp();
    }
    EXPECT_EQ(runtime_fp_count(), 3u);
    const std::string gfp = testing::TempDir() + "heal_fp.gfp";
    ASSERT_EQ(runtime_fp_save_file(gfp.c_str()), 3u);
    const std::vector<uint8_t> bytes = read_bytes(gfp);
    // A 16-byte header is followed by 80 bytes for each of the three records.
    ASSERT_EQ(bytes.size(), 16u + 240u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16),
              (std::vector<uint8_t>{'G', 'F', 'P', '1', 0x50, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes[16], 100);            // first record's cycles
    // The second record starts at 16 + 80 = 96 and its pc 8 bytes later, lowest byte first.
    EXPECT_EQ(bytes[16 + 80 + 8], 0x00);  // second record's pc, low byte of 0x08000100
    EXPECT_EQ(bytes[16 + 80 + 9], 0x01);

    const std::string csv = testing::TempDir() + "heal_fp.csv";
    // Asking for more rows than there are records writes those that exist, and the return value is
    // the number written.
    EXPECT_EQ(runtime_fp_save_tail_csv(csv.c_str(), 5), 3u);
    // This call replaces the file of the previous one. The last two records are those with cycles
    // 101 and 102, and the idx column counts from 0 within the tail, so the first row reads 0,101.
    EXPECT_EQ(runtime_fp_save_tail_csv(csv.c_str(), 2), 2u);
    const std::vector<uint8_t> text = read_bytes(csv);
    const std::string s(text.begin(), text.end());
    EXPECT_EQ(
        s.rfind("idx,cycles,pc,cpsr,r0,r1,r2,r3,r4,r5,r6,r7,r8,r9,r10,r11,r12,sp,lr,r15\n0,101,0x08000100,",
                0),
        0u)
        << s;

    uint64_t cycles[4] = {};
    // Matches come back in the order recorded. The third argument caps both the entries written
    // and the count returned, so it must not exceed the array's length.
    EXPECT_EQ(runtime_fp_query_pc(0x08000200, 4, cycles), 2u);
    EXPECT_EQ(cycles[0], 100u);
    EXPECT_EQ(cycles[1], 102u);
    EXPECT_EQ(runtime_fp_query_pc(0x08000200, 1, cycles), 1u);
    EXPECT_EQ(runtime_fp_query_pc(0x08000200, 0, cycles), 0u);

    runtime_fp_reset();
    EXPECT_EQ(runtime_fp_save_file(gfp.c_str()), 0u);
    EXPECT_EQ(runtime_fp_save_file(nullptr), 0u);
}

// [SECTION] Guest symbols

const GbaSymbolRow kFunctions[] = {{0x08000100, 0, "first"},
                                   {0x08000200, 0, "second"},
                                   {0x08000200, 0, "second_copy"},
                                   {0x08000400, 0, "last"}};
// The second object lies inside the first, and the third has size 0, so the lookups can show how
// overlap and a missing size are treated.
const GbaDataSymbolRow kData[] = {
    {0x03000000, 0x100, "big"}, {0x03000010, 4, "small"}, {0x03000200, 0, "sized_0"}};

class GuestSymbolTest : public kwy_test::CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        // The row counts are written by hand and must follow any change to the two arrays.
        gba_symbol_register_cart(kFunctions, 4);
        gba_data_symbol_register_cart(kData, 3);
    }
    // Registration is undone so that these names do not show up in other tests of the same
    // process.
    void TearDown() override {
        gba_symbol_register_cart(nullptr, 0);
        gba_data_symbol_register_cart(nullptr, 0);
        CoreTest::TearDown();
    }
};

TEST_F(GuestSymbolTest, nearest_function_at_or_below) {
    // The start value 99 shows that a failed lookup also writes the offset, as 0.
    uint32_t offset = 99;
    EXPECT_EQ(gba_symbol_lookup(0x00000100, &offset), nullptr) << "no BIOS names";
    EXPECT_EQ(offset, 0u);
    EXPECT_STREQ(gba_symbol_lookup(0x08000104, &offset), "first");
    EXPECT_EQ(offset, 4u);
    EXPECT_STREQ(gba_symbol_lookup(0x08000200, &offset), "second_copy") << "the last of equal rows";
    // Function rows have no end: any address above the last start resolves to it, here at distance
    // 0x09000000 - 0x08000400 = 0x00FFFC00.
    EXPECT_STREQ(gba_symbol_lookup(0x09000000, &offset), "last");
    EXPECT_EQ(offset, 0x00FFFC00u);
    EXPECT_STREQ(gba_symbol_lookup(0x08000100, nullptr), "first");
}

TEST_F(GuestSymbolTest, data_objects_by_extent) {
    uint32_t offset = 0;
    // Both big and small cover this address, and the row with the nearest start wins, giving
    // offset 0x12 - 0x10 = 2.
    EXPECT_STREQ(gba_data_symbol_lookup(0x03000012, &offset), "small");
    EXPECT_EQ(offset, 2u);
    // Only the nearest row at or below the address is judged. That is small, which ends at
    // 0x03000014, and the search does not go back to big.
    EXPECT_EQ(gba_data_symbol_lookup(0x03000020, &offset), nullptr) << "past small, though inside big";
    // An object of size 0 still answers for addresses a little past its start: 0x1F bytes on it is
    // found, 0x40 bytes on it is not.
    EXPECT_STREQ(gba_data_symbol_lookup(0x0300021F, &offset), "sized_0");
    EXPECT_EQ(gba_data_symbol_lookup(0x03000240, &offset), nullptr);
}

TEST_F(GuestSymbolTest, the_dump_names_pc_and_address) {
    g_runtime_trace_enabled = 1;
    // The pc lies 4 bytes past 0x08000200 and the address 1 byte past small, which gives the two
    // suffixes expected below.
    runtime_trace_event(kTraceMemWrite, 0x08000204, 0x03000011, 1, 1);
    testing::internal::CaptureStderr();
    runtime_trace_dump_recent(1);
    const std::string dump = testing::internal::GetCapturedStderr();
    EXPECT_NE(dump.find("pc=0x08000204 <second_copy+0x4> cpsr="), std::string::npos) << dump;
    EXPECT_NE(dump.find("addr=0x03000011 <small+0x1> value="), std::string::npos) << dump;
}

}  // namespace
