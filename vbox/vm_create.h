// Creation of the job's VM (VBOX_VM::create_vm): the parts of it that are
// worth naming on their own.
#ifndef KAVLOR_VBOX_VM_CREATE_H
#define KAVLOR_VBOX_VM_CREATE_H

#include <string>

#include "vbox/storage_layout.h"

class VBOX_BASE;
struct VBOX_PORT_FORWARD;

namespace vboxmanage {

// The NAT rule of one forward: ",tcp,<host address>,<host port>,,<guest port>"
// with an empty name (VirtualBox names it), an empty guest address, and host
// address 127.0.0.1, or none when the forward is remote.
std::string port_forward_rule(const VBOX_PORT_FORWARD& forward);

// The memory size of the job in whole MB (truncated); 0 for a value that is
// not a finite number within the range of an int, which VirtualBox refuses.
int memory_size_in_mb(double memory_size_mb);

// The job's media as creation attaches them to the disk controller, with the
// files in `slot` (the slot directory).
MEDIA_FILES job_media_files(const VBOX_BASE& vm, const std::string& slot);

}  // namespace vboxmanage

#endif  // KAVLOR_VBOX_VM_CREATE_H
