// A canned VBoxManage for tests: answers each run from a list of rules and
// records the argument lists it was given; a sleeper that records its waits.
#ifndef KAVLOR_VBOX_TESTING_FAKE_VBM_PROCESS_H
#define KAVLOR_VBOX_TESTING_FAKE_VBM_PROCESS_H

#include <functional>
#include <string>
#include <vector>

#include "vbox/command_runner.h"

namespace vbox_testing {

// One canned answer of the fake VBoxManage.
struct FAKE_REPLY {
  std::string output;    // standard output and standard error, joined
  int exit_status = 0;
  int start_error = 0;   // non-zero: the start failed with this (negative errno)
  // The run never answers: it ends when its give-up check says so, else at
  // its deadline (the output is what it printed until then).
  bool no_answer = false;
};

class FAKE_VBM_PROCESS : public VBM_PROCESS {
 public:
  // Answers runs whose arguments (after "VBoxManage" and "-q") begin with
  // prefix. Replies are given in order; the last one repeats. Rules are tried
  // in the order they were added.
  void on(const std::vector<std::string>& prefix, const std::vector<FAKE_REPLY>& replies);
  // Shorthand for one reply that repeats.
  void on(const std::vector<std::string>& prefix, const std::string& output,
          int exit_status = 0);
  // Decides every run that no rule matches (default: empty output, exit 0).
  void otherwise(std::function<FAKE_REPLY(const std::vector<std::string>&)> handler);

  int run(const std::vector<std::string>& arguments, std::string& output,
          int& exit_status) override;
  int run_limited(const std::vector<std::string>& arguments, const VBM_RUN_LIMITS& limits,
                  std::string& output, int& exit_status, VBM_RUN_REPORT& report) override;

  // Every argument list run, program name included, in order.
  const std::vector<std::vector<std::string>>& calls() const { return calls_; }
  // The runs whose arguments (after "VBoxManage" and "-q") begin with prefix.
  int count(const std::vector<std::string>& prefix) const;
  // Each run's arguments after "VBoxManage" and "-q" joined with blanks.
  std::vector<std::string> joined_calls() const;
  void clear_calls() { calls_.clear(); }

 private:
  struct RULE {
    std::vector<std::string> prefix;
    std::vector<FAKE_REPLY> replies;
    size_t next = 0;
  };
  std::vector<RULE> rules_;
  std::function<FAKE_REPLY(const std::vector<std::string>&)> otherwise_;
  std::vector<std::vector<std::string>> calls_;
};

// Records the waits instead of sleeping.
class RECORDING_SLEEPER : public VBM_SLEEPER {
 public:
  void sleep(double seconds) override { waits.push_back(seconds); }
  std::vector<double> waits;
};

// True when arguments, after "VBoxManage" and "-q", begin with prefix.
bool arguments_begin_with(const std::vector<std::string>& arguments,
                          const std::vector<std::string>& prefix);

}  // namespace vbox_testing

#endif  // KAVLOR_VBOX_TESTING_FAKE_VBM_PROCESS_H
