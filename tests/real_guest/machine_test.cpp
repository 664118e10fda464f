// The stand-in's commands that kavlor's scenarios do not reach, on the real
// guest: the execution cap holds QEMU's process to a share of the CPU while
// the guest goes on working, a saved state of a paused machine restarts from
// its disk, and the ACPI power button makes the guest's kernel power itself
// off, which powers the VM off.
#include <csignal>
#include <sys/stat.h>

#include "tests/real_guest/real_guest.h"

namespace e2e {
namespace {

class RealGuestMachine : public REAL_GUEST_SCENARIO {
 protected:
  // A VM as kavlor makes one: the guest's disk on SATA, the shared folder.
  void make_vm() {
    ASSERT_TRUE(use_real_guest());
    ASSERT_EQ(mkdir(dir.shared().c_str(), 0755), 0);
    ASSERT_TRUE(write_text(dir.in_shared("guest.env"), "WORK=0\nTICK_BLOCKS=200\n"));
    std::vector<std::vector<std::string>> commands = {
        {"createvm", "--name", "vm", "--basefolder", dir.root(), "--register"},
        {"modifyvm", "vm", "--memory", "128", "--nic1", "nat"},
        {"storagectl", "vm", "--name", "Hard Disk Controller", "--add", "sata"},
        {"storageattach", "vm", "--storagectl", "Hard Disk Controller", "--port", "0", "--device", "0",
         "--type", "hdd", "--medium", dir.in_slot("vm_image.vdi")},
        {"sharedfolder", "add", "vm", "--name", "shared", "--hostpath", dir.shared()},
    };
    for (const auto& c : commands) ASSERT_EQ(stand_in.run(c).rc, 0) << c[0] << ": " << stand_in.run(c).err;
  }
  std::string log() const { return read_text(dir.root() + "/vm/Logs/VBox.log"); }
};

TEST_F(RealGuestMachine, TheExecutionCapSavedStateAndPowerButtonReachTheMachine) {
  make_vm();
  ASSERT_EQ(stand_in.run({"startvm", "vm", "--type", "headless"}).rc, 0);
  ASSERT_TRUE(wait_for_ticks(2, BOOT_LIMIT)) << log();
  int qemu = machine().guest;
  ASSERT_GT(qemu, 0);

  // At 20 % QEMU gets at most about a fifth of a CPU (the guest works flat
  // out), and the guest still counts.
  ASSERT_EQ(stand_in.run({"controlvm", "vm", "cpuexecutioncap", "20"}).rc, 0);
  pause_seconds(0.5);
  int ticks_before = guest_ticks();
  double cpu_before = cpu_seconds(qemu), wall_before = monotonic_seconds();
  pause_seconds(5);
  double share = (cpu_seconds(qemu) - cpu_before) / (monotonic_seconds() - wall_before);
  EXPECT_LT(share, 0.4) << "QEMU's share of a CPU under a cap of 20 %";
  EXPECT_GT(guest_ticks(), ticks_before) << "the capped guest stopped working";
  ASSERT_EQ(stand_in.run({"controlvm", "vm", "cpuexecutioncap", "100"}).rc, 0);

  // Saving a paused machine keeps its disk: the next start boots from it.
  ASSERT_EQ(stand_in.run({"controlvm", "vm", "pause"}).rc, 0);
  int saved_ticks = guest_ticks();
  ASSERT_EQ(stand_in.run({"controlvm", "vm", "savestate"}).rc, 0);
  EXPECT_EQ(stand_in.vm_state("vm"), "saved");
  EXPECT_NE(kill(qemu, 0), 0) << "QEMU outlived the saved state";
  ASSERT_EQ(stand_in.run({"startvm", "vm", "--type", "headless"}).rc, 0);
  ASSERT_TRUE(wait_for([&] { return split_lines(read_text(dir.in_shared("boots"))).size() == 2; }, BOOT_LIMIT))
      << log();
  // The agent counts on its disk first, then in the shared folder: a pause
  // between the two leaves the disk one ahead.
  std::string boot = split_lines(read_text(dir.in_shared("boots")))[1];
  EXPECT_TRUE(boot == "ticks=" + std::to_string(saved_ticks) || boot == "ticks=" + std::to_string(saved_ticks + 1))
      << boot << ", saved at " << saved_ticks;
  EXPECT_NE(log().find("Console: Machine state changed to 'Restoring'"), std::string::npos) << log();
  qemu = machine().guest;

  // The button: the guest's ACPI daemon powers the machine off.
  ASSERT_EQ(stand_in.run({"controlvm", "vm", "acpipowerbutton"}).rc, 0);
  EXPECT_TRUE(wait_for([&] { return stand_in.vm_state("vm") == "poweroff"; }, 60)) << log();
  std::string text = log();
  EXPECT_NE(text.find("VMMDev: Guest Log: agent: power button, shutting down"), std::string::npos) << text;
  EXPECT_NE(text.find("Console: Machine state changed to 'PoweredOff'"), std::string::npos) << text;
  EXPECT_NE(kill(qemu, 0), 0) << "QEMU outlived the VM";
  EXPECT_EQ(stand_in.run({"unregistervm", "vm", "--delete"}).rc, 0);
}

}  // namespace
}  // namespace e2e
