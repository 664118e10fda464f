/*
 * Runs start_job against a fake controller, runtime and clock and checks how the start-up ends and
 * what it called on the way. STARTUP_HARNESS supplies a job file and a VirtualBox version that
 * pass the checks; a test then changes what it is about, starts the job, and compares the outcome,
 * the ending recorded by the runtime, the controller's calls and the wrapper's log. The table
 * tests build a fresh harness for a row, so that rows do not see one another's VM. The fake clock
 * moves by its sleeps, which lets the 300 s wait pass at once.
 */
#include "wrapper/startup.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/error_numbers.h"
#include "lib/md5.h"
#include "lib/testing/count_of.h"
#include "lib/testing/test_files.h"
#include "vbox/command_runner.h"
#include "vbox/testing/fake_vbm_process.h"
#include "vbox/vbox_logs.h"
#include "vbox/vm_lifecycle.h"
#include "wrapper/start_failures.h"
#include "wrapper/testing/driver_fixture.h"

namespace wrapper_testing {
namespace {

const char* const minimal_job = "<vbox_job>\n<os_name>Linux26_64</os_name>\n</vbox_job>\n";

// A new VBox.log of the VM, the old one rotated to VBox.log.1, as every
// start of the VM does.
void write_new_vm_log(FAKE_VM& v, const std::string& text) {
  mkdir(v.vm_base_name.c_str(), 0700);
  mkdir((v.vm_base_name + "/Logs").c_str(), 0700);
  const std::string path = vm_log_path(v.vm_base_name);
  // Without an older log the rename fails, which does no harm. With one, the new log is a new
  // file, so it can be told from the old one even if the text were the same.
  rename(path.c_str(), (path + ".1").c_str());
  write_test_file(path, text);
}

struct STARTUP_HARNESS : DRIVER_HARNESS {
  STARTUP_HARNESS() {
    write_test_file("vbox_job.xml", minimal_job);
    strcpy(runtime.init_data.result_name, "job_42_0");
    runtime.init_data.slot = 5;
    vm.virtualbox_version = "7.0.16";
  }

