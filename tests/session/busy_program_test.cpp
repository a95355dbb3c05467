// The busy benchmark program (testroms/busy) in whole headless sessions of its own driver, translated
// and on the forced interpreter: it must pass its own checks, and both back ends must leave the same
// checksum, IWRAM, halted time and final picture.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/game/child_process.h"

namespace {

namespace fs = std::filesystem;

// The sanitizer build interprets many times slower; its run still covers start-up and the first
// frames' checks.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kFrames = 40;
#else
constexpr int kFrames = 120;
#endif
constexpr uint32_t kResultPass = 0x600DC0DE;
// The program's report block at the start of IWRAM: result word, detail, checksum, frames done, the
// most lines of a frame its work took.
constexpr size_t kResultOffset = 0, kDetailOffset = 4, kChecksumOffset = 8, kFramesDoneOffset = 12,
                 kMostWorkLinesOffset = 16;
constexpr uint32_t kLinesPerFrame = 228;

std::vector<uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

uint32_t word_at(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

struct BusyRun {
    kwy::testing::ChildRun child;
    std::vector<uint8_t> iwram;
    std::vector<uint8_t> picture;
    std::string halted_cycles;  // the "cycles=" value of the summary line
};

class BusyProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("busy_program_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Files the session finds beside its program (remembered paths) then stay in this folder.
        fs::create_symlink(KWY_BUSY_DRIVER, dir / "driver");
    }
    void TearDown() override { fs::remove_all(dir); }

    BusyRun run(const std::string& name, bool interpreted) {
        fs::copy_file(KWY_TESTROM_BUSY, dir / (name + ".gba"));
        const std::string digest = file_text(std::string(KWY_TESTROM_BUSY) + ".sha1").substr(0, 40);
        std::vector<std::string> environment{"HOME=" + dir.string(),
                                             "CORVEX_IWRAM_DUMP=" + (dir / (name + ".iwram")).string()};
        if (interpreted) {
            environment.insert(environment.end(), {"CORVEX_STRICT_STATIC=0", "CORVEX_FORCE_INTERP=1"});
        } else {
            environment.push_back("CORVEX_STRICT_STATIC=1");
        }
        BusyRun run;
        run.child = kwy::testing::run_child(
            (dir / "driver").string(),
            {"--bios", KWY_TESTROM_KWY_BIOS, "--rom", (dir / (name + ".gba")).string(), "--rom-sha1", digest,
             "--frames", std::to_string(kFrames), "--dump-png", (dir / (name + ".png")).string()},
            environment);
        run.iwram = file_bytes(dir / (name + ".iwram"));
        run.picture = file_bytes(dir / (name + ".png"));
        std::smatch match;
        if (std::regex_search(run.child.output, match, std::regex(" cycles=([0-9]+) ")))
            run.halted_cycles = match[1];
        return run;
    }

    fs::path dir;
};

TEST_F(BusyProgram, passes_its_checks_and_leaves_the_same_results_on_both_back_ends) {
    const BusyRun translated = run("translated", false);
    const BusyRun interpreted = run("interpreted", true);
    for (const BusyRun* r : {&translated, &interpreted}) {
        const std::string what = r == &translated ? "translated" : "interpreted";
        ASSERT_EQ(r->child.exit_code, 0) << what << "\n" << r->child.output;
        ASSERT_EQ(r->iwram.size(), 32768u) << what;
        EXPECT_EQ(word_at(r->iwram, kResultOffset), kResultPass)
            << what << ": check " << word_at(r->iwram, kResultOffset) << " failed, detail "
            << word_at(r->iwram, kDetailOffset);
        // Every frame's work ends before the next frame begins: none is dropped after start-up.
        EXPECT_GE(word_at(r->iwram, kFramesDoneOffset), static_cast<uint32_t>(kFrames - 10)) << what;
        EXPECT_GT(word_at(r->iwram, kMostWorkLinesOffset), 0u) << what;
        EXPECT_LT(word_at(r->iwram, kMostWorkLinesOffset), kLinesPerFrame) << what;
        EXPECT_FALSE(r->picture.empty()) << what;
        EXPECT_FALSE(r->halted_cycles.empty()) << what;
    }
    EXPECT_EQ(word_at(translated.iwram, kChecksumOffset), word_at(interpreted.iwram, kChecksumOffset));
    EXPECT_EQ(translated.iwram, interpreted.iwram);
    EXPECT_EQ(translated.halted_cycles, interpreted.halted_cycles);
    EXPECT_EQ(translated.picture, interpreted.picture);
    EXPECT_NE(interpreted.child.output.find("guest_instructions="), std::string::npos);
}

}  // namespace
