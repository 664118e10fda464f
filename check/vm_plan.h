// kavlor-check --plan: the VBoxManage command lines kavlor would run to
// create and start a job's VM, built by the controller's own creation code
// with a VBoxManage that records instead of running.
#ifndef KAVLOR_CHECK_VM_PLAN_H
#define KAVLOR_CHECK_VM_PLAN_H

#include <string>
#include <vector>

#include "check/job_check.h"

// The release the plan and the findings are for when none is given.
extern const char* const PLAN_DEFAULT_VBOX_VERSION;

// True when text is a VirtualBox version as kavlor compares them: three
// decimal numbers, "X.Y.Z", and nothing else.
bool valid_vbox_version(const std::string& text);

// A line of the plan that the release refuses, and the option it refuses.
struct PLAN_REFUSAL {
  std::string line;
  std::string option;  // without "--"
};

struct VM_PLAN {
  // The command lines, as vbox_replay.txt shows them.
  std::vector<std::string> lines;
  // The lines the release refuses (each attempt of a retried one once).
  std::vector<PLAN_REFUSAL> refused;
  // The VM is made and started; false when a refused line stops creation
  // (then the plan ends with what kavlor runs after that failure).
  bool vm_made = false;
};

// What kavlor would run in slot, a directory holding vbox_job.xml (and
// init_data.xml when a client runs the job), on VirtualBox `version`: the
// creation of the VM, then its start. Nothing is written to the slot and
// nothing is started; the controller works in a scratch directory of its
// own, removed afterwards. Returns 0 when a plan was made (the VM made or
// not), else a status with `error` saying why none could be.
int plan_vm_commands(const std::string& slot, const std::string& version, VM_PLAN& plan,
                     std::string& error);

// The findings of a plan for `version`: a refused line kavlor goes on
// without is a warning, the one that stops the VM's creation an error (each
// line once).
std::vector<FINDING> plan_findings(const VM_PLAN& plan, const std::string& version);

#endif  // KAVLOR_CHECK_VM_PLAN_H
