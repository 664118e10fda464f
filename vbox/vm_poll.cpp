#include "vbox/vm_poll.h"

#include "lib/error_numbers.h"
#include "lib/process_util.h"
#include "vbox/vbox_logs.h"
#include "vbox/vbox_vm.h"
#include "vbox/vm_state.h"
#include "lib/wrapper_log.h"

namespace vboxmanage {

namespace {

const char* const initial_state = "poweroff";

std::string& remembered_state() {
  static std::string state = initial_state;
  return state;
}

void apply_state_flags(VBOX_BASE& vm, const VM_STATE_FLAGS& flags) {
  vm.online = flags.online;
  vm.suspended = flags.suspended;
  vm.saving = flags.saving;
  vm.restoring = flags.restoring;
  vm.crashed = flags.crashed;
}

void log_state(const std::string& state, bool known) {
  if (!known) wrapper_log("VM is no longer is a running state. It is in '%s'.", state.c_str());
  std::string& remembered = remembered_state();
  if (state != remembered) {
    wrapper_log("VM state change detected. (old = '%s', new = '%s')", remembered.c_str(),
                state.c_str());
    remembered = state;
  }
}

}  // namespace

bool read_vm_state(const std::string& output, std::string& state) {
  static const std::string key = "VMState=\"";
  const std::string::size_type start = output.find(key);
  if (start == std::string::npos) return false;
  const std::string::size_type begin = start + key.size();
  const std::string::size_type end = output.find('"', begin);
  if (end == std::string::npos) return false;
  state = output.substr(begin, end - begin);
  return true;
}

int ask_vm_state(VBOX_BASE& vm, std::string& state) {
  std::string output;
  VBM_COMMAND command("showvminfo ");
  command.quoted(vm.vm_name).text(" --machinereadable ");
  if (vm.vbm_popen(command, output, "VM state", false, false, true) != 0) return ERR_EXEC;
  return read_vm_state(output, state) ? 0 : ERR_EXEC;
}

const std::string& reported_vm_state() { return remembered_state(); }

void forget_reported_vm_state() { remembered_state() = initial_state; }

const VBM_COMMAND& VBOX_VM::poll_command() {
  if (poll_command_vm_name_ != vm_name || poll_command_.shown().empty()) {
    poll_command_ = VBM_COMMAND("showvminfo ");
    poll_command_.quoted(vm_name).text(" --machinereadable ");
    poll_command_vm_name_ = vm_name;
  }
  return poll_command_;
}

// The detectors' tail and the new guest messages from what VBox.log gained
// since the last poll (once a second for the whole job, on a log that grows
// to hundreds of kilobytes). A missing log keeps the tail and has no
// messages.
void VBOX_VM::refresh_vm_log() {
  if (poll_log_base_name_ != vm_base_name || poll_log_path_.empty()) {
    poll_log_path_ = vm_log_path(vm_base_name);
    poll_log_base_name_ = vm_base_name;
  }
  if (!vm_log_.follow(poll_log_path_)) return;
  read_log_tail_from(vm_log_);
  copy_guest_log_entries(vm_log_.new_lines(), last_guest_log_time);
}

int VBOX_VM::poll(bool log_state_changes) {
  if (start_confirmed && vm_pid != 0 && !process_exists(vm_pid)) {
    wrapper_log("Status Report: virtualbox/vboxheadless is no longer running.");
  }

  int result = ERR_EXEC;
  std::string state;
  if (vbm_popen(poll_command(), poll_output_, "VM state", false, false, false) == 0 &&
      read_vm_state(poll_output_, state)) {
    VM_STATE_FLAGS flags;
    const bool known = vm_state_flags(state, flags);
    apply_state_flags(*this, flags);
    vm_state = state;
    if (log_state_changes) log_state(state, known);
    result = 0;
  }

  // The tail and the guest's messages are refreshed even when VirtualBox did
  // not answer: they may tell why.
  refresh_vm_log();
  return result;
}

}  // namespace vboxmanage
