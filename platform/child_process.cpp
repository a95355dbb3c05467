/*
 * Starts programs with posix_spawnp and collects their end with waitpid. spawn_child sets up the
 * streams and a process group and leaves only the pid in the ChildProcess; wait_child takes that
 * pid, waits with or without a deadline, and turns the raw wait status into a ChildEnd. Once
 * reaped, a pid may be given to another process, so it must not be waited for again.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace corvex::platform {

namespace {

// Exit status 3 gives 3 and death by SIGKILL gives -9, so the sign tells the two apart.
ChildEnd end_of(int status) {
    ChildEnd end;
    if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.status = -WTERMSIG(status);
    return end;
}

void pause_for(std::chrono::microseconds span) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(span.count() / 1000000);
    ts.tv_nsec = static_cast<long>(span.count() % 1000000) * 1000;
    // An interrupted sleep stores the remainder in ts, so the next round sleeps only what is left.
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

int reap(int pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

bool spawn_child(const std::vector<std::string>& argv, const ChildStreams& streams, ChildProcess* child,
                 std::string* error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!streams.input_path.empty())
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, streams.input_path.c_str(), O_RDONLY, 0);
    if (streams.output_fd >= 0) {
        // Only standard output goes to the descriptor; standard error stays shared with ours.
        posix_spawn_file_actions_adddup2(&actions, streams.output_fd, STDOUT_FILENO);
    } else if (!streams.output_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, streams.output_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Actions run in the order added: duplicating the opened file gives both streams one file
        // offset, so neither overwrites the other.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child leader of a group numbered like its pid, which the kill of
    // -child.pid relies on.
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<char*> raw;
    for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, raw[0], &actions, &attributes, raw.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number instead of setting errno.
    if (spawned != 0) {
        if (error != nullptr) *error = std::strerror(spawned);
        return false;
    }
    child->pid = pid;
    return true;
}

ChildEnd wait_child(const ChildProcess& child, std::chrono::milliseconds time_limit, AtLimit at_limit) {
    if (time_limit.count() <= 0) return end_of(reap(child.pid));
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    // A process descriptor wakes us the moment the child ends; without one (kernels before 5.3) we
    // look again after short naps, since most children we run end within milliseconds.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));
    std::chrono::microseconds nap{100};
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(child.pid, &status, WNOHANG);
        if (done == child.pid || (done < 0 && errno != EINTR)) {
            if (pidfd >= 0) ::close(pidfd);
            return end_of(status);
        }
        // Checked after waitpid, so a child that ended right at the deadline still counts as
        // ended.
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) break;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            // Rounded up, since 0.4 ms cut to 0 would make poll return at once and spin.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            ::poll(&p, 1, static_cast<int>(std::min<long long>(ms, 1000)));
        } else {
            pause_for(nap);
            // Naps run 100, 200, 400, 800, then stay at 1600 microseconds.
            if (nap < std::chrono::milliseconds(1)) nap *= 2;
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    if (at_limit == AtLimit::LeaveRunning) {
        const int pid = child.pid;
        std::thread([pid] { reap(pid); }).detach();
        ChildEnd end;
        end.timed_out = true;
        return end;
    }
    ::kill(-child.pid, SIGKILL);
    ChildEnd end = end_of(reap(child.pid));
    end.timed_out = true;
    return end;
}

}  // namespace corvex::platform
