// Sub-command outputs against the real samples (same lines, our values) and
// the refusals of the real tool, run in this process.
#include "tools/vboxmanage/commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tools/vboxmanage/store.h"
#include "tools/vboxmanage/test_support.h"

namespace vboxsim {
namespace {

// Fixture for the command tests. gtest builds a new object for each TEST_F, so a VM, image or
// setting made in one test is not seen by the next. Inside a test the state lives in the home
// directory between calls, not in memory, which is why a test can create a VM, change the
// simulated release with write_settings and then run further commands on the same VM.
class Commands : public ::testing::Test {
 protected:
  // The arguments start after the program name. The result carries the exit code in rc, the two
  // streams in out and err, and both together in all.
  RESULT vbm(const std::vector<std::string>& args) { return run_in_process(t.home(), args); }
  // The settings file ends up in t.dir()/name/name.vbox, a path some tests rely on. A failed
  // ASSERT returns from this helper only: the test is marked as failed, but the caller carries on
  // with its next statement.
  void make_vm(const std::string& name) {
    ASSERT_EQ(vbm({"-q", "createvm", "--name", name, "--basefolder", t.dir(), "--ostype", "Linux26_64",
                   "--register"}).rc, 0);
  }
  // The same plain text serves for .vdi and .iso names, so attaching such a file in these tests
  // does not depend on a valid disk header. The full path is returned because commands and
  // expected messages both quote it.
  std::string image(const std::string& name) {
    std::string path = t.dir() + "/" + name;
    write_file_atomic(path, "not a script\n");
    return path;
  }
  TEMP_HOME t;
};

TEST_F(Commands, CreatevmPrintsTheThreeLines) {
  RESULT r = vbm({"-q", "createvm", "--name", "CentOS7", "--basefolder", t.dir(), "--ostype", "RedHat_64",
                  "--register"});
  ASSERT_EQ(r.rc, 0);
  std::vector<std::string> l = lines_of(r.out);
  // The check has to be fatal, since the lines below index l[0] to l[2].
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], "Virtual machine 'CentOS7' is created and registered.");
  EXPECT_EQ(l[1].substr(0, 6), "UUID: ");
  // The value is not known beforehand, so only its length is checked: 6 characters of label and 36
  // for a UUID in text form (32 hex digits and 4 hyphens).
  EXPECT_EQ(l[1].size(), 6u + 36u);
  EXPECT_EQ(l[2], "Settings file: '" + t.dir() + "/CentOS7/CentOS7.vbox'");
  struct stat st;
  EXPECT_EQ(stat((t.dir() + "/CentOS7/CentOS7.vbox").c_str(), &st), 0);
  // The second creation clashes with the settings file left on disk by the first, so the message
  // names that path and carries the file error code, VBOX_E_FILE_ERROR in console.h.
  RESULT again = vbm({"createvm", "--name", "CentOS7", "--basefolder", t.dir(), "--register"});
  EXPECT_EQ(again.rc, 1);
  EXPECT_NE(again.err.find("Machine settings file '" + t.dir() + "/CentOS7/CentOS7.vbox' already exists"),
            std::string::npos);
  EXPECT_NE(again.err.find("(0x80bb0004)"), std::string::npos);
}

