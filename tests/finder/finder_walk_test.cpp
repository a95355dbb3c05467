// The walk, the driver's policies and the finder's configuration over small hand-encoded images.
#include <gtest/gtest.h>

#include <stdexcept>

#include "armv4t/finder/function_finder.h"
#include "tests/finder/finder_fixture.h"

namespace corvex {
namespace {

using test::describe;
using test::seed_at;

// Small images based at 0x08000000 are walked from hand-placed seeds, and the functions found are
// compared as text with one line per function, next to checks of collisions, counters and stderr.
// A finder is first given its bytes and base, then its data ranges, code copies and seeds; after
// that run does the discovery and the results can be read. A malformed seed name is refused as
// soon as the seed is added, while seeds that contradict each other are accepted and fail in run.
constexpr uint32_t kRom = 0x08000000;

// Stores each word low byte first, the little-endian order of the image: 0xE12FFF1E becomes 1E FF
// 2F E1.
std::vector<uint8_t> arm_words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(w >> (8 * i)));
    }
    return bytes;
}

// Places a single ARM seed on the first word, so every other function in the returned text was
// reached by following code.
std::string discover_arm(const std::vector<uint8_t>& bytes, uint64_t limit = 256) {
    FunctionFinder finder(bytes.data(), bytes.size(), kRom);
    finder.add_seed(seed_at(kRom, CpuMode::Arm));
    finder.run(limit);
    return describe(finder.functions());
}

// The target exists only as a register value, 0x08000000 + 0x100 + 1 = 0x08000101, so the walk has
// to carry r1 through the mov and both adds. Bit 0 selects Thumb in bx and is not part of the
// address, hence a Thumb function at 0x08000100.
TEST(FinderWalk, constant_built_in_registers_reaches_thumb_code) {
    auto bytes = arm_words({
        0xE3A01302,  // 08000000 mov r1, #0x08000000
        0xE2811C01,  // 08000004 add r1, r1, #0x100
        0xE2811001,  // 08000008 add r1, r1, #1
        0xE12FFF11,  // 0800000C bx r1
        0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000,
        0x47704770,  // 08000020.. filler
    });
    bytes.resize(0x104, 0);
    bytes[0x100] = 0x70;  // 08000100 bx lr (Thumb)
    bytes[0x101] = 0x47;
    EXPECT_EQ(discover_arm(bytes),
              "afunc_08000000 A 08000000-08000010 walk=08000010\n"
              "tfunc_08000100 T 08000100-08000102 walk=08000102\n");
}

// The bxne leaves only when its condition holds. The walk still ends behind it, and 0x08000004 is
// listed as a target and becomes a function of its own.
TEST(FinderWalk, conditional_return_registers_the_fall_through) {
    auto bytes = arm_words({
        0x112FFF1E,  // 08000000 bxne lr
        0xE3A00001,  // 08000004 mov r0, #1
        0xE12FFF1E,  // 08000008 bx lr
    });
    EXPECT_EQ(discover_arm(bytes),
              "afunc_08000000 A 08000000-08000004 walk=08000004 targets=08000004\n"
              "afunc_08000004 A 08000004-0800000C walk=0800000C\n");
}

// 4096 instructions of 4 bytes give 0x4000, so the end is 0x08004000 although the code goes on to
// 0x080041A0. The remainder is neither listed as a target nor found as a second function.
TEST(FinderWalk, budget_ends_a_walk_after_4096_instructions) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 4200; ++i) {
        for (uint8_t b : arm_words({0xE1A00000})) bytes.push_back(b);  // mov r0, r0
    }
    EXPECT_EQ(discover_arm(bytes), "afunc_08000000 A 08000000-08004000 walk=08004000\n");
}

TEST(FinderWalk, quiet_walk_into_data_leaves_nothing) {
    auto bytes = arm_words({
        0xEB000001,  // 08000000 bl 0x0800000C
        0xE12FFF1E,  // 08000004 bx lr
        0xE12FFF1E,  // 08000008
        0xE12FFF1E,  // 0800000C
    });
    FunctionFinder finder(bytes.data(), bytes.size(), kRom);
    // The bl reaches 0 + 8 + 4 = 0x0C, the first byte of this range.
    finder.add_data_range(0x0800000C, 0x08000010, "table", -1);
    FunctionSeed seed = seed_at(kRom, CpuMode::Arm);
    // With quiet set, a walk that meets data is dropped whole: no function and no collision
    // remain.
    seed.quiet = true;
    finder.add_seed(seed);
    finder.run(256);
    EXPECT_TRUE(finder.functions().empty());
    EXPECT_TRUE(finder.collisions().empty());

    FunctionFinder loud(bytes.data(), bytes.size(), kRom);
    loud.add_data_range(0x0800000C, 0x08000010, "table", -1);
    loud.add_seed(seed_at(kRom, CpuMode::Arm));
    loud.run(256);
    // Without quiet the caller is kept up to its bx lr, but the bl target inside the data is left
    // out of its targets and recorded as a collision.
    EXPECT_EQ(describe(loud.functions()), "afunc_08000000 A 08000000-08000008 walk=08000008\n");
    ASSERT_EQ(loud.collisions().size(), 1u);
    EXPECT_EQ(loud.collisions()[0].kind, "branch");
}

