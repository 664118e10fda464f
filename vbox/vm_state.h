// The VM's power state as VirtualBox reports it (`VMState` of
// "showvminfo --machinereadable") and the controller's five flags for it.
#ifndef KAVLOR_VBOX_VM_STATE_H
#define KAVLOR_VBOX_VM_STATE_H

#include <string>

namespace vboxmanage {

// The flags one state stands for.
struct VM_STATE_FLAGS {
  bool online;     // one of the running-family states
  bool suspended;  // paused
  bool saving;     // saving its state
  bool restoring;  // restoring a saved state
  bool crashed;    // aborted or stopped by a hypervisor fault
};

// Sets all five flags for `state`, compared exactly and case-sensitively.
// Returns true when `state` is one of the states the controller knows;
// any other value (for example "poweroff" or "saved") gives all flags false
// and the result false.
bool vm_state_flags(const std::string& state, VM_STATE_FLAGS& flags);

}  // namespace vboxmanage

#endif  // KAVLOR_VBOX_VM_STATE_H
