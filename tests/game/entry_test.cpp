// The program entry run as its own process (kwy_entry_probe: the real entry with a fake session),
// with HOME and the XDG folders under a temporary folder.
#include "game/entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "game/image_validation.h"
#include "gba/sha1.h"
#include "tests/game/child_process.h"
#include "tests/platform/test_files.h"

namespace kwy {
namespace {

namespace fs = std::filesystem;
using kwy::testing::ChildRun;
using kwy::testing::read_file;

// The mask drops the file type and the setuid, setgid and sticky bits, so the result compares
// directly with a value such as 0700.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// Holds the environment that the next child will see and reads back the files it leaves. A test
// changes environment_ before it calls run(). log_dir() and config_dir() name the default places
// under HOME, so a test that sets an XDG variable has to spell out the matching path itself.
class EntryTest : public ::testing::Test {
  protected:
    void SetUp() override { use_home(test_dir_.path()); }

    // Runs from here on see only HOME (this folder, created when missing) and PATH.
    void use_home(const fs::path& home) {
        home_ = home;
        fs::create_directories(home_);
        environment_ = {"HOME=" + home_.string(), "PATH=/usr/bin:/bin"};
    }

    // Each call is a new process, so one run can learn about an earlier one only through the files
    // it left in its folders.
    ChildRun run(const std::vector<std::string>& args) {
        return kwy::testing::run_child(KWY_ENTRY_PROBE, args, environment_);
    }

    fs::path log_dir() const { return home_ / ".local/state/KWYRecompiled/logs"; }
    fs::path config_dir() const { return home_ / ".config/KWYRecompiled"; }
    std::string latest_log() const { return read_file(log_dir() / "latest.log"); }

    // The event texts of the event log, in order; every line must have the full form.
    std::vector<std::string> events() const {
        // Groups 1 and 2 take the two commits, which may be empty, and group 3 takes the event
        // text. The release, version and system are fixed here, so a new release has to change
        // this pattern as well.
        static const std::regex kLine(
            R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ release="Beta 4" version=0\.4\.0 build=(\S*) corvex=(\S*) )"
            R"(os=linux-x86_64 (.+)$)");
        std::vector<std::string> texts;
        std::istringstream lines(read_file(log_dir() / "kwy-recompiled.log"));
        std::string line;
        while (std::getline(lines, line)) {
            std::smatch match;
            EXPECT_TRUE(std::regex_match(line, match, kLine)) << line;
            // A full match has four entries: the whole line and three groups. After a mismatch the
            // result is empty, so the bad line fails the check above and is left out of the list.
            if (match.size() == 4) texts.push_back(match[3]);
        }
        return texts;
    }

    // The events logged by the latest run: those after its "start".
    std::vector<std::string> last_run_events() const {
        std::vector<std::string> all = events();
        // Searching backwards finds the latest "start". base() points one past the found element,
        // hence the step back: in {"start", "closed", "start", "x"} the match is at index 2,
        // base() is at 3, and the result is {"start", "x"}. Index 1 of the result is therefore the
        // previous_session event that many tests read.
        auto start = std::find(all.rbegin(), all.rend(), "start");
        return start == all.rend() ? std::vector<std::string>{}
                                   : std::vector<std::string>(start.base() - 1, all.end());
    }

    kwy::testing::TestDir test_dir_;
    fs::path home_;
    std::vector<std::string> environment_;
};

TEST_F(EntryTest, HelpPrintsTheUsageAndTouchesNothing) {
    const std::string usage =
        "KWYRecomp [--bios <gba_bios.bin>] [--rom <Quorvane Halcyra USA.gba>] [--config <kwy-us.toml>] "
        "[runtime options]\n"
        "The ROM must match SHA-1 " +
        std::string(kSupportedGameSha1) +
        ".\n"
        "With the optional KWY launcher build, launch with no ROM argument or --launcher to open graphical "
        "setup. "
        "--no-launcher skips it.\n";
    // Help wins wherever it stands among the arguments. In the last case the status 0 also shows
    // that the session did not run, since the fake one would have returned 5.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"--rom", "x.gba", "--help"}, {"--no-launcher", "-h", "--fake-exit=5"}}) {
        const ChildRun result = run(args);
        EXPECT_EQ(result.exit_code, 0) << args.front();
        EXPECT_EQ(result.output, usage) << args.front();
        EXPECT_TRUE(fs::is_empty(home_)) << "no folder or log may be created";
    }
}

