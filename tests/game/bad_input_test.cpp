// KWYRecomp fed bad files, paths, values and environments, each run as its own process with HOME
// and copies of the images in a temporary folder: its status, the message it leaves (in the log, or
// on the terminal when there is no log), and that no file beside the images was lost or changed.
// Then the stop signals (the save flushed, the session closed) and a save that is a symbolic link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "tests/game/child_process.h"
#include "tests/platform/test_files.h"

namespace {

namespace fs = std::filesystem;
using kwy::testing::ChildRun;
using kwy::testing::read_file;

// What a folder holds outside the program's own folders: each entry's kind and, for files, content.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // Keyed by path relative to `dir`, so two snapshots compare equal whatever order the directory
    // is walked in, and a lost, added or changed entry makes the maps differ.
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), dir).string();
        // `rfind(x, 0) == 0` means "starts with x". The logs lie below .local, so a run that only
        // logs leaves the snapshot equal. Entries inside these folders carry the same prefix and
        // would be skipped anyway; not descending just saves the walk.
        if (name.rfind(".local", 0) == 0 || name.rfind(".config", 0) == 0) {
            it.disable_recursion_pending();
            continue;
        }
        // symlink_status() looks at the link itself, where status() would describe its target.
        // Pipes fall through to "other" and are never opened, since reading one that has no writer
        // would block the test.
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            entries[name] = "link to " + fs::read_symlink(it->path()).string();
        } else if (fs::is_regular_file(status)) {
            // Content is compared up to 1 MiB; above that only the size counts. The sparse
            // terabyte becomes "file 1099511627776 (large)" without being read.
            entries[name] = "file " + std::to_string(fs::file_size(it->path())) + " " +
                            (fs::file_size(it->path()) <= (1u << 20) ? read_file(it->path()) : "(large)");
        } else {
            entries[name] = fs::is_directory(status) ? "folder" : "other";
        }
    }
    return entries;
}

// The cases below prepare files and build arguments through this fixture, so its helpers are public.
class BadInputTest : public ::testing::Test {
  public:
    // Gives each test its own folder; the table test calls fresh_folder() again for each of its
    // cases.
    void SetUp() override { fresh_folder(); }

    // A new temporary folder as HOME, holding copies of the images.
    void fresh_folder() {
        // The folder and `environment_` are renewed together, so neither files nor a removed HOME
        // carry over to the next case. copy_file() throws if the target exists, which a new folder
        // rules out.
        dir_ = std::make_unique<kwy::testing::TestDir>();
        fs::copy_file(KWY_TESTROM_STANDIN, at("game.gba"));
        fs::copy_file(KWY_TESTROM_KWY_BIOS, at("bios.bin"));
        // The child gets these variables and not those of the developer's shell, so an XDG or
        // CORVEX setting there cannot alter a result.
        environment_ = {"HOME=" + dir_->path().string(), "PATH=/usr/bin:/bin"};
    }

    std::string at(const std::string& name) const { return (dir_->path() / name).string(); }
    fs::path log_dir() const { return dir_->path() / ".local/state/KWYRecompiled/logs"; }
    std::string latest_log() const { return read_file(log_dir() / "latest.log"); }
    std::string events() const { return read_file(log_dir() / "kwy-recompiled.log"); }
    void write(const std::string& name, const std::string& text) const {
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before a child starts. Folders in `name` must already exist.
        std::ofstream(at(name), std::ios::binary) << text;
    }

