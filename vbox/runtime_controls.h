// Run-time controls of a running VM: the network cable, the CPU and network
// throttles, the VM process's priority, its network counters, process id,
// exit code and CPU time. They are operations of vboxmanage::VBOX_VM
// (vbox/vbox_vm.h); this header holds what they are made of.
#ifndef KAVLOR_VBOX_RUNTIME_CONTROLS_H
#define KAVLOR_VBOX_RUNTIME_CONTROLS_H

#include <string>

#include "vbox/command_runner.h"

// The command that switches the VM's network cable. A running VM holds the
// session lock, so modifyvm would fail with 0x80BB0007 (and be retried for
// 31 s): its cable is switched with "controlvm ... setlinkstate1"; a VM that
// is not running gets "modifyvm ... --cableconnected1".
VBM_COMMAND network_access_command(const std::string& vm_name, bool enabled, bool online);

// The throttle command for kilobytes per second (0 = no limit): "--nicspeed1"
// on VirtualBox 4.2.0 and older, else the bandwidth group's limit; item
// receives the label of the command.
VBM_COMMAND network_usage_command(const std::string& vm_name, int kilobytes,
                                  bool has_bandwidth_groups, const char*& item);

// The larger of what was reported before and a new sample: the CPU time of a
// process tree falls when a process of it ends, the reported time must not.
double never_decreasing(double reported, double sample);

#endif  // KAVLOR_VBOX_RUNTIME_CONTROLS_H
