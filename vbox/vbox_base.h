// VBOX_BASE: the state of the VM controller and the operations that do not
// depend on how VirtualBox is reached. It derives from the job record, so every
// job field is a controller field.
#ifndef KAVLOR_VBOX_VBOX_BASE_H
#define KAVLOR_VBOX_VBOX_BASE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "job/vbox_job.h"
#include "vbox/command_runner.h"
#include "vbox/vbox_logs.h"

namespace DorselNS {
class Dorsel;
}
class VM_LOG_FOLLOWER;

class VBOX_BASE : public VBOX_JOB {
 public:
  // Fields, in this order; the constructor clears the job record and gives
  // each of them the initial value shown.
  std::string virtualbox_home_directory;   // "": VirtualBox's per-user directory
  std::string scratch_directory;           // "": project dir + "/scratch"
  std::string guest_additions_iso;         // "": default guest additions ISO
  std::string virtualbox_version;          // "": "%d.%d.%d" or "Unknown"
  std::string virtualbox_version_display;  // "": "VirtualBox VboxManage Interface (Version: ...)"
  std::unique_ptr<DorselNS::Dorsel> floppy_channel;  // null: floppy channel to the guest
  GUEST_LOG_TIME last_guest_log_time;      // zero: newest "Guest Log:" line copied
  std::string vm_base_name;                // "": name the VM is created under
  std::string vm_description;              // "": description given to the VM
  std::string vm_name;                     // "": the VM commands address
  std::string vm_cpu_count;                // "": decimal count of virtual CPUs
  std::string image_filename;              // "": disk image in the slot directory
  std::string iso_image_filename;          // "": ISO image (ISO contextualisation)
  std::string cache_disk_filename;         // "": cache disk of the ISO image
  std::string floppy_image_filename;       // "": floppy image of the floppy channel
  double current_cpu_time;                 // 0.0: largest CPU time seen (seconds)
  bool suspended;                          // false: the VM is paused
  bool network_suspended;                  // false: cable disconnected by set_network_access
  bool online;                             // false: running-family state
  bool saving;                             // false: saving its state
  bool restoring;                          // false: restoring a saved state
  bool crashed;                            // false: aborted or hypervisor fault
  bool start_confirmed;                    // false: start found the VM process id
  bool register_only;                      // false: run stops after registration
  int remote_desktop_port;                 // 0: host port of the remote desktop
  bool headless;                           // true: start the VM without a window
  int vm_pid;                              // 0: VM process id from VBox.log
  std::string vm_state;                    // "": VMState of the last poll that read one

  VBOX_BASE();
  // Deletes the floppy channel.
  virtual ~VBOX_BASE();
  VBOX_BASE(const VBOX_BASE&) = delete;
  VBOX_BASE& operator=(const VBOX_BASE&) = delete;

