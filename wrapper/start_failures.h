// How a VM that did not start ends the job: the run table (by the code `run`
// returned) and the start table (by what VirtualBox said about the VM).
#ifndef KAVLOR_WRAPPER_START_FAILURES_H
#define KAVLOR_WRAPPER_START_FAILURES_H

#include "wrapper/driver.h"

// Finish status of the start-table rows that name none of their own (the VM
// needs hardware acceleration the processor lacks; the VM is not online
// though the wait has not run out): the status of a VM that could not be
// launched, never a success.
constexpr int START_FAILURE_STATUS = -148;  // ERR_EXEC

// `run` returned `code`. VirtualBox 5.0 and later report a VM that cannot
// power up through `startvm` itself, so the start table's four explanations
// (hardware acceleration disabled, missing or in use, no host memory) are
// first tested on the failed command's output and the VM log tail, refreshed
// by a poll; where one holds the job ends as that row says. Otherwise (and
// always when no start was attempted: the client's quit before the start,
// "--register_only") the run table decides. When VirtualBox stopped
// answering, the job exits temporarily at once, asking VirtualBox nothing more.
STEP end_after_failed_run(WRAPPER_DRIVER& d, int code);

// How the start-up's wait for the VM to be online ended (NO_ANSWER:
// VirtualBox stopped answering its polls).
enum class ONLINE_WAIT { ONLINE, STOPPED, TIMED_OUT, GONE, NO_ANSWER };

// The VM is not online after the start-up's wait, which ended as `wait`
// says: the first row of the start table that applies decides; without one,
// a VM that stopped during the wait ends as a VM that stops during the
// supervision loop (its guest's completion, its crash, its power-off), one
// that never came online in time as the time-out row, and one that was
// online and is gone at the last poll as a failed start. A VirtualBox that
// stopped answering defers the job at once, asking it nothing more.
STEP end_after_failed_start(WRAPPER_DRIVER& d, ONLINE_WAIT wait);

#endif  // KAVLOR_WRAPPER_START_FAILURES_H
