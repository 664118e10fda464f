// The controller's clock replaced for a scope.
#ifndef KAVLOR_VBOX_TESTING_SCOPED_VM_CLOCK_H
#define KAVLOR_VBOX_TESTING_SCOPED_VM_CLOCK_H

#include "vbox/vm_clock.h"

namespace vbox_testing {

// Makes `clock` the controller's clock while it lives; the real clock comes
// back on destruction.
class SCOPED_VM_CLOCK {
 public:
  explicit SCOPED_VM_CLOCK(CLOCK& clock) { vboxmanage::set_vm_clock(&clock); }
  ~SCOPED_VM_CLOCK() { vboxmanage::set_vm_clock(nullptr); }
  SCOPED_VM_CLOCK(const SCOPED_VM_CLOCK&) = delete;
  SCOPED_VM_CLOCK& operator=(const SCOPED_VM_CLOCK&) = delete;
};

}  // namespace vbox_testing

#endif  // KAVLOR_VBOX_TESTING_SCOPED_VM_CLOCK_H
