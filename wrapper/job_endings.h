// The two tails in which a job that cannot go on ends: unrecoverable (the
// VM is removed and the job finishes with a status) and temporary (the
// client restarts the job later), and the steps every ending shares.
#ifndef KAVLOR_WRAPPER_JOB_ENDINGS_H
#define KAVLOR_WRAPPER_JOB_ENDINGS_H

#include <string>

#include "wrapper/driver.h"

// Reason of the temporary exits of a VM the wrapper cannot control.
constexpr const char* UNMANAGEABLE_REASON = "VM job unmanageable, restarting later.";

struct TAIL_SETTINGS {
  std::string message;      // logged after a blank line when not empty
  std::string reason;       // temporary tail: the reason given to the client, "" = none
  int status = 0;           // unrecoverable tail: the finish status
  bool skip_cleanup = false;
  bool dump_logs = false;
};

// Unless skip_cleanup, removes the VM (remove_vm); then the checkpoint file,
// the message, the hypervisor logs when dump_logs, and the finish with
// `status`. ENDED.
STEP unrecoverable_tail(WRAPPER_DRIVER& d, const TAIL_SETTINGS& settings);

// Reports the VM process to the client when it is known, waits 5 s, logs the
// message and (dump_logs) the hypervisor logs, and exits temporarily for
// TEMPORARY_EXIT_DELAY seconds with the reason. ENDED.
STEP temporary_tail(WRAPPER_DRIVER& d, const TAIL_SETTINGS& settings);

// Writes the checkpoint file with the current times; a failure is logged.
// 0 or the failure's status.
int write_checkpoint_file(WRAPPER_DRIVER& d);

// A temporary exit for TEMPORARY_EXIT_DELAY seconds with `reason` (null =
// none), not a notice. ENDED.
STEP exit_temporarily(WRAPPER_DRIVER& d, const char* reason);

// A temporary exit with its delay, reason (null = none) and notice flag.
// When its marker file cannot be written (a full or read-only slot) the
// process leaves all the same, without a marker: the client restarts a job
// that exited without one. Going on instead would meet the VM the wrapper
// has just stopped, or never started, and take it for the guest's ending.
// ENDED.
STEP leave_temporarily(WRAPPER_DRIVER& d, int delay, const char* reason, bool is_notice);

// The end of a job that is over: powers the VM off and removes it with its
// media (`cleanup`), then logs what VirtualBox still holds of it: the VM
// still registered, or a medium of the job still in the slot directory.
void remove_vm(WRAPPER_DRIVER& d);

// The VM stopped on the way to a temporary exit: with
// `enable_vm_savestate_usage` a snapshot (and, when it was taken, the
// checkpoint file) and the VM's state saved; otherwise powered off.
void save_or_power_off(WRAPPER_DRIVER& d);

#endif  // KAVLOR_WRAPPER_JOB_ENDINGS_H
