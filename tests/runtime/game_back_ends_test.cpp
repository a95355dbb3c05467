// The stand-in game end to end under the back-end choices around the translation: BIOS calls served
// at high level or by the translated BIOS, with and without the BIOS intro; and a translation with
// one function left out, which strict static mode stops, the interpreter bridge completes, and the
// run-time compilers (tcc, g++) turn into a cached library.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "generated_tables.h"
#include "platform/thread.h"
#include "runtime/overlay_loader.h"
#include "runtime/self_heal.h"
#include "runtime/self_heal_report.h"
#include "tests/platform/scoped_env.h"
#include "tests/platform/test_files.h"
#include "tests/runtime/core_rig.h"
#include "tests/runtime/game_session.h"

namespace {

constexpr uint64_t kFrames = 300;
// Long enough for rare orderings (an interrupt pending at another one's return) to have shown up
// many times. The sanitizer build interprets about twenty times slower; it still passes frame 890,
// where the back ends first parted over such an ordering.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kLongRunFrames = 950;
#else
constexpr uint64_t kLongRunFrames = 10000;
#endif
// The game's interrupt handler (ARM code the start-up copies to IWRAM), left out below.
constexpr uint32_t kHandlerBegin = 0x03000100;
constexpr uint32_t kHandlerEnd = 0x03000184;
// The title screen's per-frame update (Thumb code in the cartridge that calls translated functions).
constexpr uint32_t kTitleUpdateBegin = 0x08000DF0;
constexpr uint32_t kTitleUpdateEnd = 0x08000E64;

kwy_test::GameRun run_on_guest_stack(kwy_test::GameSession& session, const corvex::DispatchTables& tables,
                                     const kwy_test::RunSetup& setup = {}, uint64_t frames = kFrames) {
    kwy_test::GameRun result;
    std::string error;
    EXPECT_TRUE(
        corvex::platform::run_with_stack([&] { result = session.run(tables, nullptr, frames, setup); },
                                         corvex::platform::kGuestStackBytes, &error))
        << error;
    return result;
}

void expect_same_picture(const kwy_test::GameRun& a, const kwy_test::GameRun& b, const std::string& what) {
    EXPECT_EQ(a.presented, b.presented) << what;
    EXPECT_EQ(a.game_frames, b.game_frames) << what;
    EXPECT_EQ(a.vram_crc, b.vram_crc) << what;
    EXPECT_EQ(a.palette_crc, b.palette_crc) << what;
    EXPECT_EQ(a.oam_crc, b.oam_crc) << what;
    EXPECT_EQ(a.frame_crc, b.frame_crc) << what;
}

struct Range {
    uint32_t begin, end;
};

// The generated tables without the rows of some functions.
struct TablesWithout {
    std::vector<DispatchEntry> main;
    corvex::DispatchTables record;

    explicit TablesWithout(std::vector<Range> left_out) {
        const corvex::DispatchTables& full = corvex::kGeneratedDispatchTables;
        for (uint32_t i = 0; i < full.main_count; ++i) {
            const DispatchEntry& r = full.main[i];
            bool keep = true;
            for (const Range& range : left_out)
                keep = keep && (r.address < range.begin || r.address >= range.end);
            if (keep) main.push_back(r);
        }
        record = full;
        record.main = main.data();
        record.main_count = static_cast<uint32_t>(main.size());
    }
};

class GameBackEnds : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(session.load(&error)) << error;
    }
    kwy_test::GameSession session;
};

// The high-level calls charge less time than our BIOS takes, so the game drops fewer frames: the
// runs are compared at the same frame of the game's own count.
TEST_F(GameBackEnds, high_level_and_translated_bios_give_the_same_game_with_and_without_the_intro) {
    constexpr uint32_t kGameFrame = 250;
    kwy_test::RunSetup setup;
    setup.until_game_frame = kGameFrame;
    const kwy_test::GameRun translated = run_on_guest_stack(session, corvex::kGeneratedDispatchTables, setup);
    ASSERT_EQ(translated.game_frames, kGameFrame);
    EXPECT_TRUE(translated.frame_has_colour);
    for (bool hle : {false, true}) {
        for (bool skip : {false, true}) {
            if (!hle && !skip) continue;
            setup.hle_bios = hle;
            setup.boot_skip = skip;
            const kwy_test::GameRun other =
                run_on_guest_stack(session, corvex::kGeneratedDispatchTables, setup);
            const std::string what = std::string(hle ? "high-level BIOS" : "translated BIOS") +
                                     (skip ? ", intro skipped" : ", through the intro");
            EXPECT_EQ(other.game_frames, kGameFrame) << what;
            EXPECT_EQ(translated.vram_crc, other.vram_crc) << what;
            EXPECT_EQ(translated.palette_crc, other.palette_crc) << what;
            EXPECT_EQ(translated.oam_crc, other.oam_crc) << what;
            EXPECT_EQ(translated.frame_crc, other.frame_crc) << what;
            if (!hle) {
                EXPECT_EQ(translated.presented, other.presented) << what;
            }
        }
    }
}

