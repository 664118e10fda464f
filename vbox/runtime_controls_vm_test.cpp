// The run-time controls of the controller against a canned VBoxManage and
// real processes.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>

#include "lib/error_numbers.h"
#include "lib/proc_info.h"
#include "lib/testing/count_of.h"
#include "lib/testing/forked_child.h"
#include "lib/testing/stderr_capture.h"
#include "lib/testing/test_files.h"
#include "lib/testing/wait_until.h"
#include "lib/time_util.h"
#include "vbox/testing/controller_fixture.h"
#include "vbox/testing/test_support.h"
#include "vbox/testing/vm_process_child.h"

using vbox_testing::canned;
using vbox_testing::CONTROLLER_FIXTURE;
using vbox_testing::FAKE_REPLY;
using vbox_testing::FAKE_VBM_PROCESS;

namespace {

// A refusal that carries a code, unlike the next one, whose failure is known from the exit status
// alone.
const char* const LOCKED =
    "VBoxManage: error: The machine 'zivra_0123456789abcdef' is already locked for a session "
    "(or being unlocked)\nVBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE "
    "(0x80bb0007), component MachineWrap, interface IMachine\n";
// As VirtualBox 7 prints it: one line, no code, exit status 1.
const char* const NOT_RUNNING =
    "VBoxManage: error: Machine 'zivra_0123456789abcdef' is not currently running.\n";

using RuntimeControls = CONTROLLER_FIXTURE;

// Like VirtualBox: modifyvm is refused while the VM runs (its process holds
// the session), controlvm needs a running VM.
TEST_F(RuntimeControls, NetworkAccessFollowsTheVmState) {
  struct Case {
    bool enabled, online;
    const char* command;
    const char* item;
  };
  const Case cases[] = {
      {true, true, "controlvm zivra_0123456789abcdef setlinkstate1 on", "enable network"},
      {false, true, "controlvm zivra_0123456789abcdef setlinkstate1 off", "disable network"},
      {true, false, "modifyvm zivra_0123456789abcdef --cableconnected1 on", "enable network"},
      {false, false, "modifyvm zivra_0123456789abcdef --cableconnected1 off", "disable network"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // A new fake for each row, so its call list holds that row's command and no other.
    FAKE_VBM_PROCESS fake;
    bool running = c.online;
    // Answers by the state of the VM: the command that does not suit it is refused. A result of 0
    // after a single call therefore proves that the right command was chosen at once.
    fake.otherwise([running](const std::vector<std::string>& args) {
      bool modify = vbox_testing::arguments_begin_with(args, {"modifyvm"});
      if (modify && running) return canned(LOCKED, 1);
      if (!modify && !running) return canned(NOT_RUNNING, 1);
      return canned("");
    });
    // Records the waits between attempts; an empty list below means that nothing was retried.
    vbox_testing::RECORDING_SLEEPER waits;
    vm.set_command_seam(fake, waits);
    vm.online = c.online;
    // Starts as the opposite of the expected value, so a call that forgot to set the flag would be
    // noticed.
    vm.network_suspended = c.enabled;
    STDERR_CAPTURE log;
    EXPECT_EQ(vm.set_network_access(c.enabled), 0);
    std::string logged = log.text();
    EXPECT_EQ(fake.joined_calls(), std::vector<std::string>{c.command});
    EXPECT_TRUE(waits.waits.empty());
    EXPECT_EQ(vm.network_suspended, !c.enabled);
    EXPECT_EQ(count_of(logged, c.enabled ? "Enabling network access for VM."
                                         : "Disabling network access for VM."),
              1);
  }
}

TEST_F(RuntimeControls, NetworkAccessFailureIsReportedAndStillMarksTheCable) {
  // The rule names just the first argument and so answers any controlvm command.
  process.on({"controlvm"}, NOT_RUNNING, 1);
  vm.online = true;
  STDERR_CAPTURE log;
  // The message has no code in it, so the status is the general one for a failed exit, logged as
  // -148.
  EXPECT_EQ(vm.set_network_access(false), VBM_STATUS_EXIT_FAILURE);
  EXPECT_EQ(count_of(log.text(), "Error in disable network for VM: -148"), 1);
  // The flag is set before the command runs and is not taken back when the command fails.
  EXPECT_TRUE(vm.network_suspended);
  EXPECT_EQ(process.calls().size(), 6u);  // retried as a failure
}

TEST_F(RuntimeControls, CpuThrottle) {
  STDERR_CAPTURE log;
  EXPECT_EQ(vm.set_cpu_usage(50), 0);
  EXPECT_EQ(count_of(log.text(), "Setting CPU throttle for VM. (50%)\n"), 1);
  // The command text ends in a blank, which adds no empty argument to the call.
  EXPECT_EQ(process.joined_calls(),
            std::vector<std::string>{"controlvm zivra_0123456789abcdef cpuexecutioncap 50"});
}

TEST_F(RuntimeControls, NetworkThrottleByVersion) {
  struct Case {
    const char* version;
    int kilobytes;
    const char* command;
    const char* logged;
  };
  // The rows stand on both sides of the limit: 4.2.0 itself still gets modifyvm, 4.2.1 is the
  // first to get bandwidthctl. The log says 1024GB for 0 in both forms, even where the command
  // sends 0.
  const Case cases[] = {
      {"4.1.0", 0, "modifyvm zivra_0123456789abcdef --nicspeed1 0",
       "Setting network throttle for VM. (1024GB)"},
      {"4.2.0", 64, "modifyvm zivra_0123456789abcdef --nicspeed1 64",
       "Setting network throttle for VM. (64KB)"},
      {"4.2.1", 64,
       "bandwidthctl zivra_0123456789abcdef set zivra_0123456789abcdef_net --limit 64K",
       "Setting network throttle for VM. (64KB)"},
      {"7.0.8", 0,
       "bandwidthctl zivra_0123456789abcdef set zivra_0123456789abcdef_net --limit 1024G",
       "Setting network throttle for VM. (1024GB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The rows share the fixture's process; without this, the second row would find the first
    // row's command in the list too.
    process.clear_calls();
    vm.virtualbox_version = c.version;
    STDERR_CAPTURE log;
    EXPECT_EQ(vm.set_network_usage(c.kilobytes), 0);
    EXPECT_EQ(count_of(log.text(), c.logged), 1);
    EXPECT_EQ(process.joined_calls(), std::vector<std::string>{c.command});
  }
}

TEST_F(RuntimeControls, ByteCountersSumEveryDevice) {
  // The pattern is quoted in the command text but arrives as one argument without the quotes. The
  // three counters add up to 100 + 200 + 300 = 600, whatever the device is called.
  process.on({"debugvm", vm.vm_name, "statistics", "--pattern", "/Devices/*/ReceiveBytes"},
             "<Statistics>\n<Counter c=\"100\" unit=\"bytes\" name=\"/Devices/E1k0/ReceiveBytes\"/>\n"
             "<Counter c=\"200\" unit=\"bytes\" name=\"/Devices/E1k1/ReceiveBytes\"/>\n"
             "<Counter c=\"300\" unit=\"bytes\" name=\"/Devices/PCNet0/ReceiveBytes\"/>\n"
             "</Statistics>\n\n");
  // A lone counter without the enclosing Statistics element is read as well.
  process.on({"debugvm", vm.vm_name, "statistics", "--pattern", "/Devices/*/TransmitBytes"},
             "<Counter c=\"79582107\" unit=\"bytes\" name=\"/Devices/e1000#0/TransmitBytes\"/>\n");
  double received = -1, sent = -1;
  EXPECT_EQ(vm.get_vm_network_bytes_received(received), 0);
  EXPECT_EQ(received, 600);
  EXPECT_EQ(vm.get_vm_network_bytes_sent(sent), 0);
  EXPECT_EQ(sent, 79582107);
}

TEST_F(RuntimeControls, ByteCountersKeepTheValueOnFailure) {
  process.on({"debugvm"}, NOT_RUNNING, 1);
  // The caller's value survives, because the status is tested before the output is summed; a
  // failure must not look like a counter that fell to 0.
  double bytes = 1234;
  STDERR_CAPTURE log;
  EXPECT_EQ(vm.get_vm_network_bytes_sent(bytes), VBM_STATUS_EXIT_FAILURE);
  EXPECT_EQ(bytes, 1234);
  EXPECT_EQ(count_of(log.text(), "Error in get bytes sent for VM:"), 1);
}

TEST_F(RuntimeControls, ProcessIdFromTheVmLog) {
  // No log has been written yet, which gives the same result as a log without a usable id.
  EXPECT_EQ(vm.get_vm_process_id(), ERR_NOT_FOUND);
  ASSERT_TRUE(
      write_test_file(vm.vm_base_name + "/Logs/VBox.log",
                      vbox_testing::read_sample("vboxlog-header-linux-6.1.10-excerpt.txt")));
  EXPECT_EQ(vm.get_vm_process_id(), 0);
  EXPECT_EQ(vm.vm_pid, 11867);
  // An id of -1 is rejected and the earlier one is kept. To waitpid or kill, -1 would mean more
  // than one process.
  ASSERT_TRUE(write_test_file(vm.vm_base_name + "/Logs/VBox.log", "00:00:01.1 Process ID: -1\n"));
  EXPECT_EQ(vm.get_vm_process_id(), ERR_NOT_FOUND);
  EXPECT_EQ(vm.vm_pid, 11867);
}

TEST_F(RuntimeControls, ExitCodeIsTheRawWaitStatus) {
  uint32_t code = 99;
  // vm_pid is still 0, so nothing is waited for and the preset 99 is replaced by 0.
  EXPECT_EQ(vm.get_vm_exit_code(code), 0);
  EXPECT_EQ(code, 0u);
  FORKED_CHILD child([] { return 3; });
  ASSERT_TRUE(child.started());
  const pid_t pid = child.pid();
  vm.vm_pid = pid;
  // Bounded wait until the child has exited (it is then a zombie).
  siginfo_t info{};
  wait_until(
      [&] {
        // With WNOHANG, waitid also returns 0 when no child has exited. The id is cleared before
        // each poll so that a match means the child has really ended.
        info.si_pid = 0;
        // WNOWAIT leaves the zombie in place; otherwise the waitpid in get_vm_exit_code would find
        // nothing to collect.
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid;
      },
      5);
  // Fails if the wait ran out. The call below does not block and would report 0 for a child still
  // running.
  ASSERT_EQ(info.si_pid, pid);
  EXPECT_EQ(vm.get_vm_exit_code(code), 0);
  // A wait status holds the exit code in its second byte: 3 becomes 0x300.
  EXPECT_EQ(code, 0x300u);
  // get_vm_exit_code has already collected the child, so FORKED_CHILD has to give up an id that
  // may soon belong to another process.
  child.release();
}

// The tests may run under nice: the wrapper's own value is whatever it was.
int own_priority() {
  // -1 is a valid nice value, so errno has to be cleared first to tell it from an error.
  errno = 0;
  return getpriority(PRIO_PROCESS, 0);
}

TEST_F(RuntimeControls, PriorityOfTheVmProcess) {
  const int own = own_priority();
  // The system calls take id 0 as the caller itself, which is why the operation returns early
  // without a VM process.
  EXPECT_EQ(vm.lower_vm_process_priority(), 0);  // no VM process yet: nothing happens
  EXPECT_EQ(own_priority(), own) << "the wrapper itself must not be reniced";
  // Made with the VM's own name, so that is_vm_process accepts it.
  vbox_testing::VM_PROCESS_CHILD vm_process(vm.vm_name);
  ASSERT_TRUE(vm_process.started());
  const pid_t pid = vm_process.pid();
  vm.vm_pid = pid;
  if (own > 10) GTEST_SKIP() << "running at nice " << own << ": 10 would raise the priority";
  EXPECT_EQ(vm.lower_vm_process_priority(), 0);
  // On Linux this reads the thread whose id is pid, the first one of the process.
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(pid)), 10);
  EXPECT_EQ(own_priority(), own);
  if (geteuid() == 0) {  // raising a priority again needs the privilege
    EXPECT_EQ(vm.reset_vm_process_priority(), 0);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(pid)), 0);
  }
}

