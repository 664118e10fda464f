/*
 * Drives VM registration and removal against a fake VBoxManage and compares the exact command
 * lines issued, in order, with the expected ones. Each test sets the job's options on the
 * fixture's VM, scripts replies by matching command words, calls one operation, then checks its
 * return value together with the recorded commands, the captured log or the retry waits. Order
 * matters in the removal tests, because a saved state must go before controllers can be detached,
 * and controllers must be detached before the VM is unregistered and its media closed. Tests that
 * need other replies install their own fake through the command seam.
 */
#include <functional>

#include "lib/error_numbers.h"
#include "lib/testing/count_of.h"
#include "lib/testing/stderr_capture.h"
#include "lib/testing/temp_dir.h"
#include "lib/testing/test_files.h"
#include "vbox/testing/test_support.h"
#include "vbox/vm_test_fixture.h"

namespace vm_testing {
namespace {

using vbox_testing::read_sample;

class Registration : public VM_TEST {
 protected:
  // Quotes a path under the slot directory and keeps the trailing space that the command builders
  // append, since whole command lines are compared: q("a.vdi") in slot /s gives "/s/a.vdi" in
  // quotes, then one space.
  std::string q(const std::string& path) const { return "\"" + slot() + "/" + path + "\" "; }
  std::string v() const { return std::string("\"") + VM_NAME + "\" "; }
};

// The not-found code in the output decides before the exit status does. An answer that lacks the
// exact name line still returns the command's status, so a successful command gives 0 there and
// the logged error is the only difference from a registered VM. In the last row the status comes
// from the code in the output rather than from exit status 1; it does not fit a positive int,
// hence the cast.
TEST_F(Registration, IsRegistered) {
  struct Case {
    const char* name;
    std::string output;
    int exit_status;
    int status;
    bool error_logged;
  } const cases[] = {
      {"registered", "name=\"" + std::string(VM_NAME) + "\"\nVMState=\"poweroff\"\n", 0, 0,
       false},
      {"not found", NOT_FOUND_OUTPUT, 1, ERR_NOT_FOUND, false},
      {"not found, whatever the status", NOT_FOUND_OUTPUT, 0, ERR_NOT_FOUND, false},
      {"answer without the name line", "VMState=\"poweroff\"\n", 0, 0, true},
      {"another VM's name", "name=\"zivra_other\"\n", 0, 0, true},
      {"the name, but the command failed", "name=\"" + std::string(VM_NAME) + "\"\n", 1,
       VBM_STATUS_EXIT_FAILURE, true},
      {"locked", "VBoxManage: error: (0x80bb0007)\n", 1, static_cast<int>(0x80bb0007u), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vbox_testing::FAKE_VBM_PROCESS own;
    own.on({"showvminfo"}, c.output, c.exit_status);
    vm.set_command_seam(own, retry_waits);
    STDERR_CAPTURE log;
    EXPECT_EQ(c.status, vm.is_registered());
    const std::string logged = log.text();
    EXPECT_EQ(c.error_logged ? 1 : 0, count_of(logged, "Error in registration for VM: "));
    if (c.error_logged) {
      EXPECT_NE(std::string::npos, logged.find("Arguments:\nVBoxManage -q showvminfo " + v() +
                                               "--machinereadable \n"));
    }
  }
}

TEST_F(Registration, RegisterUsesTheSettingsFileOfTheSlot) {
  // A different name beforehand shows that register_vm resets vm_name from vm_base_name before
  // building the path.
  vm.vm_name = "something else";
  STDERR_CAPTURE log;
  EXPECT_EQ(0, vm.register_vm());
  EXPECT_NE(std::string::npos,
            log.text().find("Register VM. (" + std::string(VM_NAME) + ", slot#3)"));
  EXPECT_EQ(VM_NAME, vm.vm_name);
  EXPECT_EQ(
      std::vector<std::string>{"registervm " + q(std::string(VM_NAME) + "/" + VM_NAME + ".vbox")},
      commands());
}

TEST_F(Registration, MachineFileIsLookedForInTheVmFolder) {
  EXPECT_FALSE(vm.is_machine_file_present());
  // A settings file directly in the slot directory does not count; only the one in the folder
  // named after the VM does.
  write_test_file(std::string(VM_NAME) + ".vbox", "<VirtualBox/>\n");
  EXPECT_FALSE(vm.is_machine_file_present());
  write_test_file(std::string(VM_NAME) + "/" + VM_NAME + ".vbox", "<VirtualBox/>\n");
  EXPECT_TRUE(vm.is_machine_file_present());
}

TEST_F(Registration, HddRegistered) {
  const std::string medium = read_sample("showhdinfo-mac-vmdk-5.2.txt");
  struct Case {
    const char* name;
    bool iso_with_cache;
    std::string image_output;
    std::string cache_output;
    bool registered;
  } const cases[] = {
      {"disk described", false, medium, "", true},
      {"file error", false, "VBoxManage: error: Details: code VBOX_E_FILE_ERROR (0x80bb0004)\n", "",
       false},
      {"not found text without a code", false, "VBOX_E_OBJECT_NOT_FOUND\n", "", false},
      {"UUID mismatch", false,
       "Cannot register the hard disk: UUID {1} of the medium does not match the value {2}\n", "",
       false},
      {"cache disk of an ISO job", true, FILE_ERROR_OUTPUT, medium, true},
      {"neither disk", true, FILE_ERROR_OUTPUT, FILE_ERROR_OUTPUT, false},
      {"exit 1 without a code", false, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vbox_testing::FAKE_VBM_PROCESS own;
    // Only the sample description exits with 0; error texts and the empty output exit with 1.
    const auto exit_status = [&](const std::string& output) { return output == medium ? 0 : 1; };
    own.on({"showhdinfo", slot() + "/vm_image.vdi"}, c.image_output, exit_status(c.image_output));
    own.on({"showhdinfo", slot() + "/vm_cache.vdi"}, c.cache_output, exit_status(c.cache_output));
    vm.set_command_seam(own, retry_waits);
    // Both flags are needed before the cache disk is considered, and it is asked about only after
    // the image disk was found unregistered.
    vm.enable_isocontextualization = vm.enable_cache_disk = c.iso_with_cache;
    vm.cache_disk_filename = "vm_cache.vdi";
    STDERR_CAPTURE log;
    EXPECT_EQ(c.registered, vm.is_hdd_registered());
    // An unregistered disk is an ordinary answer here, so nothing is logged and no retry is waited
    // for.
    EXPECT_EQ("", log.text());
    EXPECT_TRUE(retry_waits.waits.empty());
  }
}

TEST_F(Registration, StaleVmRemovedUnderItsUuidMediaKept) {
  vm.enable_dorsel = true;
  vm.floppy_image_filename = "vm_floppy_3.img";
  vbm.on({"showhdinfo"}, read_sample("showhdinfo-mac-vmdk-5.2.txt"));
  std::string uuid;
  const std::string sample = read_sample("showhdinfo-mac-vmdk-5.2.txt");
  const size_t at = sample.find("(UUID: ");
  ASSERT_NE(std::string::npos, at);
  // The marker "(UUID: " is 7 characters long, so the UUID starts at at + 7 and runs up to the
  // closing parenthesis.
  uuid = sample.substr(at + 7, sample.find(')', at) - at - 7);

  STDERR_CAPTURE log;
  EXPECT_EQ(0, vm.deregister_stale_vm());
  log.text();
  // The removal runs under the UUID, and vm_name still holds it afterwards; register_vm is what
  // sets the base name again.
  EXPECT_EQ(uuid, vm.vm_name);
  const std::string u = "\"" + uuid + "\" ";
  // The first showvminfo asks for the state. The second checks whether the VM still holds the
  // job's disk, which is asked only when media are kept; as it does not, unregistervm may use
  // --delete. The closemedium commands carry no --delete, so the image files stay.
  const std::vector<std::string> expected = {
      "showhdinfo " + q("vm_image.vdi"),
      "showvminfo " + u + "--machinereadable ",
      "snapshot " + u + "list ",
      "modifyvm " + u + "--nicbandwidthgroup1 none ",
      "bandwidthctl " + u + "remove \"" + uuid + "_net\" ",
      "storagectl " + u + "--name \"Hard Disk Controller\" --remove ",
      "storagectl " + u + "--name \"Floppy Controller\" --remove ",
      "showvminfo " + u + "--machinereadable ",
      "unregistervm " + u + "--delete ",
      "closemedium disk " + q("vm_image.vdi"),
      "closemedium floppy " + q("vm_floppy_3.img"),
  };
  EXPECT_EQ(expected, commands());
}

TEST_F(Registration, LeftoverMediaWithoutVmAreClosed) {
  vm.enable_dorsel = true;
  vm.floppy_image_filename = "vm_floppy_3.img";
  vm.enable_isocontextualization = true;
  vm.iso_image_filename = "vm_isocontext.iso";
  // Described, but attached to no VM.
  vbm.on({"showhdinfo"},
         "UUID:           96a01047-497a-49aa-b933-26d3baa6b9ae\nParent UUID:    base\n"
         "State:          created\nType:           normal (base)\n");
  EXPECT_EQ(0, vm.deregister_stale_vm());
  const std::vector<std::string> expected = {
      "showhdinfo " + q("vm_image.vdi"),
      "closemedium disk " + q("vm_image.vdi"),
      "closemedium floppy " + q("vm_floppy_3.img"),
      "closemedium dvd " + q("vm_isocontext.iso"),
  };
  EXPECT_EQ(expected, commands());
}

TEST_F(Registration, StaleLookupOfAnIsoJobUsesTheCacheDisk) {
  vm.enable_isocontextualization = vm.enable_cache_disk = true;
  vm.cache_disk_filename = "vm_cache.vdi";
  vbm.on({"showhdinfo"}, "UUID:           96a0\n");
  EXPECT_EQ(0, vm.deregister_stale_vm());
  // With a cache disk and no owner, the lookup is the only command; leftover media are not closed
  // for such a job.
  EXPECT_EQ(std::vector<std::string>{"showhdinfo " + q("vm_cache.vdi")}, commands());

  vbox_testing::FAKE_VBM_PROCESS failing;
  failing.on({"showhdinfo"}, "VBoxManage: error: (0x80bb0004)\n");
  vm.set_command_seam(failing, retry_waits);
  STDERR_CAPTURE log;
  EXPECT_EQ(static_cast<int>(0x80bb0004u), vm.deregister_stale_vm());
  EXPECT_EQ(1, count_of(log.text(), "Error in get HDD info for VM: "));
  // The lookup asks for retries, so a lasting failure runs the command six times but logs one
  // error, and its status is returned before anything is removed.
  EXPECT_EQ(6, failing.count({"showhdinfo"}));
}

TEST_F(Registration, DeregisterRemovesEverythingOfTheJob) {
  struct Case {
    const char* name;
    bool iso;
    bool cache;
    bool floppy;
    bool delete_media;
    const char* version;
    std::vector<std::string> media;  // after the common head
    // Rows that leave the state out describe a powered-off VM, for which no discardstate is
    // expected.
    const char* state = "poweroff";
  } const cases[] = {
      {"disk image, deleted",
       false,
       false,
       false,
       true,
       "7.0.12",
       {"closemedium disk <slot>/vm_image.vdi\" --delete "}},
      {"saved VM: its state discarded first",
       false,
       false,
       false,
       true,
       "7.0.12",
       {"closemedium disk <slot>/vm_image.vdi\" --delete "},
       "saved"},
      {"disk image and floppy, kept",
       false,
       false,
       true,
       false,
       "7.0.12",
       {"closemedium disk <slot>/vm_image.vdi\" ", "closemedium floppy <slot>/vm_floppy_3.img\" "}},
      {"ISO with cache disk and floppy, deleted",
       true,
       true,
       true,
       true,
       "7.0.12",
       {"closemedium dvd <slot>/vm_isocontext.iso\" --delete ",
        "closemedium disk <slot>/vm_cache.vdi\" --delete ",
        "closemedium floppy <slot>/vm_floppy_3.img\" --delete "}},
      {"ISO alone, VirtualBox 4.1",
       true,
       false,
       false,
       true,
       "4.1.2",
       {"closemedium dvd <slot>/vm_isocontext.iso\" --delete "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case a slot directory of its own, whose path the expected media lines must
    // contain.
    SCOPED_TEMP_CWD own_slot;
    vm.enable_isocontextualization = c.iso;
    vm.enable_cache_disk = c.cache;
    vm.enable_dorsel = c.floppy;
    vm.iso_image_filename = "vm_isocontext.iso";
    vm.cache_disk_filename = "vm_cache.vdi";
    vm.floppy_image_filename = "vm_floppy_3.img";
    vm.virtualbox_version = c.version;
    vm_state = c.state;
    STDERR_CAPTURE log;
    EXPECT_EQ(0, vm.deregister_vm(c.delete_media));
    EXPECT_NE(std::string::npos,
              log.text().find("Deregistering VM. (" + std::string(VM_NAME) + ", slot#3)"));

    std::vector<std::string> expected = {"showvminfo " + v() + "--machinereadable "};
    if (std::string(c.state) == "saved") expected.push_back("discardstate " + v());
    expected.push_back("snapshot " + v() + "list ");
    // Bandwidth groups are removed only from version 4.2.0 on, so 4.1.2 skips both commands.
    if (std::string(c.version) != "4.1.2") {
      expected.push_back("modifyvm " + v() + "--nicbandwidthgroup1 none ");
      expected.push_back("bandwidthctl " + v() + "remove \"" + VM_NAME + "_net\" ");
    }
    expected.push_back("storagectl " + v() + "--name \"Hard Disk Controller\" --remove ");
    if (c.floppy)
      expected.push_back("storagectl " + v() + "--name \"Floppy Controller\" --remove ");
    // With media to be deleted, the check for attached disks is skipped and unregistervm gets
    // --delete at once.
    if (!c.delete_media) expected.push_back("showvminfo " + v() + "--machinereadable ");
    expected.push_back("unregistervm " + v() + "--delete ");
    for (std::string line : c.media) {
      // Replaces the 6 characters of the placeholder with an opening quote and the path; the
      // closing quote is already in the table. For a slot /s, <slot>/vm_image.vdi" becomes
      // "/s/vm_image.vdi".
      line.replace(line.find("<slot>"), 6, "\"" + own_slot.path());
      expected.push_back(line);
    }
    EXPECT_EQ(expected, commands());
  }
}

TEST_F(Registration, RemovalFailuresDoNotStopTheRemoval) {
  // Every command fails, including the state query, after which discarding the state is skipped.
  // The later steps must still run once each, without logged errors or waits, and the result stays
  // 0.
  vbm.otherwise([](const std::vector<std::string>&) {
    vbox_testing::FAKE_REPLY reply;
    reply.output = "VBoxManage: error: (0x80004005)\n";
    reply.exit_status = 1;
    return reply;
  });
  STDERR_CAPTURE log;
  EXPECT_EQ(0, vm.deregister_vm(true));
  const std::string logged = log.text();
  EXPECT_EQ(0, count_of(logged, "Error in "));
  EXPECT_EQ(1, vbm.count({"unregistervm"}));
  EXPECT_EQ(1, vbm.count({"closemedium"}));
  EXPECT_TRUE(retry_waits.waits.empty());
}

}  // namespace
}  // namespace vm_testing