// Follows one failed lookup through both of its effects: the three lines com_error prints on
// standard error, and the entry service_log adds to VBoxSVC.log. No release is set, so the
// expected texts are those of the default, 7.2.4 r170995.
TEST_F(Commands, ShowvminfoOfAnUnknownVmIsTheThreeLineError) {
  RESULT r = vbm({"-q", "showvminfo", "windows7", "--machinereadable"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, "");
  std::vector<std::string> l = lines_of(r.err);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], "VBoxManage: error: Could not find a registered machine named 'windows7'");
  EXPECT_EQ(l[1], "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component "
                  "VirtualBoxWrap, interface IVirtualBox, callee nsISupports");
  // The expected text has VMNameOrUuid where machine_not_found fills in a->argv[0], so showvminfo
  // needs a context of its own. The comparison stops before the line number, which context_line
  // merely derives from the file name.
  std::string context = "VBoxManage: error: Context: \"FindMachine(Bstr(VMNameOrUuid).raw(), "
                        "machine.asOutParam())\" at line ";
  EXPECT_EQ(l[2].substr(0, context.size()), context);
  EXPECT_NE(l[2].find(" of file VBoxManageInfo.cpp"), std::string::npos);
  // com_error by itself leaves the refusal log alone; had the command gone through
  // refused_com_error, a line would appear here.
  EXPECT_EQ(t.refused_log(), "");  // a lookup, not a refusal
  std::string svc;
  ASSERT_TRUE(read_file(t.home() + "/VBoxSVC.log", svc));
  // The search begins at " main     ", the end of the stamp, because the time before it differs
  // from run to run. The header is present because this home had no VBoxSVC.log before the failed
  // call.
  EXPECT_NE(svc.find(" main     VirtualBox XPCOM Server 7.2.4 r170995 linux.amd64"), std::string::npos);
  EXPECT_NE(svc.find(" main     ERROR [COM]: aRC=VBOX_E_OBJECT_NOT_FOUND (0x80bb0001) aIID={"), std::string::npos);
  EXPECT_NE(svc.find("aComponent={VirtualBoxWrap} aText={Could not find a registered machine named 'windows7'}, "
                     "preserve=false aResultDetail=0\n"), std::string::npos);
}

TEST_F(Commands, ShowvminfoMachineReadableHasTheKeysInOrder) {
  make_vm("vm");
  // The rule is given without a name: the fields are name, protocol, host address, host port,
  // guest address and guest port. The name is then made from protocol and ports, so tcp, 8080 and
  // 80 give tcp_8080_80 in the output below.
  ASSERT_EQ(vbm({"modifyvm", "vm", "--natpf1", ",tcp,127.0.0.1,8080,,80", "--description", "a \"job\""}).rc, 0);
  RESULT r = vbm({"showvminfo", "vm", "--machinereadable"});
  ASSERT_EQ(r.rc, 0);
  std::vector<std::string> l = lines_of(r.out);
  // Only the first four lines are tied to a position. The later keys are searched with a newline
  // on both sides, so that a whole line has to match wherever it stands.
  EXPECT_EQ(l[0], "name=\"vm\"");
  EXPECT_EQ(l[1], "encryption=\"disabled\"");
  EXPECT_EQ(l[2], "groups=\"/\"");
  EXPECT_EQ(l[3], "ostype=\"Linux 2.6 / 3.x / 4.x / 5.x (64-bit)\"");
  EXPECT_NE(r.out.find("\nVMState=\"poweroff\"\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nForwarding(0)=\"tcp_8080_80,tcp,127.0.0.1,8080,,80\"\n"), std::string::npos);
  // Double quotes inside a value are printed with a backslash before them, which keeps the value's
  // own closing quote recognisable.
  EXPECT_NE(r.out.find("\ndescription=\"a \\\"job\\\"\"\n"), std::string::npos);
  // 7.0.0 to 7.0.14 print a bare Encryption line second.
  t.write_settings("version 7.0.4\n");
  EXPECT_EQ(lines_of(vbm({"showvminfo", "vm", "--machinereadable"}).out)[1], "Encryption:     disabled");
}