TEST_F(EntryTest, ArgumentsThatOnlyLookLikeHelpRunTheSession) {
    const ChildRun result = run({"-hx", "--helpme"});
    EXPECT_EQ(result.exit_code, 0);
    // The probe prints a space after the last argument, so the space in the searched text fixes
    // the end of the list and shows that nothing was added or dropped.
    EXPECT_NE(latest_log().find("args=-hx|--helpme "), std::string::npos) << latest_log();
}

TEST_F(EntryTest, FirstRunLogsEverythingIntoPrivateFolders) {
    // Both launcher switches are taken out before the session starts, so it should receive only
    // "--scale" and "2".
    const ChildRun result = run({"--launcher", "--scale", "2", "--no-launcher"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "") << "everything goes to the log";

    EXPECT_EQ(mode_of(home_ / ".local/state/KWYRecompiled"), 0700u);
    EXPECT_EQ(mode_of(log_dir()), 0700u);
    EXPECT_EQ(mode_of(config_dir()), 0700u);

    const std::string log = latest_log();
    EXPECT_EQ(log.rfind("KWYRecompiled release=\"Beta 4\" version=0.4.0 build=", 0), 0u) << log;
    EXPECT_NE(log.find("os=linux-x86_64\n"), std::string::npos) << log;
    // The session sees argv[0] inside the configuration folder, not the path the probe was started
    // with. The environment sets no CORVEX_STRICT_STATIC, so "strict=1" shows that the entry
    // supplied the value before the session began.
    const std::string session_line = "session argv0=" + (config_dir() / "KWYRecomp").string() +
                                     " args=--scale|2 strict=1\nframes=1 steps=42\n"
                                     "[fake] a line on standard error\n";
    EXPECT_NE(log.find(session_line), std::string::npos) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\n\[kwy\] \S+Z closed result=ok\n$)"))) << log;
    // The dot does not match a line break, so each counted group stands for whole lines. The {3}
    // covers the ROM, BIOS and strict_static events between the options step and the session; the
    // {2} covers the frames line and the line on standard error. Another event or line of output
    // in those places needs a new count.
    const std::regex order(
        R"(os=linux-x86_64\nstep: runtime hooks\n\[kwy\] \S+ start\n\[kwy\] \S+ previous_session=none\n)"
        R"(step: options\n(\[kwy\] .*\n){3}session argv0=.*\n(.*\n){2})"
        R"(step: reports\n\[kwy\] \S+ cpu_backend=)");
    EXPECT_TRUE(std::regex_search(log, order)) << log;

    EXPECT_EQ(events(), (std::vector<std::string>{
                            "start", "previous_session=none", "rom_validation=not_selected",
                            "bios_validation=not_selected", "strict_static=requested",
                            "cpu_backend=static-recompiled strict_result=ok", "closed result=ok"}));
    EXPECT_FALSE(fs::exists(log_dir() / "previous.log"));
}

TEST_F(EntryTest, NextRunKeepsThePreviousLogAndReportsACleanEnd) {
    run({"--fake-exit=0"});
    const std::string first_log = latest_log();
    std::ofstream(log_dir() / "last-crash.log") << "an older crash";
    run({"--fake-exit=0"});
    EXPECT_EQ(read_file(log_dir() / "previous.log"), first_log);
    EXPECT_EQ(read_file(log_dir() / "last-crash.log"), "an older crash") << "a clean end leaves it";
    // Equal first and last positions mean that the argument occurs at most once. A log that still
    // held the first run would contain it twice.
    EXPECT_EQ(latest_log().find("--fake-exit=0"), latest_log().rfind("--fake-exit=0"))
        << "truncated at start";
    const std::vector<std::string> second = last_run_events();
    ASSERT_GE(second.size(), 2u);
    EXPECT_EQ(second[1], "previous_session=clean");
    // Each of the two runs logs the seven events listed in the first-run test, which makes 14.
    EXPECT_EQ(events().size(), 14u) << "the event log only grows";
}

TEST_F(EntryTest, SessionStatusBecomesTheExitStatus) {
    const ChildRun result = run({"--fake-exit=3"});
    EXPECT_EQ(result.exit_code, 3);
    const std::vector<std::string> texts = events();
    ASSERT_GE(texts.size(), 2u);
    // With status 3 the backend event changes its name as well as its result:
    // "cpu_backend_request" instead of "cpu_backend".
    EXPECT_EQ(texts[texts.size() - 2], "cpu_backend_request=static-recompiled strict_result=error");
    EXPECT_EQ(texts.back(), "closed result=error");

    run({});
    EXPECT_EQ(last_run_events()[1], "previous_session=clean") << "an error result is still a clean end";
}

struct CrashCase {
    const char* kind;
    int signal;
};

