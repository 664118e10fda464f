// The VM's way from whatever VirtualBox holds to a started VM (`run`), its
// power operations, and its removal at the end of the job (`cleanup`).
#include "vbox/vm_lifecycle.h"

#include "floppy/floppy_io.h"
#include "lib/error_numbers.h"
#include "lib/process_util.h"
#include "runtime/zivra_api.h"
#include "vbox/vbox_vm.h"
#include "vbox/vm_clock.h"
#include "vbox/vm_command.h"
#include "vbox/vm_completeness.h"
#include "vbox/vm_create.h"
#include "vbox/vm_poll.h"
#include "vbox/vm_process_proc.h"
#include "lib/wrapper_log.h"

namespace vboxmanage {

namespace {

// What tells `stop` (save the state) and `poweroff` apart.
struct STOP_KIND {
  const char* announce;
  const char* action;  // the controlvm action
  const char* item;
  const char* refused;
};

const STOP_KIND save_state = {"Stopping VM.", "savestate", "stop VM",
                              "VM did not stop when requested."};
const STOP_KIND power_off = {"Powering off VM.", "poweroff", "poweroff VM",
                             "VM did not power off when requested."};

// Polls until the VM has left its running and saving states, for at most
// VM_STOP_TIMEOUT seconds, or until VirtualBox no longer answers (each poll
// would then wait out its deadline).
void wait_until_stopped(VBOX_VM& vm) {
  CLOCK& clock = vm_clock();
  const double deadline = clock.now() + VM_STOP_TIMEOUT;
  do {
    if (vm.poll(false) != 0 && vm.virtualbox_not_answering()) return;
    if (!vm.online && !vm.saving) return;
    clock.sleep(1.0);
  } while (clock.now() < deadline);
}

// SIGKILL for a VM that would not stop. Process id 0 or below would signal a
// whole process group, the wrapper's own among them, and an id read from
// VBox.log may by now belong to another program: only a process confirmed
// just before to run this VM is killed, otherwise the stop has failed.
int kill_vm_process(VBOX_VM& vm) {
  if (vm.vm_pid <= 0) vm.get_vm_process_id();
  int status = ERR_KILL;
  if (vm.vm_pid > 0 && is_vm_process(PROC_ROOT, vm.vm_pid, vm.vm_name)) {
    status = kill_process(vm.vm_pid);
  } else if (vm.vm_pid > 0) {
    wrapper_log("NOTE: Process %d does not run the VM; it is not signalled.", vm.vm_pid);
  }
  wrapper_log("%s", status == 0 ? "VM was successfully terminated."
                                : "VM was NOT successfully terminated.");
  return status;
}

// Waits, for at most VM_STOP_TIMEOUT seconds, until VirtualBox no longer
// reports the VM in guru meditation. The controller's flags are left alone:
// they still say how the VM ended.
bool wait_while_stuck(VBOX_VM& vm) {
  CLOCK& clock = vm_clock();
  const double deadline = clock.now() + VM_STOP_TIMEOUT;
  do {
    std::string state;
    if (ask_vm_state(vm, state) == 0 && state != "gurumeditation") return true;
    clock.sleep(1.0);
  } while (clock.now() < deadline);
  return false;
}

// A VM in guru meditation is not online, yet its VM process lives on, holding
// the guest's memory and the session lock that makes every removal fail.
// VirtualBox powers such a VM off on request.
int power_off_stuck_vm(VBOX_VM& vm) {
  std::string state;
  if (ask_vm_state(vm, state) != 0 || state != "gurumeditation") return 0;
  wrapper_log("NOTE: The VM is stuck in a guru meditation; it is powered off.");
  std::string output;
  const int status = vm.vbm_popen(vm_command("controlvm", vm.vm_name).text(power_off.action),
                                  output, power_off.item, true, false, true);
  if (status == 0 && wait_while_stuck(vm)) {
    wrapper_log("Successfully stopped VM.");
    return 0;
  }
  wrapper_log("%s", power_off.refused);
  return kill_vm_process(vm);
}

int stop_vm(VBOX_VM& vm, const STOP_KIND& kind) {
  wrapper_log("%s", kind.announce);
  if (!vm.online) return &kind == &power_off && vm.crashed ? power_off_stuck_vm(vm) : 0;
  std::string output;
  const int status = vm.vbm_popen(vm_command("controlvm", vm.vm_name).text(kind.action), output,
                                  kind.item, true, false, true);
  // When the command failed a VM that is still running is killed at once.
  if (status == 0) wait_until_stopped(vm);
  if (!vm.online) {
    wrapper_log("Successfully stopped VM.");
    return 0;
  }
  wrapper_log("%s", kind.refused);
  return kill_vm_process(vm);
}

// Waits for the VM process id to show up in VBox.log. Returns 0 or
// ERR_TIMEOUT.
int wait_for_vm_process(VBOX_VM& vm) {
  for (int count = 1;; ++count) {
    vm_clock().sleep(1.0);
    vm.get_vm_process_id();
    if (vm.vm_pid != 0) return 0;
    if (count >= VM_START_WAITS) return ERR_TIMEOUT;
  }
}

// Creates the VM, removing a stale registration of its disk first.
int create_anew(VBOX_BASE& vm) {
  if (vm.is_hdd_registered()) {
    const int status = vm.deregister_stale_vm();
    if (status != 0) return status;
  }
  return vm.create_vm();
}

// Registers the VM of an earlier run, or creates it. `created` tells which.
int register_or_create(VBOX_BASE& vm, bool& created) {
  created = !vm.is_machine_file_present();
  return created ? create_anew(vm) : vm.register_vm();
}

// What a finished creation of this job's VM leaves in VirtualBox.
VM_PARTS job_vm_parts(VBOX_BASE& vm) {
  const std::string slot = slot_directory(vm);
  const std::string floppy = vm.enable_dorsel ? slot + "/" + vm.floppy_image_filename : "";
  return expected_vm_parts(job_media_files(vm, slot), floppy, vm.enable_shared_directory,
                           vm.enable_scratch_directory);
}

// The part of creation the registered VM lacks; empty when it is whole or
// VirtualBox cannot tell (then the VM is taken as it is, as ever).
std::string missing_part(VBOX_BASE& vm) {
  std::string output;
  VBM_COMMAND command("showvminfo ");
  command.quoted(vm.vm_name).text(" --machinereadable ");
  if (vm.vbm_popen(command, output, "VM configuration", false, false, true) != 0) return "";
  std::string state;
  if (!read_vm_state(output, state)) return "";
  return missing_vm_part(output, job_vm_parts(vm));
}

// A registered VM that lacks a part of creation (an earlier run was killed
// while building it, or a step failed without saying so) is never booted: one
// found registered is removed, its media kept, and built again; one that this
// run has just built is removed and the run fails. `rebuilt` tells whether it
// was built again.
int ensure_complete(VBOX_BASE& vm, bool created, bool& rebuilt) {
  rebuilt = false;
  const std::string missing = missing_part(vm);
  if (missing.empty()) return 0;
  wrapper_log("NOTE: The VM lacks a part of its configuration (%s).", missing.c_str());
  vm.deregister_vm(false);
  if (created) {
    wrapper_log("ERROR: Creating the VM did not configure it completely.");
    return ERR_EXEC;
  }
  wrapper_log("NOTE: Building the VM again.");
  int status = create_anew(vm);
  if (status == 0) status = ensure_complete(vm, true, rebuilt);
  rebuilt = status == 0;
  return status;
}

// The floppy channel of a VM this process did not create (a restarted job):
// create_vm makes it for a new VM only, and without it the guest would never
// get the credentials. The image VirtualBox has attached is kept and zeroed,
// while no VM process has it open. Returns 0 or ERR_FWRITE.
int open_floppy_channel(VBOX_BASE& vm) {
  if (!vm.enable_dorsel || vm.floppy_channel) return 0;
  vm.floppy_channel.reset(
      new DorselNS::Dorsel(vm.floppy_image_filename.c_str(), DorselNS::F_NOCREATE));
  if (vm.floppy_channel->ready()) return 0;
  wrapper_log("Creating virtual floppy image failed.");
  wrapper_log("Error Code '%d' Error Message '%s'", vm.floppy_channel->error_code,
              vm.floppy_channel->error_text.c_str());
  return ERR_FWRITE;
}

}  // namespace

int VBOX_VM::start() {
  wrapper_log("Starting VM. (%s, slot#%d)", vm_name.c_str(), slot_number());
  std::string output;
  int status = vbm_popen(start_vm_command(vm_name, headless), output, "start VM", true, false, true);
  if (status != 0) return status;
  // The new VM process writes a new VBox.log, its time stamps counting from
  // 00:00:00 again: compared with the stamps of an earlier run's log (read by
  // the polls before the start), its guest messages would never be copied.
  last_guest_log_time = GUEST_LOG_TIME();
  status = wait_for_vm_process(*this);
  if (status == 0) {
    wrapper_log("Successfully started VM. (PID = '%d')", vm_pid);
    start_confirmed = true;
  } else {
    wrapper_log("VM failed to start.");
  }
  return status;
}

int VBOX_VM::stop() { return stop_vm(*this, save_state); }

int VBOX_VM::poweroff() { return stop_vm(*this, power_off); }

int VBOX_VM::pause() {
  reset_vm_process_priority();
  std::string output;
  const int status = vbm_popen(vm_command("controlvm", vm_name).text("pause"), output, "pause VM",
                               true, true, true);
  if (status == 0) suspended = true;
  return status;
}

int VBOX_VM::resume() {
  lower_vm_process_priority();
  std::string output;
  const int status = vbm_popen(vm_command("controlvm", vm_name).text("resume"), output, "resume VM",
                               true, true, true);
  if (status == 0) suspended = false;
  return status;
}

}  // namespace vboxmanage

