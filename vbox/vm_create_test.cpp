/*
 * Runs VM creation against a fake VBoxManage process and compares the command lines it received.
 * CreateVm prepares the job, a test or table entry changes some settings or scripts some answers,
 * and create_vm then runs with its real steps. The full sequence is compared once, with all
 * options on; the edge cases look only for lines that must or must not appear. Further tests cover
 * failing steps, the removal of a half-made VM, and the two small conversion helpers.
 */
#include "vbox/vm_create.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "floppy/floppy_io.h"
#include "lib/error_numbers.h"
#include "lib/testing/count_of.h"
#include "lib/testing/stderr_capture.h"
#include "vbox/testing/test_support.h"
#include "vbox/vm_test_fixture.h"

namespace vm_testing {
namespace {

using vbox_testing::read_sample;

const char* const EXTPACK_SAMPLE = "list-extpacks-6.0.4.txt";
const char* const GUEST_ADDITIONS = "/usr/share/virtualbox/VBoxGuestAdditions.iso";

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Compares only the first start.size() characters, so a command counts whatever options follow.
bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.compare(0, start.size(), start) == 0;
  });
}

// Tells whether a port is free by binding it on 127.0.0.1. The socket is closed again at once, so
// the check does not keep the port occupied.
bool loopback_port_bindable(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return bound;
}

// Holds the job settings common to the creation tests. The fixture below it supplies the VM, the
// fake process and the recorded retry waits.
class CreateVm : public VM_TEST {
 protected:
  CreateVm() {
    vm.os_name = "Linux26_64";
    // The fraction is deliberate: the command must say --memory 2048, which shows truncation, not
    // rounding to 2049.
    vm.memory_size_mb = 2048.9;
    vm.vm_description = "result_1";
  }

  // Every option on: NAT network with two forwards and the web application's,
  // floppy channel, guest additions, remote desktop with the extension pack,
  // shared and scratch folders.
  void everything_on() {
    vm.enable_network = true;
    VBOX_PORT_FORWARD local;
    local.host_port = 8080;
    local.guest_port = 8081;
    VBOX_PORT_FORWARD remote;
    remote.host_port = 9000;
    remote.guest_port = 90;
    remote.is_remote = true;
    vm.port_forwards = {local, remote};
    vm.pf_guest_port = 80;
    // Port 0 makes creation search for a free host port, so the tests learn its number only
    // afterwards.
    vm.pf_host_port = 0;
    vm.enable_dorsel = true;
    vm.floppy_image_filename = "vm_floppy_3.img";
    vm.guest_additions_iso = GUEST_ADDITIONS;
    vm.enable_remotedesktop = true;
    // A scripted answer to "list extpacks"; remote desktop is configured only if this text shows
    // the pack as installed.
    vbm.on({"list", "extpacks"}, read_sample(EXTPACK_SAMPLE));
    vm.enable_shared_directory = true;
    vm.enable_scratch_directory = true;
    vm.scratch_directory = "/var/lib/zivra/projects/example/scratch";
  }

  // The VM's name as commands carry it, in quotes and with the blank that follows.
  std::string n() const { return std::string("\"") + VM_NAME + "\" "; }
};

