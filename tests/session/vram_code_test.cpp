// vram_code (testroms/vram_code) through its driver, which installs the RAM-code hook with the
// routine's build-time digests: in strict static mode the routine copied to VRAM runs as the private
// image "qyv_part1" and answers right; with one byte of the copy changed (the program does that when
// the D-pad's right is held at start) the hook declines and the run stops at the strict miss.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/game/child_process.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kResultPass = 0x600DC0DE;

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RamCodeHookVramCode : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("vram_code_" + std::to_string(::getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(KWY_TESTROM_VRAM_CODE, dir / "game.gba");
    }
    void TearDown() override { fs::remove_all(dir); }

    kwy::testing::ChildRun run(std::vector<std::string> environment) {
        environment.push_back("HOME=" + dir.string());
        environment.push_back("CORVEX_STRICT_STATIC=1");
        environment.push_back("CORVEX_IWRAM_DUMP=" + (dir / "iwram").string());
        environment.push_back("KWY_TRACE_RAM_DISPATCH=1");
        return kwy::testing::run_child(
            KWY_VRAM_CODE_DRIVER,
            {"--bios", KWY_TESTROM_KWY_BIOS, "--rom", (dir / "game.gba").string(), "--rom-sha1",
             file_text(std::string(KWY_TESTROM_VRAM_CODE) + ".sha1").substr(0, 40), "--frames", "10"},
            environment);
    }

    uint32_t iwram_word(size_t offset) {
        const std::string bytes = file_text(dir / "iwram");
        uint32_t value = 0;
        if (bytes.size() >= offset + 4) std::memcpy(&value, bytes.data() + offset, 4);
        return value;
    }

    fs::path dir;
};

TEST_F(RamCodeHookVramCode, routine_in_vram_runs_as_private_code_in_strict_mode) {
    const kwy::testing::ChildRun run_result = run({});
    ASSERT_EQ(run_result.exit_code, 0) << run_result.output;
    EXPECT_EQ(iwram_word(0), kResultPass) << "answer " << std::hex << iwram_word(4);
    EXPECT_EQ(iwram_word(4), 0x1234u * 3 + 42);
    EXPECT_NE(run_result.output.find("kwy_ram_dispatch kind=qyv_emulator part=part1 runtime_pc=0x06006000 "
                                     "mode=thumb match=1 native=1 hits=1\n"),
              std::string::npos)
        << run_result.output;
    EXPECT_EQ(run_result.output.find("STRICT_STATIC dispatch miss"), std::string::npos) << run_result.output;
}

TEST_F(RamCodeHookVramCode, changed_copy_stops_at_the_strict_miss) {
    const kwy::testing::ChildRun run_result = run({"CORVEX_DEMO_INPUT=walk"});  // holds right first
    EXPECT_NE(run_result.exit_code, 0);
    EXPECT_NE(run_result.output.find("part=part1 runtime_pc=0x06006000 mode=thumb scope=routine verify=FAIL "
                                     "failed_scope=routine\n"),
              std::string::npos)
        << run_result.output;
    EXPECT_NE(run_result.output.find("STRICT_STATIC dispatch miss for pc=0x06006000"), std::string::npos)
        << run_result.output;
    EXPECT_NE(iwram_word(0), kResultPass);
}

}  // namespace
