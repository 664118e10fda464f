// Whether the VM may use the host's hardware virtualisation (VT-x / AMD-V),
// decided from the host's processor features, the client's version and
// history, the CPU count and the guest type.
#ifndef KAVLOR_VBOX_HARDWARE_ACCELERATION_H
#define KAVLOR_VBOX_HARDWARE_ACCELERATION_H

#include <string>
#include <vector>

namespace vboxmanage {

// What the decision is made from.
struct HW_ACCEL_FACTS {
  std::string p_features;  // the host's processor features, lower case
  int client_major;        // version of the ZIVRA client
  int client_minor;
  int client_release;
  bool vm_extensions_disabled;  // the client saw acceleration fail before
  std::string vm_cpu_count;     // "1" marks the single-CPU fallback
  std::string os_name;          // VirtualBox guest type; "_64" needs acceleration
};

enum class HW_ACCEL_CHOICE {
  KEEP,        // leave VirtualBox's default (acceleration on)
  SWITCH_OFF,  // run "--hwvirtex off"
  IMPOSSIBLE,  // a 64-bit guest without acceleration: the VM cannot be built
};

// Runs every test (several may apply) and appends, in order, the lines to
// log about them to `notes`.
HW_ACCEL_CHOICE decide_hardware_acceleration(const HW_ACCEL_FACTS& facts,
                                             std::vector<std::string>& notes);

}  // namespace vboxmanage

#endif  // KAVLOR_VBOX_HARDWARE_ACCELERATION_H