TEST_F(CreateVm, EveryStepInOrder) {
  everything_on();
  STDERR_CAPTURE log;
  ASSERT_EQ(0, vm.create_vm());
  const std::string logged = log.text();

  // Both ports are picked during the run. They are checked for 0 here and then written into the
  // expected lines.
  ASSERT_NE(0, vm.pf_host_port);
  ASSERT_NE(0, vm.remote_desktop_port);
  const std::string web_port = std::to_string(vm.pf_host_port);
  const std::string desktop_port = std::to_string(vm.remote_desktop_port);
  // The opening shared by the attachments to the disk controller.
  const std::string a = "storageattach " + n() + "--storagectl \"Hard Disk Controller\" ";
  // The whole list is compared, so an extra, missing or moved command fails the test. Trailing
  // blanks count too: most lines end in one, but createvm and the shared folder commands do not.
  const std::vector<std::string> expected = {
      "createvm --name \"" + std::string(VM_NAME) + "\" --basefolder \"" + slot() +
          "\" --ostype \"Linux26_64\" --register",
      "modifyvm " + n() + "--description \"result_1\" ",
      "modifyvm " + n() + "--memory 2048 ",
      "modifyvm " + n() + "--cpus 2 ",
      "modifyvm " + n() + "--acpi on --ioapic on ",
      "modifyvm " + n() + "--boot1 disk --boot2 dvd --boot3 none --boot4 none ",
      "modifyvm " + n() + "--nic1 nat --natdnsproxy1 on --cableconnected1 off ",
      "modifyvm " + n() + "--cableconnected1 on ",
      "modifyvm " + n() + "--usb off ",
      "modifyvm " + n() + "--uart1 off --uart2 off ",
      "modifyvm " + n() + "--lpt1 off --lpt2 off ",
      "modifyvm " + n() + "--audio none ",
      "modifyvm " + n() + "--clipboard disabled ",
      "modifyvm " + n() + "--draganddrop disabled ",
      "storagectl " + n() + "--name \"Hard Disk Controller\" --add \"ide\" --controller \"PIIX4\" ",
      "storagectl " + n() + "--name \"Floppy Controller\" --add floppy ",
      a + "--port 0 --device 0 --type hdd --setuuid \"\" --medium \"" + slot() + "/vm_image.vdi\" ",
      a + "--port 1 --device 0 --type dvddrive --medium \"" + GUEST_ADDITIONS + "\" ",
      "storageattach " + n() +
          "--storagectl \"Floppy Controller\" --port 0 --device 0 --medium \"" + slot() +
          "/vm_floppy_3.img\" ",
      "bandwidthctl " + n() + "add \"" + VM_NAME + "_net\" --type network --limit 1024G ",
      "modifyvm " + n() + "--nicbandwidthgroup1 \"" + VM_NAME + "_net\" ",
      "modifyvm " + n() + "--natpf1 \",tcp,127.0.0.1,8080,,8081\" ",
      "modifyvm " + n() + "--natpf1 \",tcp,,9000,,90\" ",
      "modifyvm " + n() + "--natpf1 \",tcp,127.0.0.1," + web_port + ",,80\" ",
      "list extpacks",
      "modifyvm " + n() +
          "--vrde on --vrdeextpack default --vrdeauthlibrary default --vrdeauthtype null "
          "--vrdeport " +
          desktop_port + " ",
      "sharedfolder add " + n() + "--name \"shared\" --hostpath \"" + slot() + "/shared\"",
      "sharedfolder add " + n() +
          "--name \"scratch\" --hostpath \"/var/lib/zivra/projects/example/scratch\"",
  };
  EXPECT_EQ(expected, commands());

  // The web application's forward joins the job's own and its port is free.
  ASSERT_EQ(3u, vm.port_forwards.size());
  // The chosen port has to be the same in the VM's field and in the forward, since the rule is
  // built from the forward.
  EXPECT_EQ(vm.pf_host_port, vm.port_forwards[2].host_port);
  EXPECT_EQ(80, vm.port_forwards[2].guest_port);
  EXPECT_FALSE(vm.port_forwards[2].is_remote);
  // Creation only passes the number to the fake process, which opens nothing, so the port must
  // still be free here.
  EXPECT_TRUE(loopback_port_bindable(vm.pf_host_port));
  EXPECT_TRUE(loopback_port_bindable(vm.remote_desktop_port));

  ASSERT_TRUE(vm.floppy_channel);
  // The channel must outlive creation, because the VM goes on using it.
  EXPECT_TRUE(vm.floppy_channel->ready());
  EXPECT_NE(std::string::npos, logged.find("Create VM. (" + std::string(VM_NAME) + ", slot#3)"));
  EXPECT_NE(std::string::npos, logged.find("Setting Memory Size for VM. (2048MB)"));
  EXPECT_NE(std::string::npos,
            logged.find("forwarding host port " + web_port + " to guest port 80"));
}

