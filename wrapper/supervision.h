// The supervision loop: one pass per second from the end of the start-up to
// the end of the job, which always comes as a finish or a temporary exit
// through the runtime.
#ifndef KAVLOR_WRAPPER_SUPERVISION_H
#define KAVLOR_WRAPPER_SUPERVISION_H

#include "runtime/zivra_api.h"
#include "wrapper/driver.h"

// Passes between the CPU-time updates (and the trickle and upload scans).
constexpr int CPU_TIME_PASSES = 10;
// Elapsed seconds between two status-report blocks in the log.
constexpr double STATUS_REPORT_INTERVAL = 6000.0;
// Passes between two polls of the network counters.
constexpr double NETWORK_POLL_PASSES = 600.0;
// Reason of the temporary exit of a VM stopped from outside the job.
constexpr const char* STOPPED_FROM_OUTSIDE_REASON =
    "VM was stopped outside of the job, restarting later.";

// One pass: the VM's state, the client's requests (quit, abort, suspension),
// the guest's files (heartbeat, completion and temporary-exit triggers,
// progress), the VM stopping, CPU time, progress, the status report,
// checkpoints, the elapsed-time trickle, new preferences, the end of a timed
// job, the network switch and counters, and the pacing that advances
// elapsed_time. ENDED when the job has been handed back to the runtime.
STEP supervision_pass(WRAPPER_DRIVER& d);

// The end of a job whose VM has stopped: the guest's completion file when it
// wrote one (finished as in a pass), otherwise as the way the VM stopped
// says (host out of memory, a crash, a stop before the job's duration, a
// guest that powered off, or a VM saved or powered off from outside the job,
// which exits temporarily and keeps the VM). ENDED.
STEP end_of_stopped_vm(WRAPPER_DRIVER& d);

// True when the client asks to quit or abort, or has stopped its heartbeat.
bool client_wants_job_ended(const ZIVRA_STATUS& status);

// Lets a run of VBoxManage that does not answer be given up as soon as the
// client wants the job ended, so that quit and abort are followed within
// seconds while VirtualBox hangs.
void watch_client_while_virtualbox_hangs(WRAPPER_DRIVER& d);

// The guest's completion file is there: read (a file that is not a regular
// one is no success: ERR_READ; a first line that is not a number:
// ERR_BAD_FORMAT), the guest's last files relayed while the VM runs, the VM
// removed, and the job finished with the guest's status (its message as a
// notice when it asks). ENDED.
STEP end_on_completion_file(WRAPPER_DRIVER& d);

// Runs passes until one ends the job; in the product that end leaves the
// process, so this does not return.
void supervise(WRAPPER_DRIVER& d);

#endif  // KAVLOR_WRAPPER_SUPERVISION_H
