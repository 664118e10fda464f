/*
 * Drives the VM object of the `VM_TEST` fixture through run, start, stop, power-off, pause, resume
 * and cleanup against a scripted VBoxManage, then checks return codes, logged text and the
 * commands issued. A test first sets the pretended state (registration, VM state, log file,
 * scripted replies), then calls one operation, then compares; setup has to come first because the
 * operation reads that state as it goes. `run` is covered by a table of cases, each listing the
 * full command sequence it must produce. Waiting goes through a fake clock whose recorded waits
 * are checked too. Where a kill is expected, a real child process plays the VM process.
 */
#include "vbox/vm_lifecycle.h"

#include <cstring>
#include <functional>
#include <utility>

#include "floppy/floppy_io.h"
#include "lib/error_numbers.h"
#include "lib/process_util.h"
#include "lib/testing/count_of.h"
#include "lib/testing/stderr_capture.h"
#include "lib/testing/test_files.h"
#include "runtime/zivra_api.h"
#include "vbox/testing/test_support.h"
#include "vbox/vm_test_fixture.h"

namespace vm_testing {
namespace {

// The hex code in this text is what the failing operation returns: pause, resume and restore are
// expected to give `static_cast<int>(0x80004005u)`. Changing the code here means changing those
// expectations.
const char* const FAILED = "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005)\n";
// A start counts as confirmed once a process id is found in the VM's log, so cases that reach
// `startvm` write this line beforehand. `start` then stores 4242 in `vm_pid`.
const char* const PROCESS_LOG = "00:00:00.000123 Process ID: 4242\n";

// The recorded command lines hold the VM name in double quotes, so expectations have to be built
// with the same quotes.
std::string quoted_vm() { return std::string("\"") + VM_NAME + "\""; }

class Lifecycle : public VM_TEST {};

// `run` from every state VirtualBox may hold for the job.
struct RunCase {
  const char* name;
  // Runs on the fresh fixture before `run` and overrides only what differs from its defaults,
  // which describe a registered VM that is switched off.
  std::function<void(VM_TEST&)> setup;
  // Passed to `run`; true asks for the current snapshot to be restored before the start.
  bool restore;
  // Exact return value expected from `run`, either 0, one of the error numbers or a code taken
  // from VBoxManage's output.
  int status;
  // "<old>" and "<name>" are replaced as well, see `expand`. The comparison is exact, so the blank
  // that ends many of these lines is part of the expected command. A whole creation is written as
  // the single entry "createvm".
  std::vector<std::string> commands;  // "<vm>" stands for the quoted VM name, "<slot>" for the slot
};

const RunCase run_cases[] = {
    {"registered and off: started",
     [](VM_TEST& t) { t.write_vm_log(PROCESS_LOG); },
     false,
     0,
     {"showvminfo <vm> --machinereadable ", "showvminfo <vm> --machinereadable ",
      "startvm <vm> --type headless"}},
    {"settings file present: registered, not created",
     [](VM_TEST& t) {
       t.registered = false;
       // With the VM unknown to VirtualBox, this file decides between `registervm` and `createvm`.
       // The path given here is the one expected under the slot in the `registervm` command.
       write_test_file(std::string(VM_NAME) + "/" + VM_NAME + ".vbox", "<VirtualBox/>\n");
       t.write_vm_log(PROCESS_LOG);
     },
     false,
     0,
     {"showvminfo <vm> --machinereadable ", "registervm \"<slot>/<name>/<name>.vbox\" ",
      "showvminfo <vm> --machinereadable ", "startvm <vm> --type headless"}},
    {"stale disk registration: removed under its UUID, then created",
     [](VM_TEST& t) {
       t.registered = false;
       // Names another VM as the user of this job's disk image. The removal has to address that VM
       // by the UUID in parentheses, which is why the expected commands contain "<old>" and not
       // "zivra_old".
       t.vbm.on({"showhdinfo"},
                "UUID:           96a01047-497a-49aa-b933-26d3baa6b9ae\n"
                "In use by VMs:  zivra_old (UUID: 38698320-5d88-468b-a217-c6c07f3a0f99)\n");
       // This reply lists no disk of the slot, so the old VM may be unregistered with `--delete`.
       // The next case lists the job's own image and expects `unregistervm` without it.
       t.vbm.on({"showvminfo", "38698320-5d88-468b-a217-c6c07f3a0f99"},
                "name=\"zivra_old\"\nVMState=\"poweroff\"\n");
       t.write_vm_log(PROCESS_LOG);
     },
     false,
     0,
     {"showvminfo <vm> --machinereadable ", "showhdinfo \"<slot>/vm_image.vdi\" ",
      "showhdinfo \"<slot>/vm_image.vdi\" ", "showvminfo <old> --machinereadable ",
      "snapshot <old> list ", "modifyvm <old> --nicbandwidthgroup1 none ",
      "bandwidthctl <old> remove \"38698320-5d88-468b-a217-c6c07f3a0f99_net\" ",
      "storagectl <old> --name \"Hard Disk Controller\" --remove ",
      "showvminfo <old> --machinereadable ", "unregistervm <old> --delete ",
      "closemedium disk \"<slot>/vm_image.vdi\" ", "createvm", "startvm <vm> --type headless"}},
    // A reused slot: the earlier job's VM was saved. VirtualBox refuses to
    // change a saved VM, so its state goes first; and while it still holds
    // the slot's disk, which is also this job's, it goes without its files.
    {"stale saved VM holding the disk: state discarded, files kept",
     [](VM_TEST& t) {
       t.registered = false;
       t.vbm.on({"showhdinfo"},
                "In use by VMs:  zivra_old (UUID: 38698320-5d88-468b-a217-c6c07f3a0f99)\n");
       // Two details steer this case: "saved" calls for `discardstate` before any other change,
       // and the attached image lies in this job's slot, so deleting the old VM's files would
       // delete the disk the new VM needs.
       t.vbm.on({"showvminfo", "38698320-5d88-468b-a217-c6c07f3a0f99"},
                "name=\"zivra_old\"\nVMState=\"saved\"\n\"Hard Disk Controller-0-0\"=\"" +
                    t.slot() + "/vm_image.vdi\"\n");
       t.write_vm_log(PROCESS_LOG);
     },
     false,
     0,
     {"showvminfo <vm> --machinereadable ", "showhdinfo \"<slot>/vm_image.vdi\" ",
      "showhdinfo \"<slot>/vm_image.vdi\" ", "showvminfo <old> --machinereadable ",
      "discardstate <old> ", "snapshot <old> list ", "modifyvm <old> --nicbandwidthgroup1 none ",
      "bandwidthctl <old> remove \"38698320-5d88-468b-a217-c6c07f3a0f99_net\" ",
      "storagectl <old> --name \"Hard Disk Controller\" --remove ",
      "showvminfo <old> --machinereadable ", "unregistervm <old> ",
      "closemedium disk \"<slot>/vm_image.vdi\" ", "createvm", "startvm <vm> --type headless"}},
    // An earlier run was killed while it built the VM: registered, no disk.
    {"half-built VM of an earlier run: removed, media kept, built again",
     [](VM_TEST& t) {
       t.whole = false;
       // Once the half-built VM is gone, the image has no registration left, so no second owner is
       // looked for: `showhdinfo` runs once here, against twice in the two stale-VM cases.
       t.vbm.on({"showhdinfo"}, FILE_ERROR_OUTPUT, 1);
       t.write_vm_log(PROCESS_LOG);
     },
     false,
     0,
     {"showvminfo <vm> --machinereadable ", "showvminfo <vm> --machinereadable ",
      "showvminfo <vm> --machinereadable ", "snapshot <vm> list ",
      "modifyvm <vm> --nicbandwidthgroup1 none ", "bandwidthctl <vm> remove \"<name>_net\" ",
      "storagectl <vm> --name \"Hard Disk Controller\" --remove ",
      "showvminfo <vm> --machinereadable ", "unregistervm <vm> --delete ",
      "closemedium disk \"<slot>/vm_image.vdi\" ", "showhdinfo \"<slot>/vm_image.vdi\" ",
      "createvm", "startvm <vm> --type headless"}},
    // A step of this creation failed without saying so: the VM it built is
    // removed and never started.
    {"creation of this run left the VM without its disk",
     [](VM_TEST& t) {
       t.registered = false;
       t.vbm.on({"showhdinfo"}, FILE_ERROR_OUTPUT, 1);
       // An empty reply carries no error text, so the attach step looks successful. The missing
       // disk can then only be noticed by querying the VM afterwards.
       t.vbm.on({"storageattach"}, "");
       // Derives the VM's existence from the commands recorded so far: unknown before `createvm`,
       // present and powered off after it, unknown again after `unregistervm`. A fixed reply could
       // not serve both the first query, which must lead to creation, and the later one, which
       // must show a VM without its disk.
       t.vbm.otherwise([&t](const std::vector<std::string>& arguments) {
         vbox_testing::FAKE_REPLY reply;
         if (!vbox_testing::arguments_begin_with(arguments, {"showvminfo"})) return reply;
         const bool created = t.vbm.count({"createvm"}) > 0 && t.vbm.count({"unregistervm"}) == 0;
         reply.output = created ? "name=\"" + std::string(VM_NAME) + "\"\nVMState=\"poweroff\"\n"
                                : std::string(NOT_FOUND_OUTPUT);
         reply.exit_status = created ? 0 : 1;
         return reply;
       });
     },
     false,
     ERR_EXEC,
     {"showvminfo <vm> --machinereadable ", "showhdinfo \"<slot>/vm_image.vdi\" ", "createvm"}},
    {"nothing of the job: created",
     [](VM_TEST& t) {
       t.registered = false;
       // No exit status is passed here, while the register-only case below passes 1 with the same
       // error code. Both must lead to creation.
       t.vbm.on({"showhdinfo"},
                "VBoxManage: error: Could not find file for the medium (VERR_FILE_NOT_FOUND)\n"
                "VBoxManage: error: Details: code VBOX_E_FILE_ERROR (0x80bb0004)\n");
       t.write_vm_log(PROCESS_LOG);
     },
     false,
     0,
     {"showvminfo <vm> --machinereadable ", "showhdinfo \"<slot>/vm_image.vdi\" ", "createvm",
      "startvm <vm> --type headless"}},
    {"register only: stops after creation",
     [](VM_TEST& t) {
       t.registered = false;
       t.vbm.on({"showhdinfo"},
                "VBoxManage: error: Details: code VBOX_E_FILE_ERROR (0x80bb0004)\n", 1);
       // `run` ends with ERR_FOPEN even though the registration worked, and does the same for a VM
       // that was registered already. The code marks the early end; no `startvm` may follow.
       t.vm.register_only = true;
     },
     false,
     ERR_FOPEN,
     {"showvminfo <vm> --machinereadable ", "showhdinfo \"<slot>/vm_image.vdi\" ", "createvm"}},
    {"register only on a registered VM",
     [](VM_TEST& t) { t.vm.register_only = true; },
     false,
     ERR_FOPEN,
     {"showvminfo <vm> --machinereadable "}},
    {"left running by an earlier run: powered off first",
     [](VM_TEST& t) {
       t.vm_state = "running";
       t.vbm.on({"controlvm", VM_NAME, "poweroff"}, "");
       t.write_vm_log(PROCESS_LOG);
       // The VM is off once the power-off command has run.
       t.vbm.otherwise([&t](const std::vector<std::string>& arguments) {
         vbox_testing::FAKE_REPLY reply;
         if (vbox_testing::arguments_begin_with(arguments, {"showvminfo"})) {
           // The first query comes before the power-off and sees "running", the second comes after
           // it and sees "poweroff". `parts()` completes the reply; without it the VM would look
           // half-built, as in the case where creation left no disk.
           const bool off = t.vbm.count({"controlvm", VM_NAME, "poweroff"}) > 0;
           reply.output = "name=\"" + std::string(VM_NAME) + "\"\nVMState=\"" +
                          (off ? "poweroff" : "running") + "\"\n" + t.parts();
         }
         return reply;
       });
     },
     false,
     0,
     {"showvminfo <vm> --machinereadable ", "controlvm <vm> poweroff",
      "showvminfo <vm> --machinereadable ", "startvm <vm> --type headless"}},
    {"left running and the power-off fails",
     [](VM_TEST& t) {
       t.vm_state = "running";
       // One failed power-off ends the run: the expected list has no second attempt, no further
       // query and no `startvm`.
       t.vbm.on({"controlvm", VM_NAME, "poweroff"}, FAILED);
     },
     false,
     ERR_NOT_EXITED,
     {"showvminfo <vm> --machinereadable ", "controlvm <vm> poweroff"}},
    {"restart: the snapshot is restored before the start",
     [](VM_TEST& t) { t.write_vm_log(PROCESS_LOG); },
     true,
     0,
     {"showvminfo <vm> --machinereadable ", "showvminfo <vm> --machinereadable ",
      "snapshot <vm> restorecurrent ", "startvm <vm> --type headless"}},
    {"restore fails",
     [](VM_TEST& t) { t.vbm.on({"snapshot"}, FAILED); },
     true,
     static_cast<int>(0x80004005u),
     {"showvminfo <vm> --machinereadable ", "showvminfo <vm> --machinereadable ",
      "snapshot <vm> restorecurrent "}},
    {"quit asked before the start",
     [](VM_TEST&) { zivra_status.quit_request = 1; },
     false,
     vboxmanage::VBOX_RUN_CLEANUP_NEEDED,
     {"showvminfo <vm> --machinereadable ", "showvminfo <vm> --machinereadable "}},
    {"heartbeat lost before the start",
     [](VM_TEST&) { zivra_status.no_heartbeat = 1; },
     true,
     vboxmanage::VBOX_RUN_CLEANUP_NEEDED,
     {"showvminfo <vm> --machinereadable ", "showvminfo <vm> --machinereadable ",
      "snapshot <vm> restorecurrent "}},
};

// Lets GoogleTest print a failing case by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const RunCase& c) { return out << c.name; }

class Run : public VM_TEST, public ::testing::WithParamInterface<RunCase> {
 protected:
  // `zivra_status` is global and outlives the fixture. The last two cases of the table set these
  // flags, and a flag left set would make later tests in the same process stop before their start
  // as well.
  ~Run() override {
    zivra_status.quit_request = 0;
    zivra_status.no_heartbeat = 0;
  }

