// What runs a VM's guest inside the VM process: the engine. The VM process
// keeps the session, the log and the state machine; the engine only starts
// the guest, stops and continues it, sets its link, and says when it ended.
// Two engines implement it: the scripted guest (a program on the host) and
// QEMU (a real machine). No command knows which one runs.
#ifndef KAVLOR_TOOLS_VBOXMANAGE_ENGINE_H
#define KAVLOR_TOOLS_VBOXMANAGE_ENGINE_H

#include <memory>
#include <string>
#include <vector>

#include "tools/vboxmanage/model.h"
#include "tools/vboxmanage/settings.h"

namespace vboxsim {

class VBOX_LOG;

// Everything an engine needs to know about the VM it runs.
struct VM_SPEC {
  std::string name, uuid;
  std::string vm_folder, log_folder;
  std::string disk;     // the guest's disk directory (kept across restarts, captured by snapshots)
  std::string medium;   // host path of the boot image, empty when none
  std::string medium_bus;  // its controller's bus: IDE SATA SCSI ...
  std::string floppy;   // host path of the floppy image, empty when none
  std::string console;  // where the guest's console output goes
  std::vector<SHARED_FOLDER> shared_folders;
  std::vector<NAT_RULE> forwards;  // the first NIC's port-forward rules when it is NAT
  bool nat = false;                // the first NIC is attached to NAT
  bool cable = true;
  bool restored = false;  // started from a saved state
  int cpus = 1;
  int memory_mb = 128;
};

class ENGINE {
 public:
  virtual ~ENGINE() = default;
  // Short name for the log ("scripted", "qemu").
  virtual const char* name() const = 0;
  // Starts the guest. 0, or a negative code with the reason in `why` (the VM
  // then runs without a guest, as a machine whose disk does not boot).
  virtual int start(const VM_SPEC& vm_spec, std::string& why) = 0;
  // Whether a guest runs (false before start and after it ended).
  virtual bool has_guest() const = 0;
  // The guest's process group on the host (0 when none): what must die when
  // the VM process dies, and what a snapshot freezes while it copies.
  virtual int process_group() const = 0;
  // Descriptors of the guest log and device channels, -1 when none.
  virtual int log_fd() const = 0;
  virtual int net_fd() const = 0;
  // Pause and resume as the user asks; 0 once the guest has stopped or
  // continues.
  virtual int pause() = 0;
  virtual int resume() = 0;
  // Holds or releases the guest for the execution cap's duty cycle; unlike
  // pause, not a state change of the VM.
  virtual void hold(bool held) = 0;
  virtual void set_link(bool connected) = 0;
  virtual void power_button() = 0;
  // Called about every 20 ms: reads what the guest or the machine reports.
  virtual void poll() = 0;
  // True once the guest has ended by itself (powered off, exited).
  virtual bool ended() = 0;
  // True once the machine has halted for good without ending (a guest kernel
  // that panicked): the VM is then stuck in a guru meditation.
  virtual bool stuck() const = 0;
  // Ends the guest: saving (its disk kept for the next start) or powering
  // off. Returns once nothing of it runs.
  virtual void stop(bool saving) = 0;
};

// The engine for the VM: the settings' `engine` directive, else the one that
// recognises the boot image.
std::unique_ptr<ENGINE> make_engine(const SETTINGS& settings, const VM_SPEC& vm_spec);

std::unique_ptr<ENGINE> make_scripted_engine();
std::unique_ptr<ENGINE> make_qemu_engine();

// The format of a disk image a machine can boot ("vdi", "qcow2", "raw" for
// a disk with a boot sector), read from its header; empty for anything else.
std::string bootable_image_format(const std::string& path);
// The program's path from PATH (or the name itself when it holds a '/'),
// empty when it is not found or not executable.
std::string find_program(const std::string& name);

}  // namespace vboxsim

#endif
