// KWYRecomp on images it has no translation for (our heal probe, the CPU programs, the self-test):
// every instruction runs through the dispatch-miss path, and the run must end in the same final
// state as on the forced interpreter. Each run gets its own HOME and copy of the image.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/game/child_process.h"
#include "tests/platform/test_files.h"

namespace {

namespace fs = std::filesystem;
using kwy::testing::ChildRun;
using kwy::testing::read_file;

// The word a passing image leaves in the first four bytes of the IWRAM dump, where result_word()
// reads it.
constexpr uint32_t kPass = 0x600DC0DE;

// What one run leaves behind. The files are read after the child has ended and held as raw bytes,
// so two runs can be compared with ==.
struct ProductRun {
    ChildRun child;
    std::string log;
    std::string png;
    std::string iwram;
    std::string coverage;
};

class InterpBridgeProduct : public ::testing::Test {
  protected:
    // One headless run of `image` in a folder of its own; `mode` names its files. The user's folders
    // lie in `home` when given (runs that share a cache), else in that folder.
    ProductRun run(const std::string& image, const char* frames, const std::string& mode,
                   std::vector<std::string> variables, fs::path home = {}) {
        const fs::path folder = dir_.path() / mode;
        fs::create_directories(folder);
        // Without a shared home the run also has its own cache and logs, so nothing carries over
        // from another mode.
        if (home.empty()) home = folder;
        const fs::path copy = folder / "image.gba";
        fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
        variables.push_back("HOME=" + home.string());
        variables.push_back("CORVEX_COVERAGE_JSON=" + (folder / "coverage.json").string());
        variables.push_back("PATH=/usr/bin:/bin");
        variables.push_back("CORVEX_IWRAM_DUMP=" + (folder / "iwram.bin").string());
        ProductRun result;
        // The first 40 characters of the .sha1 file are the digest in hex; a file name or newline
        // after it is cut off.
        result.child = kwy::testing::run_child(
            KWY_PRODUCT,
            {"--rom", copy.string(), "--rom-sha1", read_file(image + ".sha1").substr(0, 40), "--bios",
             KWY_TESTROM_KWY_BIOS, "--frames", frames, "--dump-png", (folder / "final.png").string()},
            variables);
        // Runs that share a home share this path too, so the log has to be read before the next
        // run starts.
        result.log = read_file(home / ".local/state/KWYRecompiled/logs/latest.log");
        result.coverage = read_file(folder / "coverage.json");
        result.png = read_file(folder / "final.png");
        result.iwram = read_file(folder / "iwram.bin");
        return result;
    }

    // Puts the first four bytes together in little-endian order: DE C0 0D 60 gives 0x600DC0DE. The
    // uint8_t casts prevent sign extension where char is signed, and the top byte is widened to
    // uint32_t so that its shift cannot reach an int's sign bit.
    static uint32_t result_word(const ProductRun& r) {
        // A dump that is absent or too short gives 0, which differs from kPass and so fails the
        // caller's check.
        if (r.iwram.size() < 4) return 0;
        return static_cast<uint8_t>(r.iwram[0]) | static_cast<uint8_t>(r.iwram[1]) << 8 |
               static_cast<uint8_t>(r.iwram[2]) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(r.iwram[3])) << 24;
    }

    // The count after `key` in the coverage line.
    static uint64_t coverage_count(const std::string& log, const std::string& key) {
        // The key is searched from the coverage line on, so an earlier mention in the log does not
        // count. std::stoull stops at the first character that is not a digit: "dispatch_misses=12
        // " gives 12. Without the line or the key the count is 0.
        const size_t line = log.find("self_heal_coverage=");
        const size_t at = log.find(key, line);
        if (line == std::string::npos || at == std::string::npos) return 0;
        return std::stoull(log.substr(at + key.size()));
    }

    kwy::testing::TestDir dir_;
};

// Strict mode has to be off, or the run aborts at the first miss. With recompiling off as well,
// the interpreter bridge is all that is left to carry the image.
const std::vector<std::string> kBridgeOnly = {"CORVEX_STRICT_STATIC=0", "CORVEX_SELFHEAL_RECOMPILE=0"};

// Takes the list by value, so the shared kBridgeOnly stays as it is.
std::vector<std::string> with(std::vector<std::string> base, const std::string& more) {
    base.push_back(more);
    return base;
}

