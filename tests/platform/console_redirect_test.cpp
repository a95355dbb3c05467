/*
 * Checks that standard output and standard error can be sent to a log file, either replacing or
 * extending its text, and that a failed redirect leaves things as they were. The successful
 * redirects run in a forked child, so the test program keeps its own streams, and the parent then
 * reads the file the child left behind.
 */
#include "platform/console_redirect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include "tests/platform/test_files.h"

namespace corvex::platform {
namespace {

namespace fs = std::filesystem;
using kwy::testing::read_file;

class ConsoleRedirectTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = test_dir_.path(); }

    // Redirects in a child process, prints on both streams without a line feed, and exits at once.
    void redirect_and_print(bool append) {
        EXPECT_EXIT(
            {
                const ConsoleRedirect result = redirect_console(dir_ / "log", append);
                if (result.streams != RedirectedStreams::Both || result.fd != STDOUT_FILENO) _exit(2);
                std::printf("out ");
                std::fprintf(stderr, "err");
                _exit(0);  // no flush at exit: unbuffered streams must already be in the file
            },
            ::testing::ExitedWithCode(0), "");
    }

    kwy::testing::TestDir test_dir_;
    fs::path dir_;
};

TEST_F(ConsoleRedirectTest, BothStreamsReachTheFileUnbuffered) {
    std::ofstream(dir_ / "log") << "old text\n";
    // The old text must be gone, so without append the file is emptied rather than overwritten
    // from its start.
    redirect_and_print(false);
    EXPECT_EQ(read_file(dir_ / "log"), "out err");
}

TEST_F(ConsoleRedirectTest, AppendKeepsTheOldText) {
    std::ofstream(dir_ / "log") << "old text\n";
    redirect_and_print(true);
    EXPECT_EQ(read_file(dir_ / "log"), "old text\nout err");
}

TEST_F(ConsoleRedirectTest, FailedOpenChangesNothing) {
    // The parent folder does not exist, so the open fails; the redirect must not create that
    // folder either. This runs in the test process itself, since no stream should change.
    const ConsoleRedirect result = redirect_console(dir_ / "missing" / "log", false);
    EXPECT_EQ(result.streams, RedirectedStreams::None);
    EXPECT_EQ(result.fd, -1);
    EXPECT_NE(std::fputs("", stdout), EOF) << "standard output still works";
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace corvex::platform
