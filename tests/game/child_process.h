#pragma once
// Runs a program as a child process with an environment of our choosing and captures its console.

#include <functional>
#include <string>
#include <vector>

namespace kwy::testing {

struct ChildRun {
    int exit_code = -1;  // exit status, -1 when the child was killed by a signal
    int signal = 0;      // the signal that killed it, 0 when it exited
    std::string output;  // standard output and standard error, interleaved as written
};

// Starts `program` with `args` after argv[0] (= `program`) and exactly the variables `environment`
// ("NAME=value" each, plus the sanitizer settings of this process that it does not set), waits for
// it and returns how it ended.
ChildRun run_child(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& environment);

// Starts `program` like run_child (its output discarded), waits until `ready` answers true (asked
// every 20 ms, for at most two minutes), sends it `signal` and returns how it ended.
ChildRun signal_child_when(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment, const std::function<bool()>& ready,
                           int signal);

// A child started like run_child (its output discarded) that runs beside the test. Destroying it
// kills and reaps a child still running.
class RunningChild {
  public:
    RunningChild(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& environment);
    ~RunningChild();
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    // False once the child has ended (it is reaped then, and `end` reports how).
    bool running();
    // Sends `signal` to a child still running, waits for it and returns how it ended.
    ChildRun end(int signal);

  private:
    int pid_ = -1;
    ChildRun ended_;
};

}  // namespace kwy::testing