// The valid --memory 777 stands before the option that 6.1.2 does not know. A command must
// therefore be refused as a whole: changes parsed before the bad option may not reach the settings
// file.
TEST_F(Commands, UnknownOptionOfTheReleaseIsRefusedAndNothingSaved) {
  make_vm("vm");
  t.write_settings("version 6.1.2\n");
  RESULT r = vbm({"-q", "modifyvm", "vm", "--memory", "777", "--clipboard", "bidirectional"});
  EXPECT_EQ(r.rc, 1);
  std::vector<std::string> l = lines_of(r.err);
  // The usage text in the middle is of no fixed length here, so the test pins the first five lines
  // and the last two. The blank line before the error comes from the older layout of getopt_error.
  ASSERT_GE(l.size(), 6u);
  EXPECT_EQ(l[0], "Oracle VM VirtualBox Command Line Management Interface Version 6.1.2");
  EXPECT_EQ(l[1], "(C) 2005-2020 Oracle Corporation");
  EXPECT_EQ(l[2], "All rights reserved.");
  EXPECT_EQ(l[3], "");
  EXPECT_EQ(l[4], "Usage:");
  EXPECT_EQ(l[l.size() - 2], "");
  EXPECT_EQ(l.back(), "VBoxManage: error: Unknown option: --clipboard");
  // A syntax error has no result code, unlike the messages built by com_error.
  EXPECT_EQ(r.err.find("(0x"), std::string::npos);
  EXPECT_EQ(vbm({"showvminfo", "vm", "--machinereadable"}).out.find("memory=777"), std::string::npos);
  // The log keeps the whole command line, global options such as -q included, with each argument
  // in double quotes.
  EXPECT_NE(t.refused_log().find("syntax exit=1 VBoxManage \"-q\" \"modifyvm\" \"vm\""), std::string::npos);
  // The same arguments pass two releases later, which pins the boundary between 6.1.2 and 6.1.4
  // and shows that --clipboard alone caused the refusal.
  t.write_settings("version 6.1.4\n");
  EXPECT_EQ(vbm({"modifyvm", "vm", "--memory", "777", "--clipboard", "bidirectional"}).rc, 0);
  EXPECT_NE(vbm({"showvminfo", "vm", "--machinereadable"}).out.find("memory=777\n"), std::string::npos);
}

// Each row runs one command under one release and checks the exit code together with a piece of
// the output. Both are needed, as the code does not always tell: --nic9 prints "Invalid NIC number
// 9" and still exits with 0, and a deprecated option only warns.
TEST_F(Commands, OptionsByRelease) {
  make_vm("vm");
  struct Case {
    const char* version;
    std::vector<std::string> args;
    int rc;
    const char* text;  // expected in the combined output
  } cases[] = {
      {"4.2.18", {"modifyvm", "vm", "--description", "x"}, 1, "Unknown option: --description"},
      {"4.3.0", {"modifyvm", "vm", "--description", "x"}, 0, ""},
      {"7.2.4", {"modifyvm", "vm", "--audio", "none"}, 0,
       "Warning: --audio is deprecated and will be removed soon. Use --audio-driver instead!"},
      {"7.2.4", {"modifyvm", "vm", "--boot1", "cdrom"}, 2, "Invalid boot device 'cdrom'"},
      {"7.2.4", {"modifyvm", "vm", "--nic9", "nat"}, 0, "Invalid NIC number 9"},
      {"7.2.4", {"modifyvm", "vm", "--natpf1", ",icmp,,1,,2"}, 1, "Invalid proto 'icmp' specfied for NIC 1"},
      {"7.2.4", {"storagectl", "vm", "--name", "S", "--add", "sata", "--sataportcount", "3"}, 2,
       "Unknown option: --sataportcount"},
      {"4.2.18", {"storagectl", "vm", "--name", "S", "--add", "sata", "--sataportcount", "3"}, 0, ""},
      {"4.2.18", {"storagectl", "vm", "--name", "T", "--add", "sata", "--portcount", "3"}, 1,
       "Unknown option: --portcount"},
      {"7.2.4", {"storagectl", "vm", "--name", "I", "--add", "ide", "--portcount", "3"}, 1,
       "Invalid port count: 3 (must be in range [2, 2])"},
      {"7.2.4", {"storagectl", "vm", "--name", "S", "--add", "sata"}, 1,
       "Storage controller named 'S' already exists"},
      {"4.1.2", {"bandwidthctl", "vm", "add", "vm_net", "--type", "network", "--limit", "1024G"}, 2,
       "Syntax error: Invalid parameter 'add'"},
      {"7.2.4", {"sharedfolder", "add", "vm", "--name", "shared", "--hostpath", "relative"}, 1,
       "Shared folder path 'relative' is not absolute"},
      {"7.2.4", {"sharedfolder", "add", "vm", "--name", "shared"}, 2,
       "Parameters --name and --hostpath are required"},
      {"7.2.4", {"frobnicate"}, 2, "VBoxManage: error: Invalid command 'frobnicate'"},
      {"4.3.26", {"showvminfo", "vm", "'--machinereadable'"}, 2, "\nSyntax error: unknown option: '--machinereadable'"},
  };
  // The rows share one VM and run in order, so they depend on each other. The row expecting
  // "Storage controller named 'S' already exists" works only because the 4.2.18 row with
  // --sataportcount added S before it. Take care when moving or removing rows.
  for (const Case& c : cases) {
    // On a failure gtest prints this trace, so the row can be found by its release, command and
    // last argument.
    SCOPED_TRACE(std::string(c.version) + " " + c.args[0] + " " + c.args.back());
    t.write_settings(std::string("version ") + c.version + "\n");
    RESULT r = vbm(c.args);
    EXPECT_EQ(r.rc, c.rc) << r.all;
    EXPECT_NE(r.all.find(c.text), std::string::npos) << r.all;
  }
}