TEST_F(InterpBridgeProduct, the_heal_probe_ends_as_on_the_forced_interpreter) {
    const ProductRun bridged = run(KWY_TESTROM_HEAL_PROBE, "600", "bridged", kBridgeOnly);
    const ProductRun forced =
        run(KWY_TESTROM_HEAL_PROBE, "600", "forced", with(kBridgeOnly, "CORVEX_FORCE_INTERP=1"));
    // Both runs must have ended normally before their final states are worth comparing.
    ASSERT_EQ(bridged.child.exit_code, 0) << bridged.log;
    ASSERT_EQ(forced.child.exit_code, 0) << forced.log;
    EXPECT_EQ(result_word(bridged), kPass) << std::hex << result_word(bridged);
    EXPECT_EQ(result_word(forced), kPass);
    EXPECT_FALSE(bridged.png.empty());
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not two binary
    // files.
    EXPECT_TRUE(bridged.png == forced.png) << "final pictures differ";
    EXPECT_TRUE(bridged.iwram == forced.iwram) << "IWRAM differs";
    EXPECT_NE(bridged.log.find("static_translation=OFF game image sha1=" +
                               read_file(std::string(KWY_TESTROM_HEAL_PROBE) + ".sha1").substr(0, 40) +
                               " differs from the translated image sha1="),
              std::string::npos)
        << bridged.log;
    EXPECT_NE(bridged.log.find("self_heal_coverage=NOT_STATIC"), std::string::npos) << bridged.log;
    // A single miss would also fit an interpreter that entered once and followed all calls itself.
    // More than one shows that called routines go back through dispatch.
    EXPECT_GT(coverage_count(bridged.log, "dispatch_misses="), 1u) << "callees are missed on their own";
    EXPECT_GT(coverage_count(bridged.log, "interpreted_insns="), 0u);
}

TEST_F(InterpBridgeProduct, strict_static_mode_stops_at_the_first_cartridge_dispatch) {
    // No variables are passed, so this also pins strict mode as the default. The miss is expected
    // at 0x08000000, where cartridge ROM starts in the GBA's address space, before any game code
    // has run.
    const ProductRun strict = run(KWY_TESTROM_HEAL_PROBE, "600", "strict", {});
    EXPECT_EQ(strict.child.signal, SIGABRT) << strict.log;
    EXPECT_NE(strict.log.find("runtime_arm: STRICT_STATIC dispatch miss for pc=0x08000000 (arm)"),
              std::string::npos)
        << strict.log;
}

// These images judge themselves through the result word, so no forced run is made for comparison.
TEST_F(InterpBridgeProduct, the_cpu_programs_pass_through_the_bridge) {
    for (const char* image : {KWY_TESTROM_SELFTEST, KWY_TESTROM_CPU_ALU, KWY_TESTROM_CPU_THUMB,
                              KWY_TESTROM_CPU_PSR, KWY_TESTROM_CPU_MEMORY}) {
        // The image's stem serves as the mode, which gives each program a folder of its own within
        // the one test directory.
        const std::string name = fs::path(image).stem().string();
        const ProductRun bridged = run(image, "60", name, kBridgeOnly);
        EXPECT_EQ(bridged.child.exit_code, 0) << name << "\n" << bridged.log;
        EXPECT_EQ(result_word(bridged), kPass) << name << ": " << std::hex << result_word(bridged);
    }
}

TEST_F(InterpBridgeProduct, a_cache_folder_that_is_a_file_leaves_the_bridge_running) {
    const fs::path file = dir_.path() / "not_a_folder";
    std::ofstream(file) << "x";
    // Recompiling is not switched off here as it is in kBridgeOnly, because the cache folder is
    // looked at for its sake. A path below a regular file fails with "Not a directory", and the
    // session must go on interpreting.
    const ProductRun bridged = run(KWY_TESTROM_SELFTEST, "30", "cache",
                                   {"CORVEX_STRICT_STATIC=0", "CORVEX_HEAL_CACHE=" + file.string()});
    EXPECT_EQ(bridged.child.exit_code, 0) << bridged.log;
    // The slash after the file's path shows that the refused folder is one below it, not the
    // configured path itself.
    EXPECT_NE(bridged.log.find("self_heal: cache folder \"" + file.string() + "/"), std::string::npos)
        << bridged.log;
    EXPECT_NE(bridged.log.find("\" refused: Not a directory; run-time recompiling is off this session\n"),
              std::string::npos)
        << bridged.log;
    EXPECT_NE(bridged.log.find("self_heal_recompile=DISABLED (cache folder refused"), std::string::npos);
    EXPECT_EQ(result_word(bridged), kPass);
}

