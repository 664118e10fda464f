// The VM's life cycle: `run` and `cleanup` (VBOX_BASE), registration, the
// power operations and the snapshots that serve as checkpoints (VBOX_VM).
// This header names what callers of those operations need besides the class.
#ifndef KAVLOR_VBOX_VM_LIFECYCLE_H
#define KAVLOR_VBOX_VM_LIFECYCLE_H

#include <string>

namespace vboxmanage {

// `run`'s answer when the client asked the wrapper to quit or stopped its
// heartbeat before the VM was started: the environment must be cleaned up and
// the job tried again later. It has no text in the error table.
constexpr int VBOX_RUN_CLEANUP_NEEDED = -1000;

// Seconds `stop` and `poweroff` wait for the VM to leave its running states.
constexpr double VM_STOP_TIMEOUT = 300.0;
// One-second waits `start` allows the VM process id to show up in VBox.log.
constexpr int VM_START_WAITS = 46;

// The name of the snapshot taken at `elapsed_time`: "zivra_" followed by the
// whole seconds (truncated). A time that is not a finite number within the
// range of a 64-bit count gives "zivra_0".
std::string snapshot_name(double elapsed_time);

}  // namespace vboxmanage

#endif  // KAVLOR_VBOX_VM_LIFECYCLE_H