  START_OUTCOME start(std::vector<const char*> args = {}) {
    // Stands for argv[0]; callers pass just the options.
    args.insert(args.begin(), "kavlor");
    return start_job(d, static_cast<int>(args.size()), args.data());
  }
};

struct StartupTest : ::testing::Test, STARTUP_HARNESS {};

// The text ends before the address that follows it in the log. Both the start table and a failed
// startvm are checked against it, so the two routes have to log the same notice.
const char* const vtx_disabled_notice =
    "   NOTE: ZIVRA has detected that your computer's processor supports hardware acceleration "
    "for\n"
    "    virtual machines but the hypervisor failed to successfully launch with this feature "
    "enabled.\n"
    "    This means that the hardware acceleration feature has been disabled in the computer's "
    "BIOS.\n"
    "    Please enable this feature in your computer's BIOS.\n"
    "    Intel calls it 'VT-x'\n"
    "    AMD calls it 'AMD-V'\n"
    "    More information can be found here: ";

TEST_F(StartupTest, AFreshStartRunsTheVmAndWritesTheFirstCheckpoint) {
  vm.pf_host_port = 8080;  // from the job file: replaced by the checkpoint's port
  // A port chosen while the VM is created: it has to appear in the checkpoint and in the address
  // handed out below.
  vm.on_run = [](FAKE_VM& v) { v.remote_desktop_port = 3390; };
  EXPECT_EQ(start(), START_OUTCOME::SUPERVISE);
  EXPECT_TRUE(runtime.endings.empty());
  // No CPU time was restored, so `run` is asked for a fresh start and not for a snapshot.
  EXPECT_EQ(vm.count("run(0)"), 1);
  EXPECT_TRUE(vm.called_before("run(0)", "lower_vm_process_priority"));
  EXPECT_TRUE(vm.called_before("lower_vm_process_priority", "poll(1)"));
  // The base name is a prefix and the first 16 hex digits of the MD5 of the result name, so a
  // restart of the same job finds the same VM.
  EXPECT_EQ(vm.vm_base_name, "zivra_" + md5_string("job_42_0").substr(0, 16));
  EXPECT_EQ(vm.vm_description, "job_42_0");
  EXPECT_TRUE(vm.headless);
  EXPECT_EQ(runtime.client.reread_app_info, 1);
  ASSERT_EQ(runtime.reports.size(), 1u);
  EXPECT_EQ(runtime.reports[0].other_pid, vm.vm_pid);
  EXPECT_EQ(vm.pf_host_port, 0);
  EXPECT_EQ(d.checkpoint.remote_desktop_port, 3390);
  EXPECT_NE(read_test_file("vbox_checkpoint.xml"), "");
  EXPECT_EQ(runtime.desktop_addresses, std::vector<std::string>{"localhost:3390"});
  EXPECT_GE(d.state.checkpoint_offset, 0);
  EXPECT_LT(d.state.checkpoint_offset, 600);
  const std::string log = this->log();
  for (const char* line : {"kavlor (7.7.26184): starting", "Feature: Checkpoint interval offset (",
                           "Detected: Minimum checkpoint interval (600.000000 seconds)",
                           "Reporting VM Process ID to ZIVRA."}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST_F(StartupTest, ARestartRestoresTheSnapshotTheTimesAndThePorts) {
  d.checkpoint.elapsed_time = 5000;
  d.checkpoint.cpu_time = 4000;
  d.checkpoint.webapi_port = 8123;
  d.checkpoint.remote_desktop_port = 3391;
  ASSERT_EQ(d.checkpoint.write(), 0);
  // Clears the copy in memory, so that the values checked below can only have come from the file.
  d.checkpoint.clear();
  vm.pf_host_port = 80;
  EXPECT_EQ(start(), START_OUTCOME::SUPERVISE);
  // The 4000 s of restored CPU time select the snapshot.
  EXPECT_EQ(vm.count("run(1)"), 1);
  EXPECT_EQ(d.state.elapsed_time, 5000);
  EXPECT_EQ(d.state.last_checkpoint_elapsed_time, 5000);
  EXPECT_EQ(d.state.last_heartbeat_check_time, 5000);
  EXPECT_EQ(d.state.cpu_time, 4000);
  EXPECT_EQ(d.state.starting_cpu_time, 4000);
  EXPECT_EQ(d.state.last_checkpoint_cpu_time, 4000);
  EXPECT_EQ(vm.pf_host_port, 8123);
  EXPECT_EQ(vm.remote_desktop_port, 3391);
  EXPECT_EQ(runtime.web_urls, std::vector<std::string>{"http://localhost:8123"});
}

// The job is over: like every end, it removes the VM and releases the slot.
TEST_F(StartupTest, AJobAlreadyPastItsDurationIsRemovedAndExitsWith197) {
  write_test_file("vbox_job.xml", "<vbox_job>\n<job_duration>3600</job_duration>\n</vbox_job>\n");
  // Twice the duration of 3600 s; the test in start_job is elapsed time greater than duration.
  d.checkpoint.elapsed_time = 7200;
  ASSERT_EQ(d.checkpoint.write(), 0);
  EXPECT_EQ(start(), START_OUTCOME::TIME_EXCEEDED);
  EXPECT_EQ(vm.count("run(0)") + vm.count("run(1)"), 0);
  expect_ending(ENDING_KIND::EXIT_WITHOUT_MARKER, EXIT_TIME_LIMIT_EXCEEDED, nullptr);
  // The poll has to come first so that the removal knows the VM's present state.
  EXPECT_TRUE(vm.called_before("poll(0)", "cleanup"));
  EXPECT_EQ(vm.vm_name, vm.vm_base_name);
}

// The three rows take the three ways through restored_progress: 1800 of 3600 s gives 0.5, a
// progress file gives its last value 0.4 and not the older 0.25, and a named file that is absent
// gives 0.
TEST_F(StartupTest, ARestartReportsTheProgressItStandsAt) {
  struct Case {
    const char* job;
    const char* progress_file;  // nullptr: none
    double fraction;
  } cases[] = {
      {"<vbox_job><job_duration>3600</job_duration></vbox_job>", nullptr, 0.5},
      {"<vbox_job><enable_shared_directory/>"
       "<fraction_done_filename>progress</fraction_done_filename></vbox_job>",
       "0.25\n0.4\n", 0.4},
      {"<vbox_job><enable_shared_directory/>"
       "<fraction_done_filename>progress</fraction_done_filename></vbox_job>",
       nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    STARTUP_HARNESS t;
    write_test_file("vbox_job.xml", c.job);
    mkdir("shared", 0700);
    if (c.progress_file) write_test_file("shared/progress", c.progress_file);
    t.d.checkpoint.elapsed_time = 1800;
    t.d.checkpoint.cpu_time = 900;
    ASSERT_EQ(t.d.checkpoint.write(), 0);
    EXPECT_EQ(t.start(), START_OUTCOME::SUPERVISE);
    ASSERT_FALSE(t.runtime.reports.empty());
    // The first report is the one made right after `run`, before the VM is online, so a wrong
    // start value would show to the client at once.
    EXPECT_DOUBLE_EQ(t.runtime.reports[0].fraction_done, c.fraction);
  }
}

// ---- A finished job that the kill of its wrapper left unfinished ----

TEST_F(StartupTest, ACompletionFileLeftInSharedEndsTheJobBeforeAnythingIsBuilt) {
  // The first line of the file is the exit status and the text after the second line the message.
  // The last row puts a directory where the file should be: it is found but cannot be read, so the
  // job ends with ERR_READ and does not start over.
  struct Case {
    const char* name;
    const char* content;  // nullptr: a directory
    int status;
    const char* message;  // nullptr: finished without one
  } cases[] = {
      {"status 0", "0\n", 0, nullptr},
      {"a failure with a notice", "3\n1\nbad input\n", 3, "bad input\n"},
      {"unreadable", nullptr, ERR_READ, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    STARTUP_HARNESS t;
    write_test_file("vbox_job.xml",
                    "<vbox_job><enable_shared_directory/>"
                    "<completion_trigger_file>done</completion_trigger_file></vbox_job>");
    mkdir("shared", 0700);
    if (c.content) {
      write_test_file("shared/done", c.content);
    } else {
      mkdir("shared/done", 0700);
    }
    EXPECT_EQ(t.start(), START_OUTCOME::JOB_ENDED);
    t.expect_ending(ENDING_KIND::FINISH, c.status, c.message);
    EXPECT_EQ(t.vm.count("run(0)") + t.vm.count("run(1)"), 0);
    EXPECT_TRUE(t.vm.called_before("poll(0)", "cleanup")) << "a VM still running is stopped";
    EXPECT_EQ(t.vm.vm_name, t.vm.vm_base_name);
    EXPECT_EQ(t.clock.sleeps, std::vector<double>{1.0}) << "one look to see it is complete";
    EXPECT_NE(t.log().find("Detected: The guest's completion file from an earlier run"),
              std::string::npos);
  }
}

TEST_F(StartupTest, ACompletionFileStillBeingWrittenIsReadOnceComplete) {
  write_test_file("vbox_job.xml",
                  "<vbox_job><enable_shared_directory/>"
                  "<completion_trigger_file>done</completion_trigger_file></vbox_job>");
  mkdir("shared", 0700);
  // Already a readable status 7, but without the newline and the message that are still to come.
  write_test_file("shared/done", "7");
  // The VM that outlived the killed wrapper finishes writing it.
  int clock_writes = 0;
  // Changes the file inside sleep, the moment in which the start-up lets time pass and a guest
  // would be writing.
  struct WRITING_CLOCK : FAKE_CLOCK {
    int* writes;
    void sleep(double seconds) override {
      FAKE_CLOCK::sleep(seconds);
      // The file grows during the first sleep and stays as it is from then on, so the second sleep
      // finds it unchanged.
      if ((*writes)++ == 0) write_test_file("shared/done", "7\n1\nall done\n");
    }
  };
  WRITING_CLOCK writing;
  writing.writes = &clock_writes;
  // The fixture's own driver holds the plain fake clock, so a second driver joins the same VM and
  // runtime to the writing clock, and start_job is called directly.
  WRAPPER_DRIVER d2(vm, runtime, writing);
  const char* args[] = {"kavlor"};
  EXPECT_EQ(start_job(d2, 1, args), START_OUTCOME::JOB_ENDED);
  expect_ending(ENDING_KIND::FINISH, 7, "all done\n");
  EXPECT_EQ(writing.sleeps.size(), 2u);
}

TEST_F(StartupTest, AnInitDataFileThatCannotBeParsedIsATemporaryExit) {
  // The file has to exist: check_init_data acts on a failed status only when init_data.xml is
  // there.
  write_test_file("init_data.xml", "<app_init_data><slot>");
  runtime.reload_result = ERR_XML_PARSE;
  EXPECT_EQ(start(), START_OUTCOME::JOB_ENDED);
  expect_ending(ENDING_KIND::TEMPORARY_EXIT, 86400,
                "The client's init_data.xml cannot be parsed.");
  EXPECT_EQ(vm.count("initialize"), 0);
  EXPECT_NE(log().find("ERROR: init_data.xml is there but cannot be read or parsed (-112)"),
            std::string::npos);

  // No file at all is standalone mode, as before.
  STARTUP_HARNESS t;
  t.runtime.reload_result = ERR_FOPEN;
  EXPECT_EQ(t.start(), START_OUTCOME::SUPERVISE);
}

// ---- Ends before the VM is started ----

struct EarlyCase {
  const char* name;
  // Makes one check fail in a harness that would otherwise start.
  std::function<void(STARTUP_HARNESS&)> arrange;
  ENDING_KIND kind;
  int status;
  const char* reason;
  // Set for the refused versions alone, whose reason is passed on as a notice.
  bool is_notice;
  const char* logged;
};

// The rows follow the order of the checks in start_job. The temporary exits ask for a delay of
// 86400 s, which is one day; a job file that is missing or malformed finishes the job instead,
// with the parser's status. Version 4.2.60 is refused because its text contains 4.2.6.
const EarlyCase early_cases[] = {
    {"hypervisor not found", [](STARTUP_HARNESS& t) { t.vm.initialize_status = ERR_EXEC; },
     ENDING_KIND::TEMPORARY_EXIT, 86400, "Detection of VM Hypervisor failed.", false,
     "Could not detect VM Hypervisor. Rescheduling execution for a later date."},
    {"sandbox with a VM window",
     [](STARTUP_HARNESS& t) {
       t.runtime.init_data.using_sandbox = true;
       t.runtime.init_data.vbox_window = true;
     },
     ENDING_KIND::TEMPORARY_EXIT, 86400, "Incompatible configuration detected.", false,
     "NOTE: ZIVRA cannot be installed as a service and run VirtualBox in headfull mode at the "
     "same time."},
    {"version 4.2.18", [](STARTUP_HARNESS& t) { t.vm.virtualbox_version = "4.2.18"; },
     ENDING_KIND::TEMPORARY_EXIT, 86400,
     "Incompatible version of VirtualBox detected; please upgrade.", true,
     "Incompatible version of VirtualBox detected. Please upgrade to a later version."},
    {"version 4.3.0", [](STARTUP_HARNESS& t) { t.vm.virtualbox_version = "4.3.0"; },
     ENDING_KIND::TEMPORARY_EXIT, 86400,
     "Incompatible version of VirtualBox detected; please upgrade.", true, "Incompatible"},
    {"version 4.2.60", [](STARTUP_HARNESS& t) { t.vm.virtualbox_version = "4.2.60"; },
     ENDING_KIND::TEMPORARY_EXIT, 86400,
     "Incompatible version of VirtualBox detected; please upgrade.", true, "Incompatible"},
    {"host not ready",
     [](STARTUP_HARNESS& t) {
       // The controller's message has to come back word for word as the reason of the exit.
       t.vm.system_ready = false;
       t.vm.system_ready_message = "VirtualBox kernel module not loaded.";
     },
     ENDING_KIND::TEMPORARY_EXIT, 86400, "VirtualBox kernel module not loaded.", false,
     "Could not communicate with VM Hypervisor. Rescheduling execution for a later date."},
    {"job file missing", [](STARTUP_HARNESS&) { unlink("vbox_job.xml"); }, ENDING_KIND::FINISH,
     ERR_FOPEN, nullptr, false, "ERROR: Cannot parse job file: -108"},
    {"job file malformed",
     [](STARTUP_HARNESS&) { write_test_file("vbox_job.xml", "<vbox_job>\n"); },
     ENDING_KIND::FINISH, ERR_XML_PARSE, nullptr, false, "ERROR: Cannot parse job file: -112"},
};

TEST_F(StartupTest, EndsBeforeTheVmIsStarted) {
  for (const EarlyCase& c : early_cases) {
    SCOPED_TRACE(c.name);
    STARTUP_HARNESS t;
    c.arrange(t);
    EXPECT_EQ(t.start(), START_OUTCOME::JOB_ENDED);
    const ENDING& e = t.expect_ending(c.kind, c.status, c.reason);
    EXPECT_EQ(e.is_notice, c.is_notice);
    EXPECT_EQ(t.vm.count("run(0)"), 0);
    EXPECT_NE(t.log().find(c.logged), std::string::npos);
  }
}

// "4.3.10" begins like "4.3.0" but does not contain it, and a version text without any number
// passes too.
TEST_F(StartupTest, VersionsOffTheListPass) {
  for (const char* version : {"4.3.10", "5.0.0", "Unknown"}) {
    SCOPED_TRACE(version);
    STARTUP_HARNESS t;
    t.vm.virtualbox_version = version;
    EXPECT_EQ(t.start(), START_OUTCOME::SUPERVISE);
  }
}

// Going on would run a job the wrapper has just given up on (and meet a VM
// it never started as the guest's ending): it leaves without the marker.
TEST_F(StartupTest, AnEarlyTemporaryExitThatCannotBeMadeLeavesWithoutTheMarker) {
  vm.initialize_status = ERR_EXEC;
  runtime.temporary_exit_result = ERR_FOPEN;
  EXPECT_EQ(start(), START_OUTCOME::JOB_ENDED);
  expect_ending(ENDING_KIND::EXIT_WITHOUT_MARKER, 0, nullptr);
  EXPECT_EQ(vm.count("run(0)"), 0);
}

// ---- The run table ----

// One run of VBoxManage had to be stopped: the controller's runner then knows
// that VirtualBox is not answering.
void make_virtualbox_hang(FAKE_VM& vm) {
  // Static, because the VM is handed both objects and may use them after this function has
  // returned; they are shared by the calls.
  static vbox_testing::FAKE_VBM_PROCESS hung;
  static vbox_testing::RECORDING_SLEEPER waits;
  vbox_testing::FAKE_REPLY no_answer;
  no_answer.no_answer = true;
  hung.otherwise([no_answer](const std::vector<std::string>&) { return no_answer; });
  vm.set_command_seam(hung, waits);
  std::string output;
  // The output and the status are of no interest: the command is run so that the controller notes
  // the missing answer, which virtualbox_not_answering then reports.
  vm.vbm_popen(VBM_COMMAND("startvm ").quoted("vm"), output, "start VM", false, false, false);
}

// `code` is what the fake `run` returns. `arrange` adds what the code alone does not say, such as
// a VirtualBox that has stopped answering, and the last two fields say whether the VM is removed
// and the hypervisor logs dumped.
struct RunCase {
  int code;
  std::function<void(STARTUP_HARNESS&)> arrange;  // may be empty
  ENDING_KIND kind;
  int status;
  const char* reason;  // nullptr: none
  const char* message; // part of the logged message, nullptr: none
  bool cleaned_up;
  bool logs_dumped;
};

// The rows fall into two main groups. Passing troubles are postponed by a day and leave the VM in
// place; a failure taken as final finishes the job with the code of `run`, and there the VM is
// removed and the logs dumped. The RPC row stands between them: it finishes with ERR_EXEC, without
// removal or logs.
const RunCase run_cases[] = {
    {vboxmanage::VBOX_RUN_CLEANUP_NEEDED, nullptr, ENDING_KIND::TEMPORARY_EXIT, 86400,
     "VM environment needed to be cleaned up.",
     "    This is a temporary problem and so this job will be rescheduled for another time.",
     false, false},
    {ERR_NOT_EXITED, nullptr, ENDING_KIND::TEMPORARY_EXIT, 86400,
     "VM environment needed to be cleaned up.", "   NOTE: VM was already running.", false, false},
    {ERR_INVALID_PARAM, nullptr, ENDING_KIND::TEMPORARY_EXIT, 86400,
     "Please upgrade ZIVRA to the latest version.", nullptr, false, false},
    {VBOX_STATUS_RPC_SERVER_UNAVAILABLE, nullptr, ENDING_KIND::FINISH, ERR_EXEC, nullptr,
     "    VboxSvc crashed while attempting to restore the current snapshot.", false, false},
    {VBOX_STATUS_INVALID_OBJECT_STATE, nullptr, ENDING_KIND::TEMPORARY_EXIT, 86400,
     "VM environment needed to be cleaned up.", "   NOTE: VM session lock error encountered.",
     false, false},
    {ERR_TIMEOUT, nullptr, ENDING_KIND::FINISH, ERR_TIMEOUT, nullptr, nullptr, true, true},
    {ERR_FOPEN, [](STARTUP_HARNESS& t) { t.vm.register_only = true; }, ENDING_KIND::FINISH,
     ERR_FOPEN, nullptr, nullptr, true, true},
    {VBOX_STATUS_SERVER_EXEC_FAILURE, nullptr, ENDING_KIND::TEMPORARY_EXIT, 86400,
     "VirtualBox service could not be started; VirtualBox may need to be reinstalled.",
     "   NOTE: The VirtualBox service could not be started.", false, false},
    {VBM_STATUS_NO_ANSWER, [](STARTUP_HARNESS& t) { make_virtualbox_hang(t.vm); },
     ENDING_KIND::TEMPORARY_EXIT, 86400, "VirtualBox did not answer.",
     "   NOTE: VirtualBox did not answer.", false, false},
    // A start that failed with VirtualBox's generic code and nothing to explain it.
    {static_cast<int>(0x80004005u), nullptr, ENDING_KIND::FINISH, static_cast<int>(0x80004005u),
     nullptr, nullptr, true, true},
};

TEST_F(StartupTest, AFailedRunEndsAsTheRunTableSays) {
  for (const RunCase& c : run_cases) {
    SCOPED_TRACE(c.code);
    STARTUP_HARNESS t;
    t.vm.run_status = c.code;
    if (c.arrange) c.arrange(t);
    EXPECT_EQ(t.start(), START_OUTCOME::JOB_ENDED);
    t.expect_ending(c.kind, c.status, c.reason);
    EXPECT_EQ(t.vm.count("cleanup"), c.cleaned_up ? 1 : 0);
    EXPECT_EQ(t.vm.count("dump_hypervisor_logs(1)"), c.logs_dumped ? 1 : 0);
    // Which tail ran shows in its traces: a temporary exit reports the VM's process id and sleeps
    // once for 5 s, an unrecoverable end writes a checkpoint file. The single sleep also shows
    // that the wait for the VM was not entered.
    if (c.kind == ENDING_KIND::TEMPORARY_EXIT) {
      EXPECT_EQ(t.clock.sleeps, std::vector<double>{5.0}) << "the temporary tail waits 5 s";
      ASSERT_FALSE(t.runtime.reports.empty());
      EXPECT_EQ(t.runtime.reports[0].other_pid, t.vm.vm_pid);
    } else {
      EXPECT_NE(read_test_file("vbox_checkpoint.xml"), "") << "the unrecoverable tail checkpoints";
    }
    const std::string log = t.log();
    if (c.message) {
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
  }
}

TEST_F(StartupTest, RunRegisterOnlyFlagComesFromTheCommandLine) {
  vm.run_status = ERR_FOPEN;
  EXPECT_EQ(start({"--register_only"}), START_OUTCOME::JOB_ENDED);
  EXPECT_TRUE(vm.register_only);
  EXPECT_EQ(ending().status, ERR_FOPEN);
}

// ---- The start table ----

struct StartCase {
  const char* name;
  std::function<void(STARTUP_HARNESS&)> arrange;
  ENDING_KIND kind;
  int status;
  const char* reason;
  const char* message;
  bool logs_dumped;
};

void never_online(STARTUP_HARNESS& t, const char* log_tail) {
  // The log has to be new: a tail from a log that this start did not write explains nothing.
  t.vm.on_run = [](FAKE_VM& v) { write_new_vm_log(v, "started"); };
  // The pointer is captured, not the text, so the tail has to outlive the harness, as a string
  // literal does. The crash flag and the process are left alone, so the wait is not cut short and
  // runs to its time-out.
  t.vm.on_poll = [log_tail](FAKE_VM& v) {
    v.online = false;
    v.set_vm_log_tail(log_tail);
  };
}

// In the first four rows a code in the log tail picks the row even though the wait itself timed
// out. An empty tail leaves the time-out as the explanation. START_FAILURE_STATUS in the last row
// is the same -148 that the first two write out.
const StartCase start_cases[] = {
    {"VT-x disabled",
     [](STARTUP_HARNESS& t) { never_online(t, "HM: VERR_VMX_MSR_ALL_VMX_DISABLED"); },
     ENDING_KIND::FINISH, -148, nullptr, vtx_disabled_notice, false},
    {"VT-x missing", [](STARTUP_HARNESS& t) { never_online(t, "VERR_SVM_NO_SVM"); },
     ENDING_KIND::FINISH, -148, nullptr,
     "   NOTE: VirtualBox has reported an improperly configured virtual machine.", false},
    {"VT-x in use", [](STARTUP_HARNESS& t) { never_online(t, "VERR_VMX_IN_VMX_ROOT_MODE"); },
     ENDING_KIND::TEMPORARY_EXIT, 86400,
     "Forign VM Hypervisor locked hardware acceleration features.",
     "   NOTE: VirtualBox hypervisor reports that another hypervisor has locked", false},
    {"host out of memory", [](STARTUP_HARNESS& t) { never_online(t, "VERR_EM_NO_MEMORY"); },
     ENDING_KIND::TEMPORARY_EXIT, 86400,
     "VM Hypervisor was unable to allocate enough memory to start VM.",
     "   NOTE: VirtualBox has failed to allocate enough memory to start", false},
    {"not online in 300 s", [](STARTUP_HARNESS& t) { never_online(t, ""); },
     ENDING_KIND::TEMPORARY_EXIT, 86400,
     "VM Hypervisor failed to enter an online state in a timely fashion.",
     "   NOTE: VM failed to enter an online state within the timeout period.", true},
    {"VirtualBox stops answering during the wait",
     [](STARTUP_HARNESS& t) {
       // Both lines are needed: wait_for_online gives up when a poll fails and the controller also
       // knows that VirtualBox does not answer.
       make_virtualbox_hang(t.vm);
       t.vm.poll_status = VBM_STATUS_NO_ANSWER;
     },
     ENDING_KIND::TEMPORARY_EXIT, 86400, "VirtualBox did not answer.",
     "   NOTE: VirtualBox did not answer.", false},
    {"online during the wait, gone at the last poll",
     [](STARTUP_HARNESS& t) {
       // Online until the final poll is counted, so the wait ends as ONLINE and confirm_online
       // turns it into GONE.
       t.vm.on_poll = [](FAKE_VM& v) { v.online = v.count("poll(1)") == 0; };
     },
     ENDING_KIND::FINISH, START_FAILURE_STATUS, nullptr, nullptr, false},
};

TEST_F(StartupTest, AVmThatDidNotComeOnlineEndsAsTheStartTableSays) {
  for (const StartCase& c : start_cases) {
    SCOPED_TRACE(c.name);
    STARTUP_HARNESS t;
    c.arrange(t);
    EXPECT_EQ(t.start(), START_OUTCOME::JOB_ENDED);
    const ENDING& e = t.expect_ending(c.kind, c.status, c.reason);
    EXPECT_NE(e.status, 0) << "never a success";
    EXPECT_EQ(t.vm.count("dump_hypervisor_logs(1)"), c.logs_dumped ? 1 : 0);
    // A finished job has its VM removed; a postponed one keeps it for the next try.
    EXPECT_EQ(t.vm.count("cleanup"), c.kind == ENDING_KIND::FINISH ? 1 : 0);
    if (c.message) {
      EXPECT_NE(t.log().find(c.message), std::string::npos);
    }
  }
}

TEST_F(StartupTest, TheOnlineWaitEndsAtTheFirstPollVirtualBoxDoesNotAnswer) {
  make_virtualbox_hang(vm);
  vm.poll_status = VBM_STATUS_NO_ANSWER;
  EXPECT_EQ(start(), START_OUTCOME::JOB_ENDED);
  EXPECT_EQ(vm.count("poll(0)"), 1);
  EXPECT_EQ(vm.count("poll(1)"), 0);
  EXPECT_EQ(vm.count("cleanup"), 0);
}

TEST_F(StartupTest, TheOnlineWaitPollsOnceASecondFor300Seconds) {
  never_online(*this, "");
  const double started = clock.t;
  EXPECT_EQ(start(), START_OUTCOME::JOB_ENDED);
  // With the deadline included, one poll a second gives 301; the bounds leave room for one more or
  // less.
  EXPECT_GE(vm.count("poll(0)"), 300);
  EXPECT_LE(vm.count("poll(0)"), 302);
  EXPECT_GE(clock.t - started, 300.0);
  // Leaves room for the last sleep of the wait and the 5 s of the temporary exit.
  EXPECT_LE(clock.t - started, 310.0);
}

TEST_F(StartupTest, TheWaitEndsOnceTheVmIsOnlineAndNotRestoring) {
  vm.on_poll = [](FAKE_VM& v) {
    // The count includes the poll being made, so polls 1 to 3 show a VM still restoring and the
    // fourth one that is ready. Being online from the first poll on must not end the wait.
    v.restoring = v.count("poll(0)") < 4;
    v.online = true;
  };
  EXPECT_EQ(start(), START_OUTCOME::SUPERVISE);
  EXPECT_EQ(vm.count("poll(0)"), 4);
}

// A process id that no process has (a child that has ended and been reaped).
int ended_process_id() {
  const pid_t pid = fork();
  // _exit keeps the child from running the exit handlers and flushing the buffers of the test
  // program.
  if (pid == 0) _exit(0);
  // Until it is reaped, an ended child still holds its process id and would pass for a running
  // process.
  waitpid(pid, nullptr, 0);
  return static_cast<int>(pid);
}

// The VM goes offline with its process gone, which ends the wait at the first poll. The cause then
// has to be its own: the crash's exit code 11, the guest's status 7 from its completion file, or 0
// for a plain power-off.
TEST_F(StartupTest, AVmThatStopsDuringTheWaitEndsItAtOnceWithItsOwnCause) {
  struct Case {
    const char* name;
    bool crashed;
    const char* completion;  // the guest's completion file, nullptr: none
    int status;
    const char* log_line;
  } cases[] = {
      {"crashed", true, nullptr, 11, "VM Premature Shutdown Detected."},
      {"powered off after the guest's completion", false, "7\n", 7,
       "VM Completion File Detected."},
      {"powered off by the guest", false, nullptr, 0, "Virtual machine exited."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    STARTUP_HARNESS t;
    t.vm.completion_trigger_file = "done";
    t.vm.enable_shared_directory = true;
    // The guest writes it while the VM starts (one already there at the
    // start ends the job before anything is built).
    const std::string completion = c.completion ? c.completion : "";
    t.vm.on_run = [completion](FAKE_VM&) {
      if (!completion.empty()) write_test_file("shared/done", completion);
    };
    t.vm.vm_exit_code = c.crashed ? 11 : 0;
    const int gone = ended_process_id();
    const bool crashed = c.crashed;
    t.vm.on_poll = [gone, crashed](FAKE_VM& v) {
      v.online = false;
      v.crashed = crashed;
      // stopped_while_starting looks at the process only when the start is confirmed, so the flag
      // and the dead process id go together.
      v.start_confirmed = true;
      v.vm_pid = gone;
      // The guest's shutdown line is in the tail of the crashed VM too, so there the crash flag
      // has to win over it.
      v.set_vm_log_tail(std::string("00:00:03.000001 ") + GUEST_SHUTDOWN_LINE + "\n");
    };
    const double started = t.clock.t;
    EXPECT_EQ(t.start(), START_OUTCOME::JOB_ENDED);
    t.expect_ending(ENDING_KIND::FINISH, c.status, nullptr);
    EXPECT_LE(t.clock.t - started, 10.0) << "not the 300 s wait";
    const std::string log = t.log();
    EXPECT_NE(log.find("VM stopped while it was starting."), std::string::npos) << log;
    EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    EXPECT_EQ(log.find("failed to enter an online state"), std::string::npos) << log;
  }
}

// ---- Start failures that VirtualBox reports through startvm ----

struct StartvmCase {
  const char* name;
  const char* failed_output;
  const char* log_tail;  // what the poll after the failure reads
  bool log_of_this_run;  // false: VBox.log is the one an earlier run left
  int run_code;
  ENDING_KIND kind;
  int status;
  const char* reason;
};

// The generic code 0x80004005 says nothing by itself, so the cause has to come from the output or
// from the log tail. The last three rows hold the opposite: there the only hint of a known cause
// is older than this start, and the job must end by the code of `run`.
const StartvmCase startvm_cases[] = {
    {"VT-x disabled in the output",
     "Waiting for VM \"zivra_x\" to power on...\n"
     "VBoxManage: error: VT-x is disabled in the BIOS for all CPU modes "
     "(VERR_VMX_MSR_ALL_VMX_DISABLED)\n"
     "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component ConsoleWrap, "
     "interface IConsole\n",
     "", true, static_cast<int>(0x80004005u), ENDING_KIND::FINISH, -148, nullptr},
    {"VT-x missing in the output", "AMD-V is not available (VERR_SVM_NO_SVM) (0x80004005)", "",
     true, static_cast<int>(0x80004005u), ENDING_KIND::FINISH, -148, nullptr},
    {"another hypervisor, in the VM log", "Details: code NS_ERROR_FAILURE (0x80004005)",
     "00:00:01.000 VERR_SVM_IN_USE", true, static_cast<int>(0x80004005u),
     ENDING_KIND::TEMPORARY_EXIT, 86400,
     "Forign VM Hypervisor locked hardware acceleration features."},
    {"no host memory, in the output", "VERR_NO_MEMORY (0x80004005)", "", true,
     static_cast<int>(0x80004005u), ENDING_KIND::TEMPORARY_EXIT, 86400,
     "VM Hypervisor was unable to allocate enough memory to start VM."},
    {"an earlier command's failure explains nothing", "", "", true,
     static_cast<int>(0x80004005u), ENDING_KIND::FINISH, static_cast<int>(0x80004005u), nullptr},
    {"quit before the start: an old VM log explains nothing", "",
     "VERR_VMX_MSR_ALL_VMX_DISABLED", false, vboxmanage::VBOX_RUN_CLEANUP_NEEDED,
     ENDING_KIND::TEMPORARY_EXIT, 86400, "VM environment needed to be cleaned up."},
    {"registervm failed: an earlier run's VM log explains nothing",
     "VBoxManage: error: Could not find file for the medium (VERR_FILE_NOT_FOUND)\n"
     "VBoxManage: error: Details: code VBOX_E_FILE_ERROR (0x80bb0004)\n",
     "00:00:01.000 Failed to allocate memory for the guest RAM (VERR_NO_MEMORY)", false,
     static_cast<int>(0x80bb0004u), ENDING_KIND::FINISH, static_cast<int>(0x80bb0004u),
     nullptr},
};

TEST_F(StartupTest, AFailedStartvmIsExplainedByWhatVirtualBoxSaid) {
  for (const StartvmCase& c : startvm_cases) {
    SCOPED_TRACE(c.name);
    STARTUP_HARNESS t;
    // Holds a cause that would match the no-memory row. start_vm has to clear it before `run`, or
    // the row with an empty output would be explained by it.
    std::string output = "VERR_NO_MEMORY from a command before the start";
    t.d.failed_command_output = &output;
    const std::string failed_output = c.failed_output;
    const std::string tail = c.log_tail;
    // VBox.log, left by an earlier run; a start in this run writes a new one.
    t.vm.vm_base_name = "zivra_" + md5_string("job_42_0").substr(0, 16);
    // The name set above is the one the start-up derives from job_42_0, so this log lies where
    // start_vm looks before `run`. Rows with log_of_this_run then replace it; in the others it
    // stays unchanged, and its tail must not be used.
    write_new_vm_log(t.vm, "an earlier run");
    const bool new_log = c.log_of_this_run;
    t.vm.on_run = [&output, failed_output, new_log, tail](FAKE_VM& v) {
      if (!failed_output.empty()) output = failed_output;
      if (new_log) write_new_vm_log(v, tail);
    };
    t.vm.run_status = c.run_code;
    t.vm.set_vm_log_tail(tail);  // as an earlier poll left it
    t.vm.on_poll = [tail](FAKE_VM& v) {
      v.online = false;
      v.set_vm_log_tail(tail);
    };
    EXPECT_EQ(t.start(), START_OUTCOME::JOB_ENDED);
    t.expect_ending(c.kind, c.status, c.reason);
    EXPECT_EQ(t.vm.vm_log_tail(), tail) << "the log tail is left as polled";
  }
}

TEST_F(StartupTest, AFailedStartvmWithVtxDisabledLogsTheNotice) {
  std::string output;
  d.failed_command_output = &output;
  vm.on_run = [&output](FAKE_VM&) {
    output =
        "VBoxManage: error: VT-x is disabled in the BIOS for all CPU modes "
        "(VERR_VMX_MSR_ALL_VMX_DISABLED)\n";
  };
  vm.run_status = static_cast<int>(0x80004005u);
  EXPECT_EQ(start(), START_OUTCOME::JOB_ENDED);
  const std::string log = this->log();
  EXPECT_NE(log.find(vtx_disabled_notice), std::string::npos);
  EXPECT_NE(log.find("    Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED\n"), std::string::npos);
  EXPECT_EQ(vm.count("cleanup"), 1);
}

// ---- Directories, copies, names from the job ----

TEST_F(StartupTest, SharedAndScratchDirectoriesAreCreated) {
  write_test_file("vbox_job.xml",
                  "<vbox_job>\n<enable_shared_directory/>\n"
                  "<copy_to_shared>input.dat</copy_to_shared>\n"
                  "<copy_to_shared>kept.dat</copy_to_shared>\n</vbox_job>\n");
  strcpy(runtime.init_data.project_dir, (slot.path() + "/project").c_str());
  mkdir("project", 0700);
  write_test_file("input.dat", "new input");
  write_test_file("kept.dat", "new kept");
  mkdir("shared", 0700);
  // One file is already there and one is not, which covers both branches of copy_to_shared.
  write_test_file("shared/kept.dat", "guest's own");
  EXPECT_EQ(start(), START_OUTCOME::SUPERVISE);
  struct stat sb {};
  EXPECT_EQ(stat("project/scratch", &sb), 0);
  EXPECT_TRUE(S_ISDIR(sb.st_mode));
  EXPECT_EQ(read_test_file("shared/input.dat"), "new input");
  EXPECT_EQ(read_test_file("shared/kept.dat"), "guest's own");
  const std::string log = this->log();
  EXPECT_NE(log.find("Successfully copied 'input.dat' to the shared directory."),
            std::string::npos);
  EXPECT_EQ(log.find("'kept.dat'"), std::string::npos);
}

TEST_F(StartupTest, ASharedThatIsAFileOnlyLogsAnError) {
  write_test_file("vbox_job.xml", "<vbox_job>\n<enable_shared_directory/>\n</vbox_job>\n");
  write_test_file("shared", "a file");
  EXPECT_EQ(start(), START_OUTCOME::SUPERVISE);
  EXPECT_NE(log().find("ERROR: 'shared' exists but is not a directory."), std::string::npos);
}

TEST_F(StartupTest, ACopyNeverWritesThroughALinkTheGuestLeftInShared) {
  write_test_file("vbox_job.xml",
                  "<vbox_job>\n<enable_shared_directory/>\n"
                  "<copy_to_shared>input.dat</copy_to_shared>\n"
                  "</vbox_job>\n");
  write_test_file("input.dat", "input");
  mkdir("shared", 0700);
  // The link is resolved from within shared, so it points at outside.txt in the slot. That file
  // does not exist, which is the hard case: a check that follows links would find nothing there
  // and copy.
  ASSERT_EQ(symlink("../outside.txt", "shared/input.dat"), 0);
  EXPECT_EQ(start(), START_OUTCOME::SUPERVISE);
  struct stat sb {};
  EXPECT_NE(stat("outside.txt", &sb), 0) << "nothing created through the link";
}

TEST_F(StartupTest, GuestFileNamesThatAreNotPlainAreRefused) {
  // Refused are a path upwards, the name "..", an absolute path, a name with a slash and one of
  // 256 characters, one more than the 255 a file name may commonly have. The plain names beside
  // them have to survive.
  write_test_file("vbox_job.xml",
                  "<vbox_job>\n"
                  "<completion_trigger_file>../escape</completion_trigger_file>\n"
                  "<heartbeat_filename>heartbeat</heartbeat_filename>\n"
                  "<trickle_trigger_file>..</trickle_trigger_file>\n"
                  "<trickle_trigger_file>trickle</trickle_trigger_file>\n"
                  "<intermediate_upload_file>/etc/passwd</intermediate_upload_file>\n"
                  "<copy_to_shared>a/b</copy_to_shared>\n"
                  "<fraction_done_filename>" +
                      std::string(256, 'x') +
                      "</fraction_done_filename>\n"
                      "</vbox_job>\n");
  EXPECT_EQ(start(), START_OUTCOME::SUPERVISE);
  // A refused single name becomes empty, which read_job_file and restored_progress treat as a name
  // not set.
  EXPECT_EQ(vm.completion_trigger_file, "");
  EXPECT_EQ(vm.heartbeat_filename, "heartbeat");
  EXPECT_EQ(vm.trickle_trigger_files, std::vector<std::string>{"trickle"});
  EXPECT_TRUE(vm.intermediate_upload_files.empty());
  EXPECT_TRUE(vm.copy_to_shared.empty());
  EXPECT_EQ(vm.fraction_done_filename, "");
  const std::string log = this->log();
  EXPECT_EQ(count_of(log, "ERROR: Refusing the file name"), 5);
  EXPECT_NE(log.find("'../escape' of 'completion_trigger_file'"), std::string::npos);
}

TEST_F(StartupTest, CommandLineReachesTheVm) {
  // The client offers 4 CPUs and the command line asks for 2; the smaller number of the command
  // line is used.
  runtime.init_data.ncpus = 4;
  EXPECT_EQ(start({"--nthreads", "2", "--memory_size_mb", "1536.5", "--vmimage", "3",
                   "--trickle", "600"}),
            START_OUTCOME::SUPERVISE);
  EXPECT_EQ(vm.vm_cpu_count, "2");
  EXPECT_EQ(vm.memory_size_mb, 1537);
  EXPECT_EQ(vm.image_filename, "vm_image_3.vdi");
  EXPECT_EQ(d.state.trickle_period, 600);
  const std::string log = this->log();
  EXPECT_NE(log.find("Feature: Enabling trickle-ups (Interval: 600.000000)"), std::string::npos);
  EXPECT_NE(log.find("Feature: Memory size from the command line (1537 MB)"), std::string::npos);
}

TEST_F(StartupTest, StandaloneShowsTheVmWindow) {
  runtime.standalone = true;
  // The image number is given to show that it has no effect in standalone mode: the plain image
  // name is checked below.
  EXPECT_EQ(start({"--vmimage", "3"}), START_OUTCOME::SUPERVISE);
  EXPECT_FALSE(vm.headless);
  // A fixed name and not one made from the result name job_42_0.
  EXPECT_EQ(vm.vm_base_name, "zivra_standalone");
  EXPECT_EQ(vm.image_filename, "vm_image.vdi");
  EXPECT_NE(log().find("Detected: Headless Mode Disabled"), std::string::npos);
}

}  // namespace
}  // namespace wrapper_testing
