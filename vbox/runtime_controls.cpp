// Run-time controls of the VM and the values the driver reports to the client.
#include "vbox/runtime_controls.h"

#include "vbox/vm_command.h"

using vboxmanage::vm_command;

VBM_COMMAND network_access_command(const std::string& vm_name, bool enabled, bool online) {
  // The blank after the word ends the command text, as in the other builders.
  const char* state = enabled ? "on " : "off ";
  if (online) return vm_command("controlvm", vm_name).text("setlinkstate1 ").text(state);
  return vm_command("modifyvm", vm_name).text("--cableconnected1 ").text(state);
}

VBM_COMMAND network_usage_command(const std::string& vm_name, int kilobytes,
                                  bool has_bandwidth_groups, const char*& item) {
  // Each branch sets item before it returns, so the caller has a label to report a failure under.
  if (!has_bandwidth_groups) {
    item = "network throttle";
    return vm_command("modifyvm", vm_name).text("--nicspeed1 ").number(kilobytes).text(" ");
  }
  VBM_COMMAND command = vm_command("bandwidthctl", vm_name).text("set ").quoted(vm_name + "_net");
  // A limit of 0 is not passed on to the group: 300 gives "--limit 300K ", 0 gives "--limit 1024G
  // ".
  if (kilobytes != 0) {
    item = "network throttle (set)";
    return command.text(" --limit ").number(kilobytes).text("K ");
  }
  item = "network throttle (set default value)";
  return command.text(" --limit 1024G ");
}

// An equal sample changes nothing: 5 then 3 stays 5.
double never_decreasing(double reported, double sample) {
  return sample > reported ? sample : reported;
}