// An ISO job with a cache disk uses three ports: the ISO on 0, the cache disk on 1 and the guest
// additions on 2. The controller starts as IDE and must be changed before it is added.
TEST_F(CreateVm, IsoJobWithCacheDisk) {
  vm.enable_isocontextualization = true;
  vm.enable_cache_disk = true;
  vm.iso_image_filename = "vm_isocontext.iso";
  vm.cache_disk_filename = "vm_cache.vdi";
  vm.guest_additions_iso = GUEST_ADDITIONS;
  STDERR_CAPTURE log;
  ASSERT_EQ(0, vm.create_vm());
  EXPECT_NE(std::string::npos,
            log.text().find("Updating drive controller type and model for desired configuration."));
  EXPECT_EQ("sata", vm.vm_disk_controller_type);
  EXPECT_EQ("IntelAHCI", vm.vm_disk_controller_model);

  std::vector<std::string> lines = commands();
  const std::string a = "storageattach " + n() + "--storagectl \"Hard Disk Controller\" ";
  // The expected order is that of the commands, not of the ports: the guest additions on port 2
  // come before the cache disk on port 1.
  const std::vector<std::string> storage = {
      "storagectl " + n() +
          "--name \"Hard Disk Controller\" --add \"sata\" --controller \"IntelAHCI\" "
          "--hostiocache off --portcount 3",
      a + "--port 0 --device 0 --type dvddrive --medium \"" + slot() + "/vm_isocontext.iso\" ",
      a + "--port 2 --device 0 --type dvddrive --medium \"" + GUEST_ADDITIONS + "\" ",
      a + "--port 1 --device 0 --type hdd --setuuid \"\" --medium \"" + slot() + "/vm_cache.vdi\" ",
  };
  // Finds the storagectl line first, then compares it and the lines right after it, so the storage
  // commands must follow one another with nothing in between.
  auto first = std::find(lines.begin(), lines.end(), storage[0]);
  ASSERT_NE(lines.end(), first);
  EXPECT_EQ(storage, std::vector<std::string>(first, first + static_cast<long>(storage.size())));
  // Port 0 belongs to the ISO, so no hard disk may be attached there.
  EXPECT_FALSE(has_line_starting(lines, a + "--port 0 --device 0 --type hdd"));
}

// One row of the table: a change to the prepared job, the status expected from create_vm, and the
// commands to look for. An empty list checks nothing.
struct EdgeCase {
  const char* name;
  std::function<void(vboxmanage::VBOX_VM&, vbox_testing::FAKE_VBM_PROCESS&)> setup;
  int status;
  // "verb|rest": the command line verb + " \"<VM>\" " + rest; "<slot>" stands
  // for the slot directory.
  std::vector<std::string> present;  // whole command lines
  // Only starts are given, so a command counts as present whatever its later options are.
  std::vector<std::string> absent;   // starts of command lines
};

// Lets GoogleTest print a case by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const EdgeCase& c) { return out << c.name; }

class CreateVmEdge : public CreateVm, public ::testing::WithParamInterface<EdgeCase> {
 protected:
  // Turns "modifyvm|--usb off " into the verb, the quoted VM name and the options. Every pattern
  // needs its bar: without one, find gives npos, npos + 1 wraps to 0, and the text would appear
  // twice.
  std::string expand(const std::string& pattern) const {
    const size_t bar = pattern.find('|');
    std::string line = pattern.substr(0, bar) + " " + n() + pattern.substr(bar + 1);
    const size_t at = line.find("<slot>");
    // 6 is the length of "<slot>". Only the first one in a line is replaced.
    if (at != std::string::npos) line.replace(at, 6, slot());
    return line;
  }
};

