// Discovery over our own assembled fixtures (testroms/finder): the exact functions, ends, targets
// and resume points, jump tables and the process-wide jump-table switches.
#include <gtest/gtest.h>

#include <cstdlib>

#include "armv4t/finder/function_finder.h"
#include "tests/finder/finder_fixture.h"

namespace corvex {
namespace {

using test::describe;
using test::load_image;
using test::seed_at;

// The cartridge part of finder_mix ends where the IWRAM code kept at 0x08000800 begins.
constexpr uint64_t kMixRomSize = 0x800;

class MixFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        rom = load_image(KWY_TESTROM_FINDER_MIX);
        ASSERT_GT(rom.size(), kMixRomSize);
    }
    std::vector<uint8_t> rom;
};

// From the ARM entry alone: the interworking call through a literal reaches Thumb, the Thumb tail
// call through BX reaches ARM again, return addresses and the stack-slot return are targets, the
// Thumb switch table is read, and the literal pool's code pointer finds the callback. Every
// function ends where the next one starts (arm_helper falls into arm_helper2, case 3 into default).
TEST_F(MixFixture, arm_entry_reaches_everything_in_both_modes) {
    FunctionFinder finder(rom.data(), kMixRomSize, 0x08000000);
    ASSERT_TRUE(finder.add_seed(seed_at(0x08000000, CpuMode::Arm)));
    finder.run(256);
    EXPECT_EQ(describe(finder.functions()),
              "afunc_08000000 A 08000000-08000010 walk=08000010 targets=08000010\n"
              "afunc_08000010 A 08000010-08000028 walk=08000028 targets=08000100,08000140,08000180,080001A4\n"
              "afunc_08000100 A 08000100-08000104 walk=0800010C\n"
              "afunc_08000104 A 08000104-0800010C walk=0800010C\n"
              "afunc_08000140 A 08000140-08000148 walk=08000148 targets=08000104\n"
              "afunc_08000180 A 08000180-0800018C walk=0800018C targets=080001A0\n"
              "afunc_080001A0 A 080001A0-080001A4 walk=080001A8\n"
              "afunc_080001A4 A 080001A4-080001A8 walk=080001A8\n"
              "afunc_080001C0 A 080001C0-080001D0 walk=080001D0\n"
              "tfunc_08000200 T 08000200-08000206 walk=08000212 targets=08000240,08000206,08000260,0800020C\n"
              "tfunc_08000206 T 08000206-0800020C walk=08000212 targets=08000260,0800020C\n"
              "tfunc_0800020C T 0800020C-08000212 walk=08000212\n"
              "tfunc_08000240 T 08000240-08000244 walk=08000246 targets=08000244\n"
              "tfunc_08000244 T 08000244-08000246 walk=08000246\n"
              "tfunc_08000260 T 08000260-0800026E walk=0800026E targets=08000292\n"
              "autojt_08000274_00 T 08000284-08000288 walk=08000288\n"
              "autojt_08000274_01 T 08000288-0800028C walk=0800028C\n"
              "autojt_08000274_02 T 0800028C-08000290 walk=08000290\n"
              "autojt_08000274_03 T 08000290-08000292 walk=08000294\n"
              "tfunc_08000292 T 08000292-08000294 walk=08000294\n"
              "tfunc_080002C0 T 080002C0-080002C6 walk=080002C6\n");

    ASSERT_EQ(finder.jump_tables().size(), 1u);
    const JumpTable& table = finder.jump_tables()[0];
    EXPECT_EQ(table.base, 0x08000274u);
    EXPECT_EQ(table.count, 4u);
    EXPECT_EQ(table.site, 0x0800026Cu);
    EXPECT_EQ(table.mode, uint8_t(CpuMode::Thumb));
    EXPECT_EQ(table.via_bx, 0);
    EXPECT_EQ(table.bounded, 1);
    ASSERT_EQ(finder.data_ranges().size(), 1u);
    EXPECT_EQ(finder.data_ranges()[0].start, 0x08000274u);
    EXPECT_EQ(finder.data_ranges()[0].end, 0x08000284u);
    EXPECT_EQ(finder.data_ranges()[0].name, "auto jump_table");
    EXPECT_EQ(finder.data_ranges()[0].image, -1);

    const FinderStats& stats = finder.stats();
    EXPECT_EQ(stats.functions, 21u);
    EXPECT_EQ(stats.arm_functions, 9u);
    EXPECT_EQ(stats.thumb_functions, 12u);
    EXPECT_EQ(stats.seed_only, 1u);
    EXPECT_EQ(stats.target_only, 20u);
    EXPECT_EQ(stats.jt_accepted, 1u);
    EXPECT_EQ(stats.jt_entry_seeds, 4u);
    // Code pointers in literal pools: thumb_main + 1, slot_return (no prologue), the table address
    // (not code), and thumb_callback + 1 and arm_far (with a prologue), which are loaded by the
    // three walks that cover thumb_main's last instructions.
    EXPECT_EQ(stats.literal_loads, 9u);
    EXPECT_EQ(stats.literal_seeds, 7u);
    EXPECT_EQ(stats.explicit_seeds, 1u);
    EXPECT_EQ(stats.worklist_brakes, 0u);
    for (const Function& f : finder.functions()) EXPECT_TRUE(f.resume_points.empty()) << f.name;
}

