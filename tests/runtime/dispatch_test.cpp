// Dispatch over a small plugged-in table: instruction set from CPSR.T, the BIOS/main split, the
// RAM-code hook's address window, interior rows, BIOS entry-and-interior groups, private images and
// the strict miss.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/runtime/core_rig.h"

namespace {

// Dispatches `target` with strict static mode switched on (a miss then ends the process).
void dispatch_strict(uint32_t target) {
    // Call this inside EXPECT_EXIT: the statement runs in a child process, so the variable does
    // not stay set for later tests.
    setenv("CORVEX_STRICT_STATIC", "1", 1);
    runtime_dispatch(target);
}

using kwy_test::row;

// Which test function ran, with the resume address it saw at entry.
struct Entered {
    std::string name;
    // Zero for a normal entry, or the row's address when dispatch entered through an interior row.
    uint32_t resume_pc;
    bool operator==(const Entered&) const = default;
};
// Global because a dispatch row holds a plain function pointer, which cannot carry a capture.
// SetUp clears it.
std::vector<Entered> g_entered;

// Each name instantiates a separate function, so every row can point at code that identifies
// itself.
template <const char* Name>
void record() {
    g_entered.push_back({Name, g_runtime_resume_pc});
    // The entered function consumes the resume address, as translated functions do. Left set, it
    // could be taken for the resume point of the next function entered.
    g_runtime_resume_pc = 0;
}

// Named arrays with static storage are needed here, because a string literal cannot be a template
// argument.
constexpr char kArm[] = "arm_08000100";
constexpr char kThumb[] = "thumb_08000100";
constexpr char kBiosTop[] = "bios_3ffe";
constexpr char kMainLow[] = "main_4000";
constexpr char kIwram[] = "iwram_03000c7c";
constexpr char kBiosEntry[] = "bios_entry_0200";
constexpr char kBiosOuter[] = "bios_outer_0100";
constexpr char kInner[] = "thumb_08000200";
constexpr char kPrivate0[] = "private0_03001730";
constexpr char kPrivate3[] = "private3_03001730";
constexpr char kPrivateInterior[] = "private2_06006000";

std::vector<std::pair<uint32_t, uint32_t>> g_hook_calls;
// Nonzero claims the address and ends the dispatch; zero declines it, and the main table is
// searched.
int g_hook_answer = 0;

int ram_hook(uint32_t pc, uint32_t thumb) {
    g_hook_calls.emplace_back(pc, thumb);
    return g_hook_answer;
}

// Adds recording functions and small tables to the rig. Tests dispatch addresses and then compare
// g_entered with the expected sequence of names and resume addresses.
class DispatchTest : public kwy_test::CoreTest {
  protected:
    void SetUp() override {
        // The base goes first: it resets the core, including the RAM hook, before this suite's
        // tables are installed.
        CoreTest::SetUp();
        g_entered.clear();
        g_hook_calls.clear();
        g_hook_answer = 0;
        // These rows are written in address order already. 0x0200 appears twice in ARM state, once
        // as an entry and once as an interior point.
        tables.bios = {
            row(0x0100, false, record<kBiosOuter>),       row(0x0200, false, record<kBiosEntry>),
            row(0x0200, false, record<kBiosOuter>, true),  // the outer function passes 0x0200 too
            row(0x0204, false, record<kBiosOuter>, true), row(0x3FFE, true, record<kBiosTop>),
        };
        tables.main = {
            row(0x03000C7C, false, record<kIwram>), row(0x00004000, true, record<kMainLow>),
            row(0x08000100, false, record<kArm>),   row(0x08000100, true, record<kThumb>),
            row(0x08000200, true, record<kInner>),  row(0x08000208, true, record<kInner>, true),
        };
        // install() passes the main rows on in the order it finds them, and 0x4000 is listed after
        // 0x03000C7C above. The ARM and Thumb rows at 0x08000100 compare equal here, so their
        // relative order is unspecified.
        std::sort(tables.main.begin(), tables.main.end(),
                  [](const DispatchEntry& a, const DispatchEntry& b) { return a.address < b.address; });
        // Images 0 and 3 share one address and differ by image number alone. Their keys are
        // 0x103001730 and 0x703001730, with the image above bit 32 and the Thumb flag in it.
        tables.private_rows = {
            row(0x03001730, true, record<kPrivate0>, false, 0),
            row(0x06006000, false, record<kPrivateInterior>, true, 2),
            row(0x03001730, true, record<kPrivate3>, false, 3),
        };
        // The installed record points into the vectors, so changing a table afterwards calls for
        // another install().
        tables.install();
    }