// The VM process ended and its id went to another program: that program keeps
// its priority.
TEST_F(RuntimeControls, PriorityOfAProcessThatIsNotTheVmsStaysAsItIs) {
  // A process that has nothing to do with a VM and just stays alive.
  FORKED_CHILD other([] {
    pause();
    return 0;
  });
  // The VM's name with one more "f": a comparison of the beginning alone would take this process
  // for the VM's.
  vbox_testing::VM_PROCESS_CHILD other_vm("zivra_0123456789abcdeff");
  ASSERT_TRUE(other.started());
  const int own = own_priority();
  for (const pid_t pid : {other.pid(), other_vm.pid()}) {
    SCOPED_TRACE(pid);
    vm.vm_pid = pid;
    EXPECT_EQ(vm.lower_vm_process_priority(), ERR_NOT_FOUND);
    EXPECT_EQ(vm.reset_vm_process_priority(), ERR_NOT_FOUND);
    errno = 0;
    // Both children inherited the test's nice value when they were forked, so an unchanged
    // priority equals own.
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(pid)), own);
  }
}

// The VM process P with a busy child B that is reaped automatically, so B's
// CPU time vanishes from P's tree when B ends.
TEST_F(RuntimeControls, CpuTimeNeverDecreasesWhenAProcessOfTheTreeEnds) {
  // Carries the id of B from P back to the test, which cannot learn it otherwise.
  TEST_PIPE report;
  ASSERT_TRUE(report.ok());
  FORKED_CHILD vm_process([&report]() -> int {
    // Ignoring SIGCHLD makes the kernel reap B without a wait by P; a zombie would keep its id and
    // its CPU time.
    signal(SIGCHLD, SIG_IGN);
    pid_t busy = fork();
    if (busy == 0) {
      // The volatile counter keeps the endless loop from being optimized away, so B really uses
      // CPU time.
      for (volatile unsigned long i = 0;; ++i) {
      }
    }
    ssize_t n = write(report.write_fd, &busy, sizeof(busy));
    (void)n;
    // pause returns after a handled signal, hence the loop: P has to outlive B as the root of the
    // tree.
    for (;;) pause();
  });
  ASSERT_TRUE(vm_process.started());
  const pid_t pid = vm_process.pid();
  pid_t busy = 0;
  // Blocks until P has forked and written the id, so B is known before the measuring starts.
  ASSERT_EQ(read(report.read_fd, &busy, sizeof(busy)), static_cast<ssize_t>(sizeof(busy)));
  // A failed fork would send -1, and kill with -1 signals every process the test may reach.
  ASSERT_GT(busy, 0);
  vm.vm_pid = pid;

  double seen = 0;
  // Polls for up to 10 s until B has used enough time for its loss to show clearly in the sum.
  wait_until(
      [&] {
        seen = vm.get_vm_cpu_time();
        return seen >= 0.3;
      },
      10);
  ASSERT_GE(seen, 0.3);
  kill(busy, SIGKILL);
  // Signal 0 just tests whether the id exists. It fails once B has been reaped, not merely killed.
  wait_until([&] { return kill(busy, 0) != 0; }, 5);
  // Proves that the raw sum did fall; without that, the next check would pass even if nothing kept
  // the maximum.
  ASSERT_LT(process_tree_cpu_time(pid), seen) << "the tree lost the ended child's time";
  // This call samples the smaller tree, but never_decreasing returns the value stored in
  // current_cpu_time.
  EXPECT_GE(vm.get_vm_cpu_time(), seen);
  EXPECT_GE(vm.current_cpu_time, seen);
}

}  // namespace
