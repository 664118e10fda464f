// The QEMU engine: the VM's process runs qemu-system-x86_64 as its guest,
// a real machine with the VM's memory, CPUs, disk, floppy drive, shared
// folders (9p, tagged with their names), NAT with the port forwards on the
// host's loopback, and a QMP socket in the VM's folder through which it is
// paused, continued, powered off and its link switched.
#ifndef KAVLOR_TOOLS_VBOXMANAGE_ENGINE_QEMU_H
#define KAVLOR_TOOLS_VBOXMANAGE_ENGINE_QEMU_H

#include <string>
#include <vector>

#include "tools/vboxmanage/engine.h"

namespace vboxsim {

// The file name of the QMP socket in the VM's folder (QEMU runs there).
extern const char QMP_SOCKET[];
// The disk overlay in the guest's disk directory: the machine's writes over
// the boot image, kept across restarts and captured by snapshots.
extern const char DISK_OVERLAY[];

// QEMU's command line after the program name. Guest log lines go to the
// second serial port, which QEMU writes to its descriptor 3.
std::vector<std::string> qemu_arguments(const VM_SPEC& vm_spec, const std::string& disk);

// A value inside a QEMU option list: commas doubled.
std::string qemu_option_value(const std::string& text);

}  // namespace vboxsim

#endif