TEST(FinderWalk, seed_inside_data_is_a_seed_collision_and_still_walked) {
    auto bytes = arm_words({0xE12FFF1E});
    FunctionFinder finder(bytes.data(), bytes.size(), kRom);
    finder.add_data_range(kRom, kRom + 4, "data", -1);
    FunctionSeed seed = seed_at(kRom, CpuMode::Arm);
    seed.name = "named_seed";
    finder.add_seed(seed);
    finder.run(256);
    // The data stops the walk before its first instruction, so start and end are equal, yet the
    // function is kept under the seed's name.
    EXPECT_EQ(describe(finder.functions()), "named_seed A 08000000-08000000 walk=08000000\n");
    ASSERT_EQ(finder.collisions().size(), 2u);
    EXPECT_EQ(finder.collisions()[0].kind, "seed");
    // The seed's own record carries 0 as its function, while the one made during the walk carries
    // that walk's start.
    EXPECT_EQ(finder.collisions()[0].function, 0u);
    EXPECT_EQ(finder.collisions()[1].kind, "branch");
    EXPECT_EQ(finder.collisions()[1].function, kRom);
}

TEST(FinderRun, worklist_brake_is_reported_and_counted) {
    auto bytes = arm_words({
        0xEB000003,
        0xEB000003,
        0xEB000003,
        0xEB000003,  // bl 0x14, 0x18, 0x1C, 0x20
        0xE12FFF1E,
        0xE12FFF1E,
        0xE12FFF1E,
        0xE12FFF1E,
        0xE12FFF1E,
    });
    FunctionFinder finder(bytes.data(), bytes.size(), kRom);
    // The first walk adds four bl targets to the seed, which makes 5 entries against a limit of 3,
    // so the run halts at position 1 with one function done.
    finder.worklist_limit = 3;
    finder.add_seed(seed_at(kRom, CpuMode::Arm));
    testing::internal::CaptureStderr();
    finder.run(256);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[finder] WORKLIST BRAKE at 5 (pos=1 functions=1) \xE2\x80\x94 halting; discovery is not "
              "converging\n");
    EXPECT_EQ(finder.stats().worklist_brakes, 1u);
    // The halted run keeps its results: the four targets are listed on the caller, but none of
    // them was walked.
    EXPECT_EQ(
        describe(finder.functions()),
        "afunc_08000000 A 08000000-08000014 walk=08000014 targets=08000014,08000018,0800001C,08000020\n");
}

TEST(FinderRun, limit_does_not_stop_what_explicit_seeds_reach) {
    auto bytes = arm_words({
        0xEB000003,
        0xEB000003,
        0xEB000003,
        0xEB000003,
        0xE12FFF1E,
        0xE12FFF1E,
        0xE12FFF1E,
        0xE12FFF1E,
        0xE12FFF1E,
    });
    // The mode sits in bit 0 below the shifted address, which keeps ARM and Thumb code at the same
    // address apart; here the key is 0x10000001.
    EXPECT_EQ(finder_key(0, kRom, CpuMode::Thumb), uint64_t(kRom) << 1 | 1);
    std::string text = discover_arm(bytes, 1);
    // Each function takes one line, so the seeded caller and its four bl targets make 5 in spite
    // of the limit of 1.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
}

