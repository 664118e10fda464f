/*
 * Decides whether a VM keeps hardware acceleration by gathering the reasons against it from the
 * host's processor features and from what the client reports or configures. A helper collects
 * those reasons in the caller's notes, and the public function turns its yes or no into a choice,
 * looking at the guest type only once acceleration is ruled out. Lines already in the notes stay
 * ahead of the new ones.
 */
#include "vbox/hardware_acceleration.h"

#include <tuple>

#include "lib/str_util.h"

namespace vboxmanage {

namespace {

// Clients newer than 7.2.16 report a failed acceleration themselves; older
// ones are recognised by the single-CPU fallback they configure.
bool client_reports_extension_failures(const HW_ACCEL_FACTS& facts) {
  // Tuples compare field by field from the left, so 6.9.99 ranks below 7.2.16 because the major
  // number settles it. The comparison is strict: 7.2.16 itself still counts as an older client.
  return std::make_tuple(facts.client_major, facts.client_minor, facts.client_release) >
         std::make_tuple(7, 2, 16);
}

bool acceleration_unavailable(const HW_ACCEL_FACTS& facts, std::vector<std::string>& notes) {
  // Set by any finding and returned only at the end, so that one reason does not hide the notes of
  // the others.
  bool disable = false;
  if (!str_contains(facts.p_features, "vmx") && !str_contains(facts.p_features, "svm")) {
    notes.push_back(
        "Hardware acceleration CPU extensions not detected. Disabling VirtualBox hardware "
        "acceleration support.");
    disable = true;
  }
  if (str_contains(facts.p_features, "hypervisor")) {
    notes.push_back(
        "Running under Hypervisor. Disabling VirtualBox hardware acceleration support.");
    disable = true;
  }
  if (client_reports_extension_failures(facts)) {
    if (facts.vm_extensions_disabled) {
      notes.push_back(
          "Hardware acceleration failed with previous execution. Disabling VirtualBox hardware "
          "acceleration support.");
      disable = true;
    }
  } else if (facts.vm_cpu_count == "1") {
    notes.push_back(
        "Legacy fallback configuration detected. Disabling VirtualBox hardware acceleration "
        "support.");
    notes.push_back(
        "NOTE: Upgrading to ZIVRA 7.2.16 or better may re-enable hardware acceleration.");
    disable = true;
  }
  return disable;
}

}  // namespace

HW_ACCEL_CHOICE decide_hardware_acceleration(const HW_ACCEL_FACTS& facts,
                                             std::vector<std::string>& notes) {
  if (!acceleration_unavailable(facts, notes)) return HW_ACCEL_CHOICE::KEEP;
  // The guest type matters only here: a 64-bit guest on a capable host has already returned KEEP.
  if (str_contains(facts.os_name, "_64")) {
    notes.push_back(
        "ERROR: Invalid configuration.  VM type requires acceleration but the current "
        "configuration cannot support it.");
    return HW_ACCEL_CHOICE::IMPOSSIBLE;
  }
  notes.push_back("Disabling hardware acceleration support for virtualization.");
  return HW_ACCEL_CHOICE::SWITCH_OFF;
}

}  // namespace vboxmanage
