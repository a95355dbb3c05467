#include "platform/crash_handler.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace corvex::platform {

namespace {

struct FatalSignal {
    int number;
    const char* name;
};

constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"},
    {SIGABRT, "SIGABRT"}, {SIGTRAP, "SIGTRAP"}, {SIGSYS, "SIGSYS"},
};

// Set before the handlers are installed and never changed afterwards.
int g_crash_fd = -1;
char g_crash_prefix[kCrashPrefixMax + 1];
size_t g_crash_prefix_length = 0;
std::atomic<bool> g_crash_marker_written{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler needs a lock-free flag");

// Text building from here on runs inside the handler: fixed buffers, no library formatting.
struct MarkerText {
    char bytes[160];
    size_t length = 0;

    void add(const char* text, size_t count) {
        count = std::min(count, sizeof(bytes) - length);
        std::memcpy(bytes + length, text, count);
        length += count;
    }
    void add(const char* text) { add(text, std::strlen(text)); }
    void add_decimal(unsigned value) {
        char digits[10];
        size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0) add(&digits[--n], 1);
    }
    void add_hex64(uint64_t value) {
        static const char kDigits[] = "0123456789abcdef";
        for (int shift = 60; shift >= 0; shift -= 4) add(&kDigits[(value >> shift) & 0xF], 1);
    }
};

const char* signal_name(int number) {
    for (const FatalSignal& entry : kFatalSignals) {
        if (entry.number == number) return entry.name;
    }
    return "?";
}

void on_fatal_signal(int number, siginfo_t* info, void*) {
    if (!g_crash_marker_written.exchange(true) && g_crash_fd >= 0) {
        MarkerText text;
        text.add("\n");
        text.add(g_crash_prefix, g_crash_prefix_length);
        text.add(" signal=");
        text.add_decimal(static_cast<unsigned>(number));
        text.add(" (");
        text.add(signal_name(number));
        text.add(") address=0x");
        // si_addr is meaningful only for faults the kernel raised (positive si_code); for a signal a
        // process sent, the same bytes hold its sender.
        const bool fault = info != nullptr && info->si_code > 0;
        text.add_hex64(fault ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
        text.add(" (unhandled)\n");
        ssize_t ignored = ::write(g_crash_fd, text.bytes, text.length);
        (void)ignored;
    }
    // SA_RESETHAND has restored the default action. A fault would recur on return; a signal sent by
    // kill() or raise() would not, so raise it again: it stays blocked until this handler returns.
    ::raise(number);
}

size_t alternate_stack_bytes() {
    const long minimum = ::sysconf(_SC_SIGSTKSZ);
    return std::max<size_t>(minimum > 0 ? static_cast<size_t>(minimum) : 0, 64 * 1024);
}

bool install_alternate_stack(char* memory, size_t bytes) {
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = bytes;
    stack.ss_flags = 0;
    return ::sigaltstack(&stack, nullptr) == 0;
}

// A thread's alternate stack, switched off before its memory goes away.
struct ThreadCrashStack {
    std::unique_ptr<char[]> memory;

    ~ThreadCrashStack() {
        if (!memory) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }
};

thread_local ThreadCrashStack t_crash_stack;

}  // namespace

bool prepare_crash_stack_for_this_thread() {
    if (t_crash_stack.memory) return true;
    const size_t bytes = alternate_stack_bytes();
    auto memory = std::make_unique<char[]>(bytes);
    if (!install_alternate_stack(memory.get(), bytes)) return false;
    t_crash_stack.memory = std::move(memory);
    return true;
}

bool install_crash_handler(int fd, std::string_view marker_prefix, std::string* error) {
    g_crash_fd = fd;
    g_crash_prefix_length = std::min(marker_prefix.size(), kCrashPrefixMax);
    std::memcpy(g_crash_prefix, marker_prefix.data(), g_crash_prefix_length);
    g_crash_prefix[g_crash_prefix_length] = '\0';

    const bool on_own_stack = prepare_crash_stack_for_this_thread();
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | (on_own_stack ? SA_ONSTACK : 0);
    sigemptyset(&action.sa_mask);
    for (const FatalSignal& entry : kFatalSignals) {
        if (::sigaction(entry.number, &action, nullptr) != 0) {
            if (error != nullptr) {
                *error =
                    std::string("platform: crash handler for ") + entry.name + ": " + std::strerror(errno);
            }
            return false;
        }
    }
    return true;
}

}  // namespace corvex::platform