TEST_F(EntryTest, CrashLeavesTheMarkerThatTheNextRunReports) {
    for (const CrashCase& c :
         {CrashCase{"segv", SIGSEGV}, CrashCase{"overflow", SIGSEGV}, CrashCase{"abort", SIGABRT}}) {
        // Endless recursion runs into the end of the stack and so also dies by SIGSEGV. The marker
        // can be written in that case only by a handler with a signal stack of its own, because
        // the normal one is used up.
        const ChildRun crashed = run({std::string("--fake-crash=") + c.kind});
        EXPECT_EQ(crashed.signal, c.signal) << c.kind;
        const std::string crashed_log = latest_log();
        // The leading line break requires the marker to start a line of its own, even though the
        // session has printed before it.
        EXPECT_NE(crashed_log.find("\nKWYRecompiled CRASH: signal=" + std::to_string(c.signal)),
                  std::string::npos)
            << c.kind << ": " << crashed_log;

        // This run reports the crash and then ends cleanly, so the next kind of crash does not
        // start from the marker of the one before.
        const ChildRun next = run({});
        EXPECT_EQ(next.exit_code, 0);
        const std::vector<std::string> texts = last_run_events();
        ASSERT_GE(texts.size(), 2u) << c.kind;
        EXPECT_EQ(texts[1], "previous_session=crash-marker") << c.kind;
        EXPECT_EQ(read_file(log_dir() / "last-crash.log"), crashed_log) << c.kind;
        EXPECT_EQ(read_file(log_dir() / "previous.log"), crashed_log) << c.kind;
    }
}

// The tail starts at 100000 - 65536 = 34464. The marker is 21 bytes long: placed at 34441 it ends
// at 34461, just before the tail, and placed at 34465 it lies wholly inside. Changing kSize or the
// marker text means working out both offsets again.
TEST_F(EntryTest, PreviousStatusComesFromTheLastSixtyFourKibibytes) {
    struct TailCase {
        const char* label;
        size_t marker_offset;
        const char* expected;
    };
    const size_t kSize = 100000;
    for (const TailCase& c :
         {TailCase{"marker in the first 34464 bytes", 34463 - 22, "previous_session=unexpected-end"},
          TailCase{"marker inside the tail", 34464 + 1, "previous_session=crash-marker"}}) {
        fs::create_directories(log_dir());
        // The filler holds neither a crash marker nor a closing event, so a marker outside the
        // tail leaves "unexpected-end" as the answer.
        std::string old_log(kSize, 'x');
        const std::string marker = "\nKWYRecompiled CRASH:";
        old_log.replace(c.marker_offset, marker.size(), marker);
        std::ofstream(log_dir() / "latest.log", std::ios::binary) << old_log;
        run({});
        EXPECT_EQ(last_run_events()[1], c.expected) << c.label;
        // Only the judgement is limited to the tail; the kept copy must have all 100000 bytes.
        EXPECT_EQ(read_file(log_dir() / "previous.log"), old_log) << c.label;
    }
}

TEST_F(EntryTest, EmptyPreviousLogCountsAsNoneAndIsStillKept) {
    fs::create_directories(log_dir());
    // Opening the stream creates the file even though no byte is written. The run must count this
    // log as none, yet still let it replace the "older" text in previous.log.
    std::ofstream(log_dir() / "latest.log") << "";
    std::ofstream(log_dir() / "previous.log") << "older";
    run({});
    EXPECT_EQ(last_run_events()[1], "previous_session=none");
    EXPECT_TRUE(fs::is_regular_file(log_dir() / "previous.log"));
    EXPECT_EQ(read_file(log_dir() / "previous.log"), "");
    EXPECT_FALSE(fs::exists(log_dir() / "last-crash.log"));
}

TEST_F(EntryTest, FailedCopyOfThePreviousLogKeepsIt) {
    run({"--fake-exit=0"});
    const std::string first_log = latest_log();
    // A folder with something in it stands where the copy should go. It can be neither opened for
    // writing nor replaced by a file, so keeping the old log fails.
    fs::create_directories(log_dir() / "previous.log" / "blocker");
    run({"--fake-exit=7"});
    const std::string log = latest_log();
    EXPECT_EQ(log.rfind(first_log, 0), 0u) << "the old log must not be truncated";
    // The search starts at the last byte of the old log, its closing line break. The new header is
    // thus accepted only after the old content, not where the first run wrote its own.
    EXPECT_NE(log.find("\nKWYRecompiled release=", first_log.size() - 1), std::string::npos) << log;
    EXPECT_NE(log.find("--fake-exit=7"), std::string::npos);
}