  // The table of virtual operations, in slot order.
  virtual int initialize() = 0;
  virtual int create_vm() = 0;
  virtual int register_vm() = 0;
  virtual int deregister_vm(bool delete_media) = 0;
  virtual int deregister_stale_vm() = 0;
  virtual int poll(bool log_state) = 0;
  virtual int start() = 0;
  virtual int stop() = 0;
  virtual int poweroff() = 0;
  virtual int pause() = 0;
  virtual int resume() = 0;
  virtual int create_snapshot(double elapsed_time) = 0;
  virtual int cleanup_snapshots(bool delete_active) = 0;
  virtual int restore_snapshot() = 0;
  virtual int run(bool do_restore_snapshot);
  virtual void cleanup();
  // Prints the tails of the four logs to standard error when include_logs,
  // then the VM exit code when it is not 0.
  virtual void dump_hypervisor_logs(bool include_logs);
  virtual void on_status_report() = 0;
  // Copies the "Guest Log:" lines of VBox.log newer than last_guest_log_time
  // into the wrapper log, each once.
  virtual void dump_guest_log_entries();
  virtual int is_registered() = 0;
  virtual bool is_system_ready(std::string& message) = 0;
  virtual bool is_machine_file_present();
  virtual bool is_hdd_registered() = 0;
  virtual bool is_extpack_installed() = 0;
  // The six detectors: true when vm_log_tail() holds one of their VirtualBox
  // error texts.
  virtual bool log_shows_vtx_disabled();
  virtual bool log_shows_vtx_in_use();
  virtual bool log_shows_vtx_missing();
  virtual bool log_shows_power_up_failure();
  virtual bool log_shows_host_out_of_memory();
  virtual bool log_shows_guest_out_of_memory();
  virtual bool log_shows_guest_shutdown();
  // True when virtualbox_version reads as three numbers strictly greater than
  // (major, minor, release), compared numerically in that order.
  virtual bool is_virtualbox_version_newer(int major, int minor, int release);
  virtual int get_guest_additions(std::string& iso_path) = 0;
  // dir = the current directory; false when it cannot be read (dir empty).
  virtual bool get_slot_directory(std::string& dir);
  virtual int get_default_network_interface(std::string& iface) = 0;
  virtual int get_vm_network_bytes_sent(double& bytes) = 0;
  virtual int get_vm_network_bytes_received(double& bytes) = 0;
  virtual int get_vm_process_id() = 0;
  virtual int get_vm_exit_code(uint32_t& exit_code) = 0;
  virtual double get_vm_cpu_time() = 0;
  // The log readers: the whole file, or with tail_only at most its last
  // buffer_size bytes, the first (cut) line dropped once the text is at least
  // buffer_size - 115 bytes long. A missing file leaves log unchanged and gives
  // 0, except "vbox_trace.txt", which gives ERR_NOT_FOUND.
  virtual int get_system_log(std::string& log, bool tail_only, unsigned int buffer_size);
  virtual int get_vm_log(std::string& log, bool tail_only, unsigned int buffer_size);
  virtual int get_trace_log(std::string& log, bool tail_only, unsigned int buffer_size);
  virtual int get_startup_log(std::string& log, bool tail_only, unsigned int buffer_size);
  virtual int set_network_access(bool enabled) = 0;
  virtual int set_cpu_usage(int percentage) = 0;
  virtual int set_network_usage(int kilobytes) = 0;
  // The floppy channel: 0 when the job enables it and it exists, else 1.
  virtual int read_floppy(std::string& message);
  virtual int write_floppy(const std::string& message);
  virtual int lower_vm_process_priority() = 0;
  virtual int reset_vm_process_priority() = 0;

  // The tail of VBox.log the detectors read, "" at first: the last 8192
  // bytes of VBox.log as polled, or the text last set by hand, whichever came
  // last. Valid until the next poll or set_vm_log_tail.
  std::string_view vm_log_tail() const;
  void set_vm_log_tail(std::string tail);

  // The command runner (see VBM_RUNNER::popen, ::popen_raw, ::trace, ::replay).
  int vbm_popen(const VBM_COMMAND& command, std::string& output, const char* item,
                bool log_error, bool retry_failures, bool log_trace);
  int vbm_popen_raw(const VBM_COMMAND& command, std::string& output);
  void vbm_trace(const VBM_COMMAND& command, const std::string& output, int status);
  void vbm_replay(const VBM_COMMAND& command);

  // Replaces the process runner and the sleeper below the command runner
  // (tests). Both must outlive the controller.
  void set_command_seam(VBM_PROCESS& process, VBM_SLEEPER& sleeper);
  // The driver's check that the client wants the job ended, asked while a
  // run of VBoxManage does not answer (see VBM_RUNNER::set_give_up_check).
  void set_give_up_check(std::function<bool()> check);
  // True while VirtualBox does not answer: the last run had to be ended.
  bool virtualbox_not_answering() const;

 protected:
  // From now until a tail is set by hand, the detectors read the tail that
  // log follows (the poll's), which must live as long as this controller.
  void read_log_tail_from(const VM_LOG_FOLLOWER& log);

 private:
  VBM_RUNNER command_runner_;
  const VM_LOG_FOLLOWER* polled_log_ = nullptr;  // null: the tail set by hand
  std::string vm_log_tail_by_hand_;
};

#endif  // KAVLOR_VBOX_VBOX_BASE_H
