// The host-check operations of the controller against a canned VBoxManage.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "lib/error_numbers.h"
#include "lib/init_data.h"
#include "lib/testing/count_of.h"
#include "lib/testing/scoped_env.h"
#include "lib/testing/stderr_capture.h"
#include "lib/testing/test_files.h"
#include "vbox/testing/controller_fixture.h"
#include "vbox/testing/test_support.h"

using vbox_testing::canned;
using vbox_testing::CONTROLLER_FIXTURE;
using vbox_testing::FAKE_REPLY;
using vbox_testing::FAKE_VBM_PROCESS;
using vbox_testing::read_sample;
using vbox_testing::SCOPED_INIT_DATA;

namespace {

// The code in the text, not exit status 1, is what a failed command reports: the failing version
// check below expects 0x80bb0001 as its result.
const char* const NOT_FOUND =
    "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component X\n";

// Answers the two commands initialize runs. A test that swaps in its own FAKE_VBM_PROCESS loses
// both answers and has to supply what it needs.
struct Initialize : CONTROLLER_FIXTURE {
  Initialize() {
    process.on({"--version"}, "5.0.2r102096\n");
    write_test_file(slot.path() + "/additions/VBoxGuestAdditions.iso", "iso");
    // The path names the file written just above, because get_guest_additions clears a path whose
    // file does not exist.
    process.on({"list", "systemproperties"},
               "API version:                     7_0\nDefault Guest Additions ISO:     " +
                   slot.path() + "/additions/VBoxGuestAdditions.iso\n");
  }
  std::string project() const { return slot.path() + "/projects/p"; }
  // Declared as a member so that it is in place before a test body calls initialize, which works
  // on the process's real environment.
  SCOPED_ENV path{"PATH", getenv("PATH")};  // initialize may put /usr/bin/ in front
};

// The scratch path and the home are built from the runtime's init data, so the SCOPED_INIT_DATA
// has to exist before initialize is called.
TEST_F(Initialize, VersionScratchAndGuestAdditions) {
  SCOPED_INIT_DATA aid(project(), false);
  ASSERT_EQ(vm.initialize(), 0);
  EXPECT_EQ(vm.virtualbox_version, "5.0.2");
  EXPECT_EQ(vm.virtualbox_version_display, "VirtualBox VboxManage Interface (Version: 5.0.2)");
  EXPECT_EQ(vm.scratch_directory, project() + "/scratch");
  EXPECT_EQ(vm.guest_additions_iso, slot.path() + "/additions/VBoxGuestAdditions.iso");
  // The version comes first because a failure there ends initialize; the guest additions are
  // looked up after it.
  EXPECT_EQ(process.joined_calls(),
            (std::vector<std::string>{"--version", "list systemproperties"}));
}

// Checks both results of the choice: the member and the environment variable that a started
// VBoxManage inherits. They differ when HOME is usable, since the variable is then left as it was.
TEST_F(Initialize, VirtualBoxHome) {
  struct Case {
    const char* name;
    bool vbox_user_home_set, home_set, legacy_exists, sandbox;
    std::string home_directory;   // relative to the slot directory
    std::string vbox_user_home;   // afterwards; "-" = unset
  };
  // The ".." stays in the expected value: choose_virtualbox_home appends "/../virtualbox" to the
  // project directory and does not resolve it.
  const std::string sandboxed = "projects/p/../virtualbox";
  // With HOME set and no sandbox, VBOX_USER_HOME beats the legacy folder, which beats .config. A
  // sandbox or a missing HOME replaces the value even where VBOX_USER_HOME was set, as the last
  // two rows show.
  const Case cases[] = {
      {"VBOX_USER_HOME wins", true, true, true, false, "vboxhome", "vboxhome"},
      {"legacy folder exists", false, true, true, false, "home/.VirtualBox", "-"},
      {"no legacy folder", false, true, false, false, "home/.config/VirtualBox", "-"},
      {"no HOME", false, false, false, false, sandboxed, sandboxed},
      {"no HOME overrides VBOX_USER_HOME", true, false, false, false, sandboxed, sandboxed},
      {"sandbox", true, true, true, true, sandboxed, sandboxed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name is also a directory name, so it must be unique and hold no slash: mkdir fails
    // on a name already used.
    std::string root = slot.path() + "/" + c.name;
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/home").c_str(), 0755), 0);
    if (c.legacy_exists) {
      ASSERT_EQ(mkdir((root + "/home/.VirtualBox").c_str(), 0755), 0);
    }
    // Set anew for each row, because initialize itself overwrites VBOX_USER_HOME in the sandbox
    // and no-HOME rows and the next row must not start with that value.
    SCOPED_ENV user_home("VBOX_USER_HOME",
                         c.vbox_user_home_set ? (root + "/vboxhome").c_str() : nullptr);
    SCOPED_ENV home("HOME", c.home_set ? (root + "/home").c_str() : nullptr);
    SCOPED_INIT_DATA aid(root + "/projects/p", c.sandbox);
    ASSERT_EQ(vm.initialize(), 0);
    EXPECT_EQ(vm.virtualbox_home_directory, root + "/" + c.home_directory);
    const char* after = getenv("VBOX_USER_HOME");
    // "-" stands for an unset variable on both sides, which keeps unset apart from set but empty.
    EXPECT_EQ(after ? std::string(after) : "-",
              c.vbox_user_home == "-" ? "-" : root + "/" + c.vbox_user_home);
  }
}

TEST_F(Initialize, SandboxCreatesTheHomeBesideTheProject) {
  // Both levels are needed: "projects/p/../virtualbox" can be resolved only while projects/p
  // exists.
  ASSERT_EQ(mkdir((slot.path() + "/projects").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(project().c_str(), 0755), 0);
  SCOPED_ENV user_home("VBOX_USER_HOME", nullptr);
  SCOPED_INIT_DATA aid(project(), true);
  ASSERT_EQ(vm.initialize(), 0);
  struct stat st {};
  // Looks the directory up by its plain path, which shows that it lies beside the project and not
  // in it.
  ASSERT_EQ(stat((slot.path() + "/projects/virtualbox").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_STREQ(getenv("VBOX_USER_HOME"), (project() + "/../virtualbox").c_str());
}

// A failed version check ends initialize at once, with the command's status as its result.
TEST_F(Initialize, FailingVersionCommandIsTheResult) {
  FAKE_VBM_PROCESS failing;
  failing.on({"--version"}, NOT_FOUND, 1);
  vm.set_command_seam(failing, sleeper);
  SCOPED_INIT_DATA aid(project(), false);
  STDERR_CAPTURE log;
  // The code does not fit a signed int: 0x80bb0001 is 2159738881, less 4294967296 gives
  // -2135228415, the number in the log line.
  EXPECT_EQ(vm.initialize(), static_cast<int>(0x80bb0001u));
  EXPECT_EQ(count_of(log.text(), "Error in version check for VM: -2135228415"), 1);
  // The first run and five retries, yet the error is logged once.
  EXPECT_EQ(failing.count({"--version"}), 6);
  // The guest additions are not asked for, since initialize returns before that step.
  EXPECT_EQ(failing.count({"list"}), 0);
  EXPECT_EQ(vm.virtualbox_version, "");
}

// The launcher's warning before the version does not hide it: the options
// of the right release are used.
TEST_F(Initialize, VersionAfterTheLaunchersWarning) {
  FAKE_VBM_PROCESS warning;
  warning.on({"--version"}, read_sample("version-with-vboxdrv-warning-linux-4.1.2-ubuntu.txt"));
  vm.set_command_seam(warning, sleeper);
  SCOPED_INIT_DATA aid(project(), false);
  // This fake has no answer for "list systemproperties". The result is still 0, because initialize
  // ignores the status of get_guest_additions.
  ASSERT_EQ(vm.initialize(), 0);
  EXPECT_EQ(vm.virtualbox_version, "4.1.2");
  EXPECT_EQ(vm.virtualbox_version_display, "VirtualBox VboxManage Interface (Version: 4.1.2)");
  // The two bounds enclose 4.1.2. The second is the comparison set_network_usage makes to choose
  // between modifyvm and bandwidthctl.
  EXPECT_TRUE(vm.is_virtualbox_version_newer(4, 1, 0));
  EXPECT_FALSE(vm.is_virtualbox_version_newer(4, 2, 0));
}

using HostChecks = CONTROLLER_FIXTURE;

TEST_F(HostChecks, SystemReadyFromHostInfo) {
  process.on({"list", "hostinfo"}, read_sample("list-hostinfo-linux-4.2.txt"));
  // A preset text shows that a ready system leaves the caller's message alone.
  std::string message = "none";
  EXPECT_TRUE(vm.is_system_ready(message));
  EXPECT_EQ(message, "none");
  // With no reply set, the host info comes back empty, which counts as not ready and fills the
  // message.
  FAKE_VBM_PROCESS empty;
  vm.set_command_seam(empty, sleeper);
  STDERR_CAPTURE log;
  EXPECT_FALSE(vm.is_system_ready(message));
  EXPECT_EQ(message, "Communication with VM Hypervisor failed.");
}

TEST_F(HostChecks, ExtensionPack) {
  struct Case {
    const char* name;
    FAKE_REPLY reply;
    bool installed;
  };
  // The vnc row has a pack, but not one that offers VRDP. The failed row prints a good list after
  // the error: the status is tested first, so that list does not count.
  const Case cases[] = {
      {"6.0.4", canned(read_sample("list-extpacks-6.0.4.txt")), true},
      {"7.2.4", canned(read_sample("list-extpacks-7.2.4.txt")), true},
      {"vnc", canned(read_sample("list-extpacks-vnc-6.1.8.txt")), false},
      {"failed", canned(std::string(NOT_FOUND) + read_sample("list-extpacks-7.2.4.txt"), 1),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FAKE_VBM_PROCESS fake;
    fake.on({"list", "extpacks"}, {c.reply});
    vm.set_command_seam(fake, sleeper);
    STDERR_CAPTURE log;
    EXPECT_EQ(vm.is_extpack_installed(), c.installed);
    EXPECT_EQ(fake.calls().size(), 1u) << "failures are not retried";
    EXPECT_EQ(log.text(), "") << "failures are not reported";
  }
}

TEST_F(HostChecks, DefaultNetworkInterface) {
  struct Case {
    const char* name;
    FAKE_REPLY reply;
    int status;
    std::string iface;
  };
  // The name may itself hold a colon, as "en0: Wi-Fi" does, and is kept whole. With two interfaces
  // the first is taken, and a translated label does not hide it.
  const Case cases[] = {
      {"5.1.26 sample", canned(read_sample("list-bridgedifs-win-5.1.26.txt")), 0,
       "DW1501 Wireless-N WLAN Half-Mini \xe5\x8d\xa1"},
      {"first of two", canned("Name:            en0: Wi-Fi\nGUID: x\n\nName: en1\n"), 0,
       "en0: Wi-Fi"},
      {"none listed", canned(""), ERR_NOT_FOUND, "old"},
      // VirtualBox 7 with LanguageId set to Russian.
      {"translated labels", canned("\u0418\u043c\u044f:            en0: Wi-Fi\nGUID: x\n"
                                   "VBoxNetworkName: HostInterfaceNetworking-en0\n"),
       0, "en0: Wi-Fi"},
      {"no label, no value", canned("\nnothing here\n"), ERR_NOT_FOUND, "old"},
      {"empty name", canned("Name:   \nGUID: x\n"), ERR_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FAKE_VBM_PROCESS fake;
    fake.on({"list", "bridgedifs"}, {c.reply});
    vm.set_command_seam(fake, sleeper);
    // Tells two failures apart: without an interface in the output the caller's value stays "old",
    // while a blank name overwrites it with "" before ERR_NOT_FOUND is returned.
    std::string iface = "old";
    EXPECT_EQ(vm.get_default_network_interface(iface), c.status);
    EXPECT_EQ(iface, c.iface);
  }
}

TEST_F(HostChecks, GuestAdditions) {
  // The first row's ISO is the one that exists; the path in the 7.0 sample is expected to be
  // absent on the test machine.
  ASSERT_TRUE(write_test_file(slot.path() + "/VBoxGuestAdditions.iso", "iso"));
  struct Case {
    const char* name;
    std::string output;
    int status;
    std::string path;
  };
  // Three ways to end in ERR_NOT_FOUND: a named but absent file and an empty value both leave an
  // empty path, while output without the label leaves the caller's path as it was.
  const Case cases[] = {
      {"present", "Default Guest Additions ISO:     " + slot.path() + "/VBoxGuestAdditions.iso\n",
       0, slot.path() + "/VBoxGuestAdditions.iso"},
      {"7.0 sample, file absent here", read_sample("list-systemproperties-linux-7.0.txt"),
       ERR_NOT_FOUND, ""},
      {"no such line (4.1)", "Default machine folder:          /home/u/VirtualBox VMs\n",
       ERR_NOT_FOUND, "old"},
      {"empty value", "Default Guest Additions ISO:\nLogging Level: all\n", ERR_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FAKE_VBM_PROCESS fake;
    fake.on({"list", "systemproperties"}, c.output);
    vm.set_command_seam(fake, sleeper);
    std::string path = "old";
    EXPECT_EQ(vm.get_guest_additions(path), c.status);
    EXPECT_EQ(path, c.path);
  }
}

}  // namespace