    void set_thumb(bool on) { g_cpu.cpsr = on ? (g_cpu.cpsr | CPSR_T_BIT) : (g_cpu.cpsr & ~CPSR_T_BIT); }
};

TEST_F(DispatchTest, instruction_set_comes_from_cpsr_not_from_bit_0) {
    set_thumb(false);
    // An odd address in ARM state still reaches the ARM row, and the even one below reaches the
    // Thumb row.
    runtime_dispatch(0x08000101);
    set_thumb(true);
    runtime_dispatch(0x08000100);
    EXPECT_EQ(g_entered, (std::vector<Entered>{{kArm, 0}, {kThumb, 0}}));
}

TEST_F(DispatchTest, bios_table_ends_at_0x3fff) {
    set_thumb(true);
    runtime_dispatch(0x3FFF);  // bit 0 dropped: 0x3FFE in the BIOS table
    runtime_dispatch(0x4000);
    EXPECT_EQ(g_entered, (std::vector<Entered>{{kBiosTop, 0}, {kMainLow, 0}}));
    // The instruction set is an explicit argument here, so the answer does not depend on CPSR.
    EXPECT_EQ(runtime_has_static_entry(0x3FFE, 1), 1);
    EXPECT_EQ(runtime_has_static_entry(0x3FFE, 0), 0);
    EXPECT_EQ(runtime_has_static_entry(0x4001, 1), 1);
}

TEST_F(DispatchTest, ram_code_hook_sees_only_work_and_video_ram) {
    g_runtime_ram_dispatch_hook = ram_hook;
    g_hook_answer = 1;  // claims everything it is offered
    set_thumb(true);
    // These are the first and last halfwords of the two windows, 0x02000000-0x03FFFFFF and
    // 0x06000000-0x06FFFFFF. None has a table row, so the hook's claim is what keeps them from
    // missing.
    for (uint32_t pc : {0x02000000u, 0x03FFFFFEu, 0x06000000u, 0x06FFFFFEu}) runtime_dispatch(pc);
    EXPECT_EQ(g_hook_calls, (std::vector<std::pair<uint32_t, uint32_t>>{
                                {0x02000000, 1}, {0x03FFFFFE, 1}, {0x06000000, 1}, {0x06FFFFFE, 1}}));
    EXPECT_TRUE(g_entered.empty());

    g_hook_calls.clear();
    set_thumb(false);
    runtime_dispatch(0x03000C7C);
    EXPECT_EQ(g_hook_calls.size(), 1u);
    EXPECT_TRUE(g_entered.empty()) << "a claimed address does not reach the table";

    for (uint32_t outside : {0x01FFFFFEu, 0x04000000u, 0x07000000u}) {
        // The hook would claim anything offered and the dispatch would return, so the abort itself
        // shows that it was not asked.
        EXPECT_EXIT(dispatch_strict(outside), testing::KilledBySignal(SIGABRT), "STRICT_STATIC")
            << "0x" << std::hex << outside << " misses without asking the hook";
    }
    EXPECT_EQ(g_hook_calls.size(), 1u);
}

TEST_F(DispatchTest, declined_ram_address_is_served_from_the_main_table) {
    g_runtime_ram_dispatch_hook = ram_hook;
    set_thumb(false);
    // SetUp left the answer at 0, so the hook is asked once, declines, and the lookup goes on.
    runtime_dispatch(0x03000C7C);
    EXPECT_EQ(g_hook_calls.size(), 1u);
    EXPECT_EQ(g_entered, (std::vector<Entered>{{kIwram, 0}}));
}

TEST_F(DispatchTest, interior_row_sets_the_resume_address) {
    set_thumb(true);
    // Both rows name the same function. The resume address tells it to start at 0x08000208 rather
    // than at its top.
    runtime_dispatch(0x08000208);
    runtime_dispatch(0x08000200);
    EXPECT_EQ(g_entered, (std::vector<Entered>{{kInner, 0x08000208}, {kInner, 0}}));
}

TEST_F(DispatchTest, bios_entry_row_wins_over_interior_rows_of_its_group) {
    set_thumb(false);
    // Choosing the interior row would run the outer function from its middle instead of the
    // function that begins at 0x0200.
    runtime_dispatch(0x0200);
    runtime_dispatch(0x0204);
    runtime_dispatch(0x0200);  // again, now through the cache
    EXPECT_EQ(g_entered, (std::vector<Entered>{{kBiosEntry, 0}, {kBiosOuter, 0x0204}, {kBiosEntry, 0}}));
}

TEST_F(DispatchTest, cached_rows_answer_only_for_their_table_address_and_mode) {
    set_thumb(false);
    runtime_dispatch(0x08000100);  // the ARM row is in the cache now
    const corvex::DispatchTables& t = corvex::dispatch_tables();
    // The cached row belongs to the main table. Matching on address and mode alone would wrongly
    // return it for the BIOS table.
    EXPECT_EQ(corvex::lookup_dispatch_row(t.bios, t.bios_count, 0x08000100, false), nullptr);
    EXPECT_EQ(corvex::lookup_dispatch_row(nullptr, 0, 0x08000100, false), nullptr);
    const DispatchEntry* thumb = corvex::lookup_dispatch_row(t.main, t.main_count, 0x08000100, true);
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(thumb->thumb, 1u);
    // An empty slot holds address 0 in ARM state: it must not answer for a table without rows there.
    EXPECT_EQ(corvex::lookup_dispatch_row(t.main, t.main_count, 0, false), nullptr);
    EXPECT_EQ(corvex::lookup_dispatch_row(nullptr, 0, 0, false), nullptr);

    // New tables empty the cache: the same address now reaches the new row.
    kwy_test::TestTables other;
    other.main = {row(0x08000100, false, record<kMainLow>)};
    other.install();
    runtime_dispatch(0x08000100);
    EXPECT_EQ(g_entered, (std::vector<Entered>{{kArm, 0}, {kMainLow, 0}}));
    // The other tables are destroyed when this test body ends, while dispatch would still point at
    // their record during TearDown.
    tables.install();
}

TEST_F(DispatchTest, dispatch_records_a_trace_event_only_while_tracing) {
    set_thumb(true);
    runtime_dispatch(0x08000101);  // not recorded: tracing is off
    g_runtime_trace_enabled = 1;
    runtime_dispatch(0x08000101);
    RuntimeTraceEntry e[2];
    // The buffer has room for two events, so a count of 1 shows that the first dispatch left none.
    ASSERT_EQ(runtime_trace_copy_recent(e, 2), 1u);
    EXPECT_EQ(e[0].kind, kTraceDispatch);
    // The event keeps both forms: pc with bit 0 dropped, and address as the caller passed it.
    EXPECT_EQ(e[0].pc, 0x08000100u);
    EXPECT_EQ(e[0].address, 0x08000101u);
}

TEST_F(DispatchTest, miss_in_strict_mode_ends_the_run) {
    set_thumb(true);
    EXPECT_EXIT(dispatch_strict(0x08000301), testing::KilledBySignal(SIGABRT),
                "STRICT_STATIC dispatch miss for pc=0x08000300 \\(thumb\\)");
}

TEST_F(DispatchTest, private_images_by_index_and_name) {
    // Without an image number the lookup uses image 0, and bit 0 of the address is ignored.
    EXPECT_EQ(runtime_invoke_private_entry(0x03001731, 1), 1);
    EXPECT_EQ(runtime_invoke_private_entry_in_image(3, 0x03001730, 1), 1);
    EXPECT_EQ(runtime_invoke_private_entry_in_image(2, 0x06006000, 0), 1);
    EXPECT_EQ(g_entered,
              (std::vector<Entered>{{kPrivate0, 0}, {kPrivate3, 0}, {kPrivateInterior, 0x06006000}}));

    // Marker values: a lookup that fails must return before it touches R15 or the resume address.
    g_cpu.R[15] = 0x1234;
    g_runtime_resume_pc = 0x55;
    EXPECT_EQ(runtime_invoke_private_entry_in_image(3, 0x03001730, 0), 0) << "wrong instruction set";
    // The rig names eight images, 0 to 7, so 8 is the first index out of range; image 1 below is
    // valid but has no rows.
    EXPECT_EQ(runtime_invoke_private_entry_in_image(8, 0x03001730, 1), 0);
    EXPECT_EQ(runtime_invoke_private_entry_in_image(1, 0x03001730, 1), 0);
    EXPECT_EQ(g_cpu.R[15], 0x1234u);
    EXPECT_EQ(g_runtime_resume_pc, 0x55u) << "a failed entry changes nothing";

    // The handle is the position in image_ids. Names must match in full, so the shared prefix
    // "qyv_part" finds nothing.
    EXPECT_EQ(runtime_private_image_handle("qyv_part1"), 2);
    EXPECT_EQ(runtime_private_image_handle("primary"), 0);
    EXPECT_EQ(runtime_private_image_handle("qyv_part"), -1);
    EXPECT_EQ(runtime_private_image_handle(""), -1);
    EXPECT_EQ(runtime_private_image_handle(nullptr), -1);
}

TEST_F(DispatchTest, private_rows_are_not_reached_by_dispatch) {
    // Images 0 and 3 both have a Thumb row at this address, but the static lookup does not search
    // private rows.
    EXPECT_EQ(runtime_has_static_entry(0x03001730, 1), 0);
}

}  // namespace