// Calls to functions stated not to return end the caller: the ARM BL to cond_ret ends the walk
// after it, the Thumb BL to thumb_leaf registers no return address.
TEST_F(MixFixture, non_returning_callees_end_their_callers) {
    FunctionFinder finder(rom.data(), kMixRomSize, 0x08000000);
    FunctionSeed entry = seed_at(0x08000010, CpuMode::Arm);
    FunctionSeed cond_ret = seed_at(0x08000180, CpuMode::Arm);
    cond_ret.returns = false;
    cond_ret.returns_explicit = true;
    FunctionSeed thumb_leaf = seed_at(0x08000240, CpuMode::Thumb);
    thumb_leaf.returns = false;
    thumb_leaf.returns_explicit = true;
    FunctionSeed thumb_main = seed_at(0x08000200, CpuMode::Thumb);
    for (const FunctionSeed& s : {entry, cond_ret, thumb_leaf, thumb_main}) ASSERT_TRUE(finder.add_seed(s));
    finder.run(256);
    EXPECT_EQ(describe(finder.functions()),
              "afunc_08000010 A 08000010-0800001C walk=0800001C targets=08000100,08000140,08000180\n"
              "afunc_08000100 A 08000100-08000104 walk=0800010C\n"
              "afunc_08000104 A 08000104-0800010C walk=0800010C\n"
              "afunc_08000140 A 08000140-08000148 walk=08000148 targets=08000104\n"
              "afunc_08000180 A 08000180-0800018C walk=0800018C targets=080001A0\n"
              "afunc_080001A0 A 080001A0-080001A8 walk=080001A8\n"
              "tfunc_08000200 T 08000200-08000206 walk=08000206 targets=08000240\n"
              "tfunc_08000240 T 08000240-08000244 walk=08000246 targets=08000244\n"
              "tfunc_08000244 T 08000244-08000246 walk=08000246\n");
    for (const Function& f : finder.functions()) {
        EXPECT_EQ(f.returns, f.start != 0x08000180 && f.start != 0x08000240) << f.name;
    }
    EXPECT_EQ(finder.stats().seed_and_target, 2u);
}