TEST_P(CreateVmEdge, Commands) {
  const EdgeCase& c = GetParam();
  // Runs after the fixture has set its defaults and before creation, so a case states only what
  // differs from them.
  c.setup(vm, vbm);
  EXPECT_EQ(c.status, vm.create_vm());
  const std::vector<std::string> lines = commands();
  // Lines in present must match in full, including a trailing blank, and may stand anywhere in the
  // sequence.
  for (const std::string& line : c.present)
    EXPECT_TRUE(has_line(lines, expand(line))) << expand(line);
  for (const std::string& start : c.absent) {
    EXPECT_FALSE(has_line_starting(lines, expand(start))) << expand(start);
  }
}

// Defined above the table because the table's strings are built from it, and objects in one file
// are initialized in the order they are written.
const std::string hdc = "--name \"Hard Disk Controller\" ";

// The type is in capitals here, and the expected command repeats it unchanged as --add "SATA".
void sata(vboxmanage::VBOX_VM& vm, const char* version) {
  vm.vm_disk_controller_type = "SATA";
  vm.vm_disk_controller_model = "IntelAHCI";
  vm.virtualbox_version = version;
}

// Writes to the global init data, from which creation takes the client's version when it decides
// on acceleration.
void client(int major, int minor, int release) {
  runtime_init_data.major_version = major;
  runtime_init_data.minor_version = minor;
  runtime_init_data.release = release;
}

using FAKE = vbox_testing::FAKE_VBM_PROCESS;
using VM = vboxmanage::VBOX_VM;

