// The run-time control operations of vboxmanage::VBOX_VM and the values the
// driver reports to the client.
#include <sys/wait.h>

#include "lib/error_numbers.h"
#include "lib/proc_info.h"
#include "vbox/host_checks.h"
#include "vbox/runtime_controls.h"
#include "vbox/vbox_vm.h"
#include "vbox/vm_command.h"
#include "vbox/vm_process_proc.h"
#include "lib/wrapper_log.h"

namespace vboxmanage {

void VBOX_VM::on_status_report() {}

int VBOX_VM::set_network_access(bool enabled) {
  network_suspended = !enabled;
  wrapper_log(enabled ? "Enabling network access for VM." : "Disabling network access for VM.");
  std::string output;
  return vbm_popen(network_access_command(vm_name, enabled, online), output,
                   enabled ? "enable network" : "disable network", true, true, true);
}

int VBOX_VM::set_cpu_usage(int percentage) {
  wrapper_log("Setting CPU throttle for VM. (%d%%)", percentage);
  VBM_COMMAND command =
      vm_command("controlvm", vm_name).text("cpuexecutioncap ").number(percentage).text(" ");
  std::string output;
  return vbm_popen(command, output, "CPU throttle", true, true, true);
}

int VBOX_VM::set_network_usage(int kilobytes) {
  if (kilobytes != 0) {
    wrapper_log("Setting network throttle for VM. (%dKB)", kilobytes);
  } else {
    wrapper_log("Setting network throttle for VM. (1024GB)");
  }
  const char* item = "";
  VBM_COMMAND command =
      network_usage_command(vm_name, kilobytes, is_virtualbox_version_newer(4, 2, 0), item);
  std::string output;
  return vbm_popen(command, output, item, true, true, true);
}

namespace {

// The guest's virtual CPUs run on threads of the VM process other than its
// first, and only a process confirmed just before to run the VM is touched:
// the id read from VBox.log may by now belong to another program.
int set_vm_process_priority(VBOX_VM& vm, int priority) {
  if (vm.vm_pid == 0) return 0;
  if (!is_vm_process(PROC_ROOT, vm.vm_pid, vm.vm_name)) return ERR_NOT_FOUND;
  return set_threads_priority(PROC_ROOT, vm.vm_pid, priority);
}

}  // namespace

int VBOX_VM::lower_vm_process_priority() { return set_vm_process_priority(*this, 10); }

int VBOX_VM::reset_vm_process_priority() { return set_vm_process_priority(*this, 0); }

int VBOX_VM::get_vm_network_bytes_received(double& bytes) {
  VBM_COMMAND command = vm_command("debugvm", vm_name)
                            .text("statistics --pattern ")
                            .quoted("/Devices/*/ReceiveBytes")
                            .text(" ");
  std::string output;
  int status = vbm_popen(command, output, "get bytes received", true, true, true);
  if (status != 0) return status;
  bytes = sum_of_counters(output);
  return 0;
}

int VBOX_VM::get_vm_network_bytes_sent(double& bytes) {
  VBM_COMMAND command = vm_command("debugvm", vm_name)
                            .text("statistics --pattern ")
                            .quoted("/Devices/*/TransmitBytes")
                            .text(" ");
  std::string output;
  int status = vbm_popen(command, output, "get bytes sent", true, true, true);
  if (status != 0) return status;
  bytes = sum_of_counters(output);
  return 0;
}

int VBOX_VM::get_vm_process_id() {
  // Only as far as the line that names the process: by now the log may be
  // hundreds of kilobytes long, and the heap would keep the pages of a copy.
  std::string log;
  read_log_through_line_with(vm_log_path(vm_base_name), "Process ID: ", log);
  int pid = 0;
  if (!process_id_from_vm_log(log, pid)) return ERR_NOT_FOUND;
  vm_pid = pid;
  return 0;
}

int VBOX_VM::get_vm_exit_code(uint32_t& exit_code) {
  int status = 0;
  // waitpid of 0 or below would collect some other child of the wrapper.
  if (vm_pid > 0) waitpid(vm_pid, &status, WNOHANG);
  exit_code = static_cast<uint32_t>(status);
  return 0;
}

double VBOX_VM::get_vm_cpu_time() {
  current_cpu_time =
      never_decreasing(current_cpu_time, process_tree_cpu_time(vm_process_tree_, vm_pid));
  return current_cpu_time;
}

}  // namespace vboxmanage