TEST(FinderRun, conflicting_explicit_policies_throw) {
    auto bytes = arm_words({0xE12FFF1E});
    {
        FunctionFinder finder(bytes.data(), bytes.size(), kRom);
        FunctionSeed a = seed_at(kRom, CpuMode::Arm), b = a;
        a.returns_explicit = b.returns_explicit = true;
        b.returns = false;
        finder.add_seed(a);
        finder.add_seed(b);
        // EXPECT_THROW checks only the type, so the inner handler compares the message and
        // rethrows for the macro to see.
        EXPECT_THROW(
            {
                try {
                    finder.run(256);
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "conflicting explicit returns policy");
                    throw;
                }
            },
            std::runtime_error);
        EXPECT_TRUE(finder.functions().empty());
    }
    // A source of 0 states nothing and agrees with 0x02000100, while 0x08000000 is a second,
    // different source and fails. Both branches must fetch the captured stderr, since GoogleTest
    // allows one capture at a time.
    for (uint32_t second_source : {0u, 0x08000000u}) {
        FunctionFinder finder(bytes.data(), bytes.size(), kRom);
        FunctionSeed a = seed_at(0x02000000, CpuMode::Thumb), b = a;
        a.dispatch = b.dispatch = a.dispatch_explicit = b.dispatch_explicit = true;
        a.source = 0x02000100;
        b.source = second_source;
        finder.add_seed(a);
        finder.add_seed(b);
        testing::internal::CaptureStderr();
        if (second_source == 0) {
            EXPECT_NO_THROW(finder.run(256));
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        } else {
            EXPECT_THROW(finder.run(256), std::runtime_error);
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "[finder] conflicting explicit dispatch/source policy at 0x02000000 (Thumb)\n");
        }
    }
}

TEST(FinderConfig, seed_names_must_be_c_identifiers) {
    FunctionFinder finder(nullptr, 0, kRom);
    for (const char* bad : {"9lives", "has space", "semi;colon", "x-y", "a\"b"}) {
        FunctionSeed seed = seed_at(kRom, CpuMode::Arm);
        seed.name = bad;
        std::string error;
        EXPECT_FALSE(finder.add_seed(seed, &error)) << bad;
        EXPECT_EQ(error, std::string("finder: seed name '") + bad + "' is not a C identifier");
    }
    for (const char* good : {"", "_start", "MainLoop2"}) {
        FunctionSeed seed = seed_at(kRom, CpuMode::Arm);
        seed.name = good;
        EXPECT_TRUE(finder.add_seed(seed)) << good;
    }
    // Without bytes there is no image: every seed fails to map and nothing is found.
    finder.run(256);
    EXPECT_TRUE(finder.functions().empty());
    EXPECT_EQ(finder.images().size(), 0u);
}

TEST(FinderConfig, default_names_and_mapping) {
    std::vector<uint8_t> rom(0x100, 0);
    std::vector<uint8_t> part(0x1000, 0);
    FunctionFinder finder(rom.data(), rom.size(), kRom);
    ExecutableImage image;
    image.id = "qyv part-2";
    image.base = 0x03000000;
    image.size = part.size();
    image.data = part.data();
    image.private_image = true;
    ASSERT_TRUE(finder.add_executable_image(image));
    EXPECT_EQ(finder.default_name(0x03000CAC, CpuMode::Arm, 0), "afunc_03000CAC");
    // Index 0 is the constructor's image and 1 the one added above. The index, not the address,
    // decides whether the id goes into the name, and its space and hyphen become underscores to
    // keep a C identifier.
    EXPECT_EQ(finder.default_name(0x03000CAC, CpuMode::Arm, 1), "afunc_qyv_part_2_03000CAC");
    EXPECT_EQ(finder.default_name(0x08001234, CpuMode::Thumb, 0), "tfunc_08001234");

    // A copy whose source lies in no image does not map; reads then use the untranslated address.
    finder.add_code_copy(0x02000000, 0x09000000, 0x100, "nowhere");
    uint32_t out = 0x1234;
    EXPECT_FALSE(finder.map_addr_to_source(0x02000010, &out));
    // The preset 0x1234 shows that a failed mapping leaves the output untouched.
    EXPECT_EQ(out, 0x1234u);
    finder.add_code_copy(0x02001000, kRom + 0x10, 0x20, "rom");
    EXPECT_TRUE(finder.map_addr_to_source(0x02001004, &out));
    EXPECT_EQ(out, kRom + 0x14);
    // 0x1C + 4 = 0x20 ends exactly at the copy's size, so its last word is still readable.
    EXPECT_TRUE(finder.can_read_at(0x0200101C, 4));
    EXPECT_FALSE(finder.can_read_at(0x03000000, 4));  // private images are not reached by address

    // The last readable halfword of an image still looks like code when it decodes.
    rom[0xFE] = 0x70;
    rom[0xFF] = 0x47;
    EXPECT_TRUE(finder.looks_like_code(kRom + 0xFE, CpuMode::Thumb, true));
    EXPECT_FALSE(finder.looks_like_code(kRom + 0xFF, CpuMode::Thumb, true));
}

}  // namespace
}  // namespace corvex
