// Jump tables, bounds, code pointers in literal pools, pointer tables, code-copy seeds and policy
// corner cases, over small hand-encoded images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "armv4t/finder/function_finder.h"
#include "tests/finder/finder_fixture.h"

namespace corvex {
namespace {

using test::describe;
using test::seed_at;

constexpr uint32_t kRom = 0x08000000;

class Image {
  public:
    explicit Image(size_t size) : bytes_(size, 0) {}
    Image& half(uint32_t address, uint16_t value) {
        bytes_[address - kRom] = uint8_t(value);
        bytes_[address - kRom + 1] = uint8_t(value >> 8);
        return *this;
    }
    Image& word(uint32_t address, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes_[address - kRom + i] = uint8_t(value >> (8 * i));
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// Thumb switch: CMP R0, #5 / B<cond> / LSL R0, R0, #2 / LDR R1, =table / ADD R0, R0, R1 /
// LDR R0, [R0] / MOV PC, R0, with six cases at 0x08000030.. and the default at 0x08000040.
// `branch` is the halfword at 0x08000002; `valid_entries` of the six table words point at cases.
Image thumb_switch(uint16_t branch, int valid_entries) {
    Image image(0x60);
    image
        .half(0x08000000, 0x2805)  // cmp r0, #5
        .half(0x08000002, branch)
        .half(0x08000004, 0x0080)  // lsl r0, r0, #2
        .half(0x08000006, 0x4902)  // ldr r1, [pc, #8] (0x08000010)
        .half(0x08000008, 0x1840)  // add r0, r0, r1
        .half(0x0800000A, 0x6800)  // ldr r0, [r0]
        .half(0x0800000C, 0x4687)  // mov pc, r0
        .word(0x08000010, 0x08000014);
    for (int i = 0; i < 6; ++i) {
        image.word(0x08000014 + 4 * i, i < valid_entries ? 0x08000031 + 2 * i : 0);
        image.half(0x08000030 + 2 * i, 0x4770);  // bx lr
    }
    image.half(0x08000040, 0x4770);
    return image;
}

constexpr uint16_t kBhiDefault = 0xD81D;  // bhi 0x08000040

FunctionFinder& run_thumb(FunctionFinder& finder) {
    finder.add_seed(seed_at(kRom, CpuMode::Thumb));
    finder.run(256);
    return finder;
}

TEST(JumpTables, bounded_switch_reads_exactly_its_entries) {
    Image image = thumb_switch(kBhiDefault, 6);
    FunctionFinder finder(image.bytes().data(), image.bytes().size(), kRom);
    run_thumb(finder);
    ASSERT_EQ(finder.jump_tables().size(), 1u);
    EXPECT_EQ(finder.jump_tables()[0].count, 6u);
    EXPECT_EQ(finder.jump_tables()[0].bounded, 1);
    EXPECT_EQ(finder.stats().jt_entry_seeds, 6u);
    std::string text = describe(finder.functions());
    EXPECT_NE(text.find("autojt_08000014_05 T 0800003A-0800003C"), std::string::npos) << text;
}

TEST(JumpTables, bounded_switch_with_a_bad_entry_is_rejected) {
    Image image = thumb_switch(kBhiDefault, 5);
    FunctionFinder finder(image.bytes().data(), image.bytes().size(), kRom);
    run_thumb(finder);
    EXPECT_TRUE(finder.jump_tables().empty());
    EXPECT_EQ(finder.stats().jt_rejected_bound, 1u);
    EXPECT_EQ(finder.stats().jt_entry_seeds, 0u);
    EXPECT_TRUE(finder.data_ranges().empty());
}

TEST(JumpTables, rejected_table_report_line) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("CORVEX_JT_REPORT", "1", 1);
            Image image = thumb_switch(kBhiDefault, 5);
            FunctionFinder finder(image.bytes().data(), image.bytes().size(), kRom);
            run_thumb(finder);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^\\[jt\\] base=0x08000014 site=0x0800000C MOVpc  bound=yes  want=6 got=5 -> reject\n$");
}

TEST(JumpTables, bound_from_a_branch_into_the_dispatch_code) {
    // bls 0x08000006 (the dispatch code), then b 0x08000040 (the default).
    Image image = thumb_switch(0xD900, 6);
    image.half(0x08000004, 0xE01C)
        .half(0x08000006, 0x0080)
        .half(0x08000008, 0x4901)
        .half(0x0800000A, 0x1840)
        .half(0x0800000C, 0x6800)
        .half(0x0800000E, 0x4687);
    FunctionFinder finder(image.bytes().data(), image.bytes().size(), kRom);
    run_thumb(finder);
    ASSERT_EQ(finder.seed_bounds().count(0x08000006), 1u);
    EXPECT_EQ(finder.seed_bounds().at(0x08000006).reg, 0);
    EXPECT_EQ(finder.seed_bounds().at(0x08000006).bound, 5u);
    ASSERT_EQ(finder.jump_tables().size(), 1u);
    EXPECT_EQ(finder.jump_tables()[0].site, 0x0800000Eu);
    EXPECT_EQ(finder.jump_tables()[0].bounded, 1);
    EXPECT_EQ(finder.jump_tables()[0].count, 6u);
}

TEST(JumpTables, compare_with_zero_and_carry_clear_gives_no_bound) {
    Image image = thumb_switch(0xD31D, 6);  // bcc 0x08000040
    image.half(0x08000000, 0x2800);         // cmp r0, #0
    FunctionFinder finder(image.bytes().data(), image.bytes().size(), kRom);
    run_thumb(finder);
    ASSERT_EQ(finder.jump_tables().size(), 1u);
    EXPECT_EQ(finder.jump_tables()[0].bounded, 0);
    EXPECT_EQ(finder.jump_tables()[0].count, 6u);  // read until the first word that is not code
    EXPECT_TRUE(finder.seed_bounds().empty());
}

TEST(JumpTables, bx_table_stops_at_an_even_entry_with_bit_1) {
    Image image = thumb_switch(kBhiDefault, 6);
    image.half(0x0800000C, 0x4700);      // bx r0
    image.word(0x0800001C, 0x08000036);  // third entry: even with bit 1 set
    FunctionFinder finder(image.bytes().data(), image.bytes().size(), kRom);
    run_thumb(finder);
    EXPECT_TRUE(finder.jump_tables().empty());
    EXPECT_EQ(finder.stats().jt_rejected_bound, 1u);
}

TEST(CodePointers, literal_values_become_quiet_seeds_only_when_they_look_like_code) {
    Image image(0x40);
    image
        .word(0x08000000, 0xE59F0004)  // ldr r0, [pc, #4] (0x0800000C)
        .word(0x08000004, 0xE59F1004)  // ldr r1, [pc, #4] (0x08000010)
        .word(0x08000008, 0xE12FFF1E)  // bx lr
        .word(0x0800000C, 0x08000002)  // not a code address in either mode
        .word(0x08000010, 0x08000021)  // Thumb code at 0x08000020
        .half(0x08000020, 0xB500)
        .half(0x08000022, 0xBD00);
    FunctionFinder finder(image.bytes().data(), image.bytes().size(), kRom);
    finder.add_seed(seed_at(kRom, CpuMode::Arm));
    finder.run(256);
    EXPECT_EQ(finder.stats().literal_loads, 2u);
    EXPECT_EQ(finder.stats().literal_seeds, 1u);
    EXPECT_EQ(describe(finder.functions()),
              "afunc_08000000 A 08000000-0800000C walk=0800000C\n"
              "tfunc_08000020 T 08000020-08000024 walk=08000024\n");
}

TEST(CodePointers, pointer_table_takes_each_entrys_mode) {
    Image image(0x80);
    image
        .half(0x08000000, 0x4800)      // ldr r0, [pc, #0] (0x08000004)
        .half(0x08000002, 0x4770)      // bx lr
        .word(0x08000004, 0x08000010)  // the table
        .word(0x08000010, 0x08000041)  // push {lr}; pop {pc}
        .word(0x08000014, 0x08000051)  // bx lr
        .word(0x08000018, 0x08000061)  // undefined
        .half(0x08000040, 0xB500)
        .half(0x08000042, 0xBD00)
        .half(0x08000050, 0x4770)
        .half(0x08000060, 0xB100);
    FunctionFinder finder(image.bytes().data(), image.bytes().size(), kRom);
    finder.pointer_table_lo = 0x08000020;
    finder.pointer_table_hi = 0x08000080;
    run_thumb(finder);
    EXPECT_EQ(finder.stats().ptr_tables, 1u);
    EXPECT_EQ(finder.stats().ptr_seeds_prologue, 1u);
    EXPECT_EQ(finder.stats().ptr_seeds_plain, 1u);
    EXPECT_EQ(describe(finder.functions()),
              "tfunc_08000000 T 08000000-08000004 walk=08000004\n"
              "tfunc_08000040 T 08000040-08000044 walk=08000044\n"
              "tfunc_08000050 T 08000050-08000052 walk=08000052\n");
}

TEST(CodeCopies, push_prologues_inside_copies_become_seeds) {
    Image image(0x300);
    image
        .word(0x08000100, 0xE92D4010)   // stmdb sp!, {r4, lr} at the copy's first word
        .word(0x08000110, 0xE1A0C00D)   // mov r12, sp
        .word(0x08000114, 0xE92D4000);  // stmdb sp!, {lr}
    for (uint32_t a = 0x08000104; a < 0x08000140; a += 4) {
        if (a != 0x08000110 && a != 0x08000114) image.word(a, 0xE12FFF1E);
    }
    const uint16_t thumb[] = {0xB400, 0x4770, 0xB480, 0x4770, 0xB500, 0x4770, 0x4770, 0x4770, 0x4770, 0x4770};
    for (uint32_t i = 0; i < std::size(thumb); ++i) image.half(0x08000200 + 2 * i, thumb[i]);

    FunctionFinder finder(image.bytes().data(), image.bytes().size(), kRom);
    finder.add_code_copy(0x03000000, 0x08000100, 0x40, "arm copy");
    finder.add_code_copy(0x03001000, 0x08000200, 0x14, "thumb copy");
    finder.add_seed(seed_at(0x03000020, CpuMode::Arm));
    finder.add_seed(seed_at(0x03001002, CpuMode::Thumb));
    std::vector<FunctionSeed> seeds = finder.collect_code_copy_seeds();
    ASSERT_EQ(seeds.size(), 4u);
    EXPECT_EQ(seeds[0].address, 0x03000000u);
    EXPECT_EQ(seeds[0].source, 0x08000100u);
    EXPECT_EQ(seeds[1].address, 0x03000010u);  // the MOV R12, SP before the push
    EXPECT_EQ(seeds[2].address, 0x03001004u);  // PUSH {R7}
    EXPECT_EQ(seeds[2].mode, CpuMode::Thumb);
    EXPECT_EQ(seeds[3].address, 0x03001008u);  // PUSH {LR}; PUSH with an empty list is never one
    for (const FunctionSeed& s : seeds) EXPECT_TRUE(s.quiet);
}

TEST(FinderPolicies, dispatch_target_stated_as_plain_public_entry_conflicts) {
    Image image(0x10);
    image
        .word(0x08000000, 0xEA000000)  // b 0x08000008
        .word(0x08000008, 0xE12FFF1E);
    FunctionFinder finder(image.bytes().data(), image.bytes().size(), kRom);
    FunctionSeed entry = seed_at(kRom, CpuMode::Arm);
    entry.dispatch = entry.dispatch_explicit = true;
    FunctionSeed plain = seed_at(0x08000008, CpuMode::Arm);
    plain.dispatch_explicit = true;
    finder.add_seed(entry);
    finder.add_seed(plain);
    testing::internal::CaptureStderr();
    try {
        finder.run(256);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ambiguous private CFG entry");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[finder] private CFG conflicts with public entry at 0x08000008\n");
}

TEST(FinderPolicies, data_ranges_and_private_images) {
    Image image(0x10);
    std::vector<uint8_t> part = {0x1E, 0xFF, 0x2F, 0xE1};  // bx lr
    for (int range_image : {0, -1}) {
        FunctionFinder finder(image.bytes().data(), image.bytes().size(), kRom);
        ExecutableImage copy{"copy", 0x03000000, part.size(), part.data(), {}, "", "", "", true};
        ASSERT_TRUE(finder.add_executable_image(copy));
        finder.add_data_range(0x03000000, 0x03000004, "data", range_image);
        FunctionSeed seed = seed_at(0x03000000, CpuMode::Arm);
        seed.image = 1;
        finder.add_seed(seed);
        finder.run(256);
        ASSERT_EQ(finder.functions().size(), 1u);
        // A range for image 0 does not reach into the private image; one for every image does.
        EXPECT_EQ(finder.functions()[0].end, range_image < 0 ? 0x03000000u : 0x03000004u);
        EXPECT_EQ(finder.collisions().size(), range_image < 0 ? 2u : 0u);
    }
}

}  // namespace
}  // namespace corvex