  // Turns a table line into the command as recorded: `unregistervm <vm> --delete ` becomes the
  // same line with the quoted VM name in it. Takes its argument by value because it edits the
  // copy.
  std::string expand(std::string line) const {
    const std::pair<const char*, std::string> names[] = {
        {"<vm>", quoted_vm()},
        {"<old>", "\"38698320-5d88-468b-a217-c6c07f3a0f99\""},
        {"<name>", VM_NAME},
        {"<slot>", slot()}};
    for (const auto& name : names) {
      // Searches from the start of the line again after each replacement, so
      // "<slot>/<name>/<name>.vbox" gets both of its names filled in. A replacement must not
      // contain its own placeholder, or this loop would never end.
      for (size_t at; (at = line.find(name.first)) != std::string::npos;) {
        line.replace(at, strlen(name.first), name.second);
      }
    }
    return line;
  }

  // The commands run; of a creation only its first, "createvm" (creation is
  // tested on its own).
  std::vector<std::string> commands_without_creation() const {
    std::vector<std::string> actual = commands();
    for (size_t i = 0; i < actual.size(); ++i) {
      // Compares only the first eight characters, since the recorded command goes on with its
      // arguments.
      if (actual[i].compare(0, 8, "createvm") != 0) continue;
      actual[i] = "createvm";
      // Example: showvminfo, createvm, modifyvm, startvm. With `i` = 1, `end` stops at 3 and the
      // range from 2 up to 3 is erased, leaving showvminfo, createvm, startvm. If no `startvm`
      // follows, `end` reaches the size and everything after "createvm" goes, which includes the
      // removal of a VM whose creation failed.
      size_t end = i + 1;
      while (end < actual.size() && actual[end].compare(0, 7, "startvm") != 0) ++end;
      actual.erase(actual.begin() + static_cast<long>(i) + 1,
                   actual.begin() + static_cast<long>(end));
    }
    return actual;
  }
};

// Both checks are EXPECT, so a wrong status still shows the command list, which usually tells
// which branch was taken.
TEST_P(Run, Branch) {
  const RunCase& c = GetParam();
  c.setup(*this);
  STDERR_CAPTURE log;
  EXPECT_EQ(c.status, vm.run(c.restore));
  log.text();
  std::vector<std::string> expected;
  for (const std::string& line : c.commands) expected.push_back(expand(line));
  EXPECT_EQ(expected, commands_without_creation());
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, Run, ::testing::ValuesIn(run_cases));

// A restarted job finds its VM registered and does not create it: the floppy
// channel must still be there for the credentials the driver hands the guest.
TEST_F(Lifecycle, RegisteredVmGetsItsFloppyChannel) {
  // `started` tells whether `startvm` may be issued at all: a VM without its floppy channel must
  // not be started.
  struct Case {
    const char* name;
    const char* floppy_image;
    int status;
    bool started;
  };
  const Case cases[] = {
      {"image of the earlier run", "vm_floppy_3.img", 0, true},
      {"image cannot be made", "no such folder/vm_floppy_3.img", ERR_FWRITE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by both rows. A channel left from the first would hide that the second
    // cannot make its image, and old calls would spoil the `startvm` count.
    vm.floppy_channel.reset();
    vbm.clear_calls();
    write_vm_log(PROCESS_LOG);
    vm.enable_dorsel = true;
    vm.floppy_image_filename = c.floppy_image;
    STDERR_CAPTURE log;
    EXPECT_EQ(c.status, vm.run(false));
    const std::string logged = log.text();
    EXPECT_EQ(c.started ? 1 : 0, vbm.count({"startvm"}));
    if (c.status == 0) {
      // Writing works only if `run` set up the channel, although the VM was already registered and
      // no creation took place.
      EXPECT_EQ(0, vm.write_floppy("credentials"));
    } else {
      EXPECT_NE(std::string::npos, logged.find("Creating virtual floppy image failed."));
    }
  }
}

TEST_F(Lifecycle, StartWaitsForTheProcessId) {
  // The process id stands on the second line, so the search has to go past the version line that
  // precedes it.
  write_vm_log(std::string("00:00:00.000100 VirtualBox VM 7.0.12 r159484 linux.amd64\n") +
               PROCESS_LOG);
  STDERR_CAPTURE log;
  EXPECT_EQ(0, vm.start());
  EXPECT_NE(std::string::npos, log.text().find("Successfully started VM. (PID = '4242')"));
  EXPECT_EQ(4242, vm.vm_pid);
  EXPECT_TRUE(vm.start_confirmed);
  // One wait of 1.0 is expected even though the log holds the id from the beginning.
  EXPECT_EQ(std::vector<double>{1.0}, clock.waits);
  EXPECT_EQ(std::vector<std::string>{"startvm " + quoted_vm() + " --type headless"}, commands());
}

TEST_F(Lifecycle, StartWithAWindow) {
  write_vm_log(PROCESS_LOG);
  // Without headless mode the command ends right after the VM name, with no `--type` option.
  vm.headless = false;
  EXPECT_EQ(0, vm.start());
  EXPECT_EQ(std::vector<std::string>{"startvm " + quoted_vm()}, commands());
}

// No VM log is written, so the process id is never found. The start command itself succeeds; only
// the missing confirmation leads to ERR_TIMEOUT, after 46 waits of 1.0.
TEST_F(Lifecycle, StartGivesUpAfter46Waits) {
  STDERR_CAPTURE log;
  EXPECT_EQ(ERR_TIMEOUT, vm.start());
  EXPECT_NE(std::string::npos, log.text().find("VM failed to start."));
  EXPECT_EQ(std::vector<double>(46, 1.0), clock.waits);
  EXPECT_FALSE(vm.start_confirmed);
}

// VBox.log time stamps count from the start of the VM process. On a restart
// `run` polls (and copies guest messages) while the earlier run's log is still
// there; the started VM process writes a new log from 00:00:00 on.
TEST_F(Lifecycle, GuestMessagesOfTheStartedVmProcessAreCopied) {
  write_vm_log("00:00:00.031000 Process ID: 4141\n"
               "05:12:00.000000 VMMDev: Guest Log: last message of the earlier run\n");
  // Makes the VM object read the earlier log up to stamp 05:12:00. If `start` kept that position,
  // the new message at 00:00:01.5 would count as older and be dropped.
  vm.poll(false);
  // Written before `start` because the fake `startvm` produces no log. It replaces the old one, as
  // a new VM process would.
  write_vm_log("00:00:00.032000 Process ID: 4242\n"
               "00:00:01.500000 VMMDev: Guest Log: first message of this run\n");
  ASSERT_EQ(0, vm.start());
  STDERR_CAPTURE log;
  vm.poll(true);
  EXPECT_EQ(1, count_of(log.text(), "Guest Log: first message of this run\n"));
}

TEST_F(Lifecycle, StartCommandFailing) {
  vbm.on({"startvm"}, vbox_testing::read_sample("startvm-error-vtx-disabled-linux-5.x.txt"));
  STDERR_CAPTURE log;
  EXPECT_EQ(static_cast<int>(0x80004005u), vm.start());
  const std::string logged = log.text();
  EXPECT_EQ(1, vbm.count({"startvm"}));  // not retried
  // A refused command must return at once; waiting for a process id makes sense only after
  // `startvm` was accepted.
  EXPECT_TRUE(clock.waits.empty());
  EXPECT_EQ(std::string::npos, logged.find("VM failed to start."));
  EXPECT_NE(std::string::npos, logged.find("Error in start VM for VM:"));
}

// `stop` and `poweroff` share one algorithm.
struct StopCase {
  const char* name;
  // Pointer to the member function under test, called as `(vm.*c.operation)()`, so one test body
  // covers both operations.
  int (vboxmanage::VBOX_VM::*operation)();
  // The `controlvm` subcommand. It also decides the final state a fake must report: "saved" after
  // "savestate", "poweroff" after "poweroff".
  const char* command;
  const char* announce;
  // Logged when the VM is still up after the wait, before its process is killed.
  const char* refused;
};

const StopCase stop_cases[] = {
    {"stop", &vboxmanage::VBOX_VM::stop, "savestate", "Stopping VM.",
     "VM did not stop when requested."},
    {"poweroff", &vboxmanage::VBOX_VM::poweroff, "poweroff", "Powering off VM.",
     "VM did not power off when requested."},
};

TEST_F(Lifecycle, StopOfAVmThatIsNotOnline) {
  for (const StopCase& c : stop_cases) {
    SCOPED_TRACE(c.name);
    vm.online = false;
    STDERR_CAPTURE log;
    EXPECT_EQ(0, (vm.*c.operation)());
    const std::string logged = log.text();
    EXPECT_NE(std::string::npos, logged.find(c.announce));
    EXPECT_EQ(std::string::npos, logged.find("Successfully stopped VM."));
    // Not even a state query is allowed: with `online` false and no crash noted, the operation
    // announces itself and returns 0.
    EXPECT_TRUE(vbm.calls().empty());
  }
}

// A crashed VM is not online; one in guru meditation still has its VM
// process, which holds the session: only the power-off ends it.
TEST_F(Lifecycle, PowerOffOfACrashedVm) {
  struct Case {
    const char* name;
    std::vector<const char*> states;  // what VirtualBox reports, in turn
    int poweroffs;
    bool killed;
  } const cases[] = {
      {"aborted: nothing to do", {"aborted"}, 0, false},
      {"guru meditation: powered off", {"gurumeditation", "gurumeditation", "poweroff"}, 1, false},
      {"guru meditation that stays: killed", {"gurumeditation"}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A real process for the kill to hit, new for each row because a killed one cannot be used
    // again.
    SLEEPING_CHILD vm_process;
    vm.vm_pid = vm_process.pid();
    vm.online = false;
    vm.crashed = true;
    std::vector<vbox_testing::FAKE_REPLY> replies;
    for (const char* state : c.states) {
      vbox_testing::FAKE_REPLY reply;
      reply.output = "name=\"" + std::string(VM_NAME) + "\"\nVMState=\"" + state + "\"\n";
      replies.push_back(reply);
    }
    vbox_testing::FAKE_VBM_PROCESS own;
    own.on({"showvminfo"}, replies);
    // `own` lives only for this pass of the loop while `vm` lives on, so the seam is pointed back
    // at `vbm` before the pass ends. Leaving it would keep a reference to a destroyed fake.
    vm.set_command_seam(own, retry_waits);
    STDERR_CAPTURE log;
    EXPECT_EQ(0, vm.poweroff());
    const std::string logged = log.text();
    EXPECT_EQ(c.poweroffs, own.count({"controlvm", VM_NAME, "poweroff"}));
    // The success message belongs to the middle row alone: the aborted VM had nothing to stop, and
    // the one that stays in guru meditation is reported as terminated instead.
    EXPECT_EQ(c.poweroffs == 1 && !c.killed, logged.find("Successfully stopped VM.") != std::string::npos);
    EXPECT_EQ(c.killed, logged.find("VM was successfully terminated.") != std::string::npos);
    if (c.killed) {
      EXPECT_TRUE(vm_process.reap_killed());
    }
    EXPECT_TRUE(vm.crashed) << "the ending still sees the crash";
    vm.set_command_seam(vbm, retry_waits);
  }
}

TEST_F(Lifecycle, StopWaitsWhileTheVmSaves) {
  for (const StopCase& c : stop_cases) {
    SCOPED_TRACE(c.name);
    vbm.clear_calls();
    clock.waits.clear();
    // The previous pass left `online` false, and with that the operation would return without
    // sending a command.
    vm.online = true;
    // Saving twice, then off.
    std::vector<vbox_testing::FAKE_REPLY> states(3);
    const std::string head = "name=\"" + std::string(VM_NAME) + "\"\nVMState=\"";
    // Two "saving" replies cost two waits of 1.0 and the third reply ends the loop, which gives
    // the three queries and two waits checked below.
    states[0].output = states[1].output = head + "saving\"\n";
    states[2].output =
        head + (std::string(c.command) == "savestate" ? "saved" : "poweroff") + "\"\n";
    vbox_testing::FAKE_VBM_PROCESS own;
    own.on({"showvminfo"}, states);
    vm.set_command_seam(own, retry_waits);
    STDERR_CAPTURE log;
    EXPECT_EQ(0, (vm.*c.operation)());
    EXPECT_NE(std::string::npos, log.text().find("Successfully stopped VM."));
    EXPECT_EQ(1, own.count({"controlvm", VM_NAME, c.command}));
    EXPECT_EQ(3, own.count({"showvminfo"}));
    EXPECT_EQ(std::vector<double>(2, 1.0), clock.waits);
    EXPECT_FALSE(vm.online);
    vm.set_command_seam(vbm, retry_waits);
  }
}

TEST_F(Lifecycle, VmThatWillNotStopIsKilledAfter300Seconds) {
  for (const StopCase& c : stop_cases) {
    SCOPED_TRACE(c.name);
    SLEEPING_CHILD vm_process;
    vm.vm_pid = vm_process.pid();
    vm.online = true;
    vm_state = "running";
    clock.waits.clear();
    // Only the recorded waits are cleared between passes; the clock runs on, so elapsed time has
    // to be measured as a difference.
    const double started = clock.now();
    STDERR_CAPTURE log;
    // The result is 0 although the VM ignored the request, because killing its process did end it.
    EXPECT_EQ(0, (vm.*c.operation)());
    const std::string logged = log.text();
    EXPECT_NE(std::string::npos, logged.find(c.refused));
    EXPECT_NE(std::string::npos, logged.find("VM was successfully terminated."));
    EXPECT_TRUE(vm_process.reap_killed());
    EXPECT_GE(clock.now() - started, vboxmanage::VM_STOP_TIMEOUT);
    // The wait advances in steps of 1.0, so it may pass the limit by at most one step: with a
    // limit of 300, between 300 and 301.
    EXPECT_LE(clock.now() - started, vboxmanage::VM_STOP_TIMEOUT + 1.0);
  }
}

TEST_F(Lifecycle, FailedStopCommandKillsAtOnce) {
  for (const StopCase& c : stop_cases) {
    SCOPED_TRACE(c.name);
    SLEEPING_CHILD vm_process;
    vm.vm_pid = vm_process.pid();
    vm.online = true;
    vbm.clear_calls();
    vbox_testing::FAKE_VBM_PROCESS own;
    own.on({"controlvm"}, FAILED);
    vm.set_command_seam(own, retry_waits);
    STDERR_CAPTURE log;
    EXPECT_EQ(0, (vm.*c.operation)());
    log.text();
    // A command that failed gives no reason to wait for a state change, so the kill follows
    // without a query. The command is not repeated either, unlike pause and resume, which try six
    // times.
    EXPECT_EQ(0, own.count({"showvminfo"}));
    EXPECT_EQ(1, own.count({"controlvm"}));
    EXPECT_TRUE(vm_process.reap_killed());
    vm.set_command_seam(vbm, retry_waits);
  }
}

// A VM whose polls no longer answer is not waited for: each poll would wait
// out its deadline for the whole of VM_STOP_TIMEOUT.
TEST_F(Lifecycle, StopWaitsNoLongerOnceVirtualBoxDoesNotAnswer) {
  for (const StopCase& c : stop_cases) {
    SCOPED_TRACE(c.name);
    SLEEPING_CHILD vm_process;
    vm.vm_pid = vm_process.pid();
    vm.online = true;
    clock.waits.clear();
    vbox_testing::FAKE_VBM_PROCESS own;
    vbox_testing::FAKE_REPLY no_answer;
    // Stands for a VBoxManage call that ran into its deadline. The first such query must end the
    // waiting, so exactly one is made and no wait is recorded.
    no_answer.no_answer = true;
    own.on({"showvminfo"}, {no_answer});
    vm.set_command_seam(own, retry_waits);
    STDERR_CAPTURE log;
    (vm.*c.operation)();
    log.text();
    EXPECT_EQ(1, own.count({"controlvm", VM_NAME, c.command}));
    EXPECT_EQ(1, own.count({"showvminfo"}));
    EXPECT_TRUE(clock.waits.empty());
    vm.set_command_seam(vbm, retry_waits);
  }
}

// Without a VM process id a kill would hit the wrapper's own process group.
TEST_F(Lifecycle, NoProcessIdNothingKilled) {
  // The log is a second source for the id, see `ProcessIdReadFromTheLogBeforeTheKill`. None is
  // written here, so the id stays unknown and the result is ERR_KILL.
  vm.vm_pid = 0;
  vm.online = true;
  vm_state = "running";
  STDERR_CAPTURE log;
  EXPECT_EQ(ERR_KILL, vm.poweroff());
  EXPECT_NE(std::string::npos, log.text().find("VM was NOT successfully terminated."));
}

// The VM process ended and its id went to another program: it is not killed.
TEST_F(Lifecycle, ProcessThatDoesNotRunTheVmIsNeverKilled) {
  // Two kinds of wrong process are tried: one that is no VM at all, and below it one that runs a
  // VM of another name. The check therefore has to match this VM's name, not just the kind of
  // program.
  FORKED_CHILD other([] {
    pause();
    return 0;
  });
  vbox_testing::VM_PROCESS_CHILD other_vm("zivra_ffffffffffffffff");
  for (const pid_t pid : {other.pid(), other_vm.pid()}) {
    SCOPED_TRACE(pid);
    vm.vm_pid = pid;
    vm.online = true;
    vm_state = "running";
    vbox_testing::FAKE_VBM_PROCESS own;
    // The failing command leads straight to the kill step, where the id is checked.
    own.on({"controlvm"}, FAILED);
    vm.set_command_seam(own, retry_waits);
    STDERR_CAPTURE log;
    EXPECT_EQ(ERR_KILL, vm.poweroff());
    const std::string logged = log.text();
    EXPECT_NE(std::string::npos, logged.find("NOTE: Process " + std::to_string(pid) +
                                             " does not run the VM; it is not signalled."));
    EXPECT_NE(std::string::npos, logged.find("VM was NOT successfully terminated."));
    EXPECT_TRUE(process_exists(pid));
    vm.set_command_seam(vbm, retry_waits);
  }
}

TEST_F(Lifecycle, ProcessIdReadFromTheLogBeforeTheKill) {
  SLEEPING_CHILD vm_process;
  // The child has to exist before the log is written, since its real id goes into the line. With
  // `vm_pid` at 0, `poweroff` can learn it only from there.
  write_vm_log("00:00:00.000123 Process ID: " + std::to_string(vm_process.pid()) + "\n");
  vm.vm_pid = 0;
  vm.online = true;
  vm_state = "running";
  STDERR_CAPTURE log;
  EXPECT_EQ(0, vm.poweroff());
  log.text();
  EXPECT_TRUE(vm_process.reap_killed());
}

TEST_F(Lifecycle, PauseAndResumeFollowTheCommand) {
  EXPECT_EQ(0, vm.pause());
  EXPECT_TRUE(vm.suspended);
  EXPECT_EQ(0, vm.resume());
  EXPECT_FALSE(vm.suspended);
  EXPECT_EQ((std::vector<std::string>{"controlvm " + quoted_vm() + " pause",
                                      "controlvm " + quoted_vm() + " resume"}),
            commands());

  // From here on `controlvm` fails. `suspended` is preset to the state before each call and must
  // keep it, because the flag may change only when VirtualBox accepted the command.
  vbm.on({"controlvm"}, FAILED);
  vm.suspended = false;
  STDERR_CAPTURE log;
  EXPECT_EQ(static_cast<int>(0x80004005u), vm.pause());
  EXPECT_FALSE(vm.suspended);
  vm.suspended = true;
  EXPECT_EQ(static_cast<int>(0x80004005u), vm.resume());
  EXPECT_TRUE(vm.suspended);
  // One message per failed operation, not one per attempt.
  EXPECT_EQ(2, count_of(log.text(), "Error in "));
  // The two successful calls above are still in the count: 2 + 6 + 6 = 14.
  EXPECT_EQ(2 + 6 + 6, vbm.count({"controlvm"}));  // both retried: six attempts each
}

TEST_F(Lifecycle, CleanupPowersOffRemovesWithMediaAndWaits) {
  SLEEPING_CHILD vm_process;
  vm.vm_pid = vm_process.pid();
  vm.online = true;
  vbm.on({"controlvm", VM_NAME, "poweroff"}, "");
  // The state queried after the power-off is already "poweroff", so cleanup goes on to the removal
  // without waiting for the VM to end.
  vm_state = "poweroff";
  STDERR_CAPTURE log;
  vm.cleanup();
  log.text();
  const std::vector<std::string> lines = commands();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("controlvm " + quoted_vm() + " poweroff", lines.front());
  // The disk image is closed last and with `--delete`, unlike the removal of a stale VM in `run`,
  // which closes the medium but keeps the file for the new VM.
  EXPECT_EQ("closemedium disk \"" + slot() + "/vm_image.vdi\" --delete ", lines.back());
  // Cleanup ends with a wait of 5.0; earlier waits are not checked here.
  EXPECT_EQ(5.0, clock.waits.back());
}

}  // namespace
}  // namespace vm_testing
