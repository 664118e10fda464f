// State polling: VBOX_VM::poll asks VirtualBox for the VM's state, sets the
// controller's state flags from it, refreshes the VBox.log tail and copies new
// guest messages. These helpers are its parts.
#ifndef KAVLOR_VBOX_VM_POLL_H
#define KAVLOR_VBOX_VM_POLL_H

#include <string>

class VBOX_BASE;

namespace vboxmanage {

// The value of `VMState="..."` in the output of "showvminfo
// --machinereadable" into `state`; false, `state` unchanged, when the output
// has no such value (or the value is not closed by a double quote).
bool read_vm_state(const std::string& output, std::string& state);

// Asks VirtualBox for the VM's state (`vm_name`) into `state` without
// touching the controller's flags, which a poll would set: 0, or ERR_EXEC
// when the command failed or printed no state. Traced, never reported.
int ask_vm_state(VBOX_BASE& vm, std::string& state);

// The state that the last poll with logging reported, remembered for the
// life of the process; "poweroff" until one reported a change.
const std::string& reported_vm_state();
// Back to "poweroff" (tests).
void forget_reported_vm_state();

}  // namespace vboxmanage

#endif  // KAVLOR_VBOX_VM_POLL_H
