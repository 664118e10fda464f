#include "vbox/command_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include <gtest/gtest.h>

#include "lib/error_numbers.h"
#include "lib/testing/count_of.h"
#include "lib/testing/scoped_env.h"
#include "lib/testing/stderr_capture.h"
#include "lib/testing/temp_dir.h"
#include "lib/testing/test_files.h"
#include "vbox/testing/fake_vbm_process.h"
#include "vbox/testing/test_support.h"

using vbox_testing::FAKE_REPLY;
using vbox_testing::FAKE_VBM_PROCESS;
using vbox_testing::read_sample;
using vbox_testing::RECORDING_SLEEPER;

namespace {

const char* const LOCKED =
    "VBoxManage: error: The machine 'vm' is already locked for a session (or being unlocked)\n"
    "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007), component "
    "MachineWrap, interface IMachine, callee nsISupports\n";
const char* const SERVER_FAILED =
    "VBoxManage: error: Code CO_E_SERVER_EXEC_FAILURE (0x80080005) - Server execution failed "
    "(extended info not available)\n";
const char* const NOT_FOUND =
    "VBoxManage: error: Could not find a registered machine named 'vm'\n"
    "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component "
    "VirtualBoxWrap, interface IVirtualBox, callee nsISupports\n";

FAKE_REPLY reply(const std::string& output, int exit_status = 0) {
  FAKE_REPLY r;
  r.output = output;
  r.exit_status = exit_status;
  return r;
}

VBM_COMMAND showvminfo() {
  return VBM_COMMAND("showvminfo ").quoted("vm").text(" --machinereadable ");
}

// --- The command line: arguments and how they are shown --------------------

TEST(VbmCommand, ArgumentsAndShownLine) {
  struct Case {
    const char* name;
    VBM_COMMAND command;
    std::vector<std::string> arguments;
    std::string shown;
  };
  const Case cases[] = {
      {"vm operand", showvminfo(), {"showvminfo", "vm", "--machinereadable"},
       "showvminfo \"vm\" --machinereadable "},
      {"no trailing blank", VBM_COMMAND("startvm ").quoted("vm").text(" --type headless"),
       {"startvm", "vm", "--type", "headless"}, "startvm \"vm\" --type headless"},
      {"value with blanks", VBM_COMMAND("modifyvm ").quoted("my vm").text(" --description ")
                                .quoted("a b  c").text(" "),
       {"modifyvm", "my vm", "--description", "a b  c"},
       "modifyvm \"my vm\" --description \"a b  c\" "},
      {"quoted literal", VBM_COMMAND("storagectl ").quoted("vm")
                             .text(" --name \"Hard Disk Controller\" --remove "),
       {"storagectl", "vm", "--name", "Hard Disk Controller", "--remove"},
       "storagectl \"vm\" --name \"Hard Disk Controller\" --remove "},
      {"empty value", VBM_COMMAND("storageattach --setuuid ").quoted("").text(" --medium ")
                          .quoted("/s/d.vdi").text(" "),
       {"storageattach", "--setuuid", "", "--medium", "/s/d.vdi"},
       "storageattach --setuuid \"\" --medium \"/s/d.vdi\" "},
      {"empty literal quotes", VBM_COMMAND("x --setuuid \"\" "), {"x", "--setuuid", ""},
       "x --setuuid \"\" "},
      {"number glued to unit", VBM_COMMAND("bandwidthctl ").quoted("vm").text(" set ")
                                   .quoted("vm_net").text(" --limit ").number(500).text("K "),
       {"bandwidthctl", "vm", "set", "vm_net", "--limit", "500K"},
       "bandwidthctl \"vm\" set \"vm_net\" --limit 500K "},
      {"double quote in value", VBM_COMMAND("showvminfo ").quoted("x\" ; touch pwned ; \""),
       {"showvminfo", "x\" ; touch pwned ; \""}, "showvminfo 'x\" ; touch pwned ; \"'"},
      {"command substitution", VBM_COMMAND("showvminfo ").quoted("$(touch pwned)"),
       {"showvminfo", "$(touch pwned)"}, "showvminfo '$(touch pwned)'"},
      {"back-quote", VBM_COMMAND("showvminfo ").quoted("`id`"), {"showvminfo", "`id`"},
       "showvminfo '`id`'"},
      {"backslash and bang", VBM_COMMAND("x ").quoted("a\\b!"), {"x", "a\\b!"}, "x 'a\\b!'"},
      {"single quote with dollar", VBM_COMMAND("x ").quoted("it's $HOME"),
       {"x", "it's $HOME"}, "x 'it'\\''s $HOME'"},
      {"single quote alone stays double-quoted", VBM_COMMAND("x ").quoted("it's"),
       {"x", "it's"}, "x \"it's\""},
      {"word with blank", VBM_COMMAND("--cpus ").word("2 4"), {"--cpus", "2 4"},
       "--cpus '2 4'"},
      {"plain word", VBM_COMMAND("--cpus ").word("2"), {"--cpus", "2"}, "--cpus 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.command.arguments(), c.arguments);
    EXPECT_EQ(c.command.shown(), c.shown);
    EXPECT_EQ(c.command.command_line(), "VBoxManage -q " + c.shown);
  }
}

// The shown line, run by a shell, yields exactly the arguments that were run.
TEST(VbmCommand, ShownLineReplaysAsTheSameArguments) {
  const char* const values[] = {
      "plain", "with blank", "x\" ; touch pwned ; \"", "$(touch pwned)", "`touch pwned`",
      "it's", "it's $x", "back\\slash", "bang!", "", "tab\there", "new\nline", "*",
      "semi;colon", "50%"};
  SCOPED_TEMP_CWD slot;
  for (const char* value : values) {
    SCOPED_TRACE(value);
    VBM_COMMAND command("modifyvm ");
    command.quoted(value).text(" --name ").word(value).text(" x\"y z\" ");
    std::string script = "for a in " + command.shown() + "; do printf '[%s]' \"$a\"; done";
    std::string output;
    int exit_status = 0;
    ASSERT_EQ(vbm_spawn_process().run({"sh", "-c", script}, output, exit_status), 0);
    std::string expected;
    for (const std::string& a : command.arguments()) expected += "[" + a + "]";
    EXPECT_EQ(output, expected);
    EXPECT_NE(access("pwned", F_OK), 0) << "the shell ran a command out of a value";
  }
}

// --- Status of one attempt ------------------------------------------------

TEST(VbmStatus, FromOutput) {
  struct Case {
    const char* name;
    std::string output;
    int status;
  };
  const Case cases[] = {
      {"nothing", "", 0},
      {"no code", "Waiting for VM \"vm\" to power on...\n", 0},
      {"code", NOT_FOUND, static_cast<int>(0x80bb0001u)},
      {"first code wins", "(0x80bb0002) then (0x80bb0001)", static_cast<int>(0x80bb0002u)},
      {"upper-case digits", "Code (0x800706BE) -", static_cast<int>(0x800706BEu)},
      {"no closing parenthesis", "error (0x80bb0007", VBOX_STATUS_INVALID_OBJECT_STATE},
      {"no digits", "(0x)", 0},
      {"too large stays a failure", "(0x100000000)", -1},
      {"RPC wins over a code", "code RPC_S_SERVER_UNAVAILABLE (0x80bb0007)",
       VBOX_STATUS_RPC_SERVER_UNAVAILABLE},
      {"RPC without code", "The RPC server is unavailable. RPC_S_SERVER_UNAVAILABLE",
       VBOX_STATUS_RPC_SERVER_UNAVAILABLE},
      {"upper-case prefix is no code", "(0X80004005)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vbm_status_from_output(c.output), c.status);
  }
}

TEST(VbmStatus, FromRealSamples) {
  struct Case {
    const char* sample;
    uint32_t status;
  };
  const Case cases[] = {
      {"error-co-e-server-exec-failure-win-4.2.txt", 0x80080005u},
      {"error-controlvm-poweroff-not-running-win-4.3.txt", 0x80bb0002u},
      {"error-duplicate-disk-uuid-openmedium-mac-5.2.txt", 0x80070057u},
      {"error-locked-session-modifyvm-4.2.txt", 0x80bb0007u},
      {"error-locked-session-storagectl-5.1.0.txt", 0x80bb0007u},
      {"error-not-found-showvminfo-linux-5.x.txt", 0x80bb0001u},
      {"snapshot-delete-failed-win-4.3.txt", 0x80004005u},
      {"error-syntax-unknown-option-showvminfo-win-4.3.26.txt", 0},
      {"error-unknown-option-clipboard-6.1.2.txt", 0},
      {"snapshot-list-none-exit1-4.3.txt", 0},
      {"createvm-register-linux.txt", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    EXPECT_EQ(vbm_status_from_output(read_sample(c.sample)), static_cast<int>(c.status));
  }
}

TEST(EscapePercent, DoublesEveryPercent) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {{"", ""}, {"none", "none"}, {"50%", "50%%"}, {"%%", "%%%%"},
                        {"%d of %s", "%%d of %%s"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string text = c.in;
    escape_percent(text);
    EXPECT_EQ(text, c.out);
  }
}

// --- The retry policy -------------------------------------------------------

struct RunnerFixture : ::testing::Test {
  SCOPED_TEMP_CWD slot;
  FAKE_VBM_PROCESS process;
  RECORDING_SLEEPER sleeper;
  VBM_RUNNER runner{process, sleeper};
};

using CommandRunner = RunnerFixture;

TEST_F(CommandRunner, RetryPolicy) {
  struct Case {
    const char* name;
    std::vector<FAKE_REPLY> replies;
    bool log_error, retry_failures;
    int status;
    std::vector<double> waits;
    int reports;
    int lock_notes, server_notes;
  };
  FAKE_REPLY ok = reply("");
  FAKE_REPLY locked = reply(LOCKED, 1);
  FAKE_REPLY server = reply(SERVER_FAILED, 1);
  FAKE_REPLY missing = reply(NOT_FOUND, 1);
  const int LOCK = VBOX_STATUS_INVALID_OBJECT_STATE;
  const int NF = static_cast<int>(0x80bb0001u);
  const Case cases[] = {
      {"success at once", {ok}, true, true, 0, {}, 0, 0, 0},
      {"exit 1 without code succeeds", {reply("Syntax error: unknown option\n", 2)}, true, false,
       0, {}, 0, 0, 0},
      {"lock four times then success", {locked, locked, locked, locked, ok}, true, false, 0,
       {1, 2, 4, 8}, 0, 0, 0},
      {"lock five times then success", {locked, locked, locked, locked, locked, ok}, true, false,
       0, {1, 2, 4, 8, 16}, 0, 0, 0},
      {"lock persists, no retry of failures", {locked}, true, false, LOCK, {1, 2, 4, 8, 16}, 1, 1,
       0},
      {"server start failure persists", {server}, true, true, VBOX_STATUS_SERVER_EXEC_FAILURE,
       {1, 2, 4, 8, 16}, 1, 0, 1},
      {"ordinary failure retried", {missing}, true, true, NF, {1, 1, 1, 1, 1}, 1, 0, 0},
      {"ordinary failure not retried", {missing}, true, false, NF, {}, 1, 0, 0},
      {"failure without report", {missing}, false, true, NF, {1, 1, 1, 1, 1}, 0, 0, 0},
      {"ordinary then lock doubles from then on", {missing, locked, locked, ok}, true, true, 0,
       {1, 2, 4}, 0, 0, 0},
      {"both conditions add both notes", {locked, server}, true, false,
       VBOX_STATUS_SERVER_EXEC_FAILURE, {1, 2, 4, 8, 16}, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FAKE_VBM_PROCESS fake;
    RECORDING_SLEEPER waits;
    VBM_RUNNER r(fake, waits);
    fake.on({"showvminfo"}, c.replies);
    std::string output;
    STDERR_CAPTURE log;
    int status = r.popen(showvminfo(), output, "VM state", c.log_error, c.retry_failures, false);
    std::string logged = log.text();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(waits.waits, c.waits);
    EXPECT_EQ(fake.count({"showvminfo"}), static_cast<int>(c.waits.size()) + 1);
    EXPECT_EQ(count_of(logged, "Error in VM state for VM: "), c.reports);
    EXPECT_EQ(count_of(output, "Another VirtualBox management application"), c.lock_notes);
    EXPECT_EQ(count_of(output, "Unable to communicate with VirtualBox"), c.server_notes);
  }
}

TEST_F(CommandRunner, RunsVBoxManageQuietWithTheArguments) {
  std::string output;
  ASSERT_EQ(runner.popen(showvminfo(), output, "VM state", false, false, false), 0);
  ASSERT_EQ(process.calls().size(), 1u);
  EXPECT_EQ(process.calls()[0], (std::vector<std::string>{"VBoxManage", "-q", "showvminfo", "vm",
                                                          "--machinereadable"}));
}

TEST_F(CommandRunner, OutputIsTheLastAttemptsWithTheNotes) {
  process.on({"controlvm"}, {reply("first " + std::string(LOCKED), 1),
                             reply("second " + std::string(LOCKED), 1)});
  std::string output = "stale";
  STDERR_CAPTURE log;
  VBM_COMMAND command = VBM_COMMAND("controlvm ").quoted("vm").text(" pause");
  int status = runner.popen(command, output, "pause VM", true, true, false);
  std::string logged = log.text();
  EXPECT_EQ(status, VBOX_STATUS_INVALID_OBJECT_STATE);
  const std::string expected_output =
      "second " + std::string(LOCKED) +
      "\nNotes:\n\n"
      "Another VirtualBox management application has locked the session for\n"
      "this VM. ZIVRA cannot properly monitor this VM\n"
      "and so this job will be aborted.\n\n";
  EXPECT_EQ(output, expected_output);
  const std::string report = "Error in pause VM for VM: -2135228409\nCommand:\n"
                             "VBoxManage -q controlvm \"vm\" pause\nOutput:\n" +
                             expected_output + "\n";
  ASSERT_GE(logged.size(), report.size());
  EXPECT_EQ(logged.substr(logged.size() - report.size()), report);
  EXPECT_TRUE(std::regex_search(logged, std::regex("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\(" +
                                                   std::to_string(getpid()) + "\\): Error in")));
}

TEST_F(CommandRunner, StartFailureIsFopenErrorAndLogged) {
  FAKE_REPLY cannot_start;
  cannot_start.start_error = -ENOENT;
  process.on({"list"}, {cannot_start});
  std::string output;
  STDERR_CAPTURE log;
  int status = runner.popen(VBM_COMMAND("list hostinfo "), output, "host info", true, false, false);
  std::string logged = log.text();
  EXPECT_EQ(status, ERR_FOPEN);
  EXPECT_EQ(count_of(logged, "vbm_popen popen failed! (2)."), 1);
  EXPECT_EQ(count_of(logged, "Error in host info for VM: -108"), 1);
}

TEST_F(CommandRunner, EveryAttemptIsTracedAndReplayed) {
  process.on({"modifyvm"}, {reply(NOT_FOUND, 1), reply(NOT_FOUND, 1), reply("")});
  std::string output;
  VBM_COMMAND command = VBM_COMMAND("modifyvm ").quoted("vm").text(" --cableconnected1 on ");
  ASSERT_EQ(runner.popen(command, output, "enable network", false, true, true), 0);
  const std::string line = "VBoxManage -q modifyvm \"vm\" --cableconnected1 on ";
  EXPECT_EQ(read_test_file("vbox_replay.txt"), line + "\n" + line + "\n" + line + "\n");
  std::string trace = read_test_file("vbox_trace.txt");
  std::string stamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\(" + std::to_string(getpid()) +
                      "\\): \\nCommand: VBoxManage -q modifyvm \"vm\" --cableconnected1 on \\n";
  std::string failed = stamp + "Exit Code: -2135228415\\nOutput:\\n" +
                       std::regex_replace(std::string(NOT_FOUND), std::regex("[()]"), "\\$&") +
                       "\\n";
  std::string succeeded = stamp + "Exit Code: 0\\nOutput:\\n\\n";
  EXPECT_TRUE(std::regex_match(trace, std::regex(failed + failed + succeeded))) << trace;
}

TEST_F(CommandRunner, UntracedRunLeavesNoFiles) {
  std::string output;
  ASSERT_EQ(runner.popen(showvminfo(), output, "VM state", false, false, false), 0);
  EXPECT_NE(access("vbox_trace.txt", F_OK), 0);
  EXPECT_NE(access("vbox_replay.txt", F_OK), 0);
}

TEST_F(CommandRunner, TraceFilesThatCannotBeOpenedAreSkipped) {
  ASSERT_EQ(mkdir("vbox_trace.txt", 0755), 0);
  ASSERT_EQ(mkdir("vbox_replay.txt", 0755), 0);
  std::string output;
  EXPECT_EQ(runner.popen(showvminfo(), output, "VM state", false, false, true), 0);
}

// --- The real process runner --------------------------------------------

TEST(SpawnProcess, JoinsBothStreamsAndReportsTheExitStatus) {
  std::string output;
  int exit_status = -5;
  ASSERT_EQ(vbm_spawn_process().run({"sh", "-c", "echo out; echo err >&2; exit 3"}, output,
                                    exit_status),
            0);
  EXPECT_EQ(output, "out\nerr\n");
  EXPECT_EQ(exit_status, 3);
}

TEST(SpawnProcess, ReadsOutputLargerThanAPipe) {
  std::string output;
  int exit_status = -5;
  ASSERT_EQ(vbm_spawn_process().run({"sh", "-c", "head -c 300000 /dev/zero | tr '\\0' x"},
                                    output, exit_status),
            0);
  EXPECT_EQ(output.size(), 300000u);
  EXPECT_EQ(exit_status, 0);
}

TEST(SpawnProcess, MissingProgramIsAStartError) {
  std::string output = "stale";
  int exit_status = 0;
  EXPECT_EQ(vbm_spawn_process().run({"kavlor-no-such-program"}, output, exit_status), -ENOENT);
  EXPECT_EQ(output, "");
  EXPECT_EQ(exit_status, -1);
}

TEST(SpawnProcess, ChildGetsNoOtherDescriptorAndNoInput) {
  int fd = open("/dev/null", O_RDONLY);  // deliberately inheritable
  ASSERT_GE(fd, 3);
  std::string script = "test -e /proc/self/fd/" + std::to_string(fd) +
                       " && echo leaked; cat; echo done";
  std::string output;
  int exit_status = 0;
  ASSERT_EQ(vbm_spawn_process().run({"sh", "-c", script}, output, exit_status), 0);
  close(fd);
  EXPECT_EQ(output, "done\n");
}

void count_alarm(int) {}

// The wrapper's 0.1 s SIGALRM timer interrupts blocking calls; the run must
// still read everything and reap the child.
TEST(SpawnProcess, SurvivesAnIntervalTimer) {
  struct sigaction action {}, old {};
  action.sa_handler = count_alarm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: reads and waits get EINTR
  ASSERT_EQ(sigaction(SIGALRM, &action, &old), 0);
  struct itimerval timer {}, old_timer {};
  timer.it_interval.tv_usec = 2000;
  timer.it_value.tv_usec = 2000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, &old_timer), 0);
  std::string output;
  int exit_status = -5;
  int r = vbm_spawn_process().run({"sh", "-c", "echo a; sleep 0.2; echo b; exit 4"}, output,
                                  exit_status);
  setitimer(ITIMER_REAL, &old_timer, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(output, "a\nb\n");
  EXPECT_EQ(exit_status, 4);
}

// A VBoxManage found through PATH gets a hostile value as one argument.
TEST(SpawnProcess, HostileValuesReachVBoxManageLiterally) {
  SCOPED_TEMP_CWD slot;
  ASSERT_TRUE(write_test_file(slot.path() + "/bin/VBoxManage",
                              "#!/bin/sh\nfor a; do printf '[%s]' \"$a\"; done\n"));
  ASSERT_EQ(chmod((slot.path() + "/bin/VBoxManage").c_str(), 0755), 0);
  SCOPED_ENV path("PATH", vbox_testing::search_path_with_first(slot.path() + "/bin").c_str());
  VBM_RUNNER runner;
  for (const char* name : {"x\" ; touch pwned ; \"", "$(touch pwned)", "`touch pwned`"}) {
    SCOPED_TRACE(name);
    std::string output;
    EXPECT_EQ(runner.popen(VBM_COMMAND("showvminfo ").quoted(name).text(" --machinereadable "),
                           output, "VM state", true, false, true),
              0);
    EXPECT_EQ(output, "[-q][showvminfo][" + std::string(name) + "][--machinereadable]");
    EXPECT_NE(access("pwned", F_OK), 0);
  }
  // The replay file runs the same again through a shell, still creating nothing.
  std::string output;
  int exit_status = 0;
  ASSERT_EQ(vbm_spawn_process().run({"sh", "vbox_replay.txt"}, output, exit_status), 0);
  EXPECT_EQ(output,
            "[-q][showvminfo][x\" ; touch pwned ; \"][--machinereadable]"
            "[-q][showvminfo][$(touch pwned)][--machinereadable]"
            "[-q][showvminfo][`touch pwned`][--machinereadable]");
  EXPECT_NE(access("pwned", F_OK), 0);
}

}  // namespace
