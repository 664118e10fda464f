// The VM process that `startvm` launches (it runs as "VBoxHeadless --comment
// <name> --startvm <uuid>"): it writes the VM's log, runs the guest, carries
// out the requests that `controlvm` leaves in its session (pause, resume,
// savestate, poweroff), counts network traffic and powers the VM off when the
// guest ends.
#ifndef KAVLOR_TOOLS_VBOXMANAGE_VM_PROCESS_H
#define KAVLOR_TOOLS_VBOXMANAGE_VM_PROCESS_H

#include <string>
#include <vector>

namespace vboxsim {

// Runs the VM of that UUID to its end; the process exit code.
int vm_process_main(const std::string& home, const std::string& uuid);

// Parses "VBoxHeadless" arguments; the UUID after --startvm, or empty.
std::string headless_target(const std::vector<std::string>& args);

// Launches the VM process detached (new session, double fork) with the home
// in VBOX_USER_HOME; returns its pid, or a negative error code.
int launch_vm_process(const std::string& home, const std::string& name, const std::string& uuid);

}  // namespace vboxsim

#endif