// [SECTION] Compiled at run time

// The count after "<key>": in the coverage JSON.
uint64_t json_count(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\":");
    // The 3 stands for the two quotes and the colon: for healed_native the number starts 13 + 3 =
    // 16 characters after the match. An absent key, or an empty file, reads as 0.
    return at == std::string::npos ? 0 : std::stoull(json.substr(at + key.size() + 3));
}

// Every ".c" file in the cache below `home`, with its text.
std::map<fs::path, std::string> cached_sources(const fs::path& home) {
    std::map<fs::path, std::string> sources;
    std::error_code ec;
    // With an error code, a cache folder that does not exist gives an empty walk instead of an
    // exception, so the caller sees an empty map.
    for (const auto& e : fs::recursive_directory_iterator(home / ".cache" / "KWYRecompiled", ec)) {
        if (e.path().extension() == ".c") sources[e.path()] = read_file(e.path());
    }
    return sources;
}

// Adds runs with run-time recompiling left on. They are held to the same final state as the forced
// interpreter, so compiled code may change how the probe runs but not where it ends.
class OverlayCompileProduct : public InterpBridgeProduct {
  protected:
    // The heal probe healed with `variables`, twice with one cache: each run ends as on the forced
    // interpreter, the first compiles, the second loads the first one's libraries at start.
    void heal_twice(const std::vector<std::string>& variables) {
        const fs::path home = dir_.path() / "home";
        // Has no shared home, so the reference run neither fills nor reads the cache under test.
        const ProductRun forced =
            run(KWY_TESTROM_HEAL_PROBE, "600", "forced", {"CORVEX_STRICT_STATIC=0", "CORVEX_FORCE_INTERP=1"});
        const ProductRun first = run(KWY_TESTROM_HEAL_PROBE, "600", "first", variables, home);
        const std::map<fs::path, std::string> sources = cached_sources(home);
        std::map<fs::path, fs::file_time_type> written;
        // The times must be taken between the two runs; after the second one a rewritten file
        // could no longer be told from a reused one.
        for (const auto& [path, text] : sources) written[path] = fs::last_write_time(path);
        const ProductRun second = run(KWY_TESTROM_HEAL_PROBE, "600", "second", variables, home);

        EXPECT_EQ(result_word(forced), kPass);
        for (const ProductRun* r : {&first, &second}) {
            EXPECT_EQ(r->child.exit_code, 0) << r->log;
            EXPECT_TRUE(r->png == forced.png) << "final pictures differ\n" << r->log;
            EXPECT_TRUE(r->iwram == forced.iwram) << "IWRAM differs\n" << r->log;
            // Matches failures at addresses that begin with 08, the cartridge range, so a failed
            // compile of a RAM routine would not trip this check.
            EXPECT_EQ(r->log.find("compile FAILED for 0x08"), std::string::npos) << r->log;
        }
        // The cache starts out empty, so the first run has nothing to load and must compile for
        // itself.
        EXPECT_NE(first.log.find("warm_loaded=0"), std::string::npos) << first.log;
        EXPECT_GT(json_count(first.coverage, "healed_native"), 0u) << first.coverage;
        EXPECT_FALSE(sources.empty());
        // Two checks are needed: the first alone would also pass if the log had no warm_loaded
        // entry at all. A count such as 12 does not match "warm_loaded=0".
        EXPECT_EQ(second.log.find("warm_loaded=0"), std::string::npos) << second.log;
        EXPECT_NE(second.log.find("warm_loaded="), std::string::npos) << second.log;
        // Loading is not enough; the second run must also have called into native code.
        EXPECT_GT(json_count(second.coverage, "native_calls"), 0u) << second.coverage;
        // An unchanged write time for each source shows that the second run took the cache as it
        // was.
        for (const auto& [path, text] : sources) {
            EXPECT_EQ(fs::last_write_time(path), written[path]) << path << " was written again";
        }
    }
};

