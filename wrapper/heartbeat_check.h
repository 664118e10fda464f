// The guest's heartbeat: a file of "shared" that the guest must touch at
// least once per `minimum_heartbeat_interval` of running time, after a grace
// of 600 s from each start of the wrapper.
#ifndef KAVLOR_WRAPPER_HEARTBEAT_CHECK_H
#define KAVLOR_WRAPPER_HEARTBEAT_CHECK_H

#include "wrapper/driver.h"

// Running time the guest has after each start of the wrapper before its
// heartbeat file is first checked.
constexpr double FIRST_HEARTBEAT_GRACE = 600.0;

// When a check is due: the file must exist and its modification time must
// have moved since the last check (the first check accepts any time). A
// missing or stale heartbeat removes the VM and finishes the job with
// EXIT_ABORTED_BY_CLIENT. Does nothing without a heartbeat file.
STEP check_guest_heartbeat(WRAPPER_DRIVER& d);

#endif  // KAVLOR_WRAPPER_HEARTBEAT_CHECK_H
