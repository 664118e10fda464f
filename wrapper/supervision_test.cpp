/*
 * Drives supervision_pass against a fake VM, runtime and clock, and checks how a job ends, how
 * time is counted and what each pass does to the VM. A test arranges the fakes, the driver's state
 * and the guest's files under "shared", runs a number of passes, then reads back the recorded VM
 * calls, endings, reports and log. One table holds the causes that end a job, each run on a
 * harness of its own; the later tests follow one behaviour over many passes. Passes run on the
 * fake clock, so thousands of job seconds need no real waiting. Arrangement has to come before the
 * pass it is meant for, because a pass acts on what it finds at that moment.
 */
#include "wrapper/supervision.h"

#include <sys/stat.h>
#include <utime.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/error_numbers.h"
#include "lib/testing/count_of.h"
#include "lib/testing/stderr_capture.h"
#include "lib/testing/test_files.h"
#include "vbox/command_runner.h"
#include "vbox/testing/fake_vbm_process.h"
#include "vbox/vbox_logs.h"
#include "wrapper/guest_triggers.h"
#include "wrapper/testing/driver_fixture.h"

namespace wrapper_testing {
namespace {

// The result of mkdir is not looked at, so a "shared" directory that is already there is simply
// used.
struct SUPERVISION_HARNESS : DRIVER_HARNESS {
  SUPERVISION_HARNESS() { mkdir("shared", 0700); }

