// Whole sessions of the translated stand-in game through corvex::run_game, headless, in a temporary
// folder: limits, final dumps, refusals, and the battery save across two runs.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "game/supported_digests.h"
#include "gba/sha1.h"
#include "generated_tables.h"
#include "platform/stop_signal.h"
#include "runtime/dispatch.h"
#include "runtime/memory_bridge.h"
#include "runtime/session/run_game.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// A missing or unreadable file gives an empty vector, so tests that depend on the contents check
// the size or the run's status as well.
std::vector<uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Each test gets an empty folder with the two images and makes it the current directory, so the
// relative names in the tests all refer to it. Runs within one test share that folder, including
// remembered paths and the battery save, and they share `options`: a field changed for one run
// stays changed for the next.
class SessionRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) /
              ("session_run_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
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
    // The process must leave the folder before it is removed. The dispatch tables are global, so
    // they are cleared for whatever runs next.
    void TearDown() override {
        fs::current_path(previous);
        corvex::set_dispatch_tables(nullptr);
        fs::remove_all(dir);
    }

    // The test's words follow the fixed --bios and --rom. A repeated option takes its later value,
    // which is how tests replace an image, as with "--bios other_bios.bin".
    Outcome run(std::vector<std::string> words) {
        std::vector<std::string> all = {(dir / "KWYRecomp").string(), "--bios", "bios.bin", "--rom",
                                        "game.gba"};
        all.insert(all.end(), words.begin(), words.end());
        std::vector<char*> argv;
        // argv points into the strings of `all`, so the vector must be complete before this loop
        // and must outlive the call.
        for (std::string& w : all) argv.push_back(w.data());
        // The closing null is part of argv by convention but is not counted in argc, which comes
        // from `all`.
        argv.push_back(nullptr);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int status = corvex::run_game(static_cast<int>(all.size()), argv.data(), options);
        Outcome o{status, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
        return o;
    }

    fs::path dir;
    fs::path previous;
    corvex::RunOptions options{};
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Anything other than SIGTERM and SIGINT is reported as SIGHUP, so this serves only the three
// signals the stop test raises.
const char* strsignal_name(int number) {
    return number == SIGTERM ? "SIGTERM" : number == SIGINT ? "SIGINT" : "SIGHUP";
}

// Checks a plain run from end to end: the summary on standard output, the coverage report, both
// dumps and the remembered BIOS path.
TEST_F(SessionRunTest, six_hundred_frames_with_final_dumps) {
    const Outcome o = run({"--frames", "600", "--dump-png", "last.png", "--dump-bmp", "last.bmp"});
    ASSERT_EQ(o.status, 0) << o.err;
    // The leading line break in the pattern requires the text to start a line, so the same words
    // inside another line do not match.
    EXPECT_TRUE(has(o.out, "\nfinal_pc=0x")) << o.out;
    EXPECT_TRUE(has(o.out, " ppu_frames=600 frames_presented=0\n")) << o.out;
    EXPECT_TRUE(has(o.out, "\npal_nonzero=")) << o.out;
    EXPECT_TRUE(has(o.out, "cpu_backend=static-recompiled\n")) << o.out;
    EXPECT_TRUE(has(o.err, "headless present-in-place ON")) << o.err;
    EXPECT_TRUE(
        has(o.out, "self_heal_coverage=FULLY_STATIC dispatch_misses=0 interpreted_insns=0 healed_native=0\n"))
        << o.out;
    EXPECT_TRUE(fs::exists("recomp_coverage_AKWE.json"));
    EXPECT_FALSE(fs::exists("recomp_master_misses_AKWE.toml.frag"));
    // The sizes are exact because neither format is compressed. The BMP has a 54-byte header and
    // 240 x 160 x 3 = 115200 bytes of pixels. The PNG has 160 rows of 1 filter byte and 720 colour
    // bytes, 115360 in all, and 73 bytes of signature, chunk and zlib framing.
    EXPECT_EQ(fs::file_size("last.png"), 115433u);
    EXPECT_EQ(fs::file_size("last.bmp"), 115254u);
    std::ifstream remembered("bios.cfg");
    std::string line;
    std::getline(remembered, line);
    // The run was given the relative name bios.bin, so an absolute path here shows that it was
    // resolved before it was stored.
    EXPECT_EQ(line, (dir / "bios.bin").string()) << "the BIOS path is remembered, absolute";
}

TEST_F(SessionRunTest, forced_interpreter_draws_the_same_final_frame) {
    Outcome o = run({"--frames", "600", "--dump-png", "translated.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    ::setenv("CORVEX_STRICT_STATIC", "0", 1);
    ::setenv("CORVEX_FORCE_INTERP", "1", 1);
    // Strict mode is switched off for this run because a session refuses to start with both strict
    // mode and the forced interpreter.
    o = run({"--frames", "600", "--dump-png", "interpreted.png"});
    ::unsetenv("CORVEX_STRICT_STATIC");
    ::unsetenv("CORVEX_FORCE_INTERP");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.out, "cpu_backend=interpreter (CORVEX_FORCE_INTERP)\nforce_interp=ENABLED\n")) << o.out;
    EXPECT_EQ(file_bytes("translated.png"), file_bytes("interpreted.png"));
    // Every instruction was interpreted: the coverage line counts them and is not "fully static".
    const std::string coverage = "self_heal_coverage=NOT_STATIC dispatch_misses=0 interpreted_insns=";
    // The position is kept because the count follows the label directly: the substring after it
    // starts with the digits, and stoull stops at the first character that is not one.
    const size_t line = o.out.find(coverage);
    ASSERT_NE(line, std::string::npos) << o.out;
    EXPECT_GT(std::stoull(o.out.substr(line + coverage.size())), 1000000u) << o.out.substr(line, 120);
}

// Without presentation in place the guest unwinds at every present point, wherever it is, and the
// loop takes it up again there by dispatch: every such point must have its row, in strict mode too.
TEST_F(SessionRunTest, without_presentation_in_place_strict_mode_runs_to_the_same_frame) {
    ::setenv("CORVEX_STRICT_STATIC", "1", 1);
    // This run keeps the default, presentation in place, and supplies the picture that the second
    // run must match byte for byte.
    Outcome o = run({"--frames", "600", "--dump-png", "in_place.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    ::setenv("CORVEX_PRESENT_IN_PLACE", "0", 1);
    o = run({"--frames", "600", "--dump-png", "unwound.png"});
    ::unsetenv("CORVEX_PRESENT_IN_PLACE");
    ::unsetenv("CORVEX_STRICT_STATIC");
    ASSERT_EQ(o.status, 0) << o.err;
    // The missing message shows that the variable took effect. Otherwise both runs would have
    // taken the same path and equal pictures would prove nothing.
    EXPECT_FALSE(has(o.err, "headless present-in-place ON")) << o.err;
    EXPECT_TRUE(has(o.out, " ppu_frames=600 ")) << o.out;
    EXPECT_TRUE(has(o.out, "self_heal_coverage=FULLY_STATIC dispatch_misses=0")) << o.out;
    EXPECT_EQ(file_bytes("in_place.png"), file_bytes("unwound.png"));
}

// A BIOS file of the right size whose bytes are not those the BIOS was translated from.
TEST_F(SessionRunTest, a_bios_that_is_not_the_translated_one_is_refused_in_strict_mode_else_interpreted) {
    // Only the last byte is changed, so the file keeps its size and can be told from the real BIOS
    // only by its contents.
    std::vector<uint8_t> bios = file_bytes("bios.bin");
    bios.back() ^= 0xFF;  // padding: the program itself does not change
    std::ofstream("other_bios.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bios.data()), static_cast<std::streamsize>(bios.size()));

    ::setenv("CORVEX_STRICT_STATIC", "1", 1);
    // In strict mode the interpreter may not stand in for the translated BIOS, so the mismatch has
    // to end the session.
    Outcome o = run({"--frames", "60", "--bios", "other_bios.bin"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(has(o.err,
                    "[corvex:runtime] the translated BIOS does not match the BIOS file other_bios.bin "
                    "(SHA-1 "))
        << o.err;
    EXPECT_FALSE(has(o.out, "final_pc=")) << "refused before the first instruction";

    // The reference picture comes from the matching BIOS, still in strict mode.
    o = run({"--frames", "600", "--dump-png", "translated.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    ::setenv("CORVEX_STRICT_STATIC", "0", 1);
    o = run({"--frames", "600", "--bios", "other_bios.bin", "--dump-png", "interpreted.png"});
    ::unsetenv("CORVEX_STRICT_STATIC");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.err, "hash mismatch:")) << "the warning stays";
    EXPECT_TRUE(has(o.err, "the BIOS file is not the translated BIOS; the guest runs in the interpreter"))
        << o.err;
    // The changed byte is padding, so interpreting the altered BIOS must lead to the same picture
    // as running the translated one.
    EXPECT_EQ(file_bytes("translated.png"), file_bytes("interpreted.png"));
}

// A dump that was asked for and not written fails the run; the other dump is still written.
TEST_F(SessionRunTest, a_requested_dump_that_was_not_written_ends_with_status_one) {
    // The folder "missing" does not exist, so the PNG cannot be created, while the BMP goes to the
    // current folder and can.
    Outcome o = run({"--frames", "1", "--dump-png", "missing/last.png", "--dump-bmp", "last.bmp"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(has(o.err, "[corvex:runtime] failed to write missing/last.png\n")) << o.err;
    EXPECT_TRUE(fs::exists("last.bmp"));
    EXPECT_TRUE(has(o.out, "\nfinal_pc=")) << "the shutdown still runs to its end";
    // The same failure with a BMP as the only dump, so that both formats are shown to affect the
    // status.
    o = run({"--frames", "1", "--dump-bmp", "dir_bmp/x.bmp"});
    EXPECT_EQ(o.status, 1);
}

// The picture of a 24-bit BMP dump, bottom-up rows of blue, green, red.
struct Bitmap {
    // The whole file with its header; `pixel` checks no bounds, so the size must be checked before
    // it is called.
    std::vector<uint8_t> bytes;
    uint32_t pixel(uint32_t x, uint32_t y) const {
        // The last picture row is stored first, hence 159 - y. A row is 240 x 3 = 720 bytes, a
        // multiple of 4, so there is no padding to skip. Pixel (0, 159) is at byte 54, and pixel
        // (7, 40) at 54 + (119 x 240 + 7) x 3 = 85755.
        const size_t at = 54 + (size_t{159 - y} * 240 + x) * 3;
        // Blue lands in the low byte and red in bits 16 to 23. The tests only compare colours for
        // being different.
        return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16;
    }
};

// A program that draws a bitmap in mode 3, 4 or 5 and never writes the affine scale registers. With
// scales of 0 every pixel shows texel (0, 0): one colour. They must be 1.0 however the program was
// started: through our BIOS's power-on, with the intro skipped, or after RegisterRamReset.
TEST_F(SessionRunTest, bitmap_modes_show_their_picture_without_writing_the_affine_scales) {
    const std::vector<uint8_t> original = file_bytes(KWY_TESTROM_BITMAP_RESET);
    const std::string marker = "BMRESET";
    // The program is located by its marker text, so the test does not depend on a fixed address in
    // the image.
    const auto found = std::search(original.begin(), original.end(), marker.begin(), marker.end());
    ASSERT_NE(found, original.end());
    // The two settings start 8 bytes after the marker's first letter: the marker has seven
    // letters, and one more byte follows it.
    const size_t setup = static_cast<size_t>(found - original.begin()) + 8;
    struct Case {
        uint8_t mode;
        bool ram_reset;
        const char* boot;  // an extra option, or nothing
    };
    // Each mode is tried through the BIOS and with the intro skipped, and once more after a RAM
    // reset. The last case combines the reset with the skipped intro.
    const Case cases[] = {
        {3, false, nullptr},
        {4, false, nullptr},
        {5, false, nullptr},
        {3, false, "--bios-skip-intro"},
        {4, false, "--bios-skip-intro"},
        {5, false, "--bios-skip-intro"},
        {3, true, nullptr},
        {4, true, nullptr},
        {5, true, "--bios-skip-intro"},
    };
    ::setenv("CORVEX_STRICT_STATIC", "0", 1);
    ::setenv("CORVEX_FORCE_INTERP", "1", 1);  // the program is not translated
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.ram_reset ? " after RegisterRamReset" : "") +
                     (c.boot != nullptr ? std::string(" ") + c.boot : std::string(" through the BIOS")));
        // Each case patches a new copy, so no setting is carried over from the case before.
        std::vector<uint8_t> image = original;
        image[setup] = c.mode;
        image[setup + 1] = c.ram_reset ? 1 : 0;
        std::ofstream("bitmap.gba", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        // The patched image has a digest of its own, which differs from the one in `options`. It
        // is computed here and passed on the command line, or the session would refuse the image.
        std::vector<std::string> words = {
            "--rom",    "bitmap.gba", "--rom-sha1", gba::sha1(image.data(), image.size()).hex(),
            "--frames", "20",         "--dump-bmp", "bitmap.bmp"};
        if (c.boot != nullptr) words.push_back(c.boot);
        const Outcome o = run(words);
        ASSERT_EQ(o.status, 0) << o.err;
        const Bitmap picture{file_bytes("bitmap.bmp")};
        // A complete 240 x 160 dump is required before any pixel is read from it.
        ASSERT_EQ(picture.bytes.size(), 115254u);
        std::set<uint32_t> row, column;
        // A mode 5 bitmap is only 160 x 128. Sampling stops at its edges so that the area around
        // it adds no colour to the sets.
        const uint32_t width = c.mode == 5 ? 160 : 240, height = c.mode == 5 ? 128 : 160;
        // Row 40 and column 7 lie inside the bitmap in all three modes. With scales of 0 each set
        // would hold a single colour, far below the 32 required.
        for (uint32_t x = 0; x < width; ++x) row.insert(picture.pixel(x, 40));
        for (uint32_t y = 0; y < height; ++y) column.insert(picture.pixel(7, y));
        EXPECT_GE(row.size(), 32u) << "each column its own texel";
        EXPECT_GE(column.size(), 32u) << "each row its own texel";
    }
    ::unsetenv("CORVEX_STRICT_STATIC");
    ::unsetenv("CORVEX_FORCE_INTERP");
}

// A headless run without a limit stops after one frame. An explicit limit of 0 is obeyed as zero
// and is not taken to mean "no limit", for frames and for steps alike.
TEST_F(SessionRunTest, no_window_alone_runs_one_frame_and_frames_zero_none) {
    Outcome o = run({"--no-window"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.out, " ppu_frames=1 ")) << o.out;
    o = run({"--frames", "0"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.out, " ppu_frames=0 ")) << o.out;
    o = run({"--steps", "0"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.out, " steps=0 ")) << o.out;
}

TEST_F(SessionRunTest, run_modes_without_a_window) {
    // No video driver that can start: a start that chooses the window ends before the guest runs, with
    // the window's own reason, whether the window was asked for or chosen by default.
    ::setenv("SDL_VIDEODRIVER", "kwy-no-such-driver", 1);
    // With no words there is neither a limit nor a mode, which chooses the window by default.
    Outcome o = run({});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(has(o.err, "host_window: SDL_InitSubSystem(VIDEO) failed: ")) << o.err;
    EXPECT_FALSE(has(o.out, "final_pc=")) << o.out;
    o = run({"--window"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(has(o.err, "host_window: SDL_InitSubSystem(VIDEO) failed: ")) << o.err;
    ::unsetenv("SDL_VIDEODRIVER");
    // A step limit makes the session headless by itself, so it needs no video driver.
    o = run({"--steps", "5"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.out, " steps=5 ")) << o.out;
    EXPECT_FALSE(has(o.err, "headless present-in-place ON")) << "a step limit alone installs no present hook";
    ::setenv("CORVEX_PRESENT_IN_PLACE", "0", 1);
    // With presentation in place switched off, no present hook can end the run at the third frame.
    o = run({"--frames", "3"});
    ::unsetenv("CORVEX_PRESENT_IN_PLACE");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.out, " ppu_frames=3 ")) << "the loop itself ends at the frame limit: " << o.out;
    EXPECT_FALSE(has(o.err, "headless present-in-place ON"));
}

TEST_F(SessionRunTest, bios_back_end_and_intro) {
    // `words` are the BIOS options under test; the other two are pieces of text that standard
    // output must contain.
    struct Case {
        std::vector<std::string> words;
        const char* backend;
        const char* boot;
    };
    // --bios-hle skips the intro unless --bios-hle-keep-intro is added, while the translated BIOS
    // plays it unless --bios-skip-intro is given. Patterns without a line break match only the
    // start of the value.
    const Case cases[] = {
        {{}, "bios_backend=LLE (recompiled BIOS)\n", "bios_boot=LLE (real intro)\n"},
        {{"--bios-hle"}, "bios_backend=HLE (with LLE fallback)\n", "bios_boot=HLE (intro skipped)\n"},
        {{"--bios-hle", "--bios-hle-keep-intro"}, "bios_backend=HLE", "bios_boot=HLE (real intro)\n"},
        {{"--bios-skip-intro"}, "bios_backend=LLE", "bios_boot=LLE (intro skipped)\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"--frames", "2"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const Outcome o = run(words);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(has(o.out, c.backend)) << o.out;
        EXPECT_TRUE(has(o.out, c.boot)) << o.out;
    }
    const Outcome o = run({"--frames", "2", "--load-state", "x.state", "--bios-hle"});
    EXPECT_EQ(o.status, 1);
    EXPECT_FALSE(has(o.out, "bios_boot=")) << "a start state suppresses the boot line";
    // The active console is visible to the whole process, so a failed start must not leave it set
    // for the next session.
    EXPECT_EQ(corvex::active_bus(), nullptr) << "a refusal after wiring still unpublishes the console";
    EXPECT_EQ(corvex::active_ppu(), nullptr);
}

// The callbacks below capture nothing, so they report through these variables. The fixture does
// not reset them; one test uses them.
uint64_t g_frame_starts = 0;
uint64_t g_last_frame = 0;
uint32_t g_left = 0, g_right = 0;

TEST_F(SessionRunTest, frame_start_callback_and_extended_view) {
    options.on_frame_start = [](const corvex::FrameStartInfo* info) {
        ++g_frame_starts;
        g_last_frame = info->frame;
        EXPECT_EQ(info->io_size, 1024u);
    };
    // Ten frames give eleven calls: one at installation and one after each of the ten frames, so
    // the last call carries frame number 10.
    Outcome o = run({"--frames", "10"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(g_frame_starts, 11u) << "once at installation, then at every wrap to line 0";
    EXPECT_EQ(g_last_frame, 10u);

    options.on_frame_start = nullptr;
    options.on_extended_view = [](uint32_t left, uint32_t right) { g_left = left, g_right = right; };
    ::setenv("CORVEX_VIEW_WIDTH", "200", 1);
    // --widescreen 9 asks for 9 more columns on each side, 240 + 2 x 9 = 258. The game has not
    // opted in, so the dump keeps the size of a 240 x 160 picture.
    o = run({"--frames", "2", "--widescreen", "9", "--dump-png", "wide.png"});
    ::unsetenv("CORVEX_VIEW_WIDTH");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.err, "ignoring invalid CORVEX_VIEW_WIDTH='200' (expected >= 240)")) << o.err;
    EXPECT_TRUE(has(o.err, "extended view requested at 258x160, but this game has not opted in")) << o.err;
    EXPECT_EQ(fs::file_size("wide.png"), 115433u);

    // From here the view is to follow the window's size. The first run lacks the game's consent;
    // the second has it but lacks a window. Both fall back to a fixed view and still end with
    // status 0.
    options.max_resize_view_width = 240;  // this game's value
    o = run({"--frames", "1", "--resize-view"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.err, "[corvex:runtime] resize-driven request: capability=no window=no max=240 enabled=no\n"))
        << o.err;
    EXPECT_TRUE(has(o.err, "resize-driven view requested, but this game has not opted in; rendering "
                           "faithful/fixed view\n"))
        << o.err;
    options.resize_view_opt_in = true;
    options.max_resize_view_width = 320;
    o = run({"--frames", "1", "--resize-view"});
    // Options last across the runs of a test, so the consent is withdrawn before the fixed-margin
    // run below.
    options.resize_view_opt_in = false;
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.err, "resize-driven request: capability=yes window=no max=320 enabled=no\n")) << o.err;
    EXPECT_TRUE(has(o.err, "resize-driven view requires a host window; rendering the configured fixed view\n"))
        << o.err;

    ::setenv("CORVEX_WS_WIP", "1", 1);
    // With CORVEX_WS_WIP set, the same --widescreen 9 that was refused above takes effect, and the
    // callback, still installed, receives both margins.
    o = run({"--frames", "2", "--widescreen", "9", "--dump-bmp", "wide.bmp"});
    ::unsetenv("CORVEX_WS_WIP");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(g_left, 9u);
    EXPECT_EQ(g_right, 9u);
    EXPECT_TRUE(has(o.err, "extended view ON: requested=258x160 effective=258x160 margins=9/9")) << o.err;
    EXPECT_EQ(fs::file_size("wide.bmp"), 54u + 776u * 160u) << "258 pixels of 3 bytes padded to 776";
}

TEST_F(SessionRunTest, game_configuration_is_read_before_the_command_line) {
    // Plain "flash" is not an accepted type, whereas "flash1m" further down is. A wrong value ends
    // the run, but a missing file does not.
    std::ofstream("bad.toml") << "[save]\ntype = flash\n";
    Outcome o = run({"--frames", "1", "--config", "bad.toml"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(has(o.err, "[corvex:runtime] invalid [save].type value \"flash\" in ")) << o.err;
    o = run({"--frames", "1", "--config", "absent.toml"});
    EXPECT_EQ(o.status, 0) << "a missing configuration is never an error: " << o.err;
    // This file is picked up without --config. Its TBD digest counts as missing and stops the
    // launch, although the fixture's options hold a valid digest.
    std::ofstream("game.toml") << "[rom]\nsha1 = TBD\n";
    o = run({"--frames", "1"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(has(o.err, "missing expected ROM SHA-1; refusing to launch")) << o.err;
    // Opening the stream truncates the file, so the [rom] section is gone and the digest from the
    // options applies again.
    std::ofstream("game.toml") << "[save]\ntype = flash1m\n";
    o = run({"--frames", "1", "--quiet"});
    EXPECT_EQ(o.status, 0) << o.err;
    // The configured type wins over the one detected in the image, which is still reported. 1 Mbit
    // is 131072 bytes.
    EXPECT_TRUE(has(o.out,
                    "save_config source=game-config type=Flash 128KB (1 Mbit) size=131072 (detected=SRAM "
                    "signature=\"SRAM_V\" @ 0x"))
        << o.out;
    EXPECT_FALSE(has(o.out, "rom_loaded")) << "status lines are quiet";
}

TEST_F(SessionRunTest, refusals_end_with_status_one) {
    Outcome o = run({"--frames", "1", "--rom-sha1", "0000000000000000000000000000000000000000"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(has(o.err, "[corvex:runtime] ROM SHA-1 mismatch: got ")) << o.err;
    EXPECT_TRUE(has(o.err, "hash mismatch:")) << "the tolerated digest warning is shown first";

    // 70000 is above 65535, the highest TCP port. The whole of standard error is compared, so the
    // refusal must be the only thing printed there.
    o = run({"--frames", "1", "--tcp", "70000"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "[corvex:runtime] invalid --tcp value\n");

    // An earlier run in this folder has left the image's path in rom.cfg, so a wrong --rom only
    // causes a message and the session goes on.
    o = run({"--frames", "1", "--rom", "missing.gba"});
    EXPECT_EQ(o.status, 0) << "the remembered game image is used: " << o.err;
    EXPECT_TRUE(has(o.err, "missing.gba does not exist")) << o.err;

    // With the remembered path gone there is nothing to fall back on, and the same words now fail.
    fs::remove("rom.cfg");
    o = run({"--frames", "1", "--rom", "missing.gba"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(has(o.err, "ROM resolution failed: KWY STANDIN: no file selected (dialog cancelled)."))
        << o.err;

    ::setenv("CORVEX_FORCE_INTERP", "1", 1);
    ::setenv("CORVEX_STRICT_STATIC", "1", 1);
    // Strict mode forbids the interpreter and the other variable demands it, so the session
    // rejects the pair and does not pick one.
    o = run({"--frames", "1"});
    ::unsetenv("CORVEX_FORCE_INTERP");
    ::unsetenv("CORVEX_STRICT_STATIC");
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(has(o.err, "force_interp=REJECTED")) << o.err;
}

// Folders and pipes named as any of the session's files: refused by name with status 1, never read
// (a folder once aborted the process, a pipe hung it).
TEST_F(SessionRunTest, paths_that_are_not_regular_files_are_refused) {
    fs::create_directory("folder");
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    // This is the default save path for game.gba, so the case without extra words meets a folder
    // there. The name stays a folder for all the cases.
    fs::create_directory("game.sav");
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    // The expected messages also fix how a path is shown: the configuration's as an absolute path,
    // the others as they were given.
    const Case cases[] = {
        {{"--save-path", "folder"}, "[corvex:runtime] battery save: not a regular file: folder\n"},
        {{"--save-path", "pipe"}, "[corvex:runtime] battery save: not a regular file: pipe\n"},
        {{}, "[corvex:runtime] battery save: not a regular file: game.sav\n"},
        {{"--config", "pipe"},
         "[corvex:runtime] game configuration: not a regular file: " + (dir / "pipe").string()},
        {{"--config", "folder"}, "game configuration: not a regular file: " + (dir / "folder").string()},
        {{"--bios", "pipe"}, "pipe rejected: GBA BIOS: not a regular file: pipe\n"},
        {{"--rom", "folder"}, "folder rejected: KWY STANDIN: not a regular file: folder\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"--frames", "1"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        // The remembered paths are deleted before each case. Otherwise a refused --bios or --rom
        // could be replaced by the remembered file and the run would succeed.
        fs::remove("bios.cfg");
        fs::remove("rom.cfg");
        const Outcome o = run(words);
        EXPECT_EQ(o.status, 1) << c.message;
        EXPECT_TRUE(has(o.err, c.message)) << o.err;
    }
    EXPECT_TRUE(fs::is_directory("game.sav")) << "nothing replaced the folder";
}

// A stop request (here SIGTERM raised at frame 30 of a long run) ends the run through the normal
// shutdown: the battery save is flushed, the summary printed, and the status is 0.
TEST_F(SessionRunTest, stop_signals_end_the_run_through_the_normal_shutdown) {
    // By default each of these signals would end the test process, so the handlers must be in
    // place before the first one is raised.
    corvex::platform::install_stop_signal_handlers();
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        // The request from the round before must be cleared, or it would still be pending when the
        // next session starts.
        corvex::platform::clear_stop_signal();
        // With the old save removed, the size check at the end of the round proves that this run
        // wrote the file.
        fs::remove("game.sav");
        // The callback captures nothing, so the number reaches it through a static. It is assigned
        // separately because a static's initialiser runs only once, and the later rounds would
        // raise the first signal again.
        static int s_number;
        s_number = number;
        options.on_frame_start = [](const corvex::FrameStartInfo* info) {
            if (info->frame == 30) ::raise(s_number);
        };
        // The limit is far beyond frame 30, so a total of exactly 30 frames in the summary shows
        // that the signal ended the run, without another frame completed.
        const Outcome o = run({"--frames", "100000"});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(has(o.err, std::string("[corvex:runtime] ") + strsignal_name(number) +
                                   " received; ending the session\n"))
            << o.err;
        EXPECT_TRUE(has(o.out, " ppu_frames=30 ")) << o.out;
        EXPECT_TRUE(has(o.out, "save_flushed path=\"game.sav\" size=32768")) << o.out;
        EXPECT_EQ(fs::file_size("game.sav"), 32768u);
    }
    // No request may remain for later tests in the same process.
    corvex::platform::clear_stop_signal();
}

TEST_F(SessionRunTest, oversized_save_is_refused_and_left_untouched) {
    // One byte more than the 32768 bytes of SRAM, the smallest size that is too large.
    std::vector<char> big(32769, 'S');
    std::ofstream("game.sav", std::ios::binary).write(big.data(), static_cast<std::streamsize>(big.size()));
    const Outcome o = run({"--frames", "10"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(
        has(o.err, "[corvex:runtime] save file too large: game.sav (32769 bytes, SRAM is 32768 bytes)"))
        << o.err;
    const std::vector<uint8_t> after = file_bytes("game.sav");
    // The length and every byte are checked, so a save that was cut to fit or overwritten would be
    // noticed.
    EXPECT_EQ(after.size(), 32769u);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](uint8_t b) { return b == 'S'; }));
}

TEST_F(SessionRunTest, battery_save_is_flushed_and_loaded_by_the_next_run) {
    // The folder has no save yet, so this run starts from empty storage and creates the file.
    Outcome o = run({"--frames", "30"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.out, "save_flushed path=\"game.sav\" size=32768")) << o.out;
    const std::vector<uint8_t> first = file_bytes("game.sav");
    ASSERT_EQ(first.size(), 32768u);
    // No temporary file may be left beside the save after a successful flush.
    EXPECT_FALSE(fs::exists("game.sav.tmp"));

    o = run({"--frames", "30"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.out, "save_loaded path=\"game.sav\" size=32768/32768")) << o.out;
    const std::vector<uint8_t> second = file_bytes("game.sav");
    // Both runs last 30 frames, so a second run that ignored the loaded save would end with the
    // same bytes as the first.
    EXPECT_NE(first, second) << "the game counts power-ons in SRAM, from the loaded value";
}

}  // namespace
