/*
 * Gives tests a fixture that prepares a fresh working folder, the dispatch tables and the run
 * options, then runs sessions inside the test process. A test may first adjust the options, then
 * passes extra arguments to the run method and checks the returned status, the captured text or
 * the files left in the folder. The working directory and the dispatch tables belong to the whole
 * process, so teardown puts back the directory and clears the tables. Runs within one test share
 * the folder, so a later one finds the files of an earlier one.
 */
#pragma once
// Whole sessions of the translated stand-in game through corvex::run_game, in a private folder that
// holds copies of the game image and our BIOS (the session writes its battery save beside them).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "game/supported_digests.h"
#include "generated_tables.h"
#include "runtime/dispatch.h"
#include "runtime/session/run_game.h"

namespace kwy_test {

struct SessionOutcome {
    int status = 0;
    std::string out;
    std::string err;
};

inline bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class SessionFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        // The suite name is included so that equally named tests of different suites do not share
        // a folder.
        dir = fs::path(::testing::TempDir()) /
              (std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) + "_" +
               std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(KWY_TESTROM_STANDIN, dir / "game.gba");
        fs::copy_file(KWY_TESTROM_KWY_BIOS, dir / "bios.bin");
        previous = fs::current_path();
        fs::current_path(dir);
        corvex::set_dispatch_tables(&corvex::kGeneratedDispatchTables);
        options.title = "KWY STANDIN";
        options.expected_rom_sha1 = KWY_SUPPORTED_GAME_SHA1;
        options.max_view_width = 240;
    }
    void TearDown() override {
        std::filesystem::current_path(previous);
        corvex::set_dispatch_tables(nullptr);
        std::filesystem::remove_all(dir);
    }

    // run_game with the images and `words`, capturing both output streams.
    SessionOutcome run(std::vector<std::string> words) {
        std::vector<std::string> all = {(dir / "KWYRecomp").string(), "--bios", "bios.bin", "--rom", "game.gba"};
        all.insert(all.end(), words.begin(), words.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of `all`, which must not grow or be changed before
        // run_game returns.
        for (std::string& w : all) argv.push_back(w.data());
        argv.push_back(nullptr);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int status = corvex::run_game(static_cast<int>(all.size()), argv.data(), options);
        // Both captures must end here, since gtest allows only one at a time for each stream.
        return SessionOutcome{status, ::testing::internal::GetCapturedStdout(),
                              ::testing::internal::GetCapturedStderr()};
    }

    std::filesystem::path dir;
    std::filesystem::path previous;
    corvex::RunOptions options{};
};

}  // namespace kwy_test
