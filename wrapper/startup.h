// The start-up of a job: from the client's init data to a running VM and
// the entry of the supervision loop, or to one of the early ends.
#ifndef KAVLOR_WRAPPER_STARTUP_H
#define KAVLOR_WRAPPER_STARTUP_H

#include "wrapper/driver.h"

// The wrapper's version, logged at the start.
constexpr int KAVLOR_MAJOR_VERSION = 7;
constexpr int KAVLOR_MINOR_VERSION = 7;
constexpr int KAVLOR_RELEASE = 26184;

// Seconds the start-up waits for the VM to come online.
constexpr double VM_ONLINE_TIMEOUT = 300.0;

enum class START_OUTCOME {
  SUPERVISE,      // the VM runs: enter the supervision loop
  JOB_ENDED,      // the job was handed back to the runtime
  TIME_EXCEEDED,  // the restored job is past its duration: its VM removed, exit with 197
};

// Runs the start-up on the driver's controller, runtime and clock, once the
// runtime is up: init data, controller initialisation, command line, host
// and configuration checks, job file, directories, names, checkpoint, `run`,
// the wait for the VM, the addresses and credentials, and the first
// checkpoint file. SUPERVISE leaves the runtime asked to reread the init
// data, so the first pass applies the preferences.
START_OUTCOME start_job(WRAPPER_DRIVER& d, int argc, const char* const* argv);

#endif  // KAVLOR_WRAPPER_STARTUP_H
