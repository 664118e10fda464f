// The VBoxManage of a plan: it starts nothing, records every argument list
// and answers the queries of creation with plausible texts of the chosen
// release.
#ifndef KAVLOR_CHECK_PLAN_PROCESS_H
#define KAVLOR_CHECK_PLAN_PROCESS_H

#include <string>
#include <vector>

#include "vbox/command_runner.h"

class PLAN_PROCESS : public VBM_PROCESS {
 public:
  explicit PLAN_PROCESS(std::string version) : version_(std::move(version)) {}

  int run(const std::vector<std::string>& arguments, std::string& output,
          int& exit_status) override;

  // Every argument list given, program name included, in order.
  const std::vector<std::vector<std::string>>& calls() const { return calls_; }

 private:
  std::string version_;
  std::vector<std::vector<std::string>> calls_;
};

// The sleeper of a plan: no waits (every run succeeds, so none is asked for).
class PLAN_SLEEPER : public VBM_SLEEPER {
 public:
  void sleep(double) override {}
};

#endif  // KAVLOR_CHECK_PLAN_PROCESS_H