TEST_F(GameBackEnds, the_forced_interpreter_runs_the_game_as_the_translation_does_over_a_long_run) {
    const kwy_test::GameRun translated =
        run_on_guest_stack(session, corvex::kGeneratedDispatchTables, {}, kLongRunFrames);
    kwy_test::RunSetup setup;
    setup.force_interp = true;
    const kwy_test::GameRun interpreted =
        run_on_guest_stack(session, corvex::kGeneratedDispatchTables, setup, kLongRunFrames);
    ASSERT_EQ(translated.presented, kLongRunFrames);
    expect_same_picture(translated, interpreted, "forced interpreter");
    EXPECT_EQ(translated.cycles, interpreted.cycles);
    EXPECT_EQ(translated.halted_cycles, interpreted.halted_cycles);
    EXPECT_EQ(translated.game_timer_ticks, interpreted.game_timer_ticks);
    EXPECT_EQ(translated.vblank_interrupts, interpreted.vblank_interrupts);
    EXPECT_EQ(translated.ewram_crc, interpreted.ewram_crc);
    EXPECT_EQ(translated.iwram_crc, interpreted.iwram_crc);
}

TEST_F(GameBackEnds, strict_static_mode_stops_at_the_function_left_out) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TablesWithout tables({{kHandlerBegin, kHandlerEnd}});
    EXPECT_EXIT(
        {
            setenv("CORVEX_STRICT_STATIC", "1", 1);
            run_on_guest_stack(session, tables.record);
        },
        testing::KilledBySignal(SIGABRT),
        "STRICT_STATIC dispatch miss for pc=0x03000100 \\(arm\\)(.|\n)*runtime_trace: last");
}

TEST_F(GameBackEnds, the_bridge_completes_the_run_with_the_same_final_frame) {
    unsetenv("CORVEX_STRICT_STATIC");
    const kwy_test::GameRun translated = run_on_guest_stack(session, corvex::kGeneratedDispatchTables);
    corvex::self_heal_reset();
    const TablesWithout tables({{kHandlerBegin, kHandlerEnd}});
    const kwy_test::GameRun bridged = run_on_guest_stack(session, tables.record);
    expect_same_picture(translated, bridged, "bridged interrupt handler");
    EXPECT_EQ(translated.cycles, bridged.cycles);
    EXPECT_EQ(translated.game_timer_ticks, bridged.game_timer_ticks);
    EXPECT_EQ(translated.ewram_crc, bridged.ewram_crc);
    EXPECT_EQ(translated.iwram_crc, bridged.iwram_crc);

    const auto log = corvex::self_heal_miss_log();
    ASSERT_TRUE(log.count(kHandlerBegin)) << "the handler's entry was missed";
    EXPECT_FALSE(log.at(kHandlerBegin).thumb);
    EXPECT_GE(log.at(kHandlerBegin).count, translated.vblank_interrupts);
    EXPECT_GT(corvex::self_heal_interpreted_insns(), 0u);
    for (const auto& [pc, rec] : log) {
        EXPECT_GE(pc, kHandlerBegin);
        EXPECT_LT(pc, kHandlerEnd) << "only the left-out function is bridged";
    }
    corvex::self_heal_reset();
}

