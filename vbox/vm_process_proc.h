// The VM process as /proc shows it: whether a process id still belongs to the
// job's VM, and the priority of all its threads. A process id read from
// VBox.log can have been reused by another program once the VM process ended;
// VirtualBox runs the guest's virtual CPUs on threads of its own.
#ifndef KAVLOR_VBOX_VM_PROCESS_PROC_H
#define KAVLOR_VBOX_VM_PROCESS_PROC_H

#include <cstdint>
#include <string>

namespace vboxmanage {

// Where the kernel shows the processes.
constexpr const char* PROC_ROOT = "/proc";

// True when the process `pid` under `proc_root` runs the VM `vm`: its command
// line names it after "--comment" or "--startvm", as VirtualBox starts every
// VM process ("VBoxHeadless --comment <name> --startvm <uuid>"). False when
// the process is gone or its command line cannot be read.
bool is_vm_process(const char* proc_root, int32_t pid, const std::string& vm);

// Gives every thread of the process `pid` (those under
// "<proc_root>/<pid>/task") the nice value `priority`, looking again until a
// look finds no thread it has not already set: a thread created meanwhile by
// one not yet set would otherwise keep the old value (threads created later
// inherit the value of the thread that creates them). Without a readable
// task list only the main thread is set. 0, or -1 when a thread could not be
// set (errno from setpriority).
int set_threads_priority(const char* proc_root, int32_t pid, int priority);

}  // namespace vboxmanage

#endif  // KAVLOR_VBOX_VM_PROCESS_PROC_H