  // Runs passes until one ends the job, at most `limit`; the passes run.
  int run_passes(int limit) {
    // Counts from 1, so the value returned is the number of the pass that ended the job.
    for (int i = 1; i <= limit; ++i) {
      if (supervision_pass(d) == STEP::ENDED) return i;
    }
    // The same value comes back when the last allowed pass ended the job and when none did. A test
    // that must tell these apart uses a limit above the expected pass or looks at the recorded
    // endings as well.
    return limit;
  }
};

// The fixture is itself a harness, so a test reaches vm, runtime, clock and d directly. Tests that
// loop over cases build a separate harness for each one, so that calls, endings and elapsed time
// do not carry over from case to case.
struct SupervisionTest : ::testing::Test, SUPERVISION_HARNESS {};

// ---- Every end of the job ----

struct EndCase {
  // Goes into the trace of a failing check, which is how a row is found again.
  const char* cause;
  // Runs on the row's fresh harness before its first pass; what it leaves alone keeps the
  // harness's defaults.
  std::function<void(SUPERVISION_HARNESS&)> arrange;
  ENDING_KIND kind;
  int status;  // the finish status or the delay
  const char* reason_or_message;  // nullptr: none given
  bool is_notice;
  // Each must be called exactly once, so a repeated call fails the row as much as a missing one.
  std::vector<const char*> vm_calls;      // called, in this order
  // Must not be called at all. This is where a row states that the VM is kept ("cleanup") or that
  // its state is saved and not thrown away ("poweroff").
  std::vector<const char*> vm_not_called;
};

const char* const unmanageable = "VM job unmanageable, restarting later.";
const char* const stopped_from_outside = "VM was stopped outside of the job, restarting later.";
// The shut-down line as it stands in the log when it is not the guest's own text: it follows the
// time stamp directly, with no "VMMDev: Guest Log:" in between. Rows below depend on that
// difference.
const std::string guest_shut_down = std::string("00:01:02.000003 ") + GUEST_SHUTDOWN_LINE + "\n";

// The rows pair causes that look alike but must end differently, so a change to one is best read
// beside its neighbours. A finish removes the VM with "cleanup"; a temporary exit leaves it for
// the restart. The delay of 86400 seconds is one day (24 * 3600) and applies where the guest did
// not choose one.
const EndCase end_cases[] = {
    {"VirtualBox no longer answers the poll",
     [](SUPERVISION_HARNESS& t) { t.vm.poll_status = ERR_EXEC; }, ENDING_KIND::TEMPORARY_EXIT,
     86400, unmanageable, false, {"reset_vm_process_priority", "poweroff"}, {"cleanup"}},
    {"poll given up for the client's quit, state saved",
     [](SUPERVISION_HARNESS& t) {
       // A poll that was given up is not by itself an unmanageable VM: with the client's quit
       // pending it ends as a plain quit, without the message that the row above expects.
       t.vm.poll_status = VBM_STATUS_NO_ANSWER;
       // With save-state in use, leaving means a snapshot followed by "stop"; without it the VM is
       // powered off.
       t.vm.enable_vm_savestate_usage = true;
       t.runtime.client.quit_request = 1;
     },
     ENDING_KIND::TEMPORARY_EXIT, 86400, nullptr, false,
     {"reset_vm_process_priority", "create_snapshot(0)", "stop"}, {"poweroff", "cleanup"}},
    {"poll given up for the client's abort",
     [](SUPERVISION_HARNESS& t) {
       // The same unanswered poll as in the row above, but an abort is final: the job finishes and
       // the VM is removed, where a quit would keep it.
       t.vm.poll_status = VBM_STATUS_NO_ANSWER;
       t.runtime.client.abort_request = 1;
     },
     ENDING_KIND::FINISH, 194, nullptr, false,
     {"reset_vm_process_priority", "dump_hypervisor_logs(1)", "cleanup"}, {"poweroff"}},
    {"client quit, state saved",
     [](SUPERVISION_HARNESS& t) {
       // Only this setting separates a quit that saves the state from the power-off expected when
       // the heartbeat is lost in the next row.
       t.vm.enable_vm_savestate_usage = true;
       t.runtime.client.quit_request = 1;
     },
     ENDING_KIND::TEMPORARY_EXIT, 86400, nullptr, false,
     {"reset_vm_process_priority", "create_snapshot(0)", "stop"}, {"poweroff", "cleanup"}},
    {"client heartbeat lost, powered off",
     [](SUPERVISION_HARNESS& t) { t.runtime.client.no_heartbeat = 1; }, ENDING_KIND::TEMPORARY_EXIT,
     86400, nullptr, false, {"reset_vm_process_priority", "poweroff"},
     {"create_snapshot(0)", "stop", "cleanup"}},
    {"client abort", [](SUPERVISION_HARNESS& t) { t.runtime.client.abort_request = 1; },
     ENDING_KIND::FINISH, 194, nullptr, false,
     {"reset_vm_process_priority", "dump_hypervisor_logs(1)", "cleanup"}, {"poweroff"}},
    {"guest heartbeat missing",
     [](SUPERVISION_HARNESS& t) {
       t.vm.heartbeat_filename = "heartbeat";
       // No heartbeat file is written, and 600 elapsed seconds are where the grace after a start
       // ends, so the first pass already finds the file missing.
       t.d.state.elapsed_time = 600;
     },
     ENDING_KIND::FINISH, 194, nullptr, false, {"reset_vm_process_priority", "cleanup"},
     {"poweroff"}},
    {"guest completion trigger, notice",
     [](SUPERVISION_HARNESS& t) {
       t.vm.completion_trigger_file = "done";
       // First line the status, second line the notice flag, the rest the message. The message
       // keeps both of its lines and their line ends, so "Done\nbye\n" is expected whole.
       write_test_file("shared/done", "3\n1\nDone\nbye\n");
     },
     ENDING_KIND::FINISH, 3, "Done\nbye\n", true, {"reset_vm_process_priority", "cleanup"},
     {"poweroff"}},
    {"guest completion trigger, no notice",
     [](SUPERVISION_HARNESS& t) {
       t.vm.completion_trigger_file = "done";
       // With the notice flag at 0 the text is not handed on, although the file has one; the row
       // therefore expects no message.
       write_test_file("shared/done", "0\n0\nAll went well\n");
     },
     ENDING_KIND::FINISH, 0, nullptr, false, {"cleanup"}, {}},
    {"guest completion trigger whose status is not a number",
     [](SUPERVISION_HARNESS& t) {
       t.vm.completion_trigger_file = "done";
       // A first line without a number must not be taken for 0, which would report a success the
       // guest never stated.
       write_test_file("shared/done", "finished\n");
     },
     ENDING_KIND::FINISH, ERR_BAD_FORMAT, nullptr, false, {"cleanup"}, {}},
    {"guest temporary-exit trigger, notice",
     [](SUPERVISION_HARNESS& t) {
       t.vm.temporary_exit_trigger_file = "later";
       // The trigger is acted on in the second pass. The first pass has added its one second by
       // then, so the snapshot is named for 1235 and not 1234.
       t.d.state.elapsed_time = 1234;
       write_test_file("shared/later", "120\n1\nBack soon\n");
     },
     ENDING_KIND::TEMPORARY_EXIT, 120, "Back soon\n", true,
     {"reset_vm_process_priority", "create_snapshot(1235)", "poweroff"}, {"cleanup"}},
    {"guest temporary-exit trigger without its first line",
     [](SUPERVISION_HARNESS& t) {
       t.vm.temporary_exit_trigger_file = "later";
       // An empty file is still a request to leave; only the delay is missing, and the minimum
       // takes its place. The snapshot is taken at 1 because the first look cost one second.
       write_test_file("shared/later", "");
     },
     ENDING_KIND::TEMPORARY_EXIT, MIN_GUEST_TEMPORARY_EXIT_DELAY, nullptr, false,
     {"create_snapshot(1)", "poweroff"}, {}},
    {"VM stopped, host out of memory",
     [](SUPERVISION_HARNESS& t) {
       t.vm.online = false;
       // A shortage of memory on the host may pass, so the job is put off and the VM kept; it is
       // not failed.
       t.vm.set_vm_log_tail("... VERR_NO_MEMORY ...");
     },
     ENDING_KIND::TEMPORARY_EXIT, 86400, "VM Hypervisor was unable to allocate enough memory.",
     false, {"reset_vm_process_priority", "poweroff"}, {"cleanup"}},
    {"VM stopped, host out of memory, said only by the guest",
     [](SUPERVISION_HARNESS& t) {
       t.vm.online = false;
       // The same error text, but inside a line the guest logged. The guest must not be able to
       // pass its own words off as the host's error, so the real shut-down line after it decides
       // and the job finishes with 0.
       t.vm.set_vm_log_tail("00:00:09.000001 VMMDev: Guest Log: VERR_NO_MEMORY\n" + guest_shut_down);
     },
     ENDING_KIND::FINISH, 0, nullptr, false, {"cleanup", "dump_hypervisor_logs(0)"},
     {"poweroff"}},
    {"VM crashed, with its exit code",
     [](SUPERVISION_HARNESS& t) {
       t.vm.online = false;
       t.vm.crashed = true;
       // The VM's own exit code becomes the finish status, so 11 is expected and not the general
       // 194.
       t.vm.vm_exit_code = 11;
     },
     ENDING_KIND::FINISH, 11, nullptr, false,
     {"dump_hypervisor_logs(1)", "cleanup", "get_vm_exit_code"}, {}},
    {"guest shut down before the job's duration, no exit code",
     [](SUPERVISION_HARNESS& t) {
       t.vm.online = false;
       t.vm.set_vm_log_tail(guest_shut_down);
       t.vm.job_duration = 3600;
       // 100 of 3600 seconds: a guest that powers off this early has not done its work, and the
       // shut-down that would otherwise count as success becomes a failure.
       t.d.state.elapsed_time = 100;
     },
     ENDING_KIND::FINISH, 194, nullptr, false, {"dump_hypervisor_logs(1)", "cleanup"}, {}},
    {"guest shut down",
     [](SUPERVISION_HARNESS& t) {
       t.vm.online = false;
       t.vm.vm_state = "poweroff";
       // The state "poweroff" does not say who switched the VM off. This log line does, and it
       // makes the difference between a finish with 0 here and the temporary exit in the next row.
       t.vm.set_vm_log_tail(guest_shut_down);
     },
     ENDING_KIND::FINISH, 0, nullptr, false, {"cleanup", "dump_hypervisor_logs(0)"},
     {"dump_hypervisor_logs(1)"}},
    {"VM powered off from outside",
     [](SUPERVISION_HARNESS& t) {
       t.vm.online = false;
       // No shut-down line in the log, so the stop is put down to something outside the job and
       // the VM is kept.
       t.vm.vm_state = "poweroff";
     },
     ENDING_KIND::TEMPORARY_EXIT, 86400, stopped_from_outside, false, {},
     {"cleanup", "poweroff"}},
    {"VM powered off from outside before the job's duration",
     [](SUPERVISION_HARNESS& t) {
       t.vm.online = false;
       t.vm.job_duration = 3600;
       // The stop also comes before the job's duration, yet that must not turn it into a failure:
       // an outside stop is recognised first.
       t.d.state.elapsed_time = 100;
     },
     ENDING_KIND::TEMPORARY_EXIT, 86400, stopped_from_outside, false, {}, {"cleanup"}},
    {"VM powered off from outside, the guest feigning its shut-down",
     [](SUPERVISION_HARNESS& t) {
       t.vm.online = false;
       // The right words behind the guest-log prefix. Matching the text anywhere in a line would
       // let the guest make an outside stop look like its own finish.
       t.vm.set_vm_log_tail(std::string("00:00:09.000001 VMMDev: Guest Log: ") +
                          GUEST_SHUTDOWN_LINE + "\n");
     },
     ENDING_KIND::TEMPORARY_EXIT, 86400, stopped_from_outside, false, {}, {"cleanup"}},
    {"VM state saved from outside",
     [](SUPERVISION_HARNESS& t) {
       t.vm.online = false;
       t.vm.vm_state = "saved";
       t.vm.set_vm_log_tail(guest_shut_down);  // of no weight beside a saved state
     },
     ENDING_KIND::TEMPORARY_EXIT, 86400, stopped_from_outside, false, {},
     {"cleanup", "stop", "poweroff"}},
    {"guest out of memory",
     [](SUPERVISION_HARNESS& t) { t.vm.set_vm_log_tail("Guest: EXIT_OUT_OF_MEMORY"); },
     ENDING_KIND::FINISH, 205, nullptr, false,
     {"reset_vm_process_priority", "dump_hypervisor_logs(1)", "cleanup", "is_registered"}, {}},
    {"pause refused with 0x80BB0007",
     [](SUPERVISION_HARNESS& t) {
       // The harness's VM is running and not paused, so the client's suspension makes the pass
       // call "pause", which then fails.
       t.runtime.client.suspended = 1;
       t.vm.pause_status = VBOX_STATUS_INVALID_OBJECT_STATE;
     },
     ENDING_KIND::TEMPORARY_EXIT, 86400, unmanageable, false, {"pause", "poweroff"}, {}},
    {"pause failed otherwise, state saved",
     [](SUPERVISION_HARNESS& t) {
       t.runtime.client.suspended = 1;
       // Even after a failed pause the state is worth saving, so the exit goes through snapshot
       // and "stop" and not through a power-off.
       t.vm.enable_vm_savestate_usage = true;
       t.vm.pause_status = ERR_EXEC;
     },
     ENDING_KIND::TEMPORARY_EXIT, 86400, unmanageable, false,
     {"pause", "create_snapshot(0)", "stop"}, {"poweroff", "cleanup"}},
    {"resume refused with 0x80BB0007",
     [](SUPERVISION_HARNESS& t) {
       // A paused VM while the client asks for no suspension: the pass tries to resume it.
       t.vm.suspended = true;
       t.vm.resume_status = VBOX_STATUS_INVALID_OBJECT_STATE;
     },
     ENDING_KIND::TEMPORARY_EXIT, 86400, unmanageable, false, {"resume", "poweroff"}, {}},
    {"resume failed, the paused VM's state saved as it stands",
     [](SUPERVISION_HARNESS& t) {
       // The VM stays paused when its resume fails. Its state is saved by "stop" alone, without a
       // snapshot and without a second pause, unlike the failed pause above.
       t.vm.suspended = true;
       t.vm.enable_vm_savestate_usage = true;
       t.vm.resume_status = ERR_EXEC;
     },
     ENDING_KIND::TEMPORARY_EXIT, 86400, unmanageable, false, {"resume", "stop"},
     {"create_snapshot(0)", "pause", "poweroff", "cleanup"}},
    {"resume failed otherwise",
     [](SUPERVISION_HARNESS& t) {
       t.vm.suspended = true;
       t.vm.resume_status = ERR_EXEC;
     },
     ENDING_KIND::TEMPORARY_EXIT, 86400, unmanageable, false, {"resume", "poweroff"},
     {"cleanup"}},
    {"snapshot failed at a checkpoint",
     [](SUPERVISION_HARNESS& t) {
       t.runtime.checkpoint_due = true;
       // A VM whose snapshot fails counts as unmanageable, so the checkpoint ends the run instead
       // of being skipped.
       t.vm.snapshot_status = ERR_EXEC;
     },
     ENDING_KIND::TEMPORARY_EXIT, 86400, unmanageable, false, {"create_snapshot(0)", "poweroff"},
     {}},
    {"job duration reached",
     [](SUPERVISION_HARNESS& t) {
       t.vm.job_duration = 3600;
       // One second past the duration, because the end needs more than 3600; at exactly 3600 the
       // job would go on for another pass.
       t.d.state.elapsed_time = 3601;
     },
     ENDING_KIND::FINISH, 0, nullptr, false, {"cleanup"}, {"poweroff"}},
};

TEST_F(SupervisionTest, EveryEndOfTheJobEndsAsItsRowSays) {
  for (const EndCase& c : end_cases) {
    SCOPED_TRACE(c.cause);
    // Built inside the loop, so each row starts from untouched fakes and driver state.
    SUPERVISION_HARNESS t;
    c.arrange(t);
    // A trigger is acted on at the second look, once it has not changed.
    EXPECT_LE(t.run_passes(2), 2);
    const ENDING& e = t.expect_ending(c.kind, c.status, c.reason_or_message);
    // The marker file follows from the kind of ending alone and so needs no column in the table.
    EXPECT_STREQ(e.marker_file(), c.kind == ENDING_KIND::FINISH ? "zivra_finish_called"
                                                                : "zivra_temporary_exit");
    EXPECT_EQ(e.is_notice, c.is_notice);
    for (size_t i = 0; i < c.vm_calls.size(); ++i) {
      // Counting before comparing positions matters: with each call made once, the order of two
      // calls has a single meaning.
      EXPECT_EQ(t.vm.count(c.vm_calls[i]), 1) << c.vm_calls[i];
      if (i > 0) {
        // Comparing neighbours is enough; if each call comes before the next, the whole list is in
        // order.
        EXPECT_TRUE(t.vm.called_before(c.vm_calls[i - 1], c.vm_calls[i]));
      }
    }
    for (const char* call : c.vm_not_called) EXPECT_EQ(t.vm.count(call), 0) << call;
  }
}

TEST_F(SupervisionTest, AHungCommandIsGivenUpOnceTheClientWantsTheJobEnded) {
  struct Case {
    const char* name;
    std::function<void(ZIVRA_STATUS&)> request;
    // Whether the run is cut short for the client. It shows in the log only, since the command
    // ends as unanswered in either case.
    bool gave_up;
  };
  const Case cases[] = {
      {"nothing asked", [](ZIVRA_STATUS&) {}, false},
      {"suspension is no end", [](ZIVRA_STATUS& s) { s.suspended = 1; }, false},
      {"quit", [](ZIVRA_STATUS& s) { s.quit_request = 1; }, true},
      {"abort", [](ZIVRA_STATUS& s) { s.abort_request = 1; }, true},
      {"heartbeat lost", [](ZIVRA_STATUS& s) { s.no_heartbeat = 1; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SUPERVISION_HARNESS t;
    vbox_testing::FAKE_VBM_PROCESS hung;
    vbox_testing::RECORDING_SLEEPER waits;
    // Whatever command is run gets no answer, which stands for a VirtualBox that hangs.
    hung.otherwise([](const std::vector<std::string>&) {
      vbox_testing::FAKE_REPLY reply;
      reply.no_answer = true;
      return reply;
    });
    t.vm.set_command_seam(hung, waits);
    watch_client_while_virtualbox_hangs(t.d);
    // Set after the watch is in place, so the case passes only if the client's status is looked at
    // while the command hangs, not just when the watch is set up.
    c.request(t.runtime.client);
    std::string output;
    STDERR_CAPTURE log;
    const int status = t.vm.vbm_popen(VBM_COMMAND("showvminfo ").quoted("vm"), output,
                                      "VM state", false, false, false);
    // The same status whether the wait ran out or was given up early. The caller has to ask the
    // client's status to learn which of the two it was.
    EXPECT_EQ(status, VBM_STATUS_NO_ANSWER);
    const std::string logged = log.text();
    EXPECT_EQ(count_of(logged, "NOTE: VirtualBox did not answer and the job is to end"),
              c.gave_up ? 1 : 0) << logged;
    EXPECT_TRUE(t.vm.virtualbox_not_answering());
  }
}

TEST_F(SupervisionTest, TheGuestTemporaryExitTriggerIsDeletedAndTheCompletionTriggerKept) {
  vm.temporary_exit_trigger_file = "later";
  vm.completion_trigger_file = "done";
  // Only the delay is given; the notice flag and the message may be left out.
  write_test_file("shared/later", "60\n");
  EXPECT_EQ(run_passes(2), 2);
  EXPECT_EQ(runtime.endings.size(), 1u);
  struct stat sb {};
  // A trigger left in place would send the next start straight out again.
  EXPECT_NE(stat("shared/later", &sb), 0);
  // The temporary exit also leaves a checkpoint file with the elapsed time, so a restart can go on
  // from there.
  EXPECT_TRUE(read_test_file("vbox_checkpoint.xml").find("elapsed") !=
              std::string::npos);

  SUPERVISION_HARNESS t;
  t.vm.completion_trigger_file = "done";
  write_test_file("shared/done", "0\n");
  EXPECT_EQ(t.run_passes(2), 2);
  // The completion file is only read and stays where it is; here the job is over, and there is no
  // later start to mislead.
  EXPECT_EQ(stat("shared/done", &sb), 0);
}

TEST_F(SupervisionTest, ACompletionRelaysWhatTheGuestLeftBeforeTheVmIsRemoved) {
  vm.completion_trigger_file = "done";
  vm.trickle_trigger_files = {"last_trickle"};
  vm.intermediate_upload_files = {VBOX_INTERMEDIATE_UPLOAD("last_result")};
  vm.fraction_done_filename = "progress";
  vm.vm_cpu_time = 42;
  // CPU time from earlier runs. It is added to the 42 seconds of this VM, so the last report must
  // say 50.
  d.state.starting_cpu_time = 8;
  // Tells the driver that the client has the upload. Without such an entry the file counts as not
  // received, as the next test shows.
  runtime.upload_statuses["last_result"] = 0;
  write_test_file("shared/last_trickle", "<last/>");
  write_test_file("shared/last_result", "result");
  write_test_file("shared/progress", "0.97\n");
  write_test_file("shared/done", "0\n");
  // The two passes are then the third and fourth, neither of them a tenth one, so the trickle and
  // the upload can only have been sent by the completion itself.
  d.state.pass_count = 2;  // passes that do not relay by themselves
  EXPECT_EQ(run_passes(2), 2);
  // Stops the test here when no trickle went out, as the next line reads the first element.
  ASSERT_EQ(runtime.trickles.size(), 1u);
  EXPECT_EQ(runtime.trickles[0].second, "<last/>");
  EXPECT_EQ(runtime.uploads, std::vector<std::string>{"last_result"});
  ASSERT_FALSE(runtime.reports.empty());
  EXPECT_EQ(runtime.reports.back().cpu_time, 50);
  EXPECT_DOUBLE_EQ(runtime.reports.back().fraction_done, 0.97);
  // The CPU time must be asked for while the VM still exists; after the clean-up there is nothing
  // left to ask.
  EXPECT_TRUE(vm.called_before("get_vm_cpu_time", "cleanup"));
  EXPECT_EQ(capture.text().find("WARNING: The job ends with files"), std::string::npos)
      << capture.text();
  expect_ending(ENDING_KIND::FINISH, 0, nullptr);
}

TEST_F(SupervisionTest, ACompletionWaitsABoundedTimeForTheClientAndNamesWhatItDidNotGet) {
  vm.completion_trigger_file = "done";
  vm.trickle_trigger_files = {"last_trickle"};
  vm.intermediate_upload_files = {VBOX_INTERMEDIATE_UPLOAD("last_result")};
  runtime.trickle_uncollected = true;  // the client never takes the trickle
  write_test_file("shared/last_trickle", "<last/>");
  write_test_file("shared/last_result", "result");
  write_test_file("shared/done", "0\n");
  // The fake clock's time, so the bound below measures how long the driver chose to wait and not
  // how fast the test runs.
  const double start = clock.now();
  EXPECT_EQ(run_passes(2), 2);
  // Covers both passes and the waiting at the end. Without a bound, a client that does not respond
  // could hold a finished job for good.
  EXPECT_LE(clock.now() - start, 25);
  EXPECT_EQ(count_of(capture.text(), "WARNING: The job ends with files of the guest the client "
                                     "did not get: trickle 'last_trickle', upload "
                                     "'last_result'."),
            1)
      << capture.text();
}

TEST_F(SupervisionTest, QuitWithSaveStateWritesTheCheckpointOnlyAfterASnapshot) {
  vm.enable_vm_savestate_usage = true;
  runtime.client.quit_request = 1;
  d.state.elapsed_time = 777;
  // The checkpoint file must not speak of an elapsed time for which no snapshot exists, so a
  // failed snapshot leaves both the file and the report to the runtime undone.
  vm.snapshot_status = ERR_EXEC;
  EXPECT_EQ(supervision_pass(d), STEP::ENDED);
  EXPECT_EQ(runtime.checkpoints_completed, 0);
  // The helper gives an empty text here, which shows that nothing was written.
  EXPECT_EQ(read_test_file("vbox_checkpoint.xml"), "");
  EXPECT_EQ(vm.count("stop"), 1) << "a failed snapshot does not stop the exit";

  SUPERVISION_HARNESS t;
  t.vm.enable_vm_savestate_usage = true;
  t.runtime.client.quit_request = 1;
  // The same quit with a working snapshot: now the file is written and carries 777.
  t.d.state.elapsed_time = 777;
  EXPECT_EQ(supervision_pass(t.d), STEP::ENDED);
  EXPECT_EQ(t.runtime.checkpoints_completed, 1);
  EXPECT_NE(read_test_file("vbox_checkpoint.xml").find("777"), std::string::npos);
}

// A stop the wrapper made is never the guest's ending: when the marker
// cannot be written the run ends all the same, without it, and the VM and
// its disk stay for the restart.
TEST_F(SupervisionTest, ATemporaryExitThatCannotBeMadeStillEndsTheRunAndKeepsTheVm) {
  const std::vector<std::pair<const char*, std::function<void(SUPERVISION_HARNESS&)>>> causes = {
      {"client quit", [](SUPERVISION_HARNESS& t) { t.runtime.client.quit_request = 1; }},
      {"VirtualBox gone", [](SUPERVISION_HARNESS& t) { t.vm.poll_status = ERR_EXEC; }},
      {"guest trigger",
       [](SUPERVISION_HARNESS& t) {
         t.vm.temporary_exit_trigger_file = "later";
         write_test_file("shared/later", "600\n");
       }},
      {"failed pause",
       [](SUPERVISION_HARNESS& t) {
         t.runtime.client.suspended = 1;
         t.vm.pause_status = ERR_EXEC;
       }},
      {"VM stopped from outside", [](SUPERVISION_HARNESS& t) { t.vm.online = false; }},
  };
  for (const auto& cause : causes) {
    SCOPED_TRACE(cause.first);
    SUPERVISION_HARNESS t;
    // The runtime gives control back with an error instead of ending the process, so the driver
    // has to find its own way out.
    t.runtime.temporary_exit_result = ERR_FOPEN;
    cause.second(t);
    // Only the guest's trigger needs the second pass; the other causes end the run in the first.
    EXPECT_LE(t.run_passes(2), 2);
    t.expect_ending(ENDING_KIND::EXIT_WITHOUT_MARKER, 0, nullptr);
    // The check that matters most: cleaning up here would destroy the work the restart is to
    // continue.
    EXPECT_EQ(t.vm.count("cleanup"), 0);
    EXPECT_NE(t.log().find("ERROR: Cannot write the temporary-exit marker: fopen() failed "
                           "(-108); leaving without it"),
              std::string::npos);
  }
}

TEST_F(SupervisionTest, TimedJobWithTheDataFormatLeavesTheOutputFile) {
  vm.job_duration = 3600;
  vm.enable_tesk_dataformat = true;
  // Three passes see 3599, 3600 and 3601. Only the last is beyond the duration.
  d.state.elapsed_time = 3599;
  // Elapsed 3599, then 3600 (not beyond the duration), then 3601.
  EXPECT_EQ(run_passes(5), 3);
  EXPECT_EQ(ending().status, 0);
  EXPECT_EQ(vm.count("cleanup"), 1);
  EXPECT_EQ(read_test_file("output"), "Work Unit completed!\n");
  ASSERT_GE(runtime.reports.size(), 2u);
  // The first two passes report 3599/3600 and then 3600/3600, so the fraction is already at 1 in
  // the pass before the one that ends the job.
  EXPECT_DOUBLE_EQ(runtime.reports[0].fraction_done, 3599.0 / 3600.0);
  EXPECT_DOUBLE_EQ(runtime.reports[1].fraction_done, 1.0);
}

// ---- The guest's triggers ----

TEST_F(SupervisionTest, ATriggerIsActedOnOnceItHasStoppedChanging) {
  const char* files[] = {"done", "later"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    SUPERVISION_HARNESS t;
    // Both triggers are set up in each round, but only the one named by the loop is ever written.
    t.vm.completion_trigger_file = "done";
    t.vm.temporary_exit_trigger_file = "later";
    const std::string path = std::string("shared/") + file;
    // The guest writes the trigger in two steps: the first line, then the
    // notice flag and the message.
    write_test_file(path, "3");
    EXPECT_EQ(t.run_passes(1), 1);
    // The second look finds other contents than the first, so the waiting starts again. Acting on
    // the first look would have given status 3 and no message.
    write_test_file(path, "300\n1\nBack later\n");
    EXPECT_EQ(t.run_passes(1), 1);
    EXPECT_TRUE(t.runtime.endings.empty()) << "changed since the last look";
    EXPECT_EQ(t.run_passes(3), 1);
    const ENDING& e = t.ending();
    // 300 passes through unchanged as a finish status and, being above the minimum of 60, as a
    // delay too, so one check serves both triggers.
    EXPECT_EQ(e.status, 300);
    EXPECT_EQ(e.message, "Back later\n");
    EXPECT_TRUE(e.is_notice);
  }
}

TEST_F(SupervisionTest, ACompletionFileThatCannotBeReadIsNoSuccess) {
  const std::vector<std::pair<const char*, std::function<void()>>> files = {
      {"a link to a host file",
       [] {
         write_test_file("host_status", "0\n");
         // The link leads to a readable "0". Following it would report a success that the guest
         // did not write and would let it point at files of the host.
         ASSERT_EQ(symlink("../host_status", "shared/done"), 0);
       }},
      {"a dangling link", [] { ASSERT_EQ(symlink("nowhere", "shared/done"), 0); }},
      {"a FIFO", [] { ASSERT_EQ(mkfifo("shared/done", 0600), 0); }},
      {"a directory", [] { ASSERT_EQ(mkdir("shared/done", 0700), 0); }},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.first);
    SUPERVISION_HARNESS t;
    t.vm.completion_trigger_file = "done";
    file.second();
    // Odd files get the same two looks as regular ones; the refusal comes when the trigger is
    // acted on.
    EXPECT_EQ(t.run_passes(3), 2);
    t.expect_ending(ENDING_KIND::FINISH, ERR_READ, nullptr);
    EXPECT_EQ(t.vm.count("cleanup"), 1);
    EXPECT_NE(t.log().find("ERROR: The completion file 'shared/done' cannot be read"),
              std::string::npos);
  }
}

TEST_F(SupervisionTest, ATriggerMessageAboveItsBoundIsRefusedNeverReadWhole) {
  vm.completion_trigger_file = "done";
  // A status, the notice flag, then 1 GB of message (sparse).
  write_test_file("shared/done", "0\n1\nDone\n");
  // Lengthens the file without writing data. The cast comes before the shift so that the
  // arithmetic is done in the file-offset type.
  ASSERT_EQ(truncate("shared/done", static_cast<off_t>(1) << 30), 0);
  EXPECT_EQ(run_passes(3), 2);
  // The status and the notice flag are still honoured; only the message is dropped, and dropped
  // whole instead of cut at 4096 bytes.
  const ENDING& e = expect_ending(ENDING_KIND::FINISH, 0, "");
  EXPECT_TRUE(e.is_notice);
  EXPECT_EQ(count_of(log(), "ERROR: The message of 'shared/done' is longer than 4096 bytes; it "
                            "is not passed on."),
            1);
}

TEST_F(SupervisionTest, TheGuestsTemporaryExitDelayIsNeverBelowAMinute) {
  struct Case {
    const char* content;  // nullptr: a directory
    // The values around the bound are the ones to watch: 59 is raised to 60, 60 stays. Text that
    // is no number, and a directory that cannot be read, also give 60, so an unreadable request is
    // still followed.
    int delay;
  } cases[] = {{"0\n", 60}, {"-30\n", 60}, {"59\n", 60}, {"60\n", 60}, {"3600\n", 3600},
               {"words\n", 60}, {nullptr, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(directory)");
    SUPERVISION_HARNESS t;
    t.vm.temporary_exit_trigger_file = "later";
    if (c.content) {
      write_test_file("shared/later", c.content);
    } else {
      ASSERT_EQ(mkdir("shared/later", 0700), 0);
    }
    EXPECT_EQ(t.run_passes(3), 2);
    EXPECT_EQ(t.ending().status, c.delay);
  }
}

TEST_F(SupervisionTest, ATriggerThatCannotBeDeletedIsNotHonouredAgain) {
  vm.temporary_exit_trigger_file = "later";
  ASSERT_EQ(mkdir("shared/later", 0700), 0);
  // Removing a directory fails while it has something in it, which gives the test a trigger that
  // cannot be deleted.
  ASSERT_EQ(mkdir("shared/later/inside", 0700), 0);  // nothing removes it
  // The first time the request is honoured all the same; the failed removal is logged and does not
  // stop the exit.
  EXPECT_EQ(run_passes(3), 2);
  EXPECT_EQ(ending().kind, ENDING_KIND::TEMPORARY_EXIT);
  EXPECT_NE(log().find("ERROR: The temporary-exit trigger 'shared/later' cannot be removed"),
            std::string::npos);

  // Each restart in the same slot finds it again, as it was.
  struct RESTART {
    // Plain fakes and a new driver with its default state, working on the files the first run left
    // behind. What the new driver knows of the honoured trigger must therefore come from disk.
    RESTART() { vm.temporary_exit_trigger_file = "later"; }
    FAKE_VM vm;
    FAKE_RUNTIME runtime;
    FAKE_CLOCK clock;
    // Declared last because it is built from the three fakes, and members are initialised in the
    // order of their declaration.
    WRAPPER_DRIVER d{vm, runtime, clock};
    int passes_to_end(int limit) {
      for (int i = 1; i <= limit; ++i) {
        if (supervision_pass(d) == STEP::ENDED) return i;
      }
      return limit;
    }
  };
  for (int restart = 0; restart < 2; ++restart) {
    RESTART r;
    STDERR_CAPTURE log2;
    EXPECT_EQ(r.passes_to_end(5), 5);
    // Needed beside the count, since passes_to_end returns 5 as well when the fifth pass ends the
    // job.
    EXPECT_TRUE(r.runtime.endings.empty());
    EXPECT_EQ(r.vm.count("poweroff"), 0);
    // One line for five passes: the trigger is found in each of them but reported once per start.
    EXPECT_EQ(count_of(log2.text(), "was honoured before and could not be removed; it is "
                                    "ignored."),
              1);
  }
  // A trigger written anew is the guest's new request.
  ASSERT_EQ(rmdir("shared/later/inside"), 0);
  ASSERT_EQ(rmdir("shared/later"), 0);
  // Same name, new file. The memory of the honoured trigger must fit that one file and not its
  // name, or the guest could not ask again.
  write_test_file("shared/later", "120\n");
  RESTART r;
  STDERR_CAPTURE quiet;
  EXPECT_EQ(r.passes_to_end(3), 2);
  ASSERT_EQ(r.runtime.endings.size(), 1u);
  EXPECT_EQ(r.runtime.endings[0].status, 120);
}

// ---- Every end removes the VM, or says what it could not ----

TEST_F(SupervisionTest, WhatTheCleanUpCouldNotRemoveIsLogged) {
  vm.completion_trigger_file = "done";
  vm.image_filename = "vm_image.vdi";
  vm.floppy_image_filename = "vm_floppy_0.img";
  // Stands in contrast to the image: the floppy image belongs to the job too but is not on disk,
  // so nothing may be logged about it.
  vm.enable_dorsel = true;
  vm.iso_image_filename = "vm_isocontext.iso";  // not used by this job
  write_test_file("vm_isocontext.iso", "");
  write_test_file("shared/done", "0\n");
  write_test_file("vm_image.vdi", "disk");  // the clean-up could not delete it
  vm.vm_base_name = "zivra_0123456789abcdef";
  vm.registered_status = 0;                 // nor unregister the VM
  EXPECT_EQ(run_passes(3), 2);
  // Asking after the clean-up is what makes the message true; asked before, the VM would of course
  // still be registered.
  EXPECT_TRUE(vm.called_before("cleanup", "is_registered"));
  const std::string text = log();
  EXPECT_NE(text.find("ERROR: The VM 'zivra_0123456789abcdef' could not be removed from "
                      "VirtualBox; it is still registered."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ERROR: The medium 'vm_image.vdi' of the job could not be removed"),
            std::string::npos);
  EXPECT_EQ(text.find("'vm_floppy_0.img'"), std::string::npos) << "that one is gone";
  EXPECT_EQ(text.find("'vm_isocontext.iso'"), std::string::npos) << "not a medium of this job";
}

// ---- Pacing ----

TEST_F(SupervisionTest, PacingCountsWhatAPassTook) {
  // A short pass sleeps for the rest of its second: 0.2 leaves 0.8. A pass of 3 or 60 seconds has
  // no rest to sleep and counts in full. At 120 the gap is no longer taken for work: one second is
  // added and one is slept, so a long standstill does not inflate the job's elapsed time.
  struct Case {
    double pass_length;
    double slept;  // -1: no sleep
    double added;
  } cases[] = {{0.2, 0.8, 1}, {3, -1, 3}, {120, 1, 1}, {60, -1, 60}, {0, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pass_length);
    SUPERVISION_HARNESS t;
    // Moves the clock while the VM is polled, so the pass appears to have taken that long.
    t.vm.on_poll = [&t, c](FAKE_VM&) { t.clock.t += c.pass_length; };
    t.d.state.elapsed_time = 50;
    EXPECT_EQ(supervision_pass(t.d), STEP::NEXT);
    if (c.slept < 0) {
      EXPECT_TRUE(t.clock.sleeps.empty());
    } else {
      ASSERT_EQ(t.clock.sleeps.size(), 1u);
      EXPECT_NEAR(t.clock.sleeps[0], c.slept, 1e-9);
    }
    EXPECT_NEAR(t.d.state.elapsed_time, 50 + c.added, 1e-9);
  }
}

// With the runtime's interval timer armed, a pass ends on the SIGALRM
// nearest to the end of its second, and from then on every pass lasts a
// second from one SIGALRM to another; each still counts one second.
TEST_F(SupervisionTest, PassesEndOnTheRuntimesSigalrm) {
  // The SIGALRMs fall on tenths of a second here. Starting at .0234, the second would end at
  // 1.0234 and the nearest tenth is 1.0; at 0.0284 after the pass, that leaves 0.9716. Starting at
  // .0734, the nearest is 1.1, so 1.1 - 0.0784 = 1.0216. In the last row the pass is over at 1.01,
  // just after the nearest one at 1.0, so it sleeps 0.09 until 1.1.
  struct Case {
    double start, pass_length, slept;
  } cases[] = {
      {100000.0234, 0.005, 0.9716},  // the nearest SIGALRM is earlier
      {100000.0734, 0.005, 1.0216},  // it is later
      {100000.0, 0.005, 0.995},      // a pass that began on one
      {100000.03, 0.98, 0.09},       // the nearest is past: the next one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    SUPERVISION_HARNESS t;
    // Where the runtime's timer started. An origin on a whole second puts the signals on even
    // tenths of the clock.
    t.runtime.alarm_origin_at = 3.0;
    t.clock.t = c.start;
    t.vm.on_poll = [&t, c](FAKE_VM&) { t.clock.t += c.pass_length; };
    EXPECT_EQ(supervision_pass(t.d), STEP::NEXT);
    ASSERT_EQ(t.clock.sleeps.size(), 1u);
    EXPECT_NEAR(t.clock.sleeps[0], c.slept, 1e-6);
    // The sleeps differ by a tenth or so, but the count does not follow them: exactly one second
    // is added.
    EXPECT_NEAR(t.d.state.elapsed_time, 1, 1e-9);
  }
}

TEST_F(SupervisionTest, AClockThatGoesBackCountsOneSecond) {
  // The pass seems to have taken minus 30 seconds. Adding that would turn the elapsed time back
  // and upset each interval measured by it.
  vm.on_poll = [this](FAKE_VM&) { clock.t -= 30; };
  EXPECT_EQ(supervision_pass(d), STEP::NEXT);
  EXPECT_DOUBLE_EQ(d.state.elapsed_time, 1);
}

// ---- Suspension ----

TEST_F(SupervisionTest, WhileSuspendedTimeStandsStillAndTheVmIsPausedOnce) {
  runtime.client.suspended = 1;
  // Checkpoint, trickle file and elapsed-time trickle are all due, so their absence below is owed
  // to the suspension and not to a lack of occasion.
  runtime.checkpoint_due = true;
  vm.trickle_trigger_files = {"trickle_a"};
  write_test_file("shared/trickle_a", "hello");
  d.state.trickle_period = 1;
  d.state.elapsed_time = 5000;
  // Long enough to cover the tenth and twentieth pass, where the CPU time and the trickle files
  // would otherwise be seen to.
  EXPECT_EQ(run_passes(25), 25);
  EXPECT_EQ(vm.count("pause"), 1);
  EXPECT_DOUBLE_EQ(d.state.elapsed_time, 5000);
  EXPECT_TRUE(runtime.reports.empty()) << "no progress report";
  EXPECT_EQ(vm.count("create_snapshot(5000)"), 0) << "no checkpoint";
  EXPECT_TRUE(runtime.trickles.empty()) << "no trickles";
  EXPECT_EQ(vm.count("get_vm_cpu_time"), 0);
  EXPECT_EQ(runtime.reloads, 0);

  runtime.client.suspended = 0;
  EXPECT_EQ(supervision_pass(d), STEP::NEXT);
  EXPECT_EQ(vm.count("resume"), 1);
  // Goes on from 5000 with one second; the 25 suspended passes are not made up for.
  EXPECT_DOUBLE_EQ(d.state.elapsed_time, 5001);
  EXPECT_EQ(runtime.reports.size(), 1u);
}

TEST_F(SupervisionTest, AFailedPauseEndsTheRunAtOnce) {
  runtime.client.suspended = 1;
  vm.pause_status = ERR_EXEC;
  EXPECT_EQ(run_passes(3), 1) << "no second round of retries";
  EXPECT_EQ(vm.count("pause"), 1);
  EXPECT_NE(log().find("ERROR: VM task failed to pause, rescheduling task for a later time."),
            std::string::npos);
}

TEST_F(SupervisionTest, TriggersStillEndASuspendedJob) {
  struct Case {
    const char* file;
    ENDING_KIND kind;
    int status;
  } cases[] = {{"done", ENDING_KIND::FINISH, 7}, {"later", ENDING_KIND::TEMPORARY_EXIT, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    SUPERVISION_HARNESS t;
    t.runtime.client.suspended = 1;
    t.vm.completion_trigger_file = "done";
    t.vm.temporary_exit_trigger_file = "later";
    // Three passes without a trigger show that the suspension alone does not end the job.
    EXPECT_EQ(t.run_passes(3), 3);
    write_test_file(std::string("shared/") + c.file, "7\n");
    EXPECT_EQ(t.run_passes(3), 2);
    EXPECT_EQ(t.ending().kind, c.kind);
    // The same 7 is kept as a finish status but raised to the minimum as a delay.
    EXPECT_EQ(t.ending().status, c.kind == ENDING_KIND::FINISH ? 7 : MIN_GUEST_TEMPORARY_EXIT_DELAY);
  }
}

// ---- Checkpoints ----

TEST_F(SupervisionTest, ThePreferenceStepSetsTheCheckpointInterval) {
  struct Case {
    double period;
    double minimum;
    double interval;
    const char* line;
  } cases[] = {
      {60, 600, 600,
       "Setting checkpoint interval to 600 seconds. (Higher value of (Preference: 60 seconds) "
       "or (Vbox_job.xml: 600 seconds))"},
      {900, 600, 900,
       "Setting checkpoint interval to 900 seconds. (Higher value of (Preference: 900 seconds) "
       "or (Vbox_job.xml: 600 seconds))"},
      {600, 600, 600,
       "Setting checkpoint interval to 600 seconds. (Higher value of (Preference: 600 seconds) "
       "or (Vbox_job.xml: 600 seconds))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    SUPERVISION_HARNESS t;
    t.runtime.init_data.checkpoint_period = c.period;
    t.vm.minimum_checkpoint_interval = c.minimum;
    // The client's signal that preferences have changed. The pass clears it, as checked below;
    // left set, it would have the preferences read again in the next pass.
    t.runtime.client.reread_app_info = 1;
    EXPECT_EQ(supervision_pass(t.d), STEP::NEXT);
    EXPECT_EQ(t.runtime.client.reread_app_info, 0);
    // The larger of the two values wins, so the user's preference can lengthen the interval but
    // not bring it below the job's own minimum.
    EXPECT_EQ(t.d.state.checkpoint_interval, c.interval);
    const std::string log = t.log();
    EXPECT_NE(log.find("Preference change detected"), std::string::npos);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
}

TEST_F(SupervisionTest, TheFirstCheckpointWaitsForTheOffsetAndLaterOnesDoNot) {
  runtime.init_data.checkpoint_period = 60;
  vm.minimum_checkpoint_interval = 600;
  runtime.client.reread_app_info = 1;
  // Added to the first interval only: 600 + 30 = 630, then 630 + 600 = 1230. The next would be
  // 1830, beyond the 1300 passes run here.
  d.state.checkpoint_offset = 30;
  runtime.checkpoint_due = true;
  vm.vm_cpu_time = 12;
  std::vector<double> taken;
  for (int i = 0; i < 1300; ++i) {
    ASSERT_EQ(supervision_pass(d), STEP::NEXT);
    if (runtime.checkpoints_completed > static_cast<int>(taken.size())) {
      taken.push_back(d.state.last_checkpoint_elapsed_time);
      // Due again at once, so that only the interval holds the second checkpoint back.
      runtime.checkpoint_due = true;
    }
  }
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_DOUBLE_EQ(taken[0], 630);
  EXPECT_DOUBLE_EQ(taken[1], 1230);
  EXPECT_EQ(d.state.checkpoint_offset, 0);
  EXPECT_EQ(vm.count("create_snapshot(630)"), 1);
  EXPECT_EQ(d.state.last_checkpoint_cpu_time, 12);
  EXPECT_NE(read_test_file("vbox_checkpoint.xml").find("1230"), std::string::npos);
}

TEST_F(SupervisionTest, NoCheckpointUntilTheRuntimeSaysItIsTime) {
  // Far beyond any interval set here, which shows that elapsed time alone is not enough; the
  // runtime has to agree.
  d.state.elapsed_time = 10000;
  EXPECT_EQ(run_passes(3), 3);
  EXPECT_EQ(runtime.checkpoints_completed, 0);
  runtime.checkpoint_due = true;
  EXPECT_EQ(supervision_pass(d), STEP::NEXT);
  EXPECT_EQ(runtime.checkpoints_completed, 1);
}

TEST_F(SupervisionTest, WithoutAutomaticCheckpointsTheRuntimesPaceDecides) {
  vm.disable_automatic_checkpoints = true;
  d.state.checkpoint_interval = 600;
  d.state.elapsed_time = 5;
  // No time has passed since the last checkpoint and the interval is 600, so with automatic
  // checkpoints this one would have to wait.
  d.state.last_checkpoint_elapsed_time = 5;
  runtime.checkpoint_due = true;
  EXPECT_EQ(supervision_pass(d), STEP::NEXT);
  EXPECT_EQ(runtime.checkpoints_completed, 1);
}

TEST_F(SupervisionTest, ACheckpointFileThatCannotBeWrittenIsNotReported) {
  // A directory of that name keeps the file from being opened for writing.
  mkdir("vbox_checkpoint.xml", 0700);  // in the way of the file
  runtime.checkpoint_due = true;
  d.state.elapsed_time = 700;
  d.state.checkpoint_interval = 600;
  EXPECT_EQ(supervision_pass(d), STEP::NEXT);
  EXPECT_EQ(vm.count("create_snapshot(700)"), 1);
  // The runtime must not be told of a checkpoint that a restart could not read.
  EXPECT_EQ(runtime.checkpoints_completed, 0);
  EXPECT_TRUE(runtime.endings.empty());
  // The next try waits for the interval instead of snapshotting every pass.
  EXPECT_EQ(run_passes(5), 5);
  // The pass after the failure sees 701. Trying again there would mean a costly snapshot each
  // second for as long as the file cannot be written.
  EXPECT_EQ(vm.count("create_snapshot(701)"), 0);
  EXPECT_NE(log().find("ERROR: Cannot write the checkpoint file"), std::string::npos);
}

// ---- The guest's heartbeat ----

void set_mtime(const char* path, time_t t) {
  // Fixed times make a heartbeat older or newer without waiting for the real clock. The function
  // returns nothing because ASSERT_EQ can only be used in such a function.
  struct utimbuf times {t, t};
  ASSERT_EQ(utime(path, &times), 0);
}

TEST_F(SupervisionTest, TheHeartbeatHasAGraceOf600SecondsAfterEachStart) {
  vm.heartbeat_filename = "heartbeat";
  vm.minimum_heartbeat_interval = 120;
  // Both values stand at 3000, as after a restart, so the grace is counted from this start and not
  // from the beginning of the job.
  d.state.elapsed_time = d.state.last_heartbeat_check_time = 3000;  // a restart
  d.state.elapsed_time += 1;
  EXPECT_EQ(run_passes(598), 598);
  EXPECT_TRUE(runtime.endings.empty()) << "no file needed before 600 s";
  // The 598 passes saw 3001 to 3598. The next sees 3599 and goes on, the one after sees 3600,
  // which is 600 after the start, and ends the job.
  EXPECT_EQ(run_passes(5), 2);
  EXPECT_EQ(ending().status, 194);
  EXPECT_NE(log().find("VM Heartbeat file specified, but missing."), std::string::npos);
}

TEST_F(SupervisionTest, AStaleHeartbeatEndsTheJobAtTheSecondDueCheck) {
  vm.heartbeat_filename = "heartbeat";
  vm.minimum_heartbeat_interval = 100;
  write_test_file("shared/heartbeat", "");
  set_mtime("shared/heartbeat", 5000);
  d.state.elapsed_time = 600;
  EXPECT_EQ(supervision_pass(d), STEP::NEXT) << "the first check accepts any time";
  EXPECT_FALSE(d.state.first_heartbeat_check);
  // Kept as the value that the next due check compares with.
  EXPECT_EQ(d.state.last_heartbeat_mtime, 5000);
  EXPECT_EQ(run_passes(99), 99) << "not due before the interval";
  EXPECT_TRUE(runtime.endings.empty());
  // This pass sees 700, which is 100 after the check at 600. The file's time is still 5000, so no
  // heartbeat has come since.
  EXPECT_EQ(supervision_pass(d), STEP::ENDED);
  EXPECT_EQ(ending().status, 194);
  EXPECT_EQ(vm.count("cleanup"), 1);
  EXPECT_NE(log().find("VM Heartbeat file specified, but missing heartbeat."),
            std::string::npos);
}

TEST_F(SupervisionTest, AFreshHeartbeatKeepsTheJobRunning) {
  vm.heartbeat_filename = "heartbeat";
  vm.minimum_heartbeat_interval = 100;
  write_test_file("shared/heartbeat", "");
  d.state.elapsed_time = 600;
  for (int round = 0; round < 5; ++round) {
    set_mtime("shared/heartbeat", 5000 + round);
    // Each round of 100 passes holds one due check, at 600, 700 and so on up to 1000, and each
    // finds a time one second later than before. Any change is enough, however small.
    ASSERT_EQ(run_passes(100), 100) << round;
  }
  EXPECT_TRUE(runtime.endings.empty());
  EXPECT_EQ(d.state.last_heartbeat_mtime, 5004);
}

TEST_F(SupervisionTest, AHeartbeatThatIsALinkIsNoHeartbeat) {
  vm.heartbeat_filename = "heartbeat";
  vm.minimum_heartbeat_interval = 100;
  // A host file something else keeps touching.
  write_test_file("host_log", "");
  // If the link were followed, the busy host file would look like a living guest. The link counts
  // as no file at all.
  ASSERT_EQ(symlink("../host_log", "shared/heartbeat"), 0);
  d.state.elapsed_time = 600;
  EXPECT_EQ(supervision_pass(d), STEP::ENDED);
  EXPECT_EQ(ending().status, 194);
  EXPECT_NE(log().find("VM Heartbeat file specified, but missing."), std::string::npos);
}

// ---- Throttles ----

TEST_F(SupervisionTest, PreferencesBecomeThrottles) {
  struct Case {
    double cpu_limit;
    double up;
    double down;
    const char* cpu_call;
    const char* network_call;  // nullptr: none
  } cases[] = {
      {0, 0, 0, "set_cpu_usage(100)", nullptr},
      {0.5, 0, 0, "set_cpu_usage(1)", nullptr},
      {75.9, 102400, 51200, "set_cpu_usage(75)", "set_network_usage(50)"},
      {100, 51200, 102400, "set_cpu_usage(100)", "set_network_usage(50)"},
      {100, 0, 20480, "set_cpu_usage(100)", "set_network_usage(20)"},
      {100, 10240, 0, "set_cpu_usage(100)", "set_network_usage(10)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpu_call);
    SUPERVISION_HARNESS t;
    t.runtime.init_data.global_prefs.cpu_usage_limit = c.cpu_limit;
    t.runtime.init_data.global_prefs.max_bytes_sec_up = c.up;
    t.runtime.init_data.global_prefs.max_bytes_sec_down = c.down;
    t.runtime.client.reread_app_info = 1;
    EXPECT_EQ(supervision_pass(t.d), STEP::NEXT);
    EXPECT_EQ(t.vm.count(c.cpu_call), 1);
    int network_calls = 0;
    for (const std::string& call : t.vm.calls) {
      // True for calls that begin with this name. Counting them whatever their argument also
      // catches a throttle set to a wrong value.
      if (call.rfind("set_network_usage", 0) == 0) ++network_calls;
    }
    EXPECT_EQ(network_calls, c.network_call ? 1 : 0);
    if (c.network_call) {
      EXPECT_EQ(t.vm.count(c.network_call), 1);
    }
  }
}

// ---- Progress, CPU time, status ----

TEST_F(SupervisionTest, ProgressComesFromTheGuestsFile) {
  struct Case {
    const char* content;  // nullptr: no file
    double fraction;
  } cases[] = {{nullptr, 0.001}, {"0.25\n0.5\n", 0.5}, {"1.7\n", 1}, {"nan\n0.3\nnan\n", 0.3}};
  // The last usable line counts, so 0.5 wins over 0.25. Values above 1 are cut to 1, and "nan" is
  // passed over in favour of 0.3. Without a file a small 0.001 is reported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(none)");
    SUPERVISION_HARNESS t;
    t.vm.fraction_done_filename = "progress";
    if (c.content) write_test_file("shared/progress", c.content);
    EXPECT_EQ(supervision_pass(t.d), STEP::NEXT);
    ASSERT_EQ(t.runtime.reports.size(), 1u);
    EXPECT_TRUE(t.runtime.reports[0].simple);
    EXPECT_DOUBLE_EQ(t.runtime.reports[0].fraction_done, c.fraction);
  }
}

TEST_F(SupervisionTest, CpuTimeIsUpdatedEveryTenthPass) {
  d.state.starting_cpu_time = 1000;
  d.state.cpu_time = 1000;
  vm.vm_cpu_time = 42;
  EXPECT_EQ(run_passes(9), 9);
  EXPECT_EQ(vm.count("get_vm_cpu_time"), 0);
  EXPECT_EQ(d.state.cpu_time, 1000);
  // Twenty passes in all by now, with updates at the tenth and the twentieth.
  EXPECT_EQ(run_passes(11), 11);
  EXPECT_EQ(vm.count("get_vm_cpu_time"), 2);
  // 1000 + 42. The VM's figure is a running total, so two updates must not add up to 1084.
  EXPECT_EQ(d.state.cpu_time, 1042);
}

TEST_F(SupervisionTest, TheStatusReportBlockComesEvery6000Seconds) {
  vm.job_duration = 100000;
  runtime.init_data.global_prefs.daily_xfer_limit_mb = 10;
  d.init_data.global_prefs.daily_xfer_limit_mb = 10;
  // The first pass sees 5999 and the second 6000, which brings out the first block; the next is
  // not due before 12000.
  d.state.elapsed_time = 5999;
  EXPECT_EQ(supervision_pass(d), STEP::NEXT);
  EXPECT_EQ(vm.count("on_status_report"), 0);
  EXPECT_EQ(supervision_pass(d), STEP::NEXT);
  EXPECT_EQ(vm.count("on_status_report"), 1);
  EXPECT_EQ(run_passes(100), 100);
  EXPECT_EQ(vm.count("on_status_report"), 1);
  // Called through "this" because the new local variable hides the function of the same name.
  const std::string log = this->log();
  EXPECT_NE(log.find("Status Report: Job Duration: '100000.000000'"), std::string::npos);
  EXPECT_NE(log.find("Status Report: Elapsed Time: '6000.000000'"), std::string::npos);
  EXPECT_NE(log.find("Status Report: Network Bytes Sent (Total): '0.000000'"),
            std::string::npos);
}

// ---- Trickles ----

TEST_F(SupervisionTest, TheElapsedTrickleOfARestartGoesOutAtOnceThenEveryPeriod) {
  d.state.trickle_period = 3600;
  d.state.elapsed_time = 5000;
  // 5000 seconds have passed since a last trickle at 0, more than the period of 3600, so it goes
  // out in the first pass.
  EXPECT_EQ(supervision_pass(d), STEP::NEXT);
  ASSERT_EQ(runtime.trickles.size(), 1u);
  EXPECT_EQ(runtime.trickles[0].first, "cpu_time");
  // Despite its name, the value sent is the elapsed time.
  EXPECT_EQ(runtime.trickles[0].second, "<cpu_time>5000.000000</cpu_time>");
  // The last of these passes sees 8599, one second short of 5000 + 3600; the pass after them sends
  // the next trickle.
  EXPECT_EQ(run_passes(3599), 3599);
  EXPECT_EQ(runtime.trickles.size(), 1u);
  EXPECT_DOUBLE_EQ(d.state.elapsed_time, 8600);
  EXPECT_EQ(supervision_pass(d), STEP::NEXT);
  ASSERT_EQ(runtime.trickles.size(), 2u);
  EXPECT_EQ(runtime.trickles[1].second, "<cpu_time>8600.000000</cpu_time>");
}

// ---- Network ----

TEST_F(SupervisionTest, TheNetworkCableFollowsTheClient) {
  vm.enable_network = true;
  runtime.client.network_suspended = 1;
  EXPECT_EQ(run_passes(3), 3);
  // Three passes but one call: the cable is switched when the client's wish changes, not in each
  // pass.
  EXPECT_EQ(vm.count("set_network_access(0)"), 1);
  runtime.client.network_suspended = 0;
  EXPECT_EQ(run_passes(3), 3);
  EXPECT_EQ(vm.count("set_network_access(1)"), 1);

  // Networking is left off here, so the client's wish has nothing to act on.
  SUPERVISION_HARNESS t;
  t.runtime.client.network_suspended = 1;
  EXPECT_EQ(t.run_passes(2), 2);
  EXPECT_EQ(t.vm.count("set_network_access(0)"), 0) << "no network, no switch";
}

TEST_F(SupervisionTest, NetworkCountersArePolledEvery600PassesAndReportedUntilTaken) {
  vm.enable_network = true;
  d.init_data.global_prefs.daily_xfer_limit_mb = 100;
  vm.network_sent = 2048;
  vm.network_received = 4096;
  // The client does not take the report, so the counters must stay pending and be sent again.
  runtime.report_result = ERR_WRITE;
  EXPECT_EQ(run_passes(599), 599);
  EXPECT_EQ(vm.count("get_vm_network_bytes_sent"), 0);
  EXPECT_EQ(supervision_pass(d), STEP::NEXT);
  EXPECT_EQ(vm.count("get_vm_network_bytes_sent"), 1);
  EXPECT_EQ(d.state.bytes_sent, 2048);
  EXPECT_EQ(d.state.bytes_received, 4096);
  EXPECT_TRUE(d.state.network_report_pending);
  runtime.report_result = 0;
  // No new poll is due in this pass; it repeats the figures read in the pass before.
  EXPECT_EQ(supervision_pass(d), STEP::NEXT);
  EXPECT_FALSE(d.state.network_report_pending);
  int full_reports = 0;
  for (const STATUS_REPORT& r : runtime.reports) {
    // Full reports carry the network counters; the simple ones of the ordinary passes are left out
    // of the count.
    if (!r.simple) {
      ++full_reports;
      EXPECT_EQ(r.bytes_sent, 2048);
      EXPECT_EQ(r.other_pid, vm.vm_pid);
    }
  }
  // One that was refused and one that was taken.
  EXPECT_EQ(full_reports, 2) << "repeated until the client took it";
}

}  // namespace
}  // namespace wrapper_testing
