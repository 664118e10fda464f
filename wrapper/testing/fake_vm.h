// A test double of the VM controller: canned answers, scripted state
// changes on each poll, and a record of every operation called.
#ifndef KAVLOR_WRAPPER_TESTING_FAKE_VM_H
#define KAVLOR_WRAPPER_TESTING_FAKE_VM_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/error_numbers.h"
#include "vbox/vbox_base.h"

namespace wrapper_testing {

class FAKE_VM : public VBOX_BASE {
 public:
  FAKE_VM();

  // Canned answers.
  int initialize_status = 0;
  bool system_ready = true;
  std::string system_ready_message;
  int run_status = 0;
  int registered_status = ERR_NOT_FOUND;  // is_registered: not registered
  int poll_status = 0;
  int pause_status = 0;
  int resume_status = 0;
  int snapshot_status = 0;
  double vm_cpu_time = 0;
  uint32_t vm_exit_code = 0;
  int network_status = 0;
  double network_sent = 0;
  double network_received = 0;
  // Called by every poll before it returns (a VM that goes away, a clock
  // that moves while VirtualBox answers).
  std::function<void(FAKE_VM&)> on_poll;
  // Called by run before it returns.
  std::function<void(FAKE_VM&)> on_run;

  // What was called, in order: the operation's name, with its argument
  // where it has one ("run(1)", "create_snapshot(600)", "set_cpu_usage(50)").
  std::vector<std::string> calls;
  std::vector<std::string> floppy_texts;
  // Times each operation named was called.
  int count(const std::string& call) const;
  // True when `first` was called, and `second` after it.
  bool called_before(const std::string& first, const std::string& second) const;

  int initialize() override;
  int create_vm() override;
  int register_vm() override;
  int deregister_vm(bool delete_media) override;
  int deregister_stale_vm() override;
  int poll(bool log_state) override;
  int start() override;
  int stop() override;
  int poweroff() override;
  int pause() override;
  int resume() override;
  int create_snapshot(double elapsed_time) override;
  int cleanup_snapshots(bool delete_active) override;
  int restore_snapshot() override;
  int run(bool do_restore_snapshot) override;
  void cleanup() override;
  void dump_hypervisor_logs(bool include_logs) override;
  void on_status_report() override;
  void dump_guest_log_entries() override;
  int is_registered() override;
  bool is_system_ready(std::string& message) override;
  bool is_hdd_registered() override;
  bool is_extpack_installed() override;
  int get_guest_additions(std::string& iso_path) override;
  int get_default_network_interface(std::string& iface) override;
  int get_vm_network_bytes_sent(double& bytes) override;
  int get_vm_network_bytes_received(double& bytes) override;
  int get_vm_process_id() override;
  int get_vm_exit_code(uint32_t& exit_code) override;
  double get_vm_cpu_time() override;
  int set_network_access(bool enabled) override;
  int set_cpu_usage(int percentage) override;
  int set_network_usage(int kilobytes) override;
  int write_floppy(const std::string& message) override;
  int lower_vm_process_priority() override;
  int reset_vm_process_priority() override;

 private:
  int record(const std::string& call, int status = 0);
};

}  // namespace wrapper_testing

#endif  // KAVLOR_WRAPPER_TESTING_FAKE_VM_H
