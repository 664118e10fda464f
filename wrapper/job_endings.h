// The two tails in which a job that cannot go on ends: unrecoverable (the
// VM is removed and the job finishes with a status) and temporary (the
// client restarts the job later).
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

// Unless skip_cleanup, `cleanup`; then the checkpoint file, the message, the
// hypervisor logs when dump_logs, and the finish with `status`. ENDED.
STEP unrecoverable_tail(WRAPPER_DRIVER& d, const TAIL_SETTINGS& settings);

// Reports the VM process to the client when it is known, waits 5 s, logs the
// message and (dump_logs) the hypervisor logs, and exits temporarily for
// TEMPORARY_EXIT_DELAY seconds with the reason. NEXT only when the exit
// could not be made.
STEP temporary_tail(WRAPPER_DRIVER& d, const TAIL_SETTINGS& settings);

// Writes the checkpoint file with the current times; a failure is logged.
// 0 or the failure's status.
int write_checkpoint_file(WRAPPER_DRIVER& d);

// A temporary exit for TEMPORARY_EXIT_DELAY seconds with `reason` (null =
// none), not a notice. NEXT only when the exit could not be made.
STEP exit_temporarily(WRAPPER_DRIVER& d, const char* reason);

#endif  // KAVLOR_WRAPPER_JOB_ENDINGS_H