// An interior seed becomes a resume point of the function containing it and leaves the list; an
// excluded address removes its function.
TEST_F(MixFixture, interior_seeds_and_exclusions) {
    FunctionFinder finder(rom.data(), kMixRomSize, 0x08000000);
    FunctionSeed interior = seed_at(0x08000014, CpuMode::Arm);
    interior.interior = true;
    ASSERT_TRUE(finder.add_seed(seed_at(0x08000010, CpuMode::Arm)));
    ASSERT_TRUE(finder.add_seed(interior));
    finder.add_exclude(0x08000140, "tail caller is hand-written elsewhere");
    finder.run(256);
    std::string text = describe(finder.functions());
    EXPECT_NE(text.find("afunc_08000010 A 08000010-08000028 walk=08000028 "
                        "targets=08000100,08000140,08000180,080001A4 resume=08000014\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("afunc_08000014"), std::string::npos);
    EXPECT_EQ(text.find("afunc_08000140"), std::string::npos);
    EXPECT_EQ(finder.stats().excluded, 1u);
    EXPECT_EQ(finder.stats().resume_points, 1u);
    EXPECT_EQ(finder.stats().functions_with_resume_points, 1u);
}

// A data range over cond_zero: the branch into it and the stack-slot return into it are recorded
// as collisions and neither becomes a function.
TEST_F(MixFixture, branches_into_data_are_collisions) {
    FunctionFinder finder(rom.data(), kMixRomSize, 0x08000000);
    finder.add_data_range(0x080001A0, 0x080001A8, "cond_zero_data", -1);
    ASSERT_TRUE(finder.add_seed(seed_at(0x08000010, CpuMode::Arm)));
    finder.run(256);
    ASSERT_EQ(finder.collisions().size(), 2u);
    const DataRangeCollision& branch = finder.collisions()[0];
    EXPECT_EQ(branch.address, 0x080001A4u);
    EXPECT_EQ(branch.function, 0x08000010u);
    EXPECT_EQ(branch.function_name, "afunc_08000010");
    EXPECT_EQ(branch.kind, "branch");
    EXPECT_EQ(branch.range_start, 0x080001A0u);
    EXPECT_EQ(branch.range_end, 0x080001A8u);
    EXPECT_EQ(branch.range_name, "cond_zero_data");
    EXPECT_EQ(finder.collisions()[1].address, 0x080001A0u);
    EXPECT_EQ(finder.collisions()[1].function, 0x08000180u);
    for (const Function& f : finder.functions())
        EXPECT_TRUE(f.start < 0x080001A0 || f.start >= 0x080001A8) << f.name;
}

// Code copied to IWRAM, seen as a private image: its functions carry the image index and its id in
// their names, are dispatch functions, and never leak into the public images.
TEST_F(MixFixture, iwram_copy_as_private_image) {
    FunctionFinder finder(rom.data(), kMixRomSize, 0x08000000);
    ExecutableImage iwram;
    iwram.id = "iwram code";
    iwram.base = 0x03000000;
    iwram.size = rom.size() - kMixRomSize;
    iwram.data = rom.data() + kMixRomSize;
    iwram.private_image = true;
    ASSERT_TRUE(finder.add_executable_image(iwram));
    FunctionSeed entry = seed_at(0x03000000, CpuMode::Arm);
    entry.image = 1;
    ASSERT_TRUE(finder.add_seed(entry));
    finder.run(256);
    EXPECT_EQ(describe(finder.functions()),
              "afunc_iwram_code_03000000 A 03000000-03000010 walk=03000018 targets=03000010,03000018\n"
              "afunc_iwram_code_03000010 A 03000010-03000018 walk=03000018 targets=03000018\n"
              "afunc_iwram_code_03000018 A 03000018-0300001C walk=0300001C\n");
    for (const Function& f : finder.functions()) {
        EXPECT_EQ(f.image, 1);
        EXPECT_TRUE(f.dispatch);
        EXPECT_EQ(f.source, f.start);
    }

    // Without the image index the same address is not code the finder can reach.
    FunctionFinder public_only(rom.data(), kMixRomSize, 0x08000000);
    ASSERT_TRUE(public_only.add_executable_image(iwram));
    ASSERT_TRUE(public_only.add_seed(seed_at(0x03000000, CpuMode::Arm)));
    public_only.run(256);
    EXPECT_TRUE(public_only.functions().empty());
}

// The same IWRAM code described as a copy of cartridge bytes: the functions keep their RAM
// addresses and read their bytes at the source.
TEST_F(MixFixture, iwram_copy_as_code_copy) {
    FunctionFinder finder(rom.data(), rom.size(), 0x08000000);
    finder.add_code_copy(0x03000000, 0x08000800, uint32_t(rom.size() - kMixRomSize), "iwram");
    ASSERT_TRUE(finder.add_seed(seed_at(0x03000000, CpuMode::Arm)));
    finder.run(256);
    EXPECT_EQ(describe(finder.functions()),
              "afunc_03000000 A 03000000-03000010 walk=03000018 targets=03000010,03000018\n"
              "afunc_03000010 A 03000010-03000018 walk=03000018 targets=03000018\n"
              "afunc_03000018 A 03000018-0300001C walk=0300001C\n");
    EXPECT_EQ(finder.functions()[0].source, 0x08000800u);
    EXPECT_EQ(finder.functions()[2].source, 0x08000818u);
    // The push at the copy's start is proposed as a code-copy seed, but the seed already holds it.
    EXPECT_EQ(finder.stats().code_copy_seeds, 0u);
}

// [SECTION] A switch compiled by gcc (unoptimised Thumb): table through a move to PC, no bound
// because the index is reloaded after the compare, so the table is read until it stops being code.

class SwitchFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        rom = load_image(KWY_TESTROM_FINDER_SWITCH);
        ASSERT_GT(rom.size(), 0u);
    }
    std::vector<uint8_t> rom;

    // Runs the finder from the switch function and returns it.
    std::unique_ptr<FunctionFinder> discover() {
        auto finder = std::make_unique<FunctionFinder>(rom.data(), rom.size(), 0x08000000);
        finder->add_seed(seed_at(0x08000000, CpuMode::Thumb));
        finder->run(256);
        return finder;
    }

    uint32_t word_at(uint32_t address) const {
        uint32_t offset = address - 0x08000000;
        return uint32_t(rom[offset]) | uint32_t(rom[offset + 1]) << 8 | uint32_t(rom[offset + 2]) << 16 |
               uint32_t(rom[offset + 3]) << 24;
    }
};

