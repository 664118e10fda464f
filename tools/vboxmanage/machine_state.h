// The VM state as VirtualBox reports it: the session's state while a VM
// process runs, the saved, aborted or powered-off state of the settings
// otherwise. A session whose VM process has gone leaves the VM aborted.
#ifndef KAVLOR_TOOLS_VBOXMANAGE_MACHINE_STATE_H
#define KAVLOR_TOOLS_VBOXMANAGE_MACHINE_STATE_H

#include <string>

#include "tools/vboxmanage/store.h"

namespace vboxsim {

bool process_alive(int pid);

// The machine-readable state name ("running", "poweroff", "aborted", ...).
// Fills session when a live one exists (has_session true). Marks the machine
// aborted, kills the guest's process group and removes the session when the
// VM process died; the caller saves the store afterwards.
std::string current_state(STORE& store, MACHINE& m, SESSION* session, bool* has_session);

// True for a VM whose state is saved: VirtualBox refuses most changes to it
// until the state is discarded or the VM has run again.
bool state_is_saved(const std::string& state);

// "running" -> "Running", "poweroff" -> "PoweredOff": the API's names used in
// error texts and in VBox.log.
std::string api_state_name(const std::string& state);

}  // namespace vboxsim

#endif
