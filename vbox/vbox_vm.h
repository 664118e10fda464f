// vboxmanage::VBOX_VM: the controller that reaches VirtualBox through
// VBoxManage. It adds no fields to VBOX_BASE; it keeps only what its polls
// and CPU-time reads reuse from one to the next.
#ifndef KAVLOR_VBOX_VBOX_VM_H
#define KAVLOR_VBOX_VBOX_VM_H

#include <cstdint>
#include <string>

#include "lib/process_tree_reader.h"
#include "vbox/vbox_base.h"
#include "vbox/vm_log_follower.h"

namespace vboxmanage {

class VBOX_VM : public VBOX_BASE {
 public:
  VBOX_VM();
  ~VBOX_VM() override;

  // Host checks (host_checks.cpp).
  int initialize() override;
  bool is_system_ready(std::string& message) override;
  bool is_extpack_installed() override;
  int get_guest_additions(std::string& iso_path) override;
  int get_default_network_interface(std::string& iface) override;
  // scratch dir = the init data's project directory + "/scratch"; true when
  // not empty.
  bool get_scratch_directory(std::string& dir);
  // Runs "--version": version = "%d.%d.%d" of its first three numbers and the
  // display text, or "Unknown". Returns the command's status (nothing changed
  // on failure).
  int get_version_information(std::string& version, std::string& display);

  // Creation (vm_create.cpp).
  int create_vm() override;

  // Life cycle and snapshots (vm_lifecycle.cpp).
  int register_vm() override;
  int deregister_vm(bool delete_media) override;
  int deregister_stale_vm() override;
  int start() override;
  int stop() override;
  int poweroff() override;
  int pause() override;
  int resume() override;
  int create_snapshot(double elapsed_time) override;
  int cleanup_snapshots(bool delete_active) override;
  int restore_snapshot() override;
  int is_registered() override;
  bool is_hdd_registered() override;

  // State polling (vm_poll.cpp).
  int poll(bool log_state) override;

  // Run-time controls (runtime_controls.cpp).
  void on_status_report() override;
  int get_vm_network_bytes_sent(double& bytes) override;
  int get_vm_network_bytes_received(double& bytes) override;
  int get_vm_process_id() override;
  int get_vm_exit_code(uint32_t& exit_code) override;
  double get_vm_cpu_time() override;
  int set_network_access(bool enabled) override;
  int set_cpu_usage(int percentage) override;
  int set_network_usage(int kilobytes) override;
  int lower_vm_process_priority() override;
  int reset_vm_process_priority() override;

 private:
  // What poll reuses from one call to the next (vm_poll.cpp): the state
  // query, made again only for another VM name, its output buffer, and
  // VBox.log as far as it was read.
  const VBM_COMMAND& poll_command();
  void refresh_vm_log();

  std::string poll_command_vm_name_;
  VBM_COMMAND poll_command_;
  std::string poll_output_;
  std::string poll_log_base_name_;
  std::string poll_log_path_;
  VM_LOG_FOLLOWER vm_log_;
  // The VM's process tree as get_vm_cpu_time reads it every tenth pass.
  PROCESS_TREE_READER vm_process_tree_;
};

}  // namespace vboxmanage

#endif  // KAVLOR_VBOX_VBOX_VM_H