TEST_F(SwitchFixture, every_case_becomes_a_function) {
    auto finder = discover();
    ASSERT_EQ(finder->jump_tables().size(), 1u);
    const JumpTable& table = finder->jump_tables()[0];
    EXPECT_EQ(table.count, 6u);
    EXPECT_EQ(table.via_bx, 0);
    EXPECT_EQ(table.bounded, 0);
    char name[32];
    for (uint32_t i = 0; i < table.count; ++i) {
        uint32_t target = word_at(table.base + 4 * i) & ~1u;
        std::snprintf(name, sizeof name, "autojt_%08X_%02u", table.base, i);
        bool found = false;
        for (const Function& f : finder->functions()) found |= f.start == target && f.name == name;
        EXPECT_TRUE(found) << name;
    }
    EXPECT_EQ(finder->stats().jt_sites, 1u);
    EXPECT_EQ(finder->stats().jt_accepted, 1u);
    EXPECT_EQ(finder->stats().jt_entry_seeds, 6u);
}

// The switches are read once per process, so each state runs in a fresh child process.
TEST_F(SwitchFixture, jt_report_line_written_when_switched_on) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("CORVEX_JT_REPORT", "", 1);
            auto finder = discover();
            std::exit(finder->jump_tables().size() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "\\[jt\\] base=0x08000074 site=0x0800001A MOVpc  bound=no   want=0 got=6 -> EMIT\n");
}

TEST_F(SwitchFixture, no_jt_switches_detection_off_whatever_its_value) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* value : {"", "0"}) {
        EXPECT_EXIT(
            {
                setenv("CORVEX_NO_JT", value, 1);
                setenv("CORVEX_JT_REPORT", "1", 1);
                auto finder = discover();
                bool any_case = false;
                for (const Function& f : finder->functions()) any_case |= f.name.rfind("autojt_", 0) == 0;
                std::exit(finder->jump_tables().empty() && !any_case && finder->stats().jt_sites == 0 ? 0
                                                                                                      : 1);
            },
            ::testing::ExitedWithCode(0), "^$")
            << "CORVEX_NO_JT=\"" << value << "\"";
    }
}

}  // namespace
}  // namespace corvex