int VBOX_BASE::run(bool do_restore_snapshot) {
  int status = is_registered();
  bool created = false;
  // Any other failure of the look-up is taken for a registered VM.
  if (status == ERR_NOT_FOUND) {
    status = vboxmanage::register_or_create(*this, created);
    if (status != 0) return status;
  }
  if (register_only) return ERR_FOPEN;
  vm_name = vm_base_name;

  // A VM left running by an earlier, killed wrapper.
  poll(false);
  if (online && poweroff() != 0) return ERR_NOT_EXITED;
  bool rebuilt = false;
  status = vboxmanage::ensure_complete(*this, created, rebuilt);
  if (status != 0) return status;
  status = vboxmanage::open_floppy_channel(*this);
  if (status != 0) return status;

  if (rebuilt) {
    wrapper_log("NOTE: The VM was built again; it has no snapshot to restore.");
  } else if (do_restore_snapshot) {
    status = restore_snapshot();
    if (status != 0) return status;
  }
  if (zivra_status.no_heartbeat || zivra_status.quit_request) {
    return vboxmanage::VBOX_RUN_CLEANUP_NEEDED;
  }
  return start();
}

void VBOX_BASE::cleanup() {
  poweroff();
  deregister_vm(true);
  vboxmanage::vm_clock().sleep(5.0);
}
