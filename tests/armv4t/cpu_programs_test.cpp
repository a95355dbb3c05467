// Our self-checking CPU programs (testroms/cpu) run to completion in the interpreter.

#include <gtest/gtest.h>

#include "tests/armv4t/image_runner.h"

namespace armv4t::testing {
namespace {

constexpr uint32_t kCartridge = 0x08000000;
// Must equal KWY_RESULT_PASS in testroms/include/kwy_result.h, the word a program reports when all
// its checks pass.
constexpr uint32_t kPass = 0x600DC0DE;

// Returns void because ASSERT_FALSE leaves the function with a plain return, so an unreadable or
// empty image fails the test before anything runs.
void expect_program_passes(const char* path) {
    const std::vector<uint8_t> image = read_image_file(path);
    ASSERT_FALSE(image.empty()) << path;
    const ImageRun run = run_image(image, kCartridge, kCartridge, 2'000'000);
    // The result is printed in hex to recognise a magic word and in decimal because a failure
    // reports its check number.
    EXPECT_EQ(run.result, kPass) << std::hex << "result 0x" << run.result << " (failing check " << std::dec
                                 << run.result << "), detail 0x" << std::hex << run.detail << ", stop code "
                                 << int(run.stop_code) << " at " << run.last_listing << ", " << std::dec
                                 << run.steps << " steps";
}

TEST(CpuPrograms, alu) {
    expect_program_passes(KWY_TESTROM_CPU_ALU);
}
TEST(CpuPrograms, memory) {
    expect_program_passes(KWY_TESTROM_CPU_MEMORY);
}
TEST(CpuPrograms, psr) {
    expect_program_passes(KWY_TESTROM_CPU_PSR);
}
TEST(CpuPrograms, thumb) {
    expect_program_passes(KWY_TESTROM_CPU_THUMB);
}

}  // namespace
}  // namespace armv4t::testing
