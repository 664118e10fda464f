// Snapshots as the wrapper's checkpoints: take one, keep only the current
// one, restore it on a restart.
#include <cmath>

#include "vbox/snapshot_list.h"
#include "vbox/vbox_vm.h"
#include "vbox/vm_command.h"
#include "vbox/vm_lifecycle.h"
#include "lib/wrapper_log.h"

namespace vboxmanage {

std::string snapshot_name(double elapsed_time) {
  // A damaged checkpoint file could hold anything; converting a value out of
  // range would be undefined.
  const bool representable =
      std::isfinite(elapsed_time) && elapsed_time > -9.0e18 && elapsed_time < 9.0e18;
  const long long seconds = representable ? static_cast<long long>(elapsed_time) : 0;
  return "zivra_" + std::to_string(seconds);
}

int VBOX_VM::create_snapshot(double elapsed_time) {
  if (disable_automatic_checkpoints) return 0;
  wrapper_log("Creating new snapshot for VM.");
  pause();
  std::string output;
  const int status =
      vbm_popen(vm_command("snapshot", vm_name).text("take ").word(snapshot_name(elapsed_time)),
                output, "create new snapshot", true, true, true);
  if (status != 0) return status;  // the VM stays paused; the driver decides
  resume();
  poll(false);
  const int cleaned = cleanup_snapshots(false);
  if (cleaned != 0) return cleaned;
  wrapper_log("Checkpoint completed.");
  return 0;
}

int VBOX_VM::cleanup_snapshots(bool delete_active) {
  // Deleting everything (the VM is being removed) is best effort: quiet.
  const bool log_error = !delete_active;
  std::string output;
  int status = vbm_popen(vm_command("snapshot", vm_name).text("list "), output,
                         "enumerate snapshot(s)", log_error, false, true);
  if (status != 0) return status;
  for (const std::string& uuid : stale_snapshot_uuids(output, delete_active)) {
    wrapper_log("Deleting stale snapshot.");
    VBM_COMMAND command = vm_command("snapshot", vm_name);
    command.text("delete ").quoted(uuid).text(" ");
    status = vbm_popen(command, output, "delete stale snapshot", log_error, false, true);
    if (status != 0) return status;
  }
  return 0;
}

int VBOX_VM::restore_snapshot() {
  if (disable_automatic_checkpoints) return 0;
  wrapper_log("Restore from previously saved snapshot.");
  std::string output;
  const int status = vbm_popen(vm_command("snapshot", vm_name).text("restorecurrent "), output,
                               "restore current snapshot", true, false, true);
  if (status != 0) return status;
  wrapper_log("Restore completed.");
  return 0;
}

}  // namespace vboxmanage
