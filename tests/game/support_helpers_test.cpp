// Support helpers that need no display: the end of a text file, the home and "config.ini" paths, the
// host facts' text readers, and the desktop opens, recorded or through a stand-in xdg-open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "game/desktop_actions.h"
#include "game/system_info.h"
#include "game/user_folders.h"
#include "platform/host_facts.h"
#include "tests/platform/test_files.h"

namespace kwy {
namespace {

namespace fs = std::filesystem;
using kwy::testing::read_file;
using kwy::testing::TestDir;

// Sets (or with no value unsets) a variable for one test and puts the old value back.
class ScopedEnv {
  public:
    // An absent value unsets the variable, while an empty string sets it to empty. The tests rely
    // on that difference. The old value is copied before the change because setenv may invalidate
    // the pointer getenv returned.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // A variable that wasn't set before is removed again, not left empty. Objects for the same
    // name may nest, since destruction in reverse order brings back each earlier value in turn.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* name_;
    // Empty when the variable was not set at construction.
    std::optional<std::string> old_;
};

// The temporary stream closes at the end of the statement, so the bytes can be read back on the
// next line. An existing file is truncated, and binary mode keeps line endings as given.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(SupportFiles, ReadTextFileKeepsTheLastBytes) {
    TestDir dir;
    const fs::path file = dir.path() / "latest.log";
    write_text(file, "0123456789");
    // The limit counts bytes from the end: 4 of the 10 bytes gives "6789". A limit at or above the
    // size gives the whole text, and UINT64_MAX catches arithmetic that would overflow when the
    // limit is combined with the size. Missing paths and folders give an empty string.
    const struct {
        fs::path path;
        uint64_t limit;
        const char* text;
    } cases[] = {
        {file, 0, ""},
        {file, 4, "6789"},
        {file, 10, "0123456789"},
        {file, 64 * 1024, "0123456789"},
        {file, UINT64_MAX, "0123456789"},
        {dir.path() / "missing.log", 100, ""},
        {dir.path(), 100, ""},  // a folder reports no meaningful size
    };
    for (const auto& c : cases) EXPECT_EQ(read_text_file(c.path, c.limit), c.text) << c.path << " " << c.limit;
    // Writing an empty text truncates the same file, which covers a file that exists but has no
    // bytes.
    write_text(file, "");
    EXPECT_EQ(read_text_file(file, 10), "");
}

TEST(SupportFiles, ReadTextFileNeverWaitsOnAPipe) {
    TestDir dir;
    const fs::path fifo = dir.path() / "pipe";
    // Nothing opens the write end. A plain blocking open for reading would wait for a writer
    // forever, so a regression here shows as a hung test and not as a failed comparison.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_text_file(fifo, 100), "");
}

TEST(SupportFiles, HomeDirectoryPrefersUserProfile) {
    {
        ScopedEnv profile("USERPROFILE", "C:\\Users\\pilot");
        ScopedEnv home("HOME", "/home/pilot");
        EXPECT_EQ(home_directory(), "C:\\Users\\pilot");
    }
    {
        // An empty USERPROFILE counts as not set, so HOME is used.
        ScopedEnv profile("USERPROFILE", "");
        ScopedEnv home("HOME", "/home/pilot");
        EXPECT_EQ(home_directory(), "/home/pilot");
    }
    {
        ScopedEnv profile("USERPROFILE", std::nullopt);
        ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(home_directory(), "");
    }
}

TEST(SupportFiles, ConfigIniLivesInTheUserConfigurationFolder) {
    TestDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    // The other base folder variables are removed so that the machine's own settings can't affect
    // the result.
    ScopedEnv appdata("APPDATA", std::nullopt);
    ScopedEnv localappdata("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(config_ini_path("/opt/kwy/KWYRecomp"), user_config_dir() / "config.ini");
    // The argument has no effect here: an absolute program path and a bare word both give the file
    // in the configuration folder.
    EXPECT_EQ(config_ini_path("elsewhere"), dir.path() / "KWYRecompiled" / "config.ini");
    // Asking for the path must not create the folder.
    EXPECT_FALSE(fs::exists(dir.path() / "KWYRecompiled"));
}

TEST(SupportHostFacts, OsReleasePrettyName) {
    // The key must start the line in lower or upper case exactly as written, and the first match
    // wins. Quotes must open and close with the same character, and a value holding a tab or a
    // carriage return is refused whole. Each refusal gives an empty string, the same as a missing
    // key.
    const struct {
        const char* text;
        const char* pretty;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Single quoted'", "Single quoted"},
        {"PRETTY_NAME=Bare words\n", "Bare words"},
        {"PRETTY_NAME=\"first\"\nPRETTY_NAME=\"second\"\n", "first"},
        {"PRETTY_NAME=\"\"\"\n", "\""},  // only one pair of quotes goes
        {" PRETTY_NAME=\"indented\"\n", ""},
        {"pretty_name=\"lower\"\n", ""},
        {"PRETTY_NAME=\"unterminated\n", ""},
        {"PRETTY_NAME=\"\n", ""},
        {"PRETTY_NAME=\"mismatch'\n", ""},
        {"PRETTY_NAME=\"tab\there\"\n", ""},
        {"PRETTY_NAME=\"carriage\"\r\n", ""},
        {"PRETTY_NAME=\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(corvex::platform::os_release_pretty_name(c.text), c.pretty) << c.text;
}

TEST(SupportHostFacts, OperatingSystemAndProcessor) {
    const std::string os = corvex::platform::operating_system_text();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(os.rfind("Linux ", 0), 0u) << os;
    EXPECT_FALSE(corvex::platform::machine_name().empty());
    const std::string cpu = corvex::platform::processor_brand();
    // An empty brand is accepted, since not every host reports one; a reported one must not start
    // with a space.
    if (!cpu.empty()) {
        EXPECT_NE(cpu.front(), ' ');
    }
}

// Record mode: the opens land in "opener.txt" in call order.
TEST(SupportDesktop, RecordModeWritesOneLinePerOpen) {
    TestDir dir;
    ScopedEnv record("KWY_SUPPORT_TEST_DIR", dir.path().string());
    // Two missing levels, so open_folder has to create the parent as well.
    const fs::path log_folder = dir.path() / "logs" / "deeper";
    const fs::path log_file = dir.path() / "latest.log";
    write_text(log_file, "log\n");

    EXPECT_TRUE(open_url("https://example.invalid/new?x=1"));
    EXPECT_TRUE(open_folder(log_folder));
    EXPECT_TRUE(fs::is_directory(log_folder));  // created first, in record mode too
    EXPECT_TRUE(open_file(log_file));
    EXPECT_FALSE(open_file(log_folder));               // a folder is not a file
    EXPECT_FALSE(open_file(dir.path() / "missing"));  // nor is a missing path
    // Each successful open adds its kind, a tab and the target. The two failed opens leave no
    // line.
    EXPECT_EQ(read_file(dir.path() / "opener.txt"), "url\thttps://example.invalid/new?x=1\n"
                                                     "folder\t" + log_folder.string() + "\n"
                                                     "file\t" + log_file.string() + "\n");
}

TEST(SupportDesktop, RecordFolderIsNotCreated) {
    TestDir dir;
    const fs::path missing = dir.path() / "absent";
    ScopedEnv record("KWY_SUPPORT_TEST_DIR", missing.string());
    // The open still reports success although the record folder is absent and nothing can be
    // recorded there.
    EXPECT_TRUE(open_url("https://example.invalid/"));
    EXPECT_FALSE(fs::exists(missing));
}

// A stand-in xdg-open first on PATH, which writes each argument on a line of its own and exits with
// FAKE_OPENER_STATUS after FAKE_OPENER_SLEEP seconds.
class FakeOpener : public ::testing::Test {
  protected:
    // The script has to be in place before PATH points at it. The old PATH stays behind the new
    // folder so that the script can still find sleep.
    void SetUp() override {
        bin = dir.path() / "bin";
        fs::create_directories(bin);
        write_text(bin / "xdg-open",
                   "#!/bin/sh\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$FAKE_OPENER_LOG\"; done\n"
                   "sleep \"${FAKE_OPENER_SLEEP:-0}\"\n"
                   "exit \"${FAKE_OPENER_STATUS:-0}\"\n");
        // A file written through a stream has no execute permission, and without it the script
        // could not be run as a program.
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        path.emplace("PATH", bin.string() + ":" + std::getenv("PATH"));
        log.emplace("FAKE_OPENER_LOG", (dir.path() / "arguments.txt").string());
    }
    // The script appends, so this holds the arguments of all the calls made so far in the test, in
    // order.
    std::string arguments() const { return read_file(dir.path() / "arguments.txt"); }

    // Declared first and so destroyed last, after the variables that point into it are restored.
    TestDir dir;
    fs::path bin;
    // Optional because the values depend on folders that are only made in SetUp.
    std::optional<ScopedEnv> path;
    std::optional<ScopedEnv> log;
    ScopedEnv no_record{"KWY_SUPPORT_TEST_DIR", ""};  // set but empty: record mode is off
};

TEST_F(FakeOpener, ReceivesTheTargetAsOneArgument) {
    // The text is full of characters a shell would act on. Had it passed through a shell, it would
    // be split or expanded and would no longer match the recorded line.
    const std::string url = "https://example.invalid/new?a=1&b=$(touch x); `y` 'z'";
    EXPECT_TRUE(open_url(url));
    const fs::path folder = dir.path() / "a folder; with $HOME";
    EXPECT_TRUE(open_folder(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    const fs::path file = dir.path() / "-n.log";
    write_text(file, "x");
    EXPECT_TRUE(open_file(file));
    EXPECT_EQ(arguments(), url + "\n" + folder.string() + "\n" + file.string() + "\n");
    EXPECT_FALSE(fs::exists(dir.path() / "opener.txt"));
}

TEST_F(FakeOpener, PassesAbsolutePathsSoNoNameReadsAsAnOption) {
    // The working folder belongs to the whole process, so it is put back before the temporary
    // folder goes away. The check in between is an EXPECT, which doesn't leave the test early and
    // skip that step.
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    write_text(dir.path() / "--help", "x");
    EXPECT_TRUE(open_file("--help"));
    fs::current_path(old);
    EXPECT_EQ(arguments(), (dir.path() / "--help").string() + "\n");
}

TEST_F(FakeOpener, NonZeroStatusIsAFailure) {
    // The child process inherits this variable, and the script exits with its value.
    ScopedEnv status("FAKE_OPENER_STATUS", "4");
    EXPECT_FALSE(open_url("https://example.invalid/"));
    EXPECT_FALSE(open_folder(dir.path()));
}

TEST_F(FakeOpener, AnOpenerStillRunningAfterTheWaitCountsAsStarted) {
    ScopedEnv sleep("FAKE_OPENER_SLEEP", "8");
    // The failing status shows which path was taken: waiting the full 8 seconds would see status 4
    // and return false, so true means the call returned while the script was still sleeping.
    ScopedEnv status("FAKE_OPENER_STATUS", "4");
    EXPECT_TRUE(open_url("https://example.invalid/"));
}

TEST_F(FakeOpener, MissingOpenerIsAFailure) {
    // This replaces the fixture's PATH with a folder that doesn't exist, and it is undone before
    // the fixture restores its own change.
    ScopedEnv bare_path("PATH", (dir.path() / "empty").string());
    EXPECT_FALSE(open_url("https://example.invalid/"));
    // The file exists, so the failure comes from the opener and not from the check for a missing
    // file.
    write_text(dir.path() / "x.txt", "x");
    EXPECT_FALSE(open_file(dir.path() / "x.txt"));
}

}  // namespace
}  // namespace kwy