    // The images and a frame limit, then `extra`.
    std::vector<std::string> session(std::vector<std::string> extra, const char* frames = "5") const {
        // `frames` is text rather than a number so that a case can pass an invalid value such as
        // "-1".
        std::vector<std::string> args = {"--rom",        at("game.gba"), "--bios",
                                         at("bios.bin"), "--frames",     frames};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    ChildRun run(const std::vector<std::string>& args, std::vector<std::string> extra_environment = {}) {
        // Works on a copy, so extra variables last for one run. They are appended and replace
        // nothing: to drop a variable, `environment_` itself must change.
        std::vector<std::string> environment = environment_;
        environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
        return kwy::testing::run_child(KWY_PRODUCT, args, environment);
    }

    std::unique_ptr<kwy::testing::TestDir> dir_;
    std::vector<std::string> environment_;
};

// Filled by position. The last two fields have defaults, so most cases stop at the message, but a
// case that sets `runs` has to spell out `on_terminal` too.
struct BadInput {
    const char* label;
    // The fixture is a parameter because the table is built before the loop makes the folder for
    // each case; at() must be called only then, or it would name an older folder.
    std::function<void(BadInputTest&)> prepare;  // may be empty
    // Called after `prepare`, once the first snapshot has been taken, so it should only build
    // arguments and create no files.
    std::function<std::vector<std::string>(BadInputTest&)> args;
    // Two forms are treated specially by the loop: "HOME=" removes HOME altogether, and the first
    // '@' in a value stands for the folder of the case.
    std::vector<std::string> environment;
    int status;
    // Matched as a substring, so a case can leave out the parts that vary, such as the temporary
    // path.
    std::string message;  // expected in the log, or on the terminal when `on_terminal`
    bool on_terminal = false;
    bool runs = false;  // the session itself runs (and may write its battery save)
};

TEST_F(BadInputTest, each_bad_input_is_refused_by_name_and_changes_no_file) {
    const BadInput cases[] = {
        {"folder as the game image",
         [](BadInputTest& t) { fs::create_directory(t.at("folder.gba")); },
         [](BadInputTest& t) {
             return std::vector<std::string>{"--rom",          t.at("folder.gba"), "--bios",
                                             t.at("bios.bin"), "--frames",         "5"};
         },
         {},
         1,
         ": not a regular file: "},
        {"pipe as the BIOS",
         [](BadInputTest& t) { ::mkfifo(t.at("pipe.bin").c_str(), 0600); },
         [](BadInputTest& t) {
             // Nothing opens the other end of the pipe, so a program that simply opened it for
             // reading would hang instead of reporting an error.
             return std::vector<std::string>{"--rom",          t.at("game.gba"), "--bios",
                                             t.at("pipe.bin"), "--frames",       "5"};
         },
         {},
         1,
         "GBA BIOS: not a regular file: "},
        {"folder as the battery save",
         [](BadInputTest& t) { fs::create_directory(t.at("game.sav")); },
         [](BadInputTest& t) { return t.session({}); },
         {},
         1,
         "battery save: not a regular file: "},
        {"pipe as --save-path",
         [](BadInputTest& t) { ::mkfifo(t.at("save.pipe").c_str(), 0600); },
         [](BadInputTest& t) {
             return t.session({"--save-path", t.at("save.pipe")});
         },
         {},
         1,
         "battery save: not a regular file: "},
        {"folder as [save] path",
         [](BadInputTest& t) {
             fs::create_directory(t.at("saves"));
             t.write("game.toml", "[save]\npath = \"saves\"\n");
         },
         [](BadInputTest& t) {
             return t.session({"--config", t.at("game.toml")});
         },
         {},
         1,
         "battery save: not a regular file: "},
        {"pipe as --config",
         [](BadInputTest& t) { ::mkfifo(t.at("config.pipe").c_str(), 0600); },
         [](BadInputTest& t) {
             return t.session({"--config", t.at("config.pipe")});
         },
         {},
         1,
         "game configuration: not a regular file: "},
        {"a sparse terabyte as the game image",
         [](BadInputTest& t) {
             // resize_file() needs an existing file, hence the empty one first. Growing it leaves
             // a hole that takes almost no disk space: 1 << 40 is the 1099511627776 bytes in the
             // message, against a limit of 67108864 (64 MiB).
             std::ofstream(t.at("huge.gba"));
             fs::resize_file(t.at("huge.gba"), uint64_t{1} << 40);
         },
         [](BadInputTest& t) {
             return std::vector<std::string>{"--rom",          t.at("huge.gba"), "--bios",
                                             t.at("bios.bin"), "--frames",       "5"};
         },
         {},
         1,
         " too large: got 1099511627776 bytes, at most 67108864 bytes."},
        {"negative --frames",
         nullptr,
         [](BadInputTest& t) { return t.session({}, "-1"); },
         {},
         1,
         "[corvex:runtime] invalid --frames value\n"},
        {"negative --steps",
         nullptr,
         [](BadInputTest& t) {
             return t.session({"--steps", "-5"});
         },
         {},
         1,
         "[corvex:runtime] invalid --steps value\n"},
        {"a BIOS of the right size with other bytes",
         [](BadInputTest& t) {
             std::string bios = read_file(t.at("bios.bin"));
             // Inverting all bits of the last byte is sure to change it while the size stays the
             // same, so a size check alone would accept this file.
             bios.back() = static_cast<char>(bios.back() ^ 0xFF);
             t.write("other.bin", bios);
         },
         [](BadInputTest& t) {
             return std::vector<std::string>{"--rom",           t.at("game.gba"), "--bios",
                                             t.at("other.bin"), "--frames",       "5"};
         },
         {},
         1,
         "[corvex:runtime] the translated BIOS does not match the BIOS file "},
        {"a region name leading out of the configuration folder",
         [](BadInputTest& t) { t.write("game.toml", "[game]\ndefault_region = \"../../elsewhere\"\n"); },
         [](BadInputTest& t) {
             return t.session({"--config", t.at("game.toml")});
         },
         {},
         1,
         "invalid [game].default_region value \"../../elsewhere\""},
        {"a PNG dump into a missing folder",
         nullptr,
         [](BadInputTest& t) {
             // The session plays its frames and fails only when writing the picture, hence `runs`.
             // The snapshot also shows that the folder "missing" was not created.
             return t.session({"--dump-png", t.at("missing/last.png")});
         },
         {},
         1,
         "[corvex:runtime] failed to write ",
         false,
         true},
        {"a 1 MiB configuration value",
         [](BadInputTest& t) { t.write("game.toml", "[save]\ntype = " + std::string(1 << 20, 'x') + "\n"); },
         [](BadInputTest& t) {
             // The value has 1048576 characters, of which the message may quote 256 followed by
             // "...". With its other text game.toml is just over 1 MiB, so the snapshots compare
             // it by size.
             return t.session({"--config", t.at("game.toml")});
         },
         {},
         1,
         "invalid [save].type value \"" + std::string(256, 'x') + "...\" in "},
        {"no HOME",
         nullptr,
         [](BadInputTest& t) { return t.session({}); },
         {"HOME="},
         1,
         "[kwy] no user configuration folder: neither XDG_CONFIG_HOME nor HOME is set\n",
         true},
        {"XDG_CONFIG_HOME naming a file",
         [](BadInputTest& t) { t.write("a_file", "in the way"); },
         [](BadInputTest& t) { return t.session({}); },
         {"XDG_CONFIG_HOME=@/a_file"},
         1,
         "[kwy] cannot create the user configuration folder ",
         true},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.label);
        fresh_folder();
        if (c.prepare) c.prepare(*this);
        std::vector<std::string> environment;
        for (std::string variable : c.environment) {
            // Passing "HOME=" on would give the child an empty variable instead of none. Only PATH
            // is left; the next fresh_folder() puts HOME back.
            if (variable == "HOME=") {
                environment_ = {"PATH=/usr/bin:/bin"};
                continue;
            }
            // `variable` is a copy, so the table stays as written. "XDG_CONFIG_HOME=@/a_file"
            // becomes the temporary folder followed by "/a_file".
            if (const size_t at_sign = variable.find('@'); at_sign != std::string::npos) {
                variable.replace(at_sign, 1, dir_->path().string());
            }
            environment.push_back(variable);
        }
        // Taken after `prepare`, so the files of the case count as already there and only what the
        // run does can show as a difference.
        const std::map<std::string, std::string> before = snapshot(dir_->path());
        const auto start = std::chrono::steady_clock::now();
        const ChildRun result = run(c.args(*this), environment);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A child killed by a signal has exit_code -1, so a crash fails here as well.
        EXPECT_EQ(result.exit_code, c.status) << latest_log();
        const std::string where = c.on_terminal ? result.output : latest_log();
        EXPECT_NE(where.find(c.message), std::string::npos) << c.message << "\n---\n"
                                                            << where.substr(0, 4000);
        std::map<std::string, std::string> after = snapshot(dir_->path());
        // Only the battery save is exempt, and erasing it does nothing if none was written.
        if (c.runs) after.erase("game.sav");
        EXPECT_EQ(after, before) << "a refused run changes no file";
        EXPECT_LT(seconds, 30.0) << "refused without reading or waiting";
        if (!c.on_terminal) {
            EXPECT_NE(latest_log().find("closed result=error"), std::string::npos);
            // The 1 MiB value written out whole would exceed this limit 16 times over.
            EXPECT_LT(latest_log().size(), 64u * 1024) << "no message repeats a whole input";
        }
    }
}

