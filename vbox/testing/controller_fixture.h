// A VBOX_VM in a temporary slot directory that talks to a canned VBoxManage
// and records its waits instead of sleeping.
#ifndef KAVLOR_VBOX_TESTING_CONTROLLER_FIXTURE_H
#define KAVLOR_VBOX_TESTING_CONTROLLER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/init_data.h"
#include "lib/testing/saved_init_data.h"
#include "lib/testing/temp_dir.h"
#include "vbox/testing/fake_vbm_process.h"
#include "vbox/vbox_vm.h"

namespace vbox_testing {

struct CONTROLLER_FIXTURE : ::testing::Test {
  CONTROLLER_FIXTURE() {
    vm.set_command_seam(process, sleeper);
    vm.vm_base_name = "zivra_0123456789abcdef";
    vm.vm_name = vm.vm_base_name;
  }

  SCOPED_TEMP_CWD slot;
  FAKE_VBM_PROCESS process;
  RECORDING_SLEEPER sleeper;
  vboxmanage::VBOX_VM vm;
};

// The client's init data with the project directory and sandbox flag of a
// test, put back as it was when the scope ends.
class SCOPED_INIT_DATA {
 public:
  SCOPED_INIT_DATA(const std::string& project_dir, bool sandbox) {
    strncpy(runtime_init_data.project_dir, project_dir.c_str(),
            sizeof(runtime_init_data.project_dir) - 1);
    runtime_init_data.using_sandbox = sandbox;
  }

 private:
  SAVED_INIT_DATA saved_;
};

// A canned reply.
inline FAKE_REPLY canned(const std::string& output, int exit_status = 0) {
  FAKE_REPLY reply;
  reply.output = output;
  reply.exit_status = exit_status;
  return reply;
}

}  // namespace vbox_testing

#endif  // KAVLOR_VBOX_TESTING_CONTROLLER_FIXTURE_H