// Leaves CORVEX_SYNC_OVERLAY_HEAL unset, so the final state must match although compiling goes on
// beside the run.
TEST_F(OverlayCompileProduct, tcc_in_the_background_heals_the_probe_and_the_next_run_loads_the_cache) {
    heal_twice({"CORVEX_STRICT_STATIC=0", "CORVEX_HEAL_BACKEND=tcc"});
}

TEST_F(OverlayCompileProduct, tcc_synchronously_heals_the_probe_and_the_next_run_loads_the_cache) {
    heal_twice({"CORVEX_STRICT_STATIC=0", "CORVEX_HEAL_BACKEND=tcc", "CORVEX_SYNC_OVERLAY_HEAL=1"});
}

// The same demands as on tcc; the sources that cached_sources() looks for are ".c" files under
// this backend too.
TEST_F(OverlayCompileProduct, gxx_heals_the_probe_and_the_next_run_loads_the_cache) {
    heal_twice({"CORVEX_STRICT_STATIC=0", "CORVEX_HEAL_BACKEND=gcc"});
}

// The probe copies a routine to EWRAM, calls it, overwrites it with another at the same address and
// calls that: each is compiled from its own RAM copy under its own name.
TEST_F(OverlayCompileProduct, ram_routines_are_compiled_from_their_copies_and_replaced_when_overwritten) {
    // The only test here that sets CORVEX_RAM_OVERLAY_HEAL; the others are about cartridge code.
    const std::vector<std::string> heal = {"CORVEX_STRICT_STATIC=0", "CORVEX_HEAL_BACKEND=tcc",
                                           "CORVEX_RAM_OVERLAY_HEAL=1", "CORVEX_SYNC_OVERLAY_HEAL=1"};
    const ProductRun healed = run(KWY_TESTROM_HEAL_PROBE, "600", "ram", heal);
    const ProductRun forced =
        run(KWY_TESTROM_HEAL_PROBE, "600", "forced", {"CORVEX_STRICT_STATIC=0", "CORVEX_FORCE_INTERP=1"});
    EXPECT_EQ(result_word(healed), kPass) << healed.log;
    EXPECT_TRUE(healed.png == forced.png) << "final pictures differ";
    EXPECT_TRUE(healed.iwram == forced.iwram) << "IWRAM differs";
    std::map<std::string, int> ewram_stems;  // address -> libraries built for it
    std::error_code ec;
    // This run was given no shared home, so its cache lies in the folder named after its mode.
    for (const auto& e : fs::recursive_directory_iterator(dir_.path() / "ram" / ".cache", ec)) {
        const std::string name = e.path().filename().string();
        // A library's name starts with its address as eight hex digits, so 02000100_x.so counts
        // for 02000100. The prefix 0200 covers the first 64 KB of EWRAM, which starts at
        // 0x02000000.
        if (name.starts_with("0200") && name.ends_with(".so")) ++ewram_stems[name.substr(0, 8)];
    }
    bool replaced = false;
    // Two libraries for one address mean that the second routine was compiled as well, and the
    // first one's library was not simply used again.
    for (const auto& [address, count] : ewram_stems) replaced = replaced || count >= 2;
    EXPECT_TRUE(replaced) << "no EWRAM address has libraries of two routines";
}

TEST_F(OverlayCompileProduct, a_compiler_that_cannot_be_started_leaves_the_bridge_running) {
    // The path of the compiler does not exist, so compiling fails at the start of the process. The
    // failure must be logged with its reason while the probe still passes on the bridge, with no
    // routine healed.
    const ProductRun healed = run(KWY_TESTROM_HEAL_PROBE, "600", "missing",
                                  {"CORVEX_STRICT_STATIC=0", "CORVEX_HEAL_BACKEND=tcc",
                                   "CORVEX_HEAL_TCC=/nonexistent/tcc"});
    EXPECT_EQ(healed.child.exit_code, 0) << healed.log;
    EXPECT_EQ(result_word(healed), kPass) << healed.log;
    EXPECT_NE(healed.log.find("self_heal: compile FAILED for 0x08000000 (arm): tcc could not be started "
                              "(/nonexistent/tcc: No such file or directory) compiling "),
              std::string::npos)
        << healed.log;
    EXPECT_EQ(json_count(healed.coverage, "healed_native"), 0u);
}

}  // namespace
