// The controller against the VBoxManage stand-in, found through PATH, with
// the stand-in's fault injection ("vboxsim.conf" in its home). The waits of
// the retry policy are recorded through the controller's seam instead of slept.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "lib/init_data.h"
#include "lib/testing/count_of.h"
#include "lib/testing/scoped_env.h"
#include "lib/testing/stderr_capture.h"
#include "lib/testing/temp_dir.h"
#include "lib/testing/test_files.h"
#include "lib/testing/wait_until.h"
#include "vbox/testing/controller_fixture.h"
#include "vbox/testing/test_support.h"

#ifndef KAVLOR_VBOXMANAGE_DIR
#error "KAVLOR_VBOXMANAGE_DIR must name the folder of the VBoxManage stand-in"
#endif

using vbox_testing::RECORDING_SLEEPER;
using vbox_testing::search_path_with_first;

namespace {

// Each name would create a file "pwned" if a shell interpreted it: by closing a double quote, by
// either form of command substitution, or by a single quote that ends a quoted word early. The
// replay check in HostileNamesAreOneLiteralArgument expects 4 matches, one for each entry, so a
// new name changes that number too.
const char* const HOSTILE_NAMES[] = {"x\" ; touch pwned ; \"", "$(touch pwned)",
                                     "`touch pwned`", "it's $(touch pwned)"};

struct Standin : ::testing::Test {
  Standin() {
    mkdir(home().c_str(), 0755);
    vm.set_command_seam(vbm_spawn_process(), sleeper);
  }
  ~Standin() override {
    // Leave no VM process behind.
    for (const std::string& name : started_) {
      std::string output;
      // Failures are neither retried nor checked here: a VM that has already stopped must not
      // disturb the end of a test.
      runner.popen(VBM_COMMAND("controlvm ").quoted(name).text(" poweroff"), output, "poweroff",
                   false, false, false);
    }
  }
  std::string home() const { return slot.path() + "/vbox_home"; }
  void configure(const std::string& text) {
    ASSERT_TRUE(write_test_file(home() + "/vboxsim.conf", text));
  }
  // Reports errors under the label "test" and, unless told otherwise, also retries ordinary
  // failures. Tests that count attempts or waits call the runner directly, to choose these flags
  // themselves.
  int run(const VBM_COMMAND& command, std::string& output, bool retry_failures = true) {
    return runner.popen(command, output, "test", true, retry_failures, true);
  }
  // A VM started in the stand-in; with `disk`, that file at port 0 of an IDE
  // controller (a script there is the guest the stand-in runs).
  void create_and_start(const std::string& name, const std::string& disk = "") {
    std::string output;
    ASSERT_EQ(run(VBM_COMMAND("createvm --name ").quoted(name).text(" --basefolder ")
                      .quoted(slot.path()).text(" --ostype \"Linux26\" --register"),
                  output),
              0)
        << output;
    if (!disk.empty()) {
      ASSERT_EQ(run(VBM_COMMAND("storagectl ").quoted(name).text(
                        " --name \"Hard Disk Controller\" --add ide --controller PIIX4"),
                    output),
                0)
          << output;
      ASSERT_EQ(run(VBM_COMMAND("storageattach ").quoted(name).text(
                        " --storagectl \"Hard Disk Controller\" --port 0 --device 0 --type hdd"
                        " --medium ").quoted(disk),
                    output),
                0)
          << output;
    }
    ASSERT_EQ(run(VBM_COMMAND("startvm ").quoted(name).text(" --type headless"), output), 0)
        << output;
    // Recorded only after startvm has succeeded, since a failed ASSERT above returns first; the
    // destructor then addresses just the VMs that were started.
    started_.push_back(name);
  }
  // Both counters read files in the current directory, which is the test's own. Every attempt adds
  // one line to the replay file and one "Command: " record to the trace, so the tests use them to
  // count attempts, retries included.
  int replay_lines() const { return count_of(read_test_file("vbox_replay.txt"), "\n"); }
  int trace_records() const { return count_of(read_test_file("vbox_trace.txt"), "\nCommand: "); }

