// The clock of the controller's own waits (a VM process id showing up, a VM
// stopping, the pause after clean-up), replaceable so tests can run them on
// simulated time.
#ifndef KAVLOR_VBOX_VM_CLOCK_H
#define KAVLOR_VBOX_VM_CLOCK_H

#include "lib/clock.h"

namespace vboxmanage {

// The clock in use: the real one (dtime, zivra_sleep) unless replaced.
CLOCK& vm_clock();

// Replaces the clock in use; null restores the real one. The clock must
// outlive its use.
void set_vm_clock(CLOCK* clock);

}  // namespace vboxmanage

#endif  // KAVLOR_VBOX_VM_CLOCK_H
