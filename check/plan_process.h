// The VBoxManage of a plan: it starts nothing, records every argument list
// and answers the queries of creation with plausible texts of the chosen
// release. A modifyvm or storagectl option that the release does not know
// (the stand-in's table tools/vboxmanage/option_releases.inc) is refused as
// that release would refuse it, so the controller goes on as it would there.
#ifndef KAVLOR_CHECK_PLAN_PROCESS_H
#define KAVLOR_CHECK_PLAN_PROCESS_H

#include <string>
#include <vector>

#include "vbox/command_runner.h"

// The option (without "--") of a modifyvm or storagectl argument list that
// `version` ("X.Y.Z") does not know; "" when it knows them all.
std::string option_refused_by(const std::string& version,
                              const std::vector<std::string>& arguments);

class PLAN_PROCESS : public VBM_PROCESS {
 public:
  explicit PLAN_PROCESS(std::string version) : version_(std::move(version)) {}

  int run(const std::vector<std::string>& arguments, std::string& output,
          int& exit_status) override;

  // Every argument list given, program name included, in order.
  const std::vector<std::vector<std::string>>& calls() const { return calls_; }
  // For each call, the option it was refused for ("" when it was not).
  const std::vector<std::string>& refused_options() const { return refused_; }

 private:
  std::string version_;
  std::vector<std::vector<std::string>> calls_;
  std::vector<std::string> refused_;
};

// The sleeper of a plan: no waits (every run succeeds, so none is asked for).
class PLAN_SLEEPER : public VBM_SLEEPER {
 public:
  void sleep(double) override {}
};

#endif  // KAVLOR_CHECK_PLAN_PROCESS_H
