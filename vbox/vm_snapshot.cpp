// Snapshots as the wrapper's checkpoints: take one, keep only the current
// one, restore it on a restart.
#include <cmath>

#include "lib/error_numbers.h"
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

namespace {

int list_snapshots(VBOX_VM& vm, std::string& output, bool log_error) {
  return vm.vbm_popen(vm_command("snapshot", vm.vm_name).text("list "), output,
                      "enumerate snapshot(s)", log_error, false, true);
}

// Deletes the snapshots that `list` (the output of "snapshot list") names as
// stale; the first failure ends it.
int delete_stale_snapshots(VBOX_VM& vm, const std::string& list, bool delete_active) {
  const bool log_error = !delete_active;
  for (const std::string& uuid : stale_snapshot_uuids(list, delete_active)) {
    wrapper_log("Deleting stale snapshot.");
    VBM_COMMAND command = vm_command("snapshot", vm.vm_name);
    command.text("delete ").quoted(uuid).text(" ");
    std::string output;
    const int status =
        vm.vbm_popen(command, output, "delete stale snapshot", log_error, false, true);
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace

int VBOX_VM::create_snapshot(double elapsed_time) {
  if (disable_automatic_checkpoints) return 0;
  wrapper_log("Creating new snapshot for VM.");
  pause();
  const std::string name = snapshot_name(elapsed_time);
  std::string output;
  int status = vbm_popen(vm_command("snapshot", vm_name).text("take ").word(name), output,
                         "create new snapshot", true, true, true);
  if (status != 0) return status;  // the VM stays paused; the driver decides
  resume();
  poll(false);
  // A take can end without an error and without a snapshot (killed, or
  // failing silently): only a snapshot VirtualBox lists as the current one is
  // a checkpoint.
  std::string list;
  status = list_snapshots(*this, list, true);
  if (status != 0) return status;
  if (!current_snapshot_named(list, name)) {
    wrapper_log("ERROR: VirtualBox does not list the snapshot %s as taken; no checkpoint.",
                name.c_str());
    return ERR_NOT_FOUND;
  }
  status = delete_stale_snapshots(*this, list, false);
  if (status != 0) return status;
  wrapper_log("Checkpoint completed.");
  return 0;
}

int VBOX_VM::cleanup_snapshots(bool delete_active) {
  // Deleting everything (the VM is being removed) is best effort: quiet.
  std::string output;
  const int status = list_snapshots(*this, output, !delete_active);
  if (status != 0) return says_no_snapshots(output) ? 0 : status;
  return delete_stale_snapshots(*this, output, delete_active);
}

int VBOX_VM::restore_snapshot() {
  if (disable_automatic_checkpoints) return 0;
  wrapper_log("Restore from previously saved snapshot.");
  std::string output;
  const int status = vbm_popen(vm_command("snapshot", vm_name).text("restorecurrent "), output,
                               "restore current snapshot", true, false, true);
  if (status != 0 && says_no_snapshots(output)) {
    // As before VirtualBox 5.0, which reported this without failing.
    wrapper_log("NOTE: The VM has no snapshot to restore; it starts from its disks as they are.");
    return 0;
  }
  if (status != 0) return status;
  wrapper_log("Restore completed.");
  return 0;
}

}  // namespace vboxmanage