  // Members are initialised in the order of declaration: the slot has to come first because home()
  // and the environment values are built from its path, and the sleeper has to precede the runner
  // that is given it.
  SCOPED_TEMP_CWD slot;
  SCOPED_ENV path{"PATH", search_path_with_first(KAVLOR_VBOXMANAGE_DIR).c_str()};
  SCOPED_ENV user_home{"VBOX_USER_HOME", home().c_str()};
  RECORDING_SLEEPER sleeper;
  VBM_RUNNER runner{vbm_spawn_process(), sleeper};
  vboxmanage::VBOX_VM vm;
  std::vector<std::string> started_;
};

// A lock that goes away is ridden out silently. With 4 failures the runner waits 1, 2, 4 and 8 s
// and succeeds on the fifth call; 5 failures add a wait of 16 s and a sixth call, the last one the
// policy allows.
TEST_F(Standin, SessionLockedRetriesWithDoublingWaits) {
  struct Case {
    int failures;
    std::vector<double> waits;
  };
  const Case cases[] = {{4, {1, 2, 4, 8}}, {5, {1, 2, 4, 8, 16}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    configure("fail list.hostinfo " + std::to_string(c.failures) + " session-locked\n");
    // One fixture serves both rows, so waits, trace and replay file are emptied to keep the first
    // row's counts out of the second.
    sleeper.waits.clear();
    unlink("vbox_trace.txt");
    unlink("vbox_replay.txt");
    std::string output;
    STDERR_CAPTURE log;
    // The fifth argument, which asks for retries of ordinary failures, is false: a locked session
    // is retried all the same.
    EXPECT_EQ(runner.popen(VBM_COMMAND("list hostinfo "), output, "host info", true, false, true),
              0);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(sleeper.waits, c.waits);
    EXPECT_EQ(trace_records(), c.failures + 1);
    EXPECT_EQ(replay_lines(), c.failures + 1);
    EXPECT_EQ(count_of(read_test_file("vbox_trace.txt"), "Exit Code: -2135228409\n"), c.failures);
    // The caller receives the answer of the call that finally succeeded.
    EXPECT_NE(output.find("Processor count:"), std::string::npos);
  }
}

// When the lock never clears, the five waits are used up after six attempts, and only then is the
// error reported, once. The message also stands once in `output`, so the texts of the attempts do
// not pile up there.
TEST_F(Standin, PersistentLockGivesOneReportAndOneNote) {
  configure("fail list.hostinfo * session-locked\n");
  std::string output;
  STDERR_CAPTURE log;
  EXPECT_EQ(runner.popen(VBM_COMMAND("list hostinfo "), output, "host info", true, false, true),
            VBOX_STATUS_INVALID_OBJECT_STATE);
  EXPECT_EQ(count_of(log.text(), "Error in host info for VM: -2135228409"), 1);
  EXPECT_EQ(count_of(output, "Another VirtualBox management application"), 1);
  EXPECT_EQ(sleeper.waits, (std::vector<double>{1, 2, 4, 8, 16}));
  EXPECT_EQ(trace_records(), 6);
  EXPECT_EQ(replay_lines(), 6);
}

// An ordinary error is retried at a steady 1 s instead of doubling, and only because the fifth
// argument is true here. Five waits again make six attempts with a single report at the end.
TEST_F(Standin, PersistentOrdinaryFailureRetriedEverySecond) {
  configure("fail list.hostinfo * not-found\n");
  std::string output;
  STDERR_CAPTURE log;
  // The code has its top bit set and the runner returns a signed int, hence the cast in the
  // expected value.
  EXPECT_EQ(runner.popen(VBM_COMMAND("list hostinfo "), output, "host info", true, true, true),
            static_cast<int>(0x80bb0001u));
  EXPECT_EQ(count_of(log.text(), "Error in host info for VM: "), 1);
  EXPECT_EQ(sleeper.waits, (std::vector<double>{1, 1, 1, 1, 1}));
  EXPECT_EQ(trace_records(), 6);
  EXPECT_EQ(replay_lines(), 6);
}

TEST_F(Standin, RpcServerUnavailableWinsOverAnotherCode) {
  // The warning puts a different, well-formed error code into the same output, so the runner
  // cannot simply take whichever code it finds.
  configure(
      "warn list.hostinfo * VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND "
      "(0x80bb0001), component VirtualBoxWrap\n"
      "fail list.hostinfo * rpc-unavailable\n");
  std::string output;
  STDERR_CAPTURE log;
  EXPECT_EQ(runner.popen(VBM_COMMAND("list hostinfo "), output, "host info", false, false, true),
            VBOX_STATUS_RPC_SERVER_UNAVAILABLE);
  EXPECT_NE(output.find("RPC_S_SERVER_UNAVAILABLE"), std::string::npos);
}

// A command that exits non-zero has failed, whatever its output holds: a
// syntax error of any release, and 7.1's argument errors, printed before any
// API call without a code.
TEST_F(Standin, NonZeroExitWithoutCodeFails) {
  struct Case {
    const char* name;
    const char* settings;
    VBM_COMMAND command;
  };
  const Case cases[] = {
      {"syntax error", "", VBM_COMMAND("showvminfo")},
      {"7.1 refuses an unknown OS type", "version 7.1.4r165100\n",
       VBM_COMMAND("createvm --name ").quoted("vm").text(" --basefolder ").quoted(slot.path())
           .text(" --ostype \"NoSuchOS\" --register")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configure(c.settings);
    unlink("vbox_trace.txt");
    unlink("vbox_replay.txt");
    std::string output;
    int exit_status = 0;
    std::vector<std::string> arguments = {"VBoxManage", "-q"};
    for (const std::string& a : c.command.arguments()) arguments.push_back(a);
    // Runs the command once without the runner to prove the precondition: it exits non-zero and
    // prints no "(0x" code. Otherwise the row would pass without testing the case it is meant for.
    // This call bypasses the trace, which is why exactly one record is expected below.
    ASSERT_EQ(vbm_spawn_process().run(arguments, output, exit_status), 0);
    ASSERT_NE(exit_status, 0);
    ASSERT_EQ(output.find("(0x"), std::string::npos) << output;
    STDERR_CAPTURE log;
    // With no code to pass on, the runner returns its own status for a failed exit, and makes one
    // attempt only.
    EXPECT_EQ(runner.popen(c.command, output, "test", true, false, true), VBM_STATUS_EXIT_FAILURE);
    EXPECT_EQ(count_of(log.text(), "Error in test for VM: -148"), 1);
    EXPECT_EQ(trace_records(), 1);
    EXPECT_EQ(replay_lines(), 1);
  }
  // Nothing was created by the refused command.
  std::string output;
  // The table's createvm ran twice, directly and through the runner; a VM called "vm" must exist
  // after neither.
  EXPECT_NE(runner.popen(VBM_COMMAND("showvminfo ").quoted("vm"), output, "test", false, false,
                         false),
            0);
}

// Follows each name along two routes: as an argument of the spawned process, and as text in the
// replay file that a shell reads later. The second showvminfo finds the VM only if createvm
// registered it under the very same name.
TEST_F(Standin, HostileNamesAreOneLiteralArgument) {
  for (const char* name : HOSTILE_NAMES) {
    SCOPED_TRACE(name);
    std::string output;
    ASSERT_EQ(run(VBM_COMMAND("createvm --name ").quoted(name).text(" --basefolder ")
                      .quoted(slot.path()).text(" --ostype \"Linux26\" --register"),
                  output),
              0)
        << output;
    EXPECT_NE(output.find(name), std::string::npos) << output;
    ASSERT_EQ(run(VBM_COMMAND("showvminfo ").quoted(name).text(" --machinereadable "), output),
              0)
        << output;
    EXPECT_NE(output.find("VMState=\"poweroff\""), std::string::npos) << output;
  }
  // Replaying the commands through a shell runs them again, literally.
  std::string output;
  int exit_status = 0;
  // Run again, each createvm meets the VM it made before and answers "already exists". Four such
  // answers show that the quoting in the file gives back all four names unchanged; a name altered
  // by the shell would have created a new VM instead.
  ASSERT_EQ(vbm_spawn_process().run({"sh", "vbox_replay.txt"}, output, exit_status), 0);
  EXPECT_EQ(count_of(output, "already exists"), 4) << output;
  // A command that did run would leave its file in its current directory, so the likely ones are
  // looked at.
  for (const std::string& dir : {slot.path(), home(), std::string(KAVLOR_VBOXMANAGE_DIR)}) {
    EXPECT_NE(access((dir + "/pwned").c_str(), F_OK), 0) << dir;
  }
}

// Adds the init data and a HOME inside the slot for the tests that call initialize(). The base
// class is constructed first, so slot.path() is ready for these members.
struct StandinInitialize : Standin {
  vbox_testing::SCOPED_INIT_DATA init_data{slot.path() + "/projects/p", false};
  SCOPED_ENV home_env{"HOME", (slot.path()).c_str()};
};

TEST_F(StandinInitialize, VersionAndGuestAdditions) {
  ASSERT_TRUE(write_test_file(slot.path() + "/ga/VBoxGuestAdditions.iso", "iso"));
  configure("guest-additions " + slot.path() + "/ga/VBoxGuestAdditions.iso\n");
  ASSERT_EQ(vm.initialize(), 0);
  // regex_match has to cover the whole string, so a revision or vendor suffix left on the version
  // fails here.
  EXPECT_TRUE(std::regex_match(vm.virtualbox_version, std::regex("\\d+\\.\\d+\\.\\d+")))
      << vm.virtualbox_version;
  EXPECT_EQ(vm.virtualbox_version_display,
            "VirtualBox VboxManage Interface (Version: " + vm.virtualbox_version + ")");
  EXPECT_EQ(vm.virtualbox_home_directory, home());
  EXPECT_EQ(vm.guest_additions_iso, slot.path() + "/ga/VBoxGuestAdditions.iso");
}

// Only the three numbers may remain: "5.0.2r102096" loses its revision and "4.1.2_Ubuntur38459"
// its vendor part. Launcher warnings printed along with the version must not be mistaken for it.
TEST_F(StandinInitialize, VersionForms) {
  struct Case {
    const char* conf;
    const char* version;
  };
  const Case cases[] = {
      {"version 5.0.2r102096\n", "5.0.2"},
      {"version 4.10.0\n", "4.10.0"},
      {"version 5.0.2\nlauncher-warning no-device\n", "5.0.2"},
      {"version 4.1.2_Ubuntur38459\nlauncher-warning kernel-module\n", "4.1.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    configure(c.conf);
    ASSERT_EQ(vm.initialize(), 0);
    EXPECT_EQ(vm.virtualbox_version, c.version);
  }
  configure("version 4.10.0\n");
  ASSERT_EQ(vm.initialize(), 0);
  // Parts are compared as numbers: 10 is greater than 2, though "4.10.0" sorts before "4.2.0" as
  // text.
  EXPECT_TRUE(vm.is_virtualbox_version_newer(4, 2, 0));
}

TEST_F(Standin, SystemReadiness) {
  struct Case {
    const char* conf;
    bool ready;
    const char* message;
    const char* logged;
  };
  const Case cases[] = {
      {"", true, "(none)", nullptr},
      {"silent list.hostinfo *\n", false, "Communication with VM Hypervisor failed.",
       "WARNING: Communication with VM Hypervisor failed. (Possibly Out of Memory)."},
      {"launcher-warning kernel-module\n", false,
       "Please update/recompile VirtualBox kernel drivers.",
       "WARNING: Please update/recompile VirtualBox kernel drivers."},
      {"launcher-warning library\n", false, "Please update/reinstall VirtualBox",
       "WARNING: VirtualBox incompatible dependencies detected."},
      {"version 4.1.2_Ubuntur38459\nlauncher-warning no-device\n", false,
       "Please update/recompile VirtualBox kernel drivers.",
       "WARNING: Please update/recompile VirtualBox kernel drivers."},
      {"fail list.hostinfo * com-server\n", false,
       "VirtualBox service could not be started; VirtualBox may need to be reinstalled.",
       "WARNING: The VirtualBox service could not be started."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    configure(c.conf);
    // The preset shows that a ready system leaves the message untouched, as the first row expects
    // "(none)".
    std::string message = "(none)";
    STDERR_CAPTURE log;
    EXPECT_EQ(vm.is_system_ready(message), c.ready);
    std::string logged = log.text();
    EXPECT_EQ(message, c.message);
    if (c.logged) {
      EXPECT_EQ(count_of(logged, c.logged), 1) << logged;
    }
  }
}

// A running VM holds its session lock, so the controller must use a command that does not need it
// when `online` is set. The empty list of waits proves that no attempt met the lock.
TEST_F(Standin, NetworkOfARunningVmIsSwitchedWithoutTheSessionLock) {
  const std::string name = "zivra_00112233aabbccdd";
  create_and_start(name);
  vm.vm_name = vm.vm_base_name = name;
  vm.online = true;
  ASSERT_EQ(vm.set_network_access(false), 0);
  EXPECT_TRUE(vm.network_suspended);
  ASSERT_EQ(vm.set_network_access(true), 0);
  EXPECT_FALSE(vm.network_suspended);
  EXPECT_TRUE(sleeper.waits.empty());

  // What the cable form would do on the running VM: refused for the lock,
  // retried for 31 s.
  vm.online = false;
  STDERR_CAPTURE log;
  // With `online` false the same request takes the form that needs the lock, and ends after 1 + 2
  // + 4 + 8 + 16 = 31 s of recorded waits with one report.
  EXPECT_EQ(vm.set_network_access(false), VBOX_STATUS_INVALID_OBJECT_STATE);
  EXPECT_EQ(sleeper.waits, (std::vector<double>{1, 2, 4, 8, 16}));
  EXPECT_EQ(count_of(log.text(), "Error in disable network for VM:"), 1);
}

// The kernel's own count of one process's CPU seconds (user and system).
double kernel_cpu_seconds(pid_t pid) {
  std::string stat = read_test_file("/proc/" + std::to_string(pid) + "/stat");
  // The second field is the command name in parentheses and may itself hold spaces or parentheses,
  // so counting starts behind the last one. Skipping ") " leaves the state as the first field
  // read.
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream fields(stat.substr(paren + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // State is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; i++) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // The kernel counts in clock ticks: at 100 ticks a second, 30 ticks are 0.3 s.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Compares the controller's process id and CPU reading with what the kernel says about a guest
// whose load is known.
TEST_F(Standin, ProcessIdAndCpuTimeOfARunningVm) {
  const std::string name = "zivra_99887766554433aa";
  // A guest that spins and says which process it is: its CPU seconds are
  // the VM's, as a guest's virtual CPUs are in VirtualBox.
  const std::string guest = slot.path() + "/spinning_guest.vdi";
  ASSERT_TRUE(write_test_file(guest, "#!/bin/sh\necho $$ > '" + slot.path() +
                                         "/guest_pid'\nwhile :; do :; done\n"));
  create_and_start(name, guest);
  vm.vm_name = vm.vm_base_name = name;
  int status = vm.get_vm_process_id();
  // The id may not be available as soon as startvm returns, so it is asked for up to 200 more
  // times with pauses of 10 ms, about 2 s plus the time of the calls.
  for (int i = 0; i < 200 && status != 0; ++i) {
    usleep(10000);
    status = vm.get_vm_process_id();
  }
  ASSERT_EQ(status, 0);
  EXPECT_GT(vm.vm_pid, 0);
  // Signal 0 delivers nothing and only tests that the process exists.
  EXPECT_EQ(kill(vm.vm_pid, 0), 0) << "the VM process named in VBox.log runs";

  pid_t guest_pid = 0;
  // atoi gives 0 for an empty text, so the wait goes on until the guest has written its number.
  ASSERT_TRUE(wait_until([&] { return (guest_pid = atoi(read_test_file("guest_pid").c_str())) > 0; },
                         10));
  // The guest first has to use clearly more time than the 0.02 s tolerance below; near zero, a
  // reading that left the guest out would pass.
  ASSERT_TRUE(wait_until([&] { return kernel_cpu_seconds(guest_pid) >= 0.3; }, 30));
  // The guest's seconds, counted by the kernel on both sides of the
  // controller's reading, bound it: the VM process itself does next to
  // nothing besides.
  double guest_before = kernel_cpu_seconds(guest_pid);
  double vm_cpu = vm.get_vm_cpu_time();
  double guest_after = kernel_cpu_seconds(guest_pid);
  // The lower margin allows for rounding to ticks, the wider upper one for the VM process's own
  // work. With 0.30 s before and 0.32 s after, readings from 0.28 to 0.82 s are accepted.
  EXPECT_GE(vm_cpu, guest_before - 0.02) << "the guest's time is missing";
  EXPECT_LE(vm_cpu, guest_after + 0.5) << "more than the VM's processes spent";
}

}  // namespace
