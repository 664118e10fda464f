// The fixture of the controller's creation, life-cycle and polling tests: a
// VBOX_VM in a temporary slot directory, talking to a canned VBoxManage, on a
// simulated clock, with the client's init data and status set for the test.
#ifndef KAVLOR_VBOX_VM_TEST_FIXTURE_H
#define KAVLOR_VBOX_VM_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/init_data.h"
#include "lib/testing/forked_child.h"
#include "lib/testing/saved_init_data.h"
#include "lib/testing/temp_dir.h"
#include "vbox/testing/fake_vbm_process.h"
#include "vbox/testing/scoped_vm_clock.h"
#include "vbox/testing/vm_process_child.h"
#include "vbox/vbox_vm.h"
#include "vbox/vm_clock.h"

namespace vm_testing {

// Time that moves only when someone sleeps.
class SIMULATED_CLOCK : public CLOCK {
 public:
  double now() override { return time; }
  void sleep(double seconds) override {
    waits.push_back(seconds);
    time += seconds;
  }
  double time = 1.0e9;
  std::vector<double> waits;
};

// A stand-in VM process of the test's VM: a child that blocks until it is
// killed; killed and reaped on destruction (or by end()) if still there.
class SLEEPING_CHILD : public vbox_testing::VM_PROCESS_CHILD {
 public:
  SLEEPING_CHILD();
  // Waits (at most 10 s) for the child to end; true when SIGKILL ended it.
  bool reap_killed();
};

// The VM's name in every test.
extern const char* const VM_NAME;

// Members are public so that tables of cases can set them up.
class VM_TEST : public ::testing::Test {
 public:
  VM_TEST();
  ~VM_TEST() override;

  // The command lines run with tracing ("vbox_replay.txt"), in order,
  // without their "VBoxManage -q ".
  std::vector<std::string> commands() const;
  // The slot directory as command lines show it.
  const std::string& slot() const { return slot_directory.path(); }
  // Writes the VM's VBox.log.
  void write_vm_log(const std::string& text);

  // What the canned VBoxManage says to "showvminfo" when no rule answers:
  // the VM not found while `registered` is false and no createvm has run,
  // else its name, `vm_state` and, when has_parts(), the parts creation gives
  // it (parts()).
  bool registered = true;
  std::string vm_state = "poweroff";
  bool whole = true;
  // Whether the VM has its parts: as the later of a createvm (yes) and a
  // removal of its disk controller (no) says, else `whole`.
  bool has_parts() const;
  // The storage and shared-folder lines of the job's whole VM.
  std::string parts() const;

  SCOPED_TEMP_CWD slot_directory;
  vbox_testing::FAKE_VBM_PROCESS vbm;
  vbox_testing::RECORDING_SLEEPER retry_waits;
  SIMULATED_CLOCK clock;
  vboxmanage::VBOX_VM vm;

 private:
  vbox_testing::SCOPED_VM_CLOCK use_clock_{clock};
  SAVED_INIT_DATA saved_init_data_;
};

// "showvminfo" of a VM that is not registered.
extern const char* const NOT_FOUND_OUTPUT;
// "showhdinfo" of a disk VirtualBox cannot open (exit status 1).
extern const char* const FILE_ERROR_OUTPUT;

}  // namespace vm_testing

#endif  // KAVLOR_VBOX_VM_TEST_FIXTURE_H
