// Registration of the job's VM in VirtualBox: finding it, registering an
// existing settings file, removing a registration an earlier run left behind,
// and removing the VM with its media at the end of the job.
#include "lib/error_numbers.h"
#include "lib/file_util.h"
#include "lib/str_util.h"
#include "lib/wrapper_log.h"
#include "vbox/snapshot_list.h"
#include "vbox/vbox_vm.h"
#include "vbox/vm_command.h"
#include "vbox/vm_poll.h"

namespace vboxmanage {

namespace {

VBM_COMMAND showhdinfo(const std::string& slot, const std::string& file) {
  VBM_COMMAND command("showhdinfo ");
  command.quoted(slot + "/" + file).text(" ");
  return command;
}

// "closemedium <kind> "<slot>/<file>" [--delete ]".
VBM_COMMAND closemedium(const char* kind, const std::string& slot, const std::string& file,
                        bool delete_medium) {
  VBM_COMMAND command("closemedium ");
  command.text(kind).text(" ").quoted(slot + "/" + file).text(" ");
  if (delete_medium) command.text("--delete ");
  return command;
}

// Runs a removal command whose failure changes nothing.
void run_quietly(VBOX_VM& vm, const VBM_COMMAND& command, const char* item,
                 bool retry_failures = false) {
  std::string output;
  vm.vbm_popen(command, output, item, false, retry_failures, true);
}

// A disk counts as registered when VirtualBox describes it without error.
bool disk_registered(VBOX_VM& vm, const std::string& slot, const std::string& file) {
  std::string output;
  const int status =
      vm.vbm_popen(showhdinfo(slot, file), output, "hdd registration", false, false, true);
  return status == 0 && !str_contains(output, "VBOX_E_FILE_ERROR") &&
         !str_contains(output, "VBOX_E_OBJECT_NOT_FOUND") &&
         !str_contains(output, "does not match the value");
}

// The VM that uses the disk `file`, as "showhdinfo" names it. Returns the
// command's status; `uuid` stays empty when no VM is named.
int find_disk_owner(VBOX_VM& vm, const std::string& slot, const std::string& file,
                    std::string& uuid) {
  std::string output;
  const int status = vm.vbm_popen(showhdinfo(slot, file), output, "get HDD info", true, true, true);
  if (status == 0) find_uuid(output, uuid);
  return status;
}

// Media left registered without a VM: closed, their files kept.
void close_leftover_media(VBOX_VM& vm, const std::string& slot) {
  run_quietly(vm, closemedium("disk", slot, vm.image_filename, false), "remove virtual disk");
  if (vm.enable_dorsel) {
    run_quietly(vm, closemedium("floppy", slot, vm.floppy_image_filename, false),
                "remove virtual floppy disk");
  }
  // (An ISO job with a cache disk does not get here: its cache disk names
  // the stale VM.)
  if (vm.enable_isocontextualization) {
    run_quietly(vm, closemedium("dvd", slot, vm.iso_image_filename, false),
                "remove virtual ISO 9660 disk", true);
  }
}

// VirtualBox refuses every change to a saved VM: its controllers would stay
// attached, and "unregistervm --delete" would then delete the disks they
// hold, which the stale VM of a reused slot shares with the new job.
void discard_saved_state(VBOX_VM& vm) {
  std::string state;
  if (ask_vm_state(vm, state) != 0 || (state != "saved" && state != "aborted-saved")) return;
  wrapper_log("Discarding the saved state of VM.");
  run_quietly(vm, vm_command("discardstate", vm.vm_name), "discard saved state");
}

// The group can only go once no network adapter uses it.
void remove_bandwidth_group(VBOX_VM& vm) {
  wrapper_log("Removing network bandwidth throttle group from VM.");
  run_quietly(vm, vm_command("modifyvm", vm.vm_name).text("--nicbandwidthgroup1 none "),
              "network throttle group (detach)");
  VBM_COMMAND command = vm_command("bandwidthctl", vm.vm_name);
  command.text("remove ").quoted(vm.vm_name + "_net").text(" ");
  run_quietly(vm, command, "network throttle group (remove)");
}

// Whether the VM still has one of the job's disks of the slot attached (or
// cannot be asked): "unregistervm --delete" would delete them.
bool holds_job_disks(VBOX_VM& vm, const std::string& slot) {
  std::string output;
  VBM_COMMAND command("showvminfo ");
  command.quoted(vm.vm_name).text(" --machinereadable ");
  if (vm.vbm_popen(command, output, "VM state", false, false, true) != 0) return true;
  std::vector<std::string> disks = {vm.image_filename};
  if (vm.enable_isocontextualization && vm.enable_cache_disk) disks.push_back(vm.cache_disk_filename);
  for (const std::string& disk : disks) {
    if (str_contains(output, "=\"" + slot + "/" + disk + "\"")) return true;
  }
  return false;
}

// Removes the VM from VirtualBox. Its files go too (settings, logs, saved
// states, attached disks), except when the job's media are to be kept and
// one of its disks is still attached: then only the registration goes.
void unregister(VBOX_VM& vm, const std::string& slot, bool delete_media) {
  wrapper_log("Removing VM from VirtualBox.");
  const bool keep_files = !delete_media && holds_job_disks(vm, slot);
  if (keep_files) wrapper_log("NOTE: The VM still holds the job's disk; its files are kept.");
  VBM_COMMAND command = vm_command("unregistervm", vm.vm_name);
  if (!keep_files) command.text("--delete ");
  run_quietly(vm, command, "delete VM");
}

void remove_storage_controllers(VBOX_VM& vm) {
  wrapper_log("Removing storage controller(s) from VM.");
  run_quietly(
      vm, vm_command("storagectl", vm.vm_name).text("--name \"Hard Disk Controller\" --remove "),
      "deregister storage controller (fixed disk)");
  if (vm.enable_dorsel) {
    run_quietly(vm,
                vm_command("storagectl", vm.vm_name).text("--name \"Floppy Controller\" --remove "),
                "deregister storage controller (floppy disk)");
  }
}

void close_job_media(VBOX_VM& vm, const std::string& slot, bool delete_media) {
  if (vm.enable_isocontextualization) {
    wrapper_log("Removing virtual ISO 9660 disk from VirtualBox.");
    run_quietly(vm, closemedium("dvd", slot, vm.iso_image_filename, delete_media),
                "remove virtual ISO 9660 disk");
    if (vm.enable_cache_disk) {
      wrapper_log("Removing virtual cache disk from VirtualBox.");
      run_quietly(vm, closemedium("disk", slot, vm.cache_disk_filename, delete_media),
                  "remove virtual cache disk");
    }
  } else {
    wrapper_log("Removing virtual disk drive from VirtualBox.");
    run_quietly(vm, closemedium("disk", slot, vm.image_filename, delete_media),
                "remove virtual disk");
  }
  if (vm.enable_dorsel) {
    wrapper_log("Removing virtual floppy disk from VirtualBox.");
    run_quietly(vm, closemedium("floppy", slot, vm.floppy_image_filename, delete_media),
                "remove virtual floppy disk");
  }
}

}  // namespace

int VBOX_VM::is_registered() {
  std::string output;
  VBM_COMMAND command("showvminfo ");
  command.quoted(vm_base_name).text(" --machinereadable ");
  const int status = vbm_popen(command, output, "registration detection", false, false, true);
  if (str_contains(output, "VBOX_E_OBJECT_NOT_FOUND")) return ERR_NOT_FOUND;
  if (status == 0 && str_contains(output, "name=\"" + vm_base_name + "\"")) return 0;
  wrapper_log("Error in registration for VM: %d\nArguments:\n%s\nOutput:\n%s", status,
              command.command_line().c_str(), output.c_str());
  return status;
}

int VBOX_VM::register_vm() {
  wrapper_log("Register VM. (%s, slot#%d)", vm_base_name.c_str(), slot_number());
  vm_name = vm_base_name;
  const std::string slot = slot_directory(*this);
  VBM_COMMAND command("registervm ");
  command.quoted(slot + "/" + vm_name + "/" + vm_name + ".vbox").text(" ");
  std::string output;
  return vbm_popen(command, output, "register", true, true, true);
}

bool VBOX_VM::is_hdd_registered() {
  const std::string slot = slot_directory(*this);
  if (disk_registered(*this, slot, image_filename)) return true;
  if (enable_isocontextualization && enable_cache_disk) {
    return disk_registered(*this, slot, cache_disk_filename);
  }
  return false;
}

int VBOX_VM::deregister_stale_vm() {
  const std::string slot = slot_directory(*this);
  const bool cached_iso = enable_isocontextualization && enable_cache_disk;
  std::string uuid;
  const int status =
      find_disk_owner(*this, slot, cached_iso ? cache_disk_filename : image_filename, uuid);
  if (status != 0) return status;
  if (!uuid.empty()) {
    // The stale VM is removed under its UUID; its media are kept for the new VM.
    vm_name = uuid;
    return deregister_vm(false);
  }
  if (!cached_iso) close_leftover_media(*this, slot);
  return 0;
}

int VBOX_VM::deregister_vm(bool delete_media) {
  const std::string slot = slot_directory(*this);
  wrapper_log("Deregistering VM. (%s, slot#%d)", vm_name.c_str(), slot_number());
  discard_saved_state(*this);
  cleanup_snapshots(true);
  if (is_virtualbox_version_newer(4, 2, 0)) remove_bandwidth_group(*this);
  remove_storage_controllers(*this);
  unregister(*this, slot, delete_media);
  close_job_media(*this, slot, delete_media);
  return 0;
}

}  // namespace vboxmanage

bool VBOX_BASE::is_machine_file_present() {
  const std::string path =
      vboxmanage::slot_directory(*this) + "/" + vm_base_name + "/" + vm_base_name + ".vbox";
  return zivra_file_exists(path.c_str());
}
