/*
 * Calls the game's entry point inside the test process and hands back what it returned and
 * printed. The fixture's setup prepares a folder, makes it the current directory and installs the
 * dispatch tables; a test may then start several sessions in turn, each with its own command line.
 * The current directory, environment and tables belong to the whole process, so teardown has to
 * restore them for the next test. The free functions read files and pictures back for comparison.
 */
#pragma once
// Whole window sessions of the translated stand-in game, run in-process in the private X server of
// the display suites: a fresh folder with copies of the game image and the BIOS per test, and the
// session's status and console output per run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "game/supported_digests.h"
#include "generated_tables.h"
#include "runtime/dispatch.h"
#include "runtime/session/run_game.h"
#include "runtime/session/run_options.h"
#include "tests/support/xvfb_display.h"

namespace corvex::test {

namespace fs = std::filesystem;

struct Outcome {
    // Stays -1 until the session has returned a status.
    int status = -1;
    std::string out;
    std::string err;
};

inline bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A file that cannot be opened gives an empty vector rather than an error.
inline std::vector<uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline uint32_t be32(const uint8_t* p) {
    // Each byte is widened before its shift, because a plain byte promotes to int and a high first
    // byte shifted by 24 would not fit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The pixels of a PNG as our own writer makes it (one IDAT of stored zlib blocks, filter 0 rows).
inline std::vector<uint8_t> read_stored_png(const fs::path& path, uint32_t* width, uint32_t* height) {
    const std::vector<uint8_t> file = file_bytes(path);
    std::vector<uint8_t> raw;
    // Chunks start after the 8-byte signature. Each has a 4-byte length, a 4-byte type, its data
    // and a 4-byte checksum, hence 12 bytes besides the data.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = be32(&file[at]);
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const uint8_t* data = &file[at + 8];
        // The sizes are written only when this chunk is met, so the caller initialises both.
        if (type == "IHDR") {
            *width = be32(data);
            *height = be32(data + 4);
        } else if (type == "IDAT") {
            // Skips the 2-byte zlib header. Each stored block then has a flag byte, a
            // little-endian length and that length's complement, 5 bytes before its data.
            for (size_t p = 2; p + 5 <= length;) {
                const size_t block = data[p + 1] | (size_t{data[p + 2]} << 8);
                raw.insert(raw.end(), data + p + 5, data + p + 5 + block);
                const bool final_block = (data[p] & 1) != 0;
                p += 5 + block;
                if (final_block) break;
            }
        }
        at += 12 + length;
    }
    std::vector<uint8_t> rgb;
    const size_t row = size_t{*width} * 3;
    // Every row starts with a filter byte that is left out. At width 240 a row takes 721 bytes, so
    // row 2 has its pixels at 1443 to 2162. Incomplete rows are dropped, which makes the result
    // shorter.
    for (size_t r = 0; r < *height && (r + 1) * (row + 1) <= raw.size(); ++r) {
        rgb.insert(rgb.end(), raw.begin() + r * (row + 1) + 1, raw.begin() + (r + 1) * (row + 1));
    }
    return rgb;
}

class WindowSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(xvfb_display().empty()) << "Xvfb did not start";
        // The process id and test name keep test processes running side by side out of each
        // other's folders.
        dir = fs::path(::testing::TempDir()) /
              ("window_session_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(KWY_TESTROM_STANDIN, dir / "game.gba");
        fs::copy_file(KWY_TESTROM_KWY_BIOS, dir / "bios.bin");
        previous = fs::current_path();
        fs::current_path(dir);
        ::setenv("SDL_RENDER_DRIVER", "software", 1);
        ::setenv("CORVEX_STRICT_STATIC", "1", 1);
        set_dispatch_tables(&kGeneratedDispatchTables);
        options.title = "KWY STANDIN";
        options.expected_rom_sha1 = KWY_SUPPORTED_GAME_SHA1;
        options.max_view_width = 240;
    }
    // Leaves the folder before deleting it. The variables are cleared here as well because a
    // failed ASSERT returns from a test before its own cleanup.
    void TearDown() override {
        fs::current_path(previous);
        set_dispatch_tables(nullptr);
        fs::remove_all(dir);
        ::unsetenv("CORVEX_PRESENT_IN_PLACE");
        ::unsetenv("CORVEX_FRAMEDUMP_DIR");
        ::unsetenv("CORVEX_FRAMEDUMP_START");
        ::unsetenv("CORVEX_FRAMEDUMP_COUNT");
    }

    // Every run starts from no battery save, so runs compare (the game counts its power-ons in SRAM).
    Outcome run(std::vector<std::string> words) {
        fs::remove("game.sav");
        std::vector<std::string> all = {(dir / "KWYRecomp").string(), "--bios", "bios.bin", "--rom", "game.gba"};
        all.insert(all.end(), words.begin(), words.end());
        // The pointers refer to the strings in `all`, which therefore must not change until the
        // session returns. The closing null matches what main receives.
        std::vector<char*> argv;
        for (std::string& w : all) argv.push_back(w.data());
        argv.push_back(nullptr);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        Outcome o;
        o.status = run_game(static_cast<int>(all.size()), argv.data(), options);
        o.out = ::testing::internal::GetCapturedStdout();
        o.err = ::testing::internal::GetCapturedStderr();
        return o;
    }

    fs::path dir;
    fs::path previous;
    // Kept between runs of one test, so a callback set for one session stays set for the next
    // unless it is cleared.
    RunOptions options{};
};

}  // namespace corvex::test