// HOME stays set here, so the missing .local and .config folders show that the variables replace
// the defaults instead of adding a second place.
TEST_F(EntryTest, XdgFoldersWin) {
    environment_.push_back("XDG_STATE_HOME=" + (home_ / "state").string());
    environment_.push_back("XDG_CONFIG_HOME=" + (home_ / "config").string());
    EXPECT_EQ(run({}).exit_code, 0);
    EXPECT_TRUE(fs::is_regular_file(home_ / "state/KWYRecompiled/logs/latest.log"));
    EXPECT_TRUE(fs::is_regular_file(home_ / "state/KWYRecompiled/logs/kwy-recompiled.log"));
    EXPECT_TRUE(fs::is_directory(home_ / "config/KWYRecompiled"));
    EXPECT_FALSE(fs::exists(home_ / ".local"));
    EXPECT_FALSE(fs::exists(home_ / ".config"));
}

TEST_F(EntryTest, WithoutAnyFolderTheOutputStaysOnTheConsoleAndTheRunStops) {
    environment_ = {"PATH=/usr/bin:/bin"};
    const ChildRun result = run({});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output.find("KWYRecompiled release="), std::string::npos) << result.output;
    // An event line has its time right after "[kwy] ", so "20" matches the start of the year. The
    // refusal checked below has the same prefix but no time, and so does not trip this check.
    EXPECT_EQ(result.output.find("[kwy] 20"), std::string::npos) << "no folder: events are not echoed either";
    EXPECT_EQ(result.output.find("session argv0="), std::string::npos) << result.output;
    EXPECT_NE(
        result.output.find("[kwy] no user configuration folder: neither XDG_CONFIG_HOME nor HOME is set\n"),
        std::string::npos)
        << "but the refusal is: " << result.output;
}

TEST_F(EntryTest, ValidationEventsFollowTheRomAndBiosArguments) {
    struct ValidationCase {
        std::vector<std::string> args;
        std::vector<std::string> expected;
        // The images the validation read, as the session receives them: read once, then handed on.
        // Empty: none.
        std::string handed;
    };
    const std::string missing = (home_ / "missing.gba").string();
    // Right size, wrong digest: refused here, yet handed on, since the session makes its own checks.
    const std::string zero_bios = (home_ / "zero.bin").string();
    std::ofstream(zero_bios, std::ios::binary) << std::string(16384, '\0');
    // The temporary string lives until the end of the full expression, so its bytes are still
    // there while the digest is computed.
    const std::string zero_digest = gba::sha1(std::string(16384, '\0').data(), 16384).hex();
    // Builds the end of a line in the form the probe's print_image writes, to follow "handed game"
    // or "handed bios". When both are expected, the two lines must follow each other directly.
    const auto handed = [](const std::string& path, size_t size, std::string_view digest) {
        return "=" + path + " size=" + std::to_string(size) + " sha1=" + std::string(digest) + "\n";
    };
    // The ROM event comes first even when --bios is given first. In the third case a 16384-byte
    // file is offered as the ROM; it fails and, unlike the BIOS with the wrong digest, is not
    // handed on. The last two cases show that "--rom=path" and a switch without a value after it
    // count as not selected.
    const ValidationCase cases[] = {
        {{"--rom", KWY_TESTROM_STANDIN, "--bios", KWY_TESTROM_KWY_BIOS},
         {"rom_validation=ok sha1=expected-usa-rev0", "bios_validation=ok sha1=expected"},
         "handed game" + handed(KWY_TESTROM_STANDIN, 8388608, kSupportedGameSha1) + "handed bios" +
             handed(KWY_TESTROM_KWY_BIOS, 16384, kSupportedBiosSha1)},
        {{"--bios", zero_bios, "--rom", missing},
         {"rom_validation=FAILED", "bios_validation=FAILED"},
         "handed bios" + handed(zero_bios, 16384, zero_digest)},
        {{"--bios", missing, "--rom", zero_bios}, {"rom_validation=FAILED", "bios_validation=FAILED"}, ""},
        {{"--rom=" + missing, "--bios"}, {"rom_validation=not_selected", "bios_validation=not_selected"}, ""},
        {{"--rom"}, {"rom_validation=not_selected", "bios_validation=not_selected"}, ""},
    };
    for (const ValidationCase& c : cases) {
        run(c.args);
        const std::vector<std::string> texts = last_run_events();
        // Indexes 0 and 1 are "start" and the previous_session event; the ROM and BIOS results
        // follow at 2 and 3.
        ASSERT_GE(texts.size(), 4u);
        EXPECT_EQ(texts[2], c.expected[0]) << c.args[0];
        EXPECT_EQ(texts[3], c.expected[1]) << c.args[0];
        const std::string log = latest_log();
        if (c.handed.empty()) {
            EXPECT_EQ(log.find("handed "), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find(c.handed), std::string::npos) << c.handed << "\nin:\n" << log;
        }
    }
}

