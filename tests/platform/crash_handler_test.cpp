/*
 * Crashes child processes in several ways and checks the marker that the installed handler writes
 * to an open log descriptor. Each child opens the log, installs the handler and causes its fault;
 * the parent then checks which signal killed it and reads the log. A child that cannot set up
 * exits with 2 and one that survives its fault exits with 3, so neither can pass for a crash.
 */
#include "platform/crash_handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/platform/test_files.h"

namespace corvex::platform {
namespace {

namespace fs = std::filesystem;
using kwy::testing::read_file;

// Stays false; being volatile, it keeps the compiler from treating the recursion as endless and
// changing it.
volatile bool g_stop_recursion = false;

// Each call uses at least 1 KiB of stack. The addition after the inner call needs the frame again,
// so the call cannot become a plain loop.
int recurse_forever(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (g_stop_recursion) return frame[0];
    return recurse_forever(depth + 1) + frame[0];
}

// A store to an unmapped page near address 0 (not null itself, which the sanitizers stop first).
void write_to_unmapped_page() {
    // Volatile hides the constant from the optimizer, so the store is really made at run time.
    volatile uintptr_t address = 0x10;
    *reinterpret_cast<volatile int*>(address) = 1;
}

enum class Fault { UnmappedWrite, StackOverflow, ThreadStackOverflow, Abort, SentSignal };

void cause(Fault fault) {
    switch (fault) {
        case Fault::UnmappedWrite:
            write_to_unmapped_page();
            break;
        case Fault::StackOverflow:
            recurse_forever(0);
            break;
        case Fault::ThreadStackOverflow: {
            // The thread prepares its own crash stack before it overflows, because an alternate
            // signal stack belongs to one thread and the handler cannot run on the exhausted one.
            std::thread thread([] {
                prepare_crash_stack_for_this_thread();
                recurse_forever(0);
            });
            thread.join();
            break;
        }
        case Fault::Abort:
            std::abort();
        case Fault::SentSignal:
            ::kill(::getpid(), SIGBUS);
            break;
    }
}

struct CrashCase {
    const char* label;
    Fault fault;
    int signal;
    const char* signal_text;
};

TEST(CrashHandlerDeathTest, LeavesOneMarkerAndDiesOfTheSameSignal) {
    const CrashCase cases[] = {
        {"write to an unmapped page", Fault::UnmappedWrite, SIGSEGV, "signal=11 (SIGSEGV) address=0x"},
        {"stack overflow", Fault::StackOverflow, SIGSEGV, "signal=11 (SIGSEGV) address=0x"},
        {"stack overflow on a thread", Fault::ThreadStackOverflow, SIGSEGV, "signal=11 (SIGSEGV) address=0x"},
        {"abort", Fault::Abort, SIGABRT, "signal=6 (SIGABRT) address=0x0000000000000000"},
        {"signal sent by kill", Fault::SentSignal, SIGBUS, "signal=7 (SIGBUS) address=0x0000000000000000"},
    };
    const kwy::testing::TestDir dir;
    const fs::path log = dir.path() / "crash_marker.log";
    for (const CrashCase& c : cases) {
        // The child opens the log in append mode, so a marker left by the previous case would
        // spoil this one.
        fs::remove(log);
        EXPECT_EXIT(
            {
                const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
                std::string error;
                if (fd < 0 || !install_crash_handler(fd, "TEST CRASH:", &error)) std::_Exit(2);
                ssize_t ignored = ::write(fd, "partial line", 12);
                (void)ignored;
                cause(c.fault);
                std::_Exit(3);
            },
            ::testing::KilledBySignal(c.signal), "")
            << c.label;
        const std::string text = read_file(log);
        // The child leaves 12 bytes without a line feed, and the marker must still begin on a line
        // of its own.
        const std::string expected_start = std::string("partial line\nTEST CRASH: ") + c.signal_text;
        EXPECT_EQ(text.rfind(expected_start, 0), 0u) << c.label << ": " << text;
        // First and last occurrence coincide when there is one marker. With no marker both would
        // be npos and equal too, but the check before this one fails then.
        EXPECT_EQ(text.find("TEST CRASH:"), text.rfind("TEST CRASH:")) << c.label << ": one marker";
        EXPECT_TRUE(text.ends_with(" (unhandled)\n")) << c.label << ": " << text;
    }
}

TEST(CrashHandlerDeathTest, MarkerCarriesTheFaultingAddress) {
    const kwy::testing::TestDir dir;
    const fs::path log = dir.path() / "crash_address.log";
    fs::remove(log);
    EXPECT_EXIT(
        {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || !install_crash_handler(fd, "X")) std::_Exit(2);
            write_to_unmapped_page();
            std::_Exit(3);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    // The log was empty, yet the marker still starts with a line feed. The address 0x10 is padded
    // to 16 hex digits.
    EXPECT_EQ(read_file(log), "\nX signal=11 (SIGSEGV) address=0x0000000000000010 (unhandled)\n");
}

}  // namespace
}  // namespace corvex::platform
