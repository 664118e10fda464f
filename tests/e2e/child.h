// A program started for a scenario: its own process group, its own
// environment and working directory, its output in files. The owner ends the
// whole group (the client stand-in and the kavlor it runs) if the scenario
// stops early, so nothing outlives a failed assertion.
#ifndef KAVLOR_TESTS_E2E_CHILD_H
#define KAVLOR_TESTS_E2E_CHILD_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

struct LAUNCH {
  std::string program;            // absolute path
  std::vector<std::string> args;  // after the program name
  std::vector<std::string> env;   // "NAME=value", the whole environment
  std::string dir;                // working directory
  std::string out_file, err_file; // standard output and error, appended
};

class CHILD {
 public:
  CHILD() = default;
  ~CHILD();  // kills the group and reaps the child when it still runs
  CHILD(const CHILD&) = delete;
  CHILD& operator=(const CHILD&) = delete;

  // 0, or an errno value when the program could not be started.
  int start(const LAUNCH& launch);
  bool started() const { return pid_ > 0; }
  // Waits at most `limit` seconds for the child to end. True when it ended;
  // then exit_status() is its exit status, or 128 + the signal.
  bool wait(double limit);
  bool running();
  int exit_status() const { return status_; }
  void kill_group();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  bool reap(bool block);
};

// Seconds on the monotonic clock.
double monotonic_seconds();
// Sleeps, resuming after signals.
void pause_seconds(double seconds);

// Polls the condition every `interval` seconds for at most `limit` seconds;
// true as soon as it holds.
template <class F>
bool wait_for(F condition, double limit, double interval = 0.1) {
  double end = monotonic_seconds() + limit;
  for (;;) {
    if (condition()) return true;
    if (monotonic_seconds() >= end) return false;
    pause_seconds(interval);
  }
}

// The current environment, with every NAME=... of `overrides` replacing or
// adding its entry and names in `removed` dropped.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides,
                                          const std::vector<std::string>& removed = {});

}  // namespace e2e

#endif