// Runs that the same inputs once ended badly now finish normally.
TEST_F(BadInputTest, without_presentation_in_place_and_on_the_interpreter_runs_finish) {
    ChildRun result = run(session({}, "120"), {"CORVEX_PRESENT_IN_PLACE=0"});
    EXPECT_EQ(result.exit_code, 0) << latest_log();
    EXPECT_NE(latest_log().find("self_heal_coverage=FULLY_STATIC"), std::string::npos) << latest_log();

    // Uses the same folder as the run before, whose log has therefore been checked already. The
    // expected text stops before the instruction count, so any count matches.
    result = run(session({}, "30"), {"CORVEX_STRICT_STATIC=0", "CORVEX_FORCE_INTERP=1"});
    EXPECT_EQ(result.exit_code, 0) << latest_log();
    EXPECT_NE(latest_log().find("self_heal_coverage=NOT_STATIC dispatch_misses=0 interpreted_insns="),
              std::string::npos)
        << latest_log();
}

// SIGINT, SIGTERM and SIGHUP end a long run through its normal shutdown: the battery save is written,
// the summary and the closed line logged, the status 0; the next start finds a clean end.
TEST_F(BadInputTest, stop_signals_end_the_run_with_the_save_flushed_and_the_session_closed) {
    struct Signal {
        const char* name;
        int number;
    };
    for (const Signal& s : {Signal{"INT", SIGINT}, Signal{"TERM", SIGTERM}, Signal{"HUP", SIGHUP}}) {
        SCOPED_TRACE(s.name);
        // The three signals share one folder. The save and log of the previous round would satisfy
        // the condition below at once, and the signal could arrive before the new child was ready.
        // remove() accepts a missing file, as in the first round.
        fs::remove(at("game.sav"));
        fs::remove(log_dir() / "latest.log");
        // Stopped once the game has run long enough to write its power-on counter to the save.
        const ChildRun stopped = kwy::testing::signal_child_when(
            KWY_PRODUCT, session({}, "100000000"), environment_,
            [this] {
                // Both are needed: the log line shows that the session is up, the file that a save
                // has been written.
                return latest_log().find("[corvex:runtime] headless present-in-place ON") !=
                           std::string::npos &&
                       fs::exists(at("game.sav"));
            },
            s.number);
        // Status 0 means the child ended by itself; the default action of these signals would kill
        // it and give -1.
        EXPECT_EQ(stopped.exit_code, 0) << stopped.output << latest_log();
        // Kept as a copy because the one-frame run below writes a new latest.log.
        const std::string log = latest_log();
        const std::string received =
            std::string("[corvex:runtime] SIG") + s.name + " received; ending the session\n";
        for (const std::string& line :
             {received, std::string("save_flushed path=\"") + at("game.sav") + "\" size=32768\n",
              std::string("\nfinal_pc=0x"), std::string("closed result=ok\n")}) {
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n---\n" << log;
        }
        // This log is not removed between rounds, but each round looks for its own signal name, so
        // an earlier entry cannot satisfy it.
        EXPECT_NE(events().find(std::string("stop_signal=SIG") + s.name), std::string::npos) << events();
        EXPECT_EQ(fs::file_size(at("game.sav")), 32768u);
        EXPECT_EQ(log.find("CRASH"), std::string::npos) << log;

        EXPECT_EQ(run(session({}, "1")).exit_code, 0);
        EXPECT_NE(latest_log().find("previous_session=clean"), std::string::npos) << latest_log();
    }
}

// A battery save that is a link: the file it names takes the new save; the link stays a link.
TEST_F(BadInputTest, a_linked_battery_save_updates_the_file_it_names) {
    fs::create_directory(at("saves"));
    write("saves/real.sav", std::string(32768, '\0'));
    // A relative target is resolved from the folder holding the link, not from the working
    // directory.
    fs::create_symlink("saves/real.sav", at("game.sav"));
    const ChildRun result = run(session({}, "30"));
    EXPECT_EQ(result.exit_code, 0) << latest_log();
    // Renaming a finished temporary file over game.sav would put a regular file in place of the
    // link and leave real.sav all zeros.
    EXPECT_TRUE(fs::is_symlink(at("game.sav")));
    const std::string saved = read_file(at("saves/real.sav"));
    EXPECT_EQ(saved.size(), 32768u);
    EXPECT_NE(saved, std::string(32768, '\0')) << "the game's power-on counter reached the real file";
    // No temporary file may remain, neither beside the link nor beside the file it names.
    EXPECT_FALSE(fs::exists(at("game.sav.tmp")));
    EXPECT_FALSE(fs::exists(at("saves/real.sav.tmp")));
}

}  // namespace