// Many rows come in pairs around a limit: VirtualBox 4.3.0 and 4.3.1 differ in the port count
// option, and client 7.2.16 and 7.2.17 differ in how a job with one CPU is treated.
const EdgeCase edge_cases[] = {
    {"SataOn4_3_0CountsPortsTheOldWay",
     [](VM& vm, FAKE&) { sata(vm, "4.3.0"); },
     0,
     {"storagectl|" + hdc +
      "--add \"SATA\" --controller \"IntelAHCI\" --hostiocache off --sataportcount 3"},
     {}},
    {"SataOn4_3_1",
     [](VM& vm, FAKE&) { sata(vm, "4.3.1"); },
     0,
     {"storagectl|" + hdc +
      "--add \"SATA\" --controller \"IntelAHCI\" --hostiocache off --portcount 3"},
     {}},
    {"IdeGetsNoCacheOptionNorPortCount",
     [](VM&, FAKE&) {},
     0,
     {"storagectl|" + hdc + "--add \"ide\" --controller \"PIIX4\" "},
     {}},
    {"IsoWithAnotherModelKeepsTheController",
     [](VM& vm, FAKE&) {
       // The counterpart of IsoJobWithCacheDisk: with model PIIX3 instead of PIIX4 the controller
       // rule does not apply, so the IDE controller stays.
       vm.enable_isocontextualization = true;
       vm.iso_image_filename = "vm_isocontext.iso";
       vm.vm_disk_controller_model = "PIIX3";
     },
     0,
     {"storagectl|" + hdc + "--add \"ide\" --controller \"PIIX3\" "},
     {}},
    {"NoVmxNoSvm32BitGuest",
     [](VM& vm, FAKE&) {
       // Neither vmx nor svm is among the features. A 32-bit guest can still run, so acceleration
       // is switched off and creation goes on; the next row shows a 64-bit guest ending it.
       strcpy(runtime_init_data.host_info.p_features, "fpu sse2");
       vm.os_name = "Linux26";
     },
     0,
     {"modifyvm|--hwvirtex off "},
     {}},
    {"NoVmxNoSvm64BitGuestStopsBeforeStorage",
     [](VM&, FAKE&) { strcpy(runtime_init_data.host_info.p_features, "fpu sse2"); },
     ERR_INVALID_PARAM,
     {"unregistervm|--delete "},
     {"storagectl|--add", "storageattach|", "modifyvm|--hwvirtex"}},
    {"Client7_2_16WithOneCpu",
     [](VM& vm, FAKE&) {
       // With this client version a single CPU is enough to switch acceleration off, although the
       // host's features are left as the fixture has them.
       client(7, 2, 16);
       vm.vm_cpu_count = "1";
       vm.os_name = "Linux26";
     },
     0,
     {"modifyvm|--hwvirtex off ", "modifyvm|--cpus 1 "},
     {}},
    {"Client7_2_17WithOneCpu",
     [](VM& vm, FAKE&) {
       // One release later the same CPU count sends no --hwvirtex at all.
       client(7, 2, 17);
       vm.vm_cpu_count = "1";
     },
     0,
     {"modifyvm|--cpus 1 "},
     {"modifyvm|--hwvirtex"}},
    {"NetworkOffInstallsNoForwardingRule",
     [](VM& vm, FAKE&) {
       // The job has both a forward of its own and a web application, yet neither may produce a
       // rule while the network is off.
       VBOX_PORT_FORWARD forward;
       forward.host_port = 8080;
       forward.guest_port = 80;
       vm.port_forwards = {forward};
       vm.pf_guest_port = 80;
     },
     0,
     {"modifyvm|--cableconnected1 off "},
     {"modifyvm|--natpf1", "modifyvm|--cableconnected1 on"}},
    {"BridgedModeOnTheFirstBridgedInterface",
     [](VM& vm, FAKE& vbm) {
       vm.network_bridged_mode = true;
       // The first interface in the sample has a non-ASCII character in its name, which must reach
       // the command unchanged.
       vbm.on({"list", "bridgedifs"}, read_sample("list-bridgedifs-win-5.1.26.txt"));
     },
     0,
     {"modifyvm|--nic1 bridged --cableconnected1 off ",
      "modifyvm|--bridgeadapter1 \"DW1501 Wireless-N WLAN Half-Mini 卡\" "},
     {"modifyvm|--nic1 nat"}},
    {"RemoteDesktopWithoutTheExtensionPack",
     [](VM& vm, FAKE& vbm) {
       vm.enable_remotedesktop = true;
       // A port is already set, as after a restart; without the pack there must still be no --vrde
       // command. The shared folder line shows that creation went on.
       vm.remote_desktop_port = 5000;
       vbm.on({"list", "extpacks"}, "Extension Packs: 0\n");
       vm.enable_shared_directory = true;
     },
     0,
     {"sharedfolder add|--name \"shared\" --hostpath \"<slot>/shared\""},
     {"modifyvm|--vrde"}},
    {"VirtualBox4_1HasNoBandwidthGroups",
     [](VM& vm, FAKE&) { vm.virtualbox_version = "4.1.2"; },
     0,
     {},
     {"bandwidthctl|"}},
    {"NoGuestAdditionsNoSecondDrive",
     [](VM&, FAKE&) {},
     0,
     {},
     {"storageattach|--storagectl \"Hard Disk Controller\" --port 1"}},
};

