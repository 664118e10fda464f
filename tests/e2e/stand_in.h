// The VBoxManage stand-in as a scenario sees it: its settings and fault
// injection file, what it holds after kavlor is done (registered and running
// VMs, media, a VM's state and log) and the commands it refused.
#ifndef KAVLOR_TESTS_E2E_STAND_IN_H
#define KAVLOR_TESTS_E2E_STAND_IN_H

#include <string>
#include <vector>

namespace e2e {

// The directory of the built stand-in, to put first in PATH.
std::string vboxmanage_dir();

struct VBM_RESULT {
  int rc = -1;
  std::string out, err;
};

class STAND_IN {
 public:
  explicit STAND_IN(std::string home) : home_(std::move(home)) {}
  const std::string& home() const { return home_; }

  // Writes "vboxsim.conf", one directive per line.
  bool configure(const std::vector<std::string>& directives) const;
  // Runs the stand-in against this home.
  VBM_RESULT run(const std::vector<std::string>& args) const;

  // Names of `list vms` / `list runningvms`.
  std::vector<std::string> registered_vms() const;
  std::vector<std::string> running_vms() const;
  // Locations of the registered media (`list hdds`, `dvds`, `floppies`).
  std::vector<std::string> media() const;
  // VMState of the VM, "" when it is not registered.
  std::string vm_state(const std::string& vm) const;
  // The `--machinereadable` value of a key of showvminfo, "" when absent.
  std::string vm_info(const std::string& vm, const std::string& key) const;
  // Lines of "vboxsim-refused.log" of that category ("syntax", "locked",
  // "state", "argument").
  std::vector<std::string> refusals(const std::string& category) const;

 private:
  std::string home_;
};

// Ends the VM processes (and their guests) that the sessions of the home
// still name.
void end_vm_processes(const std::string& home);

// The VM process and the guest's process group of the one running VM of the
// home (0 and 0 when none runs).
struct VM_PROCESSES {
  int vm = 0;
  int guest = 0;
};
VM_PROCESSES running_vm_processes(const std::string& home);

// Lines of a text, without their line ends.
std::vector<std::string> split_lines(const std::string& text);

}  // namespace e2e

#endif