// The left-out cartridge function calls translated ones: those calls go through dispatch and run
// natively, so only the two left-out functions are missed.
TEST_F(GameBackEnds, a_cartridge_function_and_the_handler_left_out_give_the_same_final_frame) {
    unsetenv("CORVEX_STRICT_STATIC");
    const kwy_test::GameRun translated = run_on_guest_stack(session, corvex::kGeneratedDispatchTables);
    corvex::self_heal_reset();
    const TablesWithout tables({{kHandlerBegin, kHandlerEnd}, {kTitleUpdateBegin, kTitleUpdateEnd}});
    const kwy_test::GameRun bridged = run_on_guest_stack(session, tables.record);
    expect_same_picture(translated, bridged, "bridged title update and interrupt handler");
    EXPECT_EQ(translated.cycles, bridged.cycles);
    EXPECT_EQ(translated.ewram_crc, bridged.ewram_crc);
    EXPECT_EQ(translated.iwram_crc, bridged.iwram_crc);

    const auto log = corvex::self_heal_miss_log();
    ASSERT_TRUE(log.count(kTitleUpdateBegin)) << "the title update was missed";
    EXPECT_TRUE(log.at(kTitleUpdateBegin).thumb);
    EXPECT_GE(log.at(kTitleUpdateBegin).count, 100u) << "once a frame";
    for (const auto& [pc, rec] : log) {
        const bool handler = pc >= kHandlerBegin && pc < kHandlerEnd;
        const bool title = pc >= kTitleUpdateBegin && pc < kTitleUpdateEnd;
        EXPECT_TRUE(handler || title) << std::hex << pc << ": only the left-out functions are bridged";
    }
    corvex::self_heal_reset();
}

// [SECTION] The left-out function compiled at run time

class OverlayCompileGame : public GameBackEnds {
  protected:
    void SetUp() override {
        GameBackEnds::SetUp();
        env.clear_folder_variables();
        for (const char* name : {"CORVEX_STRICT_STATIC", "CORVEX_SELFHEAL_RECOMPILE", "CORVEX_HEAL_CACHE",
                                 "CORVEX_SYNC_OVERLAY_HEAL", "CORVEX_RAM_OVERLAY_HEAL", "CORVEX_HEAL_TCC",
                                 "CORVEX_HEAL_CXX"}) {
            env.unset(name);
        }
        env.set("HOME", dir.path().string());
        env.set("CORVEX_STRICT_STATIC", "0");
    }

    // The title update left out: the first run compiles it, the second loads it from the cache at
    // start and never misses it; both end with the fully translated run's picture.
    void compile_then_load(const char* backend) {
        env.set("CORVEX_HEAL_BACKEND", backend);
        const kwy_test::GameRun translated = run_on_guest_stack(session, corvex::kGeneratedDispatchTables);
        const TablesWithout tables({{kTitleUpdateBegin, kTitleUpdateEnd}});
        kwy_test::RunSetup setup;
        setup.heal = true;

        corvex::self_heal_reset();
        testing::internal::CaptureStdout();
        const kwy_test::GameRun first = run_on_guest_stack(session, tables.record, setup);
        corvex::self_heal_write_report(nullptr);
        const std::string first_lines = testing::internal::GetCapturedStdout();
        expect_same_picture(translated, first, std::string("first run with ") + backend);
        EXPECT_NE(first_lines.find("warm_loaded=0"), std::string::npos) << first_lines;
        EXPECT_NE(first_lines.find("self_heal_coverage=NOT_STATIC"), std::string::npos) << first_lines;
        EXPECT_EQ(first_lines.find("healed_native=0"), std::string::npos) << first_lines;
        EXPECT_TRUE(corvex::overlay_query(kTitleUpdateBegin, true, nullptr));

        corvex::self_heal_reset();
        testing::internal::CaptureStdout();
        const kwy_test::GameRun second = run_on_guest_stack(session, tables.record, setup);
        const std::string second_lines = testing::internal::GetCapturedStdout();
        expect_same_picture(translated, second, std::string("second run with ") + backend);
        EXPECT_EQ(second_lines.find("warm_loaded=0"), std::string::npos) << second_lines;
        uint64_t native_calls = 0;
        EXPECT_TRUE(corvex::overlay_query(kTitleUpdateBegin, true, &native_calls));
        EXPECT_GE(native_calls, 100u) << "once a frame";
        EXPECT_EQ(corvex::self_heal_miss_log().count(kTitleUpdateBegin), 0u) << "loaded before its first call";
        corvex::self_heal_reset();
    }

    kwy::testing::ScopedEnv env;
    kwy::testing::TestDir dir;
};

TEST_F(OverlayCompileGame, tcc_compiles_the_left_out_function_and_the_next_run_loads_it) {
    compile_then_load("tcc");
}

TEST_F(OverlayCompileGame, gxx_compiles_the_left_out_function_and_the_next_run_loads_it) {
    compile_then_load("gcc");
}

}  // namespace