// Scripts the same error for two optional commands and a required one. Creation passes the
// description and ends at the CPU count, so the answer for --usb is never asked for.
TEST_F(CreateVm, RequiredFailureEndsCreationOptionalDoesNot) {
  const std::string failed =
      "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component MachineWrap\n";
  vbm.on({"modifyvm", VM_NAME, "--description"}, failed);
  vbm.on({"modifyvm", VM_NAME, "--usb"}, failed);
  vbm.on({"modifyvm", VM_NAME, "--cpus"}, failed);
  STDERR_CAPTURE log;
  // The status is the code read from VirtualBox's error text. As a signed int, 0x80004005 is
  // -2147467259, the number expected in the log below.
  EXPECT_EQ(static_cast<int>(0x80004005u), vm.create_vm());
  const std::string logged = log.text();

  // The optional description ran once; the required CPU count six times with
  // 1-second waits, then nothing more.
  EXPECT_EQ(1, vbm.count({"modifyvm", VM_NAME, "--description"}));
  // One first attempt and five retries make six runs, with a wait between each two, hence five
  // waits.
  EXPECT_EQ(6, vbm.count({"modifyvm", VM_NAME, "--cpus"}));
  EXPECT_EQ(std::vector<double>(5, 1.0), retry_waits.waits);
  // The chipset is the step right after the CPU count, so a count of 0 shows that creation stopped
  // there.
  EXPECT_EQ(0, vbm.count({"modifyvm", VM_NAME, "--acpi"}));
  EXPECT_EQ(1, count_of(logged, "Error in modifycpu for VM: -2147467259"));
  EXPECT_EQ(0, count_of(logged, "Error in modifydescription"));
}

// The failed command runs once, without a retry, and the storage controller that follows is still
// added. There is one storagectl call because this job has no floppy channel.
TEST_F(CreateVm, OptionalDeviceFailureDoesNotStopCreation) {
  vbm.on({"modifyvm", VM_NAME, "--usb"}, "VBoxManage: error: (0x80004005)\n");
  EXPECT_EQ(0, vm.create_vm());
  EXPECT_EQ(1, vbm.count({"modifyvm", VM_NAME, "--usb"}));
  EXPECT_EQ(1, vbm.count({"storagectl"}));
}

TEST_F(CreateVm, FloppyImageThatCannotBeMade) {
  vm.enable_dorsel = true;
  // The folder does not exist, so the image file cannot be created in it.
  vm.floppy_image_filename = "missing_folder/vm_floppy_3.img";
  STDERR_CAPTURE log;
  EXPECT_EQ(ERR_FWRITE, vm.create_vm());
  const std::string logged = log.text();
  EXPECT_NE(std::string::npos, logged.find("Creating virtual floppy image failed."));
  // The failed channel stays in the VM, which lets the test compare the logged code and text with
  // the channel's own.
  ASSERT_TRUE(vm.floppy_channel);
  EXPECT_NE(std::string::npos,
            logged.find("Error Code '" + std::to_string(vm.floppy_channel->error_code) +
                        "' Error Message '" + vm.floppy_channel->error_text + "'"));
  // Nothing may refer to an image that was never made, and the next step, the bandwidth group,
  // must not start.
  EXPECT_EQ(0, vbm.count({"storageattach", VM_NAME, "--storagectl", "Floppy Controller"}));
  EXPECT_EQ(0, vbm.count({"bandwidthctl", VM_NAME, "add"}));
  // The VM was registered long before the floppy step, so it has to be removed again.
  EXPECT_EQ(1, vbm.count({"unregistervm", VM_NAME, "--delete"}));
}

