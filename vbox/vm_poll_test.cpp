/*
 * Checks a poll from outside: a fake VBoxManage answers the state query, a VBox.log on disk
 * supplies the tail and guest messages, and the assertions read the controller's flags, its log
 * tail and what was written to stderr. Tests set the fixture's vm_state to choose the fake's next
 * answer, or install their own fake process when the query must fail or return fixed text. The
 * last reported state lives as long as the process, so tests that expect "poweroff" as the old
 * state need it reset between tests. The final test calls the output parser directly, without a
 * controller.
 */
#include "vbox/vm_poll.h"

#include <unistd.h>

#include "lib/error_numbers.h"
#include "lib/testing/count_of.h"
#include "lib/testing/stderr_capture.h"
#include "vbox/testing/test_support.h"
#include "vbox/vm_test_fixture.h"

namespace vm_testing {
namespace {

using vbox_testing::read_sample;

const char* const CHANGE = "VM state change detected.";
// Has to match the format string in log_state character for character, the doubled "is" included.
const char* const NOT_RUNNING = "VM is no longer is a running state.";
const char* const VANISHED = "Status Report: virtualbox/vboxheadless is no longer running.";

class Poll : public VM_TEST {
 protected:
  // Polls with the given logging and returns what was logged.
  std::string poll_logged(bool log_state, int expected_status = 0) {
    STDERR_CAPTURE log;
    EXPECT_EQ(expected_status, vm.poll(log_state));
    return log.text();
  }
};

// The last column is the opposite of what vm_state_flags returns: "aborted" is a known state that
// sets crashed and logs no such line, while "saved" and "teleported" clear every flag and do log
// it.
TEST_F(Poll, FlagsFollowTheStateTable) {
  struct Case {
    const char* state;
    bool online, suspended, saving, restoring, crashed;
    bool not_running_line;
  } const cases[] = {
      {"running", true, false, false, false, false, false},
      {"paused", true, true, false, false, false, false},
      {"deletingsnapshotlivepaused", true, false, false, false, false, false},
      {"saving", true, false, true, false, false, false},
      {"restoring", true, false, false, true, false, false},
      {"saved", false, false, false, false, false, true},
      {"aborted", false, false, false, false, true, false},
      {"aborted-saved", false, false, false, false, true, false},
      {"gurumeditation", false, false, false, false, true, false},
      {"teleported", false, false, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    vm_state = c.state;
    // Each flag starts as the opposite of its expected value, so one that the poll failed to write
    // shows up. For "running", online starts false and the other four true.
    vm.online = !c.online;
    vm.suspended = !c.suspended;
    vm.saving = !c.saving;
    vm.restoring = !c.restoring;
    vm.crashed = !c.crashed;
    const std::string logged = poll_logged(true);
    EXPECT_EQ(c.online, vm.online);
    EXPECT_EQ(c.suspended, vm.suspended);
    EXPECT_EQ(c.saving, vm.saving);
    EXPECT_EQ(c.restoring, vm.restoring);
    EXPECT_EQ(c.crashed, vm.crashed);
    EXPECT_EQ(vm.vm_state, c.state);  // a saved VM is told from a powered-off one
    EXPECT_EQ(c.not_running_line ? 1 : 0, count_of(logged, NOT_RUNNING));
    if (c.not_running_line) {
      EXPECT_NE(std::string::npos, logged.find("It is in '" + std::string(c.state) + "'."));
    }
  }
}

TEST_F(Poll, FirstPollLogsTheChangeRepeatedPollsNothing) {
  vm_state = "running";
  EXPECT_NE(
      std::string::npos,
      poll_logged(true).find("VM state change detected. (old = 'poweroff', new = 'running')"));
  // Silent because "running" is both known and equal to the remembered state. A repeated "saved"
  // would not be silent: log_state writes the not-running line before it compares states.
  EXPECT_EQ("", poll_logged(true));
  EXPECT_EQ("", poll_logged(true));
  EXPECT_EQ("running", vboxmanage::reported_vm_state());

  vm_state = "saved";
  const std::string logged = poll_logged(true);
  EXPECT_NE(std::string::npos,
            logged.find("VM is no longer is a running state. It is in 'saved'."));
  EXPECT_NE(std::string::npos,
            logged.find("VM state change detected. (old = 'running', new = 'saved')"));
}

// Only log_state moves the remembered state, and poll(false) skips it, so the flags follow
// VirtualBox while the reported state stays behind.
TEST_F(Poll, WithoutLoggingTheRememberedStateStays) {
  vm_state = "running";
  EXPECT_EQ("", poll_logged(false));
  EXPECT_TRUE(vm.online);
  EXPECT_EQ("poweroff", vboxmanage::reported_vm_state());
  vm_state = "saved";
  EXPECT_EQ("", poll_logged(false));
  EXPECT_FALSE(vm.online);
}

// The flags and vm_state are written only after the command succeeded and a closed value was
// parsed. The unterminated case holds the whole key but no closing quote, so it must not pass as
// the state "runn".
TEST_F(Poll, FailedQueryKeepsTheFlags) {
  struct Case {
    const char* name;
    std::string output;
  } const cases[] = {
      {"VirtualBox gone",
       "VBoxManage: error: Details: code RPC_S_SERVER_UNAVAILABLE (0x800706ba)\n"},
      {"no state in the answer", "name=\"" + std::string(VM_NAME) + "\"\n"},
      {"unterminated state", "VMState=\"runn"},
      {"not found", NOT_FOUND_OUTPUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case keeps the count of one below to this case's poll. Together with the
    // empty wait list it shows that a failed query is not retried.
    vbox_testing::FAKE_VBM_PROCESS own;
    own.on({"showvminfo"}, c.output);
    vm.set_command_seam(own, retry_waits);
    vm.online = true;
    vm.suspended = true;
    vm.vm_state = "running";
    EXPECT_EQ("", poll_logged(true, ERR_EXEC));
    EXPECT_TRUE(vm.online);
    EXPECT_TRUE(vm.suspended);
    EXPECT_EQ(vm.vm_state, "running");
    EXPECT_EQ(1, own.count({"showvminfo", VM_NAME, "--machinereadable"}));
    EXPECT_TRUE(retry_waits.waits.empty());
  }
  EXPECT_TRUE(commands().empty());  // the poll is never traced
}

TEST_F(Poll, RealMachineReadableOutput) {
  vbox_testing::FAKE_VBM_PROCESS own;
  own.on({"showvminfo"}, read_sample("showvminfo-mr-running-win-5.2.txt"));
  vm.set_command_seam(own, retry_waits);
  EXPECT_EQ(0, vm.poll(false));
  EXPECT_TRUE(vm.online);
  EXPECT_FALSE(vm.suspended);
}

// The process check comes before the query and ignores the logging argument, so both kinds of poll
// report it. It needs start_confirmed as well as a nonzero pid. The flags still come from the
// fake's answer, hence online stays true.
TEST_F(Poll, VanishedVmProcessIsReportedOnEveryPoll) {
  SLEEPING_CHILD process;
  const int pid = process.pid();
  vm.vm_pid = pid;
  vm.start_confirmed = true;
  vm_state = "running";
  EXPECT_EQ(0, count_of(poll_logged(false), VANISHED));
  process.end();
  EXPECT_EQ(1, count_of(poll_logged(false), VANISHED));
  EXPECT_EQ(1, count_of(poll_logged(true), VANISHED));
  EXPECT_TRUE(vm.online);  // nothing else follows from it here

  vm.start_confirmed = false;
  EXPECT_EQ(0, count_of(poll_logged(false), VANISHED));
}

TEST_F(Poll, LogTailAndGuestMessagesOnEveryCall) {
  write_vm_log(
      "00:00:01.000100 VirtualBox VM 7.0.12\n"
      "00:00:05.000200 VMMDev: Guest Log: 00:00:00.100 vbox   started 100%\n"
      "00:00:06.000300 VERR_VMX_MSR_ALL_VMX_DISABLED\n");
  vbox_testing::FAKE_VBM_PROCESS gone;
  gone.on({"showvminfo"}, "(0x800706ba)\n");
  vm.set_command_seam(gone, retry_waits);
  // The query fails, yet poll refreshes the log before returning ERR_EXEC, so the reason for the
  // failure can still be found in the tail.
  std::string logged = poll_logged(true, ERR_EXEC);
  EXPECT_NE(std::string::npos, vm.vm_log_tail().find("VERR_VMX_MSR_ALL_VMX_DISABLED"));
  EXPECT_TRUE(vm.log_shows_vtx_disabled());
  EXPECT_EQ(1, count_of(logged, "Guest Log: 00:00:00.100 vbox   started 100%\n"));

  vm.set_command_seam(vbm, retry_waits);
  vm_state = "running";
  // The log has not grown, so the follower returns no new lines and there is nothing to copy
  // again.
  logged = poll_logged(false);
  EXPECT_EQ(0, count_of(logged, "Guest Log:"));  // copied once
}

// The two tails come from one read: the follower takes up to 16384 bytes for guest messages and
// keeps the last 8192 for the detectors.
TEST_F(Poll, TailIsTheLast8192BytesWhileGuestMessagesComeFromThe16384) {
  // An old guest message and an error text beyond the last 8192 bytes but
  // within the last 16384, then filler, then a newer guest message.
  std::string filler;
  // Filler lines are 28 bytes, so the loop stops at 322 of them, 9016 bytes. That alone exceeds
  // 8192 and pushes the old message and the error text out of the detectors' tail.
  for (int i = 0; filler.size() < 9000; ++i) {
    filler += "00:00:10." + std::to_string(100000 + i) + " filler line\n";
  }
  const std::string log = std::string(500, 'o') + "\n" +
                          "00:00:05.000200 VMMDev: Guest Log: old message\n" +
                          "00:00:05.000300 VERR_VMX_NO_VMX\n" + filler +
                          "00:00:20.000100 VMMDev: Guest Log: new message\n";
  ASSERT_GT(log.size(), 8192u);
  // Below this length the larger tail counts as uncut and keeps its first line; from it on, the
  // first line is dropped.
  ASSERT_LT(log.size(), 16384u - 115);
  write_vm_log(log);
  vm_state = "running";
  const std::string logged = poll_logged(false);
  EXPECT_EQ(1, count_of(logged, "Guest Log: old message\n"));
  EXPECT_EQ(1, count_of(logged, "Guest Log: new message\n"));
  std::string last_8192 = log.substr(log.size() - 8192);
  // The smaller tail starts inside a filler line, and that cut line is dropped, as the follower
  // does.
  last_8192.erase(0, last_8192.find('\n') + 1);
  EXPECT_EQ(vm.vm_log_tail(), last_8192);
  EXPECT_FALSE(vm.log_shows_vtx_missing());
  EXPECT_EQ(0, count_of(poll_logged(false), "Guest Log:"));

  // A log that went away keeps the tail.
  ASSERT_EQ(0, unlink((std::string(VM_NAME) + "/Logs/VBox.log").c_str()));
  // With no file to stat, refresh_vm_log returns before it touches the tail or copies messages.
  EXPECT_EQ("", poll_logged(false));
  EXPECT_EQ(vm.vm_log_tail(), last_8192);
}

// The detectors read the polled tail until a tail is set by hand, and the
// polled one again from the next poll that finds the log.
TEST_F(Poll, DetectorsReadThePolledTailUntilOneIsSetByHand) {
  std::string log = "00:00:01.000100 VirtualBox VM 7.0.12\n"
                    "00:00:05.000200 VMMDev: Guest Log: EXIT_OUT_OF_MEMORY\n";
  write_vm_log(log);
  vm_state = "running";
  poll_logged(false);
  EXPECT_TRUE(vm.log_shows_guest_out_of_memory());
  vm.set_vm_log_tail("00:00:06.000300 VERR_VMX_NO_VMX\n");
  EXPECT_FALSE(vm.log_shows_guest_out_of_memory());
  EXPECT_TRUE(vm.log_shows_vtx_missing());

  // The file is unchanged, but follow still returns true for a log that is there, so the poll puts
  // its own tail back over the one set by hand.
  poll_logged(false);
  EXPECT_TRUE(vm.log_shows_guest_out_of_memory()) << "the poll's tail again";
  EXPECT_FALSE(vm.log_shows_vtx_missing());

  // The report scrolls out of the last 8192 bytes.
  for (int i = 0; log.size() < 12000; ++i) {
    log += "00:00:10." + std::to_string(100000 + i) + " filler line\n";
  }
  // The report ends at byte 91, while the last 8192 of at least 12000 bytes begin at 3808 or
  // later. The old text remains the beginning of the new one, so reading only the growth or the
  // whole file gives the same tail.
  write_vm_log(log);
  poll_logged(false);
  EXPECT_FALSE(vm.log_shows_guest_out_of_memory());
  EXPECT_EQ(vm.vm_log_tail().find("EXIT_OUT_OF_MEMORY"), std::string::npos);
}

// An empty value counts as found. The key includes the equals sign and opening quote, so neither
// VMStateChangeTime nor an unquoted value matches, and a failed read leaves the caller's string
// alone.
TEST(ReadVmState, ValueOfTheKey) {
  std::string state = "before";
  EXPECT_TRUE(vboxmanage::read_vm_state(
      "name=\"x\"\nVMState=\"aborted-saved\"\nVMStateChangeTime=\"2024\"\n", state));
  EXPECT_EQ("aborted-saved", state);
  EXPECT_TRUE(vboxmanage::read_vm_state("VMState=\"\"\n", state));
  EXPECT_EQ("", state);
  state = "before";
  EXPECT_FALSE(vboxmanage::read_vm_state("VMStateChangeTime=\"2024\"\n", state));
  EXPECT_FALSE(vboxmanage::read_vm_state("VMState=running\n", state));
  EXPECT_EQ("before", state);
}

}  // namespace
}  // namespace vm_testing
