// What an earlier run leaves in VirtualBox does not keep a job from its end:
// in a reused slot the earlier job's VM is still registered, saved by its
// client's quit and holding the slot's disk image, which is now this job's;
// or a run killed while it built the VM left it registered without its disk.
// Either way the job runs to its end on a VM of its own.
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

class StaleVm : public SCENARIO {
 protected:
  // VBoxManage as the earlier run drove it; the scenario stops at a failure.
  void vbm(const std::vector<std::string>& args) {
    const VBM_RESULT r = stand_in.run(args);
    ASSERT_EQ(r.rc, 0) << args[0] << ": " << r.out << r.err;
  }

  // The job's disk image attached to a new VM of that name in the slot.
  void register_vm_with_the_slots_image(const std::string& name) {
    vbm({"createvm", "--name", name, "--basefolder", dir.slot(), "--ostype", "Linux26", "--register"});
    vbm({"storagectl", name, "--name", "Hard Disk Controller", "--add", "ide", "--controller", "PIIX4"});
    vbm({"storageattach", name, "--storagectl", "Hard Disk Controller", "--port", "0", "--device", "0",
         "--type", "hdd", "--medium", dir.in_slot("vm_image.vdi")});
  }

  void expect_finished_on_its_own_vm() {
    EXPECT_EQ(finish_marker().text, "0\n") << evidence();
    EXPECT_EQ(outcome(), "finished");
    EXPECT_TRUE(kavlor_log().has("VM Completion File Detected.")) << kavlor_log().text();
    expect_clean_run(true);
  }
};

TEST_F(StaleVm, SavedVmOfTheEarlierJobInAReusedSlot) {
  ASSERT_TRUE(use_guest("finishes.sh"));
  register_vm_with_the_slots_image("zivra_0000000000earlier");
  vbm({"startvm", "zivra_0000000000earlier", "--type", "headless"});
  vbm({"controlvm", "zivra_0000000000earlier", "savestate"});
  ASSERT_EQ(stand_in.vm_state("zivra_0000000000earlier"), "saved");

  ASSERT_TRUE(run_job(90));
  EXPECT_TRUE(kavlor_log().has("Discarding the saved state of VM.")) << kavlor_log().text();
  expect_finished_on_its_own_vm();
}

TEST_F(StaleVm, HalfBuiltVmOfAKilledRunIsBuiltAgain) {
  ASSERT_TRUE(use_guest("finishes.sh"));
  // Killed after createvm and the first settings, before the disk.
  vbm({"createvm", "--name", vm_name(), "--basefolder", dir.slot(), "--ostype", "Linux26", "--register"});
  vbm({"modifyvm", vm_name(), "--memory", "64"});

  ASSERT_TRUE(run_job(90));
  KAVLOR_LOG log = kavlor_log();
  EXPECT_TRUE(log.has("NOTE: The VM lacks a part of its configuration (Hard Disk Controller-0-0 = "))
      << log.text();
  EXPECT_TRUE(log.has("NOTE: Building the VM again.")) << log.text();
  EXPECT_EQ(commands_run({"createvm"}), 1);
  expect_finished_on_its_own_vm();
}

}  // namespace
}  // namespace e2e