namespace {

TEST(DispatchTablesForImages, rows_stay_only_over_the_images_they_were_translated_from) {
    // One row serves as the main, BIOS and private table, since the checks look at counts and
    // pointers and never call it.
    static const DispatchEntry kRow{0x08000000, 0, 0, 0, 0, nullptr};
    static const uint64_t kKey = 0;
    static const uint32_t kSlot = 0;
    struct Case {
        const char* recorded_game;
        const char* recorded_bios;
        const char* loaded_game;
        const char* loaded_bios;
        bool main_stays;
        bool bios_stays;
    };
    // The two digests are judged separately. In the last case the game differs and loses its rows,
    // while the BIOS has no recorded digest and keeps them.
    const Case cases[] = {
        {"aa", "bb", "aa", "bb", true, true},       {"aa", "bb", "cc", "bb", false, true},
        {"aa", "bb", "aa", "cc", true, false},      {"aa", "bb", "cc", "dd", false, false},
        {nullptr, nullptr, "cc", "dd", true, true},  // tables without a recorded digest
        {"", "", "cc", "dd", true, true},           {"aa", nullptr, "cc", "dd", false, true},
    };
    for (const Case& c : cases) {
        corvex::DispatchTables tables{
            &kRow, 1, &kRow, 1, &kRow, 1, &kKey, &kSlot, nullptr, c.recorded_game, c.recorded_bios};
        const corvex::TablesForImages valid = corvex::tables_for_images(tables, c.loaded_game, c.loaded_bios);
        const std::string what = std::string(c.loaded_game) + "/" + c.loaded_bios;
        EXPECT_EQ(valid.game_matches, c.main_stays) << what;
        EXPECT_EQ(valid.bios_matches, c.bios_stays) << what;
        EXPECT_EQ(valid.tables.main_count, c.main_stays ? 1u : 0u) << what;
        // Private rows follow the game image, not the BIOS: they are dropped together with the
        // main rows, and their key pointer becomes null.
        EXPECT_EQ(valid.tables.private_count, c.main_stays ? 1u : 0u) << what;
        EXPECT_EQ(valid.tables.private_keys != nullptr, c.main_stays) << what;
        EXPECT_EQ(valid.tables.bios_count, c.bios_stays ? 1u : 0u) << what;
    }
}

}  // namespace