// A creation that stops part-way removes the VM it registered, so that no
// later run finds it and boots it without its disk; the job's media are
// closed, never deleted.
TEST_F(CreateVm, StopPartWayUndoesWhatWasMade) {
  const std::string failed = "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005)\n";
  struct Case {
    const char* name;
    std::vector<std::string> failing;  // empty: the 64-bit guest without acceleration
    int status;
  };
  // The three cases stop at different depths: before any storage, at the first medium, and after
  // the storage and network steps.
  const Case cases[] = {
      {"acceleration impossible", {}, ERR_INVALID_PARAM},
      {"disk attach fails", {"storageattach"}, static_cast<int>(0x80004005u)},
      {"shared folder fails", {"sharedfolder"}, static_cast<int>(0x80004005u)},
  };
  // A real file in the slot, so that an undo which deleted the disk image would be noticed.
  write_test_file("vm_image.vdi", "disk image\n");
  vm.enable_shared_directory = true;
  vm.os_name = "Linux26_64";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake process for each case, so the counts start at zero and no scripted failure
    // carries over.
    FAKE own;
    vm.set_command_seam(own, retry_waits);
    // Without vmx or svm the 64-bit guest fails by itself. The other cases need vmx to get past
    // that decision and reach their scripted failure.
    strcpy(runtime_init_data.host_info.p_features, c.failing.empty() ? "fpu sse2" : "fpu vmx");
    if (!c.failing.empty()) own.on(c.failing, failed);
    STDERR_CAPTURE log;
    EXPECT_EQ(c.status, vm.create_vm());
    const std::string logged = log.text();
    EXPECT_NE(std::string::npos, logged.find("NOTE: Creation of the VM stopped part-way"));
    EXPECT_EQ(1, own.count({"storagectl", VM_NAME, "--name", "Hard Disk Controller", "--remove"}));
    EXPECT_EQ(1, own.count({"unregistervm", VM_NAME, "--delete"}));
    // The image is closed once, without --delete. Closing only makes VirtualBox forget the medium,
    // which leaves the job's file in place for a later attempt.
    EXPECT_EQ(1, own.count({"closemedium", "disk", slot() + "/vm_image.vdi"}));
    EXPECT_EQ(0, own.count({"closemedium", "disk", slot() + "/vm_image.vdi", "--delete"}));
    EXPECT_TRUE(test_file_exists("vm_image.vdi"));
    // Put back before own goes out of scope at the end of the pass; the VM would otherwise keep
    // using a destroyed object.
    vm.set_command_seam(vbm, retry_waits);
  }
}

// When createvm itself fails, registered() stays false, so create_vm neither logs the note nor
// unregisters a VM.
TEST_F(CreateVm, CreatevmThatFailsLeavesNothingToUndo) {
  vbm.on({"createvm"}, "VBoxManage: error: Details: code VBOX_E_FILE_ERROR (0x80bb0004)\n");
  STDERR_CAPTURE log;
  EXPECT_EQ(static_cast<int>(0x80bb0004u), vm.create_vm());
  EXPECT_EQ(std::string::npos, log.text().find("part-way"));
  EXPECT_EQ(0, vbm.count({"unregistervm"}));
}

// add_port_forwards returns before it looks for a free port, so the port stays 0 and no forward is
// added.
TEST_F(CreateVm, NetworkOffKeepsTheWebPortUnset) {
  vm.pf_guest_port = 80;
  EXPECT_EQ(0, vm.create_vm());
  EXPECT_EQ(0, vm.pf_host_port);
  EXPECT_TRUE(vm.port_forwards.empty());
}

TEST(PortForwardRule, LoopbackUnlessRemote) {
  VBOX_PORT_FORWARD forward;
  forward.host_port = 8080;
  forward.guest_port = 80;
  EXPECT_EQ(",tcp,127.0.0.1,8080,,80", vboxmanage::port_forward_rule(forward));
  forward.is_remote = true;
  EXPECT_EQ(",tcp,,8080,,80", vboxmanage::port_forward_rule(forward));
}

// Covers truncation and the values a cast to int could not hold: 1e300 is finite but too large,
// and NaN is not a number at all. Both give 0.
TEST(MemorySize, TruncatedAndSafe) {
  EXPECT_EQ(2048, vboxmanage::memory_size_in_mb(2048.9));
  EXPECT_EQ(0, vboxmanage::memory_size_in_mb(0));
  EXPECT_EQ(0, vboxmanage::memory_size_in_mb(1e300));
  EXPECT_EQ(0, vboxmanage::memory_size_in_mb(std::nan("")));
}

INSTANTIATE_TEST_SUITE_P(CreateVm, CreateVmEdge, ::testing::ValuesIn(edge_cases),
                         [](const ::testing::TestParamInfo<EdgeCase>& param) {
                           // GoogleTest appends this to the test's name, so case names must be
                           // unique and use only letters, digits and underscores; hence
                           // SataOn4_3_0.
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace vm_testing
