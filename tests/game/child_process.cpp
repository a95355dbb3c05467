/*
 * Starts programs with fork and execve and turns their wait status into a ChildRun. One path
 * blocks: it reads the child's output through a pipe up to end of file and then reaps the child.
 * The other keeps the process id in an object, so that a test can poll the child and signal it. A
 * child can be reaped only once, so that object stores the result and sets its id to -1 in the
 * same step.
 */
#include "tests/game/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace kwy::testing {

namespace {

// The pointers lead into the strings of `texts`, which must therefore outlive the execve call and
// stay unchanged until then. The closing null is how execve finds the end of the array.
std::vector<char*> pointers_of(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The sanitizer build's settings (the leak suppressions above all) reach the child unless the
// caller sets them itself: the product's own leak report would otherwise name the display libraries.
std::vector<std::string> with_sanitizer_settings(const std::vector<std::string>& environment) {
    std::vector<std::string> texts = environment;
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const std::string prefix = std::string(name) + "=";
        const char* value = std::getenv(name);
        if (value == nullptr) continue;
        bool given = false;
        // The prefix includes the "=", so only the exact variable name counts as given.
        for (const std::string& text : environment) given = given || text.rfind(prefix, 0) == 0;
        if (!given) texts.push_back(prefix + value);
    }
    return texts;
}

}  // namespace

ChildRun run_child(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& environment) {
    std::vector<std::string> argv_texts{program};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<std::string> env_texts = with_sanitizer_settings(environment);
    // Both arrays are built before the fork, so the child allocates nothing before execve. In a
    // process with several threads, the heap lock could be held by another thread at the moment of
    // the fork.
    std::vector<char*> argv = pointers_of(argv_texts);
    std::vector<char*> envp = pointers_of(env_texts);

    ChildRun run;
    int pipe_fds[2];
    // A failure here returns exit_code -1 with signal 0, a pair that a child which really ended
    // does not produce.
    if (::pipe(pipe_fds) != 0) return run;
    const pid_t pid = ::fork();
    if (pid < 0) return run;
    // Both streams share one pipe end, which keeps their writes in order. If execve fails, _exit
    // ends the child with 127 and does not flush the stdio buffers copied from the parent.
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::dup2(pipe_fds[1], STDERR_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    char buffer[4096];
    // The read reaches end of file only because the parent has closed its own write end. Reading
    // comes before waitpid, since a child that fills the pipe would block and never end.
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        run.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

RunningChild::RunningChild(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment) {
    std::vector<std::string> argv_texts{program};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<std::string> env_texts = with_sanitizer_settings(environment);
    std::vector<char*> argv = pointers_of(argv_texts);
    std::vector<char*> envp = pointers_of(env_texts);
    // After a failed fork pid_ is -1, so running() answers false and end() returns the default
    // ChildRun.
    pid_ = ::fork();
    if (pid_ == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
}

RunningChild::~RunningChild() {
    if (running()) end(SIGKILL);
}

// With WNOHANG, waitpid returns 0 while the child runs. Once it returns the id, the child is
// reaped and the system may reuse that id, so pid_ is cleared to keep a later signal from reaching
// another process.
bool RunningChild::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    ended_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ended_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    pid_ = -1;
    return false;
}

ChildRun RunningChild::end(int signal) {
    // A child that ended by itself gets no signal, and its stored result is returned. If it ends
    // between this check and the kill, its id stays reserved until the waitpid below.
    if (!running()) return ended_;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ended_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    pid_ = -1;
    return ended_;
}

ChildRun signal_child_when(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment, const std::function<bool()>& ready,
                           int signal) {
    RunningChild child(program, args, environment);
    // At most 6000 rounds of 20 ms make the 120000 ms; time spent inside `ready` is not counted.
    // When they run out, the signal is sent all the same.
    for (int waited_ms = 0; waited_ms < 120000 && !ready(); waited_ms += 20) {
        if (!child.running()) {
            ChildRun run = child.end(signal);
            // The output of a RunningChild is discarded, so this text is what tells a caller that
            // the child ended too early.
            run.output = "ended before it was ready";
            return run;
        }
        ::usleep(20000);
    }
    return child.end(signal);
}

}  // namespace kwy::testing
