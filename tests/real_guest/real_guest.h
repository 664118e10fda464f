// The fixture of the scenarios on the real guest: the scenario of every
// end-to-end test, with the test guest that build-guest made (a Debian
// kernel and the agent, on a VDI) as the job's disk image, so that the
// stand-in runs it under QEMU. The guest's own view comes from the files its
// agent writes in the shared directory.
#ifndef KAVLOR_TESTS_REAL_GUEST_REAL_GUEST_H
#define KAVLOR_TESTS_REAL_GUEST_REAL_GUEST_H

#include <string>

#include "tests/e2e/scenario.h"

namespace e2e {

// How long a guest may take to boot and start counting: TCG on a busy
// two-core host is slow.
constexpr double BOOT_LIMIT = 120;

class REAL_GUEST_SCENARIO : public SCENARIO {
 protected:
  // Copies the built guest into the slot as the job's disk, gives the job
  // the memory the guest needs and the client the time a real boot takes.
  bool use_real_guest();
  // The agent's work counter ("ticks" in the shared directory), -1 before
  // the guest has counted.
  int guest_ticks() const;
  // Waits until the guest counts past `ticks`.
  bool wait_for_ticks(int ticks, double limit) const;
  // QEMU's process and the VM process of the running VM.
  VM_PROCESSES machine() const { return running_vm_processes(stand_in.home()); }
};

// The body of the answer to "GET /" on the host's loopback port, empty when
// nothing answered.
std::string http_get(int port);

// CPU seconds of a process and its descendants, 0 when it is gone.
double cpu_seconds(int pid);

}  // namespace e2e

#endif
