// kavlor-check --plan: the VBoxManage command lines kavlor would run to
// create and start a job's VM, built by the controller's own creation code
// with a VBoxManage that records instead of running.
#ifndef KAVLOR_CHECK_VM_PLAN_H
#define KAVLOR_CHECK_VM_PLAN_H

#include <string>
#include <vector>

// The release the plan and the findings are for when none is given.
extern const char* const PLAN_DEFAULT_VBOX_VERSION;

// True when text is a VirtualBox version as kavlor compares them: three
// decimal numbers, "X.Y.Z", and nothing else.
bool valid_vbox_version(const std::string& text);

// The command lines (as vbox_replay.txt shows them) that kavlor would run in
// slot, a directory holding vbox_job.xml (and init_data.xml when a client
// runs the job), on VirtualBox `version`: the creation of the VM, then its
// start. Nothing is written to the slot and nothing is started; the
// controller works in a scratch directory of its own, removed afterwards.
// Returns 0, or a status with `error` saying why no plan could be made.
int plan_vm_commands(const std::string& slot, const std::string& version,
                     std::vector<std::string>& lines, std::string& error);

#endif  // KAVLOR_CHECK_VM_PLAN_H