// Compares the complete output, so column widths count as well as words. Values start at column 14
// up to 6.1.8 and at column 16 in 7.2.4, where the longer "Crypto Module:" label joins, while the
// "Pack no. 0:" line keeps its old width. The setting 6.0.4r128413 is split into Version 6.0.4 and
// Revision 128413.
TEST_F(Commands, ListExtpacksAsTheSamples) {
  struct Case {
    const char* settings;
    std::vector<std::string> expected;
  } cases[] = {
      {"version 6.0.4r128413\n",
       {"Extension Packs: 1", "Pack no. 0:   Oracle VM VirtualBox Extension Pack", "Version:      6.0.4",
        "Revision:     128413", "Edition:", "Description:  USB 2.0 and USB 3.0 Host Controller, Host Webcam, "
        "VirtualBox RDP, PXE ROM, Disk Encryption, NVMe.", "VRDE Module:  VBoxVRDP", "Usable:       true",
        "Why unusable:"}},
      {"version 7.2.4r170995\n",
       {"Extension Packs: 1", "Pack no. 0:   Oracle VirtualBox Extension Pack", "Version:        7.2.4",
        "Revision:       170995", "Edition:", "Description:    USB 2.0 and USB 3.0 Host Controller, Host "
        "Webcam, VirtualBox RDP, PXE ROM, Disk Encryption, NVMe.", "VRDE Module:    VBoxVRDP",
        "Crypto Module:  VBoxPuelCrypto", "Usable:         true", "Why unusable:"}},
      {"version 6.1.8r137981\nextpack vnc\n",
       {"Extension Packs: 1", "Pack no. 0:   VNC", "Version:      6.1.8", "Revision:     137981", "Edition:",
        "Description:  VNC plugin module", "VRDE Module:  VBoxVNC", "Usable:       true", "Why unusable:"}},
      {"extpack none\n", {"Extension Packs: 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    t.write_settings(c.settings);
    RESULT r = vbm({"-q", "list", "extpacks"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(lines_of(r.out), c.expected);
  }
}

// The list and createvm have to agree on the known types. Linux26 is listed and accepted, Linux27
// is neither listed nor accepted.
TEST_F(Commands, ListOstypesNamesEveryTypeCreatevmAccepts) {
  RESULT r = vbm({"-q", "list", "ostypes"});
  ASSERT_EQ(r.rc, 0);
  // A complete entry, including the blank line that closes it.
  const std::string linux26 =
      "ID:          Linux26\nDescription: Linux 2.6 / 3.x / 4.x / 5.x (32-bit)\n"
      "Family ID:   Linux\nFamily Desc: Linux\n64 bit:      false\n\n";
  EXPECT_NE(r.out.find(linux26), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ID:          Ubuntu_64\nDescription: Ubuntu (64-bit)\n"), std::string::npos);
  EXPECT_EQ(r.out.find("ID:          Linux27"), std::string::npos);
  EXPECT_EQ(vbm({"-q", "createvm", "--name", "x", "--basefolder", t.dir(), "--ostype", "Linux26", "--register"}).rc, 0);
  EXPECT_NE(vbm({"-q", "createvm", "--name", "y", "--basefolder", t.dir(), "--ostype", "Linux27", "--register"}).rc, 0);
}

// Cuts each line after its first colon, so that layouts can be compared without values that depend
// on the machine: "Memory size: 100" becomes "Memory size:". A line without a colon is kept whole,
// and blank lines stay in the result.
std::vector<std::string> labels(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& l : lines_of(text)) {
    size_t colon = l.find(':');
    std::string label = colon == std::string::npos ? l : l.substr(0, colon + 1);
    // Drops the processor number but keeps the space after it, so "Processor#0 speed:" and
    // "Processor#1 speed:" both become " speed:". The label must contain a space, otherwise substr
    // would throw.
    if (label.compare(0, 10, "Processor#") == 0) label = label.substr(label.find(' '));
    out.push_back(label);
  }
  return out;
}

// Compares the start and the end of the 4.2.18 output, then looks for labels of 7.2.4, then checks
// the launcher warnings. The lines between head and tail are left out, so the number of processors
// does not matter.
TEST_F(Commands, ListHostinfoHasTheLinesOfTheRelease) {
  t.write_settings("version 4.2.18\n");
  std::vector<std::string> l = labels(vbm({"list", "hostinfo"}).out);
  std::vector<std::string> head_42 = {"Host Information:", "", "Host time:", "Processor online count:",
                                      "Processor count:", " speed:", " description:"};
  EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + 7), head_42);
  std::vector<std::string> tail = {"Memory size:", "Memory available:", "Operating system:",
                                   "Operating system version:"};
  EXPECT_EQ(std::vector<std::string>(l.end() - 4, l.end()), tail);
  t.write_settings("version 7.2.4\n");
  std::string seven = vbm({"list", "hostinfo"}).out;
  // The newline in front and the space behind make sure that each label begins a line and is
  // followed by a value column.
  for (const char* label : {"Processor online core count:", "Processor supports HW virtualization:",
                            "Processor supports unrestricted guest:", "Processor supports virt. vmsave/vmload:"}) {
    EXPECT_NE(seven.find(std::string("\n") + label + " "), std::string::npos) << label;
  }
  // The setting names list.hostinfo, so the warning belongs to that command alone: it opens
  // standard output there, with the normal listing after it, and is absent from list extpacks.
  t.write_settings("launcher-warning kernel-module list.hostinfo\n");
  RESULT w = vbm({"list", "hostinfo"});
  EXPECT_EQ(w.out.find("WARNING: The vboxdrv kernel module is not loaded."), 0u);
  EXPECT_NE(w.out.find("Processor count:"), std::string::npos);
  EXPECT_EQ(vbm({"list", "extpacks"}).out.find("WARNING"), std::string::npos);
  // Without a command in the setting, the library warning shows up for hostinfo too. It is looked
  // for in the combined output, so this test does not fix the stream.
  t.write_settings("launcher-warning library\n");
  std::string lib = vbm({"list", "hostinfo"}).all;
  EXPECT_NE(lib.find("Warning: program compiled against "), std::string::npos);
  EXPECT_NE(lib.find(" using older "), std::string::npos);
}

// One attached disk is shown in two layouts, then used for the error cases. The storageattach call
// is needed twice later: for the "In use by VMs" line and for the refusal of closemedium.
TEST_F(Commands, ShowhdinfoLayoutsAndUse) {
  make_vm("test");
  std::string disk = image("Win7_32.vdi");
  ASSERT_EQ(vbm({"storagectl", "test", "--name", "SATA", "--add", "sata"}).rc, 0);
  ASSERT_EQ(vbm({"storageattach", "test", "--storagectl", "SATA", "--port", "0", "--device", "0", "--type",
                 "hdd", "--medium", disk}).rc, 0);
  std::string vm_uuid = vbm({"showvminfo", "test", "--machinereadable"}).out;
  // Skips the 6 characters of UUID=" and takes the 36 of the value. find returns the first match,
  // so the VM's own UUID must come before any other key ending in UUID=.
  vm_uuid = vm_uuid.substr(vm_uuid.find("UUID=\"") + 6, 36);
  t.write_settings("version 4.2.18\n");
  // Labels are compared in order; 4.2.18 puts the location last, while 5.2.30 has it fifth and
  // adds the parent, state and encryption lines.
  std::vector<std::string> old = labels(vbm({"showhdinfo", disk}).out);
  std::vector<std::string> old_labels = {"UUID:", "Accessible:", "Logical size:", "Current size on disk:", "Type:",
                                         "Storage format:", "Format variant:", "In use by VMs:", "Location:"};
  EXPECT_EQ(old, old_labels);
  t.write_settings("version 5.2.30\n");
  RESULT r = vbm({"showhdinfo", disk});
  std::vector<std::string> l = lines_of(r.out);
  std::vector<std::string> new_labels = {"UUID:", "Parent UUID:", "State:", "Type:", "Location:",
                                         "Storage format:", "Format variant:", "Capacity:", "Size on disk:",
                                         "Encryption:", "In use by VMs:"};
  EXPECT_EQ(labels(r.out), new_labels);
  // In this layout values start at column 16: "Parent UUID:" has 12 characters and 4 spaces, "In
  // use by VMs:" has 14 and 2.
  EXPECT_EQ(l[1], "Parent UUID:    base");
  EXPECT_EQ(l[4], "Location:       " + disk);
  EXPECT_EQ(l[10], "In use by VMs:  test (UUID: " + vm_uuid + ")");
  RESULT missing = vbm({"showhdinfo", t.dir() + "/nothing.vdi"});
  EXPECT_EQ(missing.rc, 1);
  EXPECT_NE(missing.err.find("Could not find file for the medium '" + t.dir() +
                             "/nothing.vdi' (VERR_FILE_NOT_FOUND)"), std::string::npos);
  EXPECT_NE(missing.err.find("VBOX_E_FILE_ERROR (0x80bb0004), component MediumWrap, interface IMedium"),
            std::string::npos);
  // A medium can't be closed while a VM still has it attached, and the message gives the number of
  // such VMs.
  RESULT busy = vbm({"closemedium", "disk", disk});
  EXPECT_EQ(busy.rc, 1);
  EXPECT_NE(busy.err.find("cannot be closed because it is still attached to 1 virtual machines"), std::string::npos);
}

TEST_F(Commands, SnapshotListAsTheSamples) {
  make_vm("default");
  // An empty list counts as a failure with exit code 1, yet its message goes to standard output
  // and standard error stays empty.
  RESULT none = vbm({"-q", "snapshot", "default", "list"});
  EXPECT_EQ(none.rc, 1);
  EXPECT_EQ(none.out, "This machine does not have any snapshots\n");
  EXPECT_EQ(none.err, "");
  // Each snapshot becomes the child of the current one, so three in a row form a chain instead of
  // three siblings.
  for (const char* n : {"clean", "afterCentosInstall", "20140828"}) {
    ASSERT_EQ(vbm({"snapshot", "default", "take", n}).rc, 0);
  }
  // Restoring moves the current position back to the first snapshot but removes none. The star
  // must therefore be on the first line, not on the snapshot taken last.
  ASSERT_EQ(vbm({"snapshot", "default", "restore", "clean"}).rc, 0);
  std::vector<std::string> l = lines_of(vbm({"snapshot", "default", "list"}).out);
  ASSERT_EQ(l.size(), 3u);
  auto starts = [](const std::string& line, const std::string& head) {
    return line.compare(0, head.size(), head) == 0;
  };
  // The indent grows by three spaces per level: 3 for the root, 6 for its child, 9 for the
  // grandchild.
  EXPECT_TRUE(starts(l[0], "   Name: clean (UUID: ")) << l[0];
  EXPECT_EQ(l[0].substr(l[0].size() - 3), ") *");
  EXPECT_TRUE(starts(l[1], "      Name: afterCentosInstall (UUID: ")) << l[1];
  EXPECT_TRUE(starts(l[2], "         Name: 20140828 (UUID: ")) << l[2];
  EXPECT_EQ(l[2].back(), ')');
  std::string mr = vbm({"snapshot", "default", "list", "--machinereadable"}).out;
  // The key spells out the path in the tree. The root is plain SnapshotName and every level adds
  // -1 here, so the grandchild is SnapshotName-1-1; the current node is the root and has no
  // suffix.
  EXPECT_NE(mr.find("SnapshotName-1-1=\"20140828\""), std::string::npos);
  EXPECT_NE(mr.find("CurrentSnapshotNode=\"SnapshotName\""), std::string::npos);
  RESULT del = vbm({"snapshot", "default", "delete", "nosuch"});
  EXPECT_EQ(del.rc, 1);
  EXPECT_NE(del.err.find("Could not find a snapshot named 'nosuch'"), std::string::npos);
}

// The same mistake in three shapes: a three-line COM error in 4.3.10, a single line in 5.1.22, and
// in 7.2.4 the line with a final full stop. With "host windows" the program also calls itself
// VBoxManage.exe.
TEST_F(Commands, ControlvmOfAStoppedVmByRelease) {
  make_vm("boot2docker-vm");
  t.write_settings("version 4.3.10\n");
  std::vector<std::string> l = lines_of(vbm({"controlvm", "boot2docker-vm", "poweroff"}).err);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], "VBoxManage: error: Invalid machine state: PoweredOff (must be Running, Paused or Stuck)");
  EXPECT_EQ(l[1], "VBoxManage: error: Details: code VBOX_E_INVALID_VM_STATE (0x80bb0002), component Console, "
                  "interface IConsole, callee nsISupports");
  t.write_settings("version 5.1.22\n");
  RESULT r = vbm({"controlvm", "boot2docker-vm", "pause"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "VBoxManage: error: Machine 'boot2docker-vm' is not currently running\n");
  t.write_settings("version 7.2.4\nhost windows\n");
  EXPECT_EQ(vbm({"controlvm", "boot2docker-vm", "pause"}).err,
            "VBoxManage.exe: error: Machine 'boot2docker-vm' is not currently running.\n");
}

// Every command that needs a running VM refuses a stopped one with the one
// line 5.0 and later print: no code, exit status 1.
TEST_F(Commands, NotCurrentlyRunningIsOneLineWithoutACode) {
  make_vm("vm");
  struct Case {
    const char* version;
    std::vector<std::string> args;
    const char* line;
  };
  // The final full stop depends on the command as well as the release: in 6.1.10 debugvm prints it
  // and sharedfolder does not, while in 7.1.4 sharedfolder does. This is why machine_not_running
  // takes final_dot from its caller.
  const Case cases[] = {
      {"5.1.22", {"controlvm", "vm", "poweroff"}, "Machine 'vm' is not currently running"},
      {"7.2.4", {"controlvm", "vm", "savestate"}, "Machine 'vm' is not currently running."},
      {"6.1.10", {"debugvm", "vm", "statistics"}, "Machine 'vm' is not currently running."},
      {"6.1.10", {"sharedfolder", "add", "vm", "--name", "s", "--hostpath", "/tmp", "--transient"},
       "Machine 'vm' is not currently running"},
      {"7.1.4", {"sharedfolder", "add", "vm", "--name", "s", "--hostpath", "/tmp", "--transient"},
       "Machine 'vm' is not currently running."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.args[0]);
    t.write_settings(std::string("version ") + c.version + "\n");
    RESULT r = vbm(c.args);
    EXPECT_EQ(r.rc, 1);
    // Comparing all of standard error also proves that no Details or Context line follows.
    EXPECT_EQ(r.err, std::string("VBoxManage: error: ") + c.line + "\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Commands, UnregisterDeleteRemovesTheAttachedDisksOnly) {
  make_vm("vm");
  std::string disk = image("disk.vdi"), iso = image("job.iso");
  ASSERT_EQ(vbm({"storagectl", "vm", "--name", "Hard Disk Controller", "--add", "sata"}).rc, 0);
  ASSERT_EQ(vbm({"storageattach", "vm", "--storagectl", "Hard Disk Controller", "--port", "0", "--device", "0",
                 "--type", "hdd", "--medium", disk}).rc, 0);
  ASSERT_EQ(vbm({"storageattach", "vm", "--storagectl", "Hard Disk Controller", "--port", "1", "--device", "0",
                 "--type", "dvddrive", "--medium", iso}).rc, 0);
  RESULT r = vbm({"unregistervm", "vm", "--delete"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "");
  // Progress goes to standard error even on success; this is the full line that progress prints
  // without a stop_at.
  EXPECT_EQ(r.err, "0%...10%...20%...30%...40%...50%...60%...70%...80%...90%...100%\n");
  EXPECT_FALSE(path_exists(disk));
  EXPECT_TRUE(path_exists(iso));
  EXPECT_FALSE(path_exists(t.dir() + "/vm/vm.vbox"));
  // The image can be closed and deleted now because the VM that had it attached is gone.
  EXPECT_EQ(vbm({"closemedium", "dvd", iso, "--delete"}).rc, 0);
  EXPECT_FALSE(path_exists(iso));
}

// Unregistering without --delete leaves the .vbox file and the disk in place, so the VM can be
// registered again from that file.
TEST_F(Commands, RegistervmReadsTheSettingsFileBack) {
  make_vm("vm");
  std::string disk = image("disk.vdi");
  ASSERT_EQ(vbm({"storagectl", "vm", "--name", "IDE", "--add", "ide"}).rc, 0);
  ASSERT_EQ(vbm({"storageattach", "vm", "--storagectl", "IDE", "--port", "0", "--device", "0", "--type", "hdd",
                 "--medium", disk}).rc, 0);
  std::string before = vbm({"showvminfo", "vm", "--machinereadable"}).out;
  ASSERT_EQ(vbm({"unregistervm", "vm"}).rc, 0);
  EXPECT_EQ(vbm({"showvminfo", "vm"}).rc, 1);
  ASSERT_EQ(vbm({"registervm", t.dir() + "/vm/vm.vbox"}).rc, 0);
  // The whole listing has to match the one from before, so anything showvminfo prints must survive
  // being written to the settings file and read back.
  EXPECT_EQ(vbm({"showvminfo", "vm", "--machinereadable"}).out, before);
  RESULT twice = vbm({"registervm", t.dir() + "/vm/vm.vbox"});
  EXPECT_EQ(twice.rc, 1);
  EXPECT_NE(twice.err.find("already exists"), std::string::npos);
  t.write_settings("version 6.1.38\n");  // 7.x falls back to the caller's directory
  // The file exists under t.dir(), but 6.1.38 resolves a relative path against the home directory.
  // The error shows the resulting absolute path.
  RESULT relative = vbm({"registervm", "vm/vm.vbox"});
  EXPECT_NE(relative.err.find("Runtime error opening '" + t.home() + "/vm/vm.vbox' for reading"),
            std::string::npos);
}

// Capital suffixes count bytes in powers of 1024, small ones count bits in powers of 1000, and a
// bare number means M. So 500K is 500 * 1024 = 512000 bytes, 8k is 8000 / 8 = 1000 bytes, and 10
// is 10 * 1048576 = 10485760 bytes. The number with twenty nines does not fit in 64 bits and is
// refused.
TEST(BandwidthLimit, UnitsAndErrors) {
  struct Case {
    const char* text;
    uint64_t bytes;
    const char* error;
  } cases[] = {
      {"1024G", 1099511627776ULL, ""}, {"500K", 512000, ""},       {"10", 10485760, ""},
      {"8k", 1000, ""},                {"1m", 125000, ""},         {"1g", 125000000, ""},
      {"5X", 0, "Invalid unit suffix. Valid suffixes are: k, m, g, K, M, G"},
      {"G", 0, "No digits in limit specifier"}, {"-5", 0, "Limit cannot be negative"},
      {"99999999999999999999", 0, "Limit is too big"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t bytes = 0;
    EXPECT_EQ(parse_bandwidth_limit(c.text, bytes), c.error);
    // The byte count is checked for accepted input only; what the parameter holds after an error
    // is left open.
    if (!*c.error) {
      EXPECT_EQ(bytes, c.bytes);
    }
  }
}

TEST(StatPattern, StarCrossesSlashes) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"/Devices/*/ReceiveBytes", "/Devices/e1000#0/ReceiveBytes", true},
      {"/Devices/*/ReceiveBytes", "/Devices/E1k0/ReceiveBytes", true},
      {"/Devices/*/ReceiveBytes", "/Devices/E1k0/TransmitBytes", false},
      {"/Devices/*Bytes", "/Devices/a/b/TransmitBytes", true},
      {"/Public/*|/Devices/E1k?/ReceiveBytes", "/Devices/E1k1/ReceiveBytes", true},
      {"/Devices/E1k?/ReceiveBytes", "/Devices/E1k10/ReceiveBytes", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.name);
    EXPECT_EQ(stat_pattern_match(c.pattern, c.name), c.match);
  }
}

}  // namespace
}  // namespace vboxsim