TEST_F(EntryTest, StrictStaticDefaultsOnButKeepsASetValue) {
    struct StrictCase {
        const char* variable;  // null: unset
        // The line break at the end fixes where the value stops; without it "strict=" would match
        // every value.
        const char* session_sees;
        const char* event;
        // Whether the strict_result=ok event is expected: it is logged only when strict mode was
        // requested.
        bool result_event;
    };
    int index = 0;
    for (const StrictCase& c : {StrictCase{nullptr, "strict=1\n", "strict_static=requested", true},
                                StrictCase{"0", "strict=0\n", "strict_static=not_requested", false},
                                StrictCase{"", "strict=\n", "strict_static=not_requested", false},
                                StrictCase{"1", "strict=1\n", "strict_static=requested", true}}) {
        // A new home for each case gives it an event log with a single run, so the searches below
        // cannot hit an event of an earlier case. The call also resets environment_, which drops
        // the variable set by the case before.
        use_home(test_dir_.path() / std::to_string(index++));
        if (c.variable != nullptr) environment_.push_back(std::string("CORVEX_STRICT_STATIC=") + c.variable);
        run({});
        const std::string log = latest_log();
        EXPECT_NE(log.find(c.session_sees), std::string::npos) << log;
        const std::vector<std::string> texts = events();
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.event), texts.end()) << c.event;
        const bool has_result = std::find(texts.begin(), texts.end(),
                                          "cpu_backend=static-recompiled strict_result=ok") != texts.end();
        EXPECT_EQ(has_result, c.result_event) << (c.variable ? c.variable : "unset");
    }
}

TEST_F(EntryTest, LauncherResultsEndTheRunEarly) {
    // The probe's launcher step returns the given number. With 1 the run ends with status 0, with
    // 4 it ends with status 1, and in both the launcher event is the last one logged.
    ChildRun closed = run({"--fake-launcher=1"});
    EXPECT_EQ(closed.exit_code, 0);
    EXPECT_EQ(events().back(), "launcher_closed");
    EXPECT_FALSE(fs::exists(config_dir())) << "the configuration folder comes after the launcher";

    ChildRun failed = run({"--fake-launcher=4"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(last_run_events()[1], "previous_session=clean") << "closing the launcher is a clean end";
    EXPECT_EQ(events().back(), "launcher_error");

    run({});
    EXPECT_EQ(last_run_events()[1], "previous_session=unexpected-end") << "a launcher error logs no end";
    // last-crash.log is kept after an unexpected end too, not only when the old log holds a crash
    // marker.
    EXPECT_TRUE(fs::is_regular_file(log_dir() / "last-crash.log"));
}

TEST_F(EntryTest, UnwritableConfigurationFolderStopsTheRun) {
    // The variable points at what becomes a regular file, so creating a folder below it fails with
    // "Not a directory". The logs still go to the default place under HOME, which is why they can
    // be read afterwards.
    environment_.push_back("XDG_CONFIG_HOME=" + (home_ / "file").string());
    std::ofstream(home_ / "file") << "in the way";
    const ChildRun result = run({});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(events().back(), "launcher_error=config_directory");
    EXPECT_EQ(latest_log().find("session argv0="), std::string::npos);
    // The log took the console, yet the terminal is told too.
    const std::string reason = "[kwy] cannot create the user configuration folder " +
                               (home_ / "file/KWYRecompiled").string() + ": Not a directory\n";
    // An exact comparison: the reason is the one text that reaches the terminal, while the step
    // lines before it went to the log alone.
    EXPECT_EQ(result.output, reason);
    EXPECT_NE(latest_log().find(reason), std::string::npos) << latest_log();
}

// A home that cannot hold the folders: the reason still reaches the terminal.
TEST_F(EntryTest, HomeThatCannotHoldTheFoldersIsNamed) {
    // /dev/null is a device, so no folder can be made below it, not even by root, whom a
    // permission bit would not stop. The log folder fails as well and the output stays on the
    // console, so the reason is searched for and not compared with the whole output.
    environment_ = {"PATH=/usr/bin:/bin", "HOME=/dev/null/home"};
    const ChildRun result = run({});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.output.find("[kwy] cannot create the user configuration folder "
                                 "/dev/null/home/.config/KWYRecompiled: Not a directory\n"),
              std::string::npos)
        << result.output;
}

}  // namespace
}  // namespace kwy
