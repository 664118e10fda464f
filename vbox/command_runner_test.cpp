/*
 * Tests how VBoxManage command lines are built, run, judged and retried. A VBM_COMMAND yields an
 * argument list and a line for a shell; VBM_RUNNER::popen() hands the list to a VBM_PROCESS and
 * turns output and exit status into one status, which decides between success, another attempt and
 * a report. The tests of that policy use a scripted process and a sleeper that records its waits;
 * those of the real process runner start small sh scripts. Trace, replay and marker files land in
 * the working directory, so a test that touches them enters a temporary one first.
 */
#include "vbox/command_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "lib/error_numbers.h"
#include "lib/fd_owner.h"
#include "lib/testing/count_of.h"
#include "lib/testing/scoped_env.h"
#include "lib/testing/stderr_capture.h"
#include "lib/testing/temp_dir.h"
#include "lib/testing/test_files.h"
#include "lib/testing/wait_until.h"
#include "vbox/testing/fake_vbm_process.h"
#include "vbox/testing/test_support.h"

using vbox_testing::FAKE_REPLY;
using vbox_testing::FAKE_VBM_PROCESS;
using vbox_testing::read_sample;
using vbox_testing::RECORDING_SLEEPER;

namespace {

// The first line carries no code, so the status 0x80bb0007 has to come from the Details line. The
// runner takes this status for a passing condition and retries it even when retry_failures is
// false.
const char* const LOCKED =
    "VBoxManage: error: The machine 'vm' is already locked for a session (or being unlocked)\n"
    "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007), component "
    "MachineWrap, interface IMachine, callee nsISupports\n";
const char* const SERVER_FAILED =
    "VBoxManage: error: Code CO_E_SERVER_EXEC_FAILURE (0x80080005) - Server execution failed "
    "(extended info not available)\n";
// An ordinary failure, in contrast to the two texts above: it is retried just when retry_failures
// is set, and its waits do not grow.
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

// The trailing blank stays in shown() but adds no argument, which is why the expected list ends at
// --machinereadable.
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
  // A blank in text() ends an argument, while pieces without one between them are glued:
  // number(500) and text("K ") give 500K. quoted() makes one argument whatever the value holds,
  // even an empty one. It is shown in double quotes until the value has a character that stays
  // special inside them, such as $, then in single quotes: it's $HOME becomes 'it'\''s $HOME'.
  // word() shows a plain value bare.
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
    // The full line is the program and -q in front of the shown line, with a trailing blank kept,
    // so log and replay expectations have to include that blank too.
    EXPECT_EQ(c.command.command_line(), "VBoxManage -q " + c.shown);
  }
}

// A command keeps its run's argument list and deadline from run to run; a
// piece added since, to it or to a copy, is in them.
TEST(VbmCommand, RunArgumentsAndDeadlineFollowAChange) {
  using ARGUMENTS = std::vector<std::string>;
  VBM_COMMAND command("controlvm ");
  command.quoted("vm");
  // Asking for the list and the deadline here, before more pieces are added, is what gives the
  // command something to keep; without these two calls the later checks could not notice a stale
  // list.
  EXPECT_EQ(command.run_arguments(), (ARGUMENTS{"VBoxManage", "-q", "controlvm", "vm"}));
  EXPECT_EQ(command.deadline(), VBM_LONG_DEADLINE);
  // The copy is taken while the kept values are filled in, so it starts with them. Its own
  // additions must then renew its values without touching those of the original.
  VBM_COMMAND copy = command;
  command.text(" pause");
  EXPECT_EQ(command.run_arguments(),
            (ARGUMENTS{"VBoxManage", "-q", "controlvm", "vm", "pause"}));
  // With no subcommand the controlvm command had the long deadline; pause makes it a short one.
  // The copy gets savestate instead and stays long.
  EXPECT_EQ(command.deadline(), VBM_SHORT_DEADLINE);
  copy.text(" ").word("savestate");
  EXPECT_EQ(copy.run_arguments(),
            (ARGUMENTS{"VBoxManage", "-q", "controlvm", "vm", "savestate"}));
  EXPECT_EQ(copy.deadline(), VBM_LONG_DEADLINE);
  VBM_COMMAND grown("showvminfo ");
  // Here the deadline alone is asked for before the command grows, so the argument list is first
  // needed after the change.
  EXPECT_EQ(grown.deadline(), VBM_SHORT_DEADLINE);
  grown.quoted("vm").text(" --machinereadable ");
  EXPECT_EQ(grown.run_arguments(),
            (ARGUMENTS{"VBoxManage", "-q", "showvminfo", "vm", "--machinereadable"}));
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
    // The value goes in once through quoted() and once through word(), as the two choose their
    // quotes differently. The last piece has a quote in the middle of a word: x"y z" must come out
    // as the single argument xy z, both in the list and in the shell.
    command.quoted(value).text(" --name ").word(value).text(" x\"y z\" ");
    // The shell splits the shown line into the words of a for loop and prints each in brackets, so
    // an empty value still shows as [] and a wrong split shows as an extra pair.
    std::string script = "for a in " + command.shown() + "; do printf '[%s]' \"$a\"; done";
    std::string output;
    int exit_status = 0;
    ASSERT_EQ(vbm_spawn_process().run({"sh", "-c", script}, output, exit_status), 0);
    std::string expected;
    for (const std::string& a : command.arguments()) expected += "[" + a + "]";
    EXPECT_EQ(output, expected);
    // A command substitution that the shell did run would leave this file in the temporary
    // directory, even where the printed words happened to look right.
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
  const std::string E = "VBoxManage: error: ";
  // The status is the first code in parentheses on a line that starts with the program's error
  // prefix. Text elsewhere, such as a directory named "job (0x1f)", must not turn a success into a
  // failure. The casts matter because codes like 0x80bb0001 have the top bit set and so are
  // negative as an int: -2135228415. A code beyond 32 bits gives -1, so that it is not cut down to
  // 0 and taken for success.
  const Case cases[] = {
      {"nothing", "", 0},
      {"no code", "Waiting for VM \"vm\" to power on...\n", 0},
      {"code", NOT_FOUND, static_cast<int>(0x80bb0001u)},
      {"first code wins", E + "(0x80bb0002) then (0x80bb0001)", static_cast<int>(0x80bb0002u)},
      {"first error line with a code wins", E + "Failed\n" + E + "Details: (0x80bb0002)\n" + E +
           "(0x80bb0001)\n", static_cast<int>(0x80bb0002u)},
      {"Windows program name", "VBoxManage.exe: error: Code (0x800706BE) -",
       static_cast<int>(0x800706BEu)},
      {"upper-case digits", E + "Code (0x800706BE) -", static_cast<int>(0x800706BEu)},
      {"no closing parenthesis", E + "error (0x80bb0007", VBOX_STATUS_INVALID_OBJECT_STATE},
      {"no digits", E + "(0x)", 0},
      {"too large stays a failure", E + "(0x100000000)", -1},
      {"RPC wins over a code", E + "code RPC_S_SERVER_UNAVAILABLE (0x80bb0007)",
       VBOX_STATUS_RPC_SERVER_UNAVAILABLE},
      {"RPC without code", E + "The RPC server is unavailable. RPC_S_SERVER_UNAVAILABLE",
       VBOX_STATUS_RPC_SERVER_UNAVAILABLE},
      {"upper-case prefix is no code", E + "(0X80004005)", 0},
      // Text that is not VBoxManage's own error line holds no code.
      {"code outside an error line", "(0x80bb0002)\n", 0},
      {"slot path in a success", "Settings file: '/var/slots/job (0x1f)/vm/vm.vbox'\n", 0},
      {"slot path in the error text before the real code",
       E + "Could not open the medium '/slots/a (0x1f)/d.vdi'.\n" + E +
           "Details: code VBOX_E_FILE_ERROR (0x80bb0004), component MediumWrap\n",
       static_cast<int>(0x80bb0004u)},
      {"slot path and code on one line", E + "Code E_FAIL (0x80004005) - '/s (0x1f)/x'",
       static_cast<int>(0x80004005u)},
      {"RPC text in a description", "description=\"RPC_S_SERVER_UNAVAILABLE\"\n", 0},
      {"error prefix not at a line start", "note: VBoxManage: error: (0x80bb0001)\n", 0},
      {"CRLF line ends", E + "Details: code E_FAIL (0x80004005)\r\n" + E + "Context\r\n",
       static_cast<int>(0x80004005u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vbm_status_from_output(c.output), c.status);
  }
}

TEST(VbmStatus, OfARunExitStatusCountsWithoutACode) {
  struct Case {
    const char* name;
    std::string output;
    int exit_status;
    int status;
  };
  // The exit status counts when the output gives no code: 1, 2 and 139 (128 + signal 11) all
  // become VBM_STATUS_EXIT_FAILURE. A code in the text decides even with exit status 0, and an
  // unknown exit status, -1, is not held against the run.
  const Case cases[] = {
      {"success", "", 0, 0},
      {"7.1 argument error: exit 1, no code",
       "VBoxManage: error: Unknown or invalid guest OS type given.\n", 1, VBM_STATUS_EXIT_FAILURE},
      {"syntax error: exit 2", "Usage: ...\nSyntax error: unknown option\n", 2,
       VBM_STATUS_EXIT_FAILURE},
      {"killed by a signal", "", 128 + 11, VBM_STATUS_EXIT_FAILURE},
      {"the code wins over the exit status", NOT_FOUND, 1, static_cast<int>(0x80bb0001u)},
      {"code with exit 0 (startvm before 5.0)", NOT_FOUND, 0, static_cast<int>(0x80bb0001u)},
      {"no exit status known", "", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vbm_status_of_run(c.output, c.exit_status), c.status);
  }
}

TEST(VbmStatus, FromRealSamples) {
  struct Case {
    const char* sample;
    uint32_t status;
  };
  // The samples with status 0 include refused options: their text has no code, so
  // vbm_status_from_output() alone cannot tell them from a success. That is why a run is judged
  // with its exit status as well.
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

// A pair that is already doubled gets no exception: %% becomes %%%%. The function must therefore
// be applied once to a text, since a second pass would double the signs again.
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
  // Declared first, so the temporary directory is entered before the other members exist and left
  // after they are gone.
  SCOPED_TEMP_CWD slot;
  FAKE_VBM_PROCESS process;
  RECORDING_SLEEPER sleeper;
  // The runner works on these very objects, which is how a test can read their records afterwards.
  // They have to be declared before it so that they outlive it.
  VBM_RUNNER runner{process, sleeper};
};

using CommandRunner = RunnerFixture;

TEST_F(CommandRunner, RetryPolicy) {
  struct Case {
    const char* name;
    std::vector<FAKE_REPLY> replies;
    bool log_error, retry_failures;
    int status;
    // One entry for each pause between two attempts, so the number of runs is always one more than
    // the number of waits.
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
  // At most five retries follow the first attempt. A lock or a server start failure doubles the
  // wait, 1, 2, 4, 8, 16, and is retried whatever retry_failures says; an ordinary failure waits 1
  // each time. In the mixed case the ordinary failure waits 1, then the two locks wait 2 and 4, so
  // the doubling goes on from the wait before. A list shorter than the run count relies on its
  // last reply being given again.
  const Case cases[] = {
      {"success at once", {ok}, true, true, 0, {}, 0, 0, 0},
      {"exit 2 without code fails", {reply("Syntax error: unknown option\n", 2)}, true, false,
       VBM_STATUS_EXIT_FAILURE, {}, 1, 0, 0},
      {"exit 0 with text but no code succeeds", {reply("Progress state: NS_OK\n", 0)}, true,
       true, 0, {}, 0, 0, 0},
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
    // Fresh objects for each case; the fixture's own would carry calls and waits over from the
    // case before and spoil the counts.
    FAKE_VBM_PROCESS fake;
    RECORDING_SLEEPER waits;
    VBM_RUNNER r(fake, waits);
    fake.on({"showvminfo"}, c.replies);
    std::string output;
    STDERR_CAPTURE log;
    // The false at the end turns tracing off; the two flags before it decide on the report and on
    // the retry of ordinary failures.
    int status = r.popen(showvminfo(), output, "VM state", c.log_error, c.retry_failures, false);
    std::string logged = log.text();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(waits.waits, c.waits);
    EXPECT_EQ(fake.count({"showvminfo"}), static_cast<int>(c.waits.size()) + 1);
    // The report is written once, after the last attempt, not for each failed one. Failures that a
    // later attempt made good leave no report at all.
    EXPECT_EQ(count_of(logged, "Error in VM state for VM: "), c.reports);
    // The notes are looked for in the output and not in the log, because popen() appends them to
    // what its caller gets. Six locked attempts still add one note, and an attempt sequence that
    // ends well adds none.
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
  // The second reply serves attempts two to six. The words "first" and "second" show whether
  // output is replaced by each attempt or piles up, and "stale" below must vanish for the same
  // reason.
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
  // The status is printed as a signed number: 0x80bb0007 is 2159738887, less 4294967296 gives
  // -2135228409. The report shows the command as it can be typed into a shell, then the output
  // with its notes.
  const std::string report = "Error in pause VM for VM: -2135228409\nCommand:\n"
                             "VBoxManage -q controlvm \"vm\" pause\nOutput:\n" +
                             expected_output + "\n";
  ASSERT_GE(logged.size(), report.size());
  // Just the tail is compared, because the report starts with a time and a process id that differ
  // in each run; the pattern below checks the form of those.
  EXPECT_EQ(logged.substr(logged.size() - report.size()), report);
  EXPECT_TRUE(std::regex_search(logged, std::regex("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\(" +
                                                   std::to_string(getpid()) + "\\): Error in")));
}

TEST_F(CommandRunner, StartFailureIsFopenErrorAndLogged) {
  FAKE_REPLY cannot_start;
  // A start error is a negative errno value, and means that the program never ran, so there is
  // neither output nor an exit status to judge.
  cannot_start.start_error = -ENOENT;
  process.on({"list"}, {cannot_start});
  std::string output;
  STDERR_CAPTURE log;
  int status = runner.popen(VBM_COMMAND("list hostinfo "), output, "host info", true, false, false);
  std::string logged = log.text();
  EXPECT_EQ(status, ERR_FOPEN);
  // The log shows the errno value without its sign, 2 for ENOENT, while the caller gets ERR_FOPEN,
  // which the second line prints as -108.
  EXPECT_EQ(count_of(logged, "vbm_popen popen failed! (2)."), 1);
  EXPECT_EQ(count_of(logged, "Error in host info for VM: -108"), 1);
}

TEST_F(CommandRunner, EveryAttemptIsTracedAndReplayed) {
  // Two failures and a success give three attempts, and each must leave its own entry. Error
  // reports are off in this call, which shows that tracing does not depend on them.
  process.on({"modifyvm"}, {reply(NOT_FOUND, 1), reply(NOT_FOUND, 1), reply("")});
  std::string output;
  VBM_COMMAND command = VBM_COMMAND("modifyvm ").quoted("vm").text(" --cableconnected1 on ");
  ASSERT_EQ(runner.popen(command, output, "enable network", false, true, true), 0);
  const std::string line = "VBoxManage -q modifyvm \"vm\" --cableconnected1 on ";
  EXPECT_EQ(read_test_file("vbox_replay.txt"), line + "\n" + line + "\n" + line + "\n");
  std::string trace = read_test_file("vbox_trace.txt");
  std::string stamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\(" + std::to_string(getpid()) +
                      "\\): \\nCommand: VBoxManage -q modifyvm \"vm\" --cableconnected1 on \\n";
  // The parentheses in the error text are escaped, as they would otherwise form groups in the
  // pattern and not match themselves. The text ends in a line break of its own, and the trace adds
  // one more.
  std::string failed = stamp + "Exit Code: -2135228415\\nOutput:\\n" +
                       std::regex_replace(std::string(NOT_FOUND), std::regex("[()]"), "\\$&") +
                       "\\n";
  std::string succeeded = stamp + "Exit Code: 0\\nOutput:\\n\\n";
  // regex_match() has to cover the whole file, so an extra entry, or one in the wrong order, fails
  // the test.
  EXPECT_TRUE(std::regex_match(trace, std::regex(failed + failed + succeeded))) << trace;
}

TEST_F(CommandRunner, UntracedRunLeavesNoFiles) {
  std::string output;
  ASSERT_EQ(runner.popen(showvminfo(), output, "VM state", false, false, false), 0);
  EXPECT_NE(access("vbox_trace.txt", F_OK), 0);
  EXPECT_NE(access("vbox_replay.txt", F_OK), 0);
}

TEST_F(CommandRunner, TraceFilesThatCannotBeOpenedAreSkipped) {
  // A directory in place of the file makes opening it for writing fail even for root, which
  // removing write permission would not do.
  ASSERT_EQ(mkdir("vbox_trace.txt", 0755), 0);
  ASSERT_EQ(mkdir("vbox_replay.txt", 0755), 0);
  std::string output;
  EXPECT_EQ(runner.popen(showvminfo(), output, "VM state", false, false, true), 0);
}

// --- Deadlines and the give-up check ----------------------------------------

// A process that ends each run as told and records the limits it was given.
class LIMITED_PROCESS : public VBM_PROCESS {
 public:
  // Records nothing, so the checks on calls and given hold for runs that come in through
  // run_limited().
  int run(const std::vector<std::string>&, std::string& output, int& exit_status) override {
    output.clear();
    exit_status = 0;
    return 0;
  }
  int run_limited(const std::vector<std::string>& arguments, const VBM_RUN_LIMITS& limits,
                  std::string& output, int& exit_status, VBM_RUN_REPORT& report) override {
    calls.push_back(arguments);
    given.push_back(limits);
    // Takes the next planned end from the front of the list; once the list is empty, each run
    // simply exits with success.
    report.end = ends.empty() ? VBM_RUN_END::EXITED : ends.front();
    if (!ends.empty()) ends.erase(ends.begin());
    // 61.25 is exact in binary and lies midway between two one-decimal values; printed with one
    // decimal it goes to the even digit, hence the 61.2 in the expected messages.
    report.seconds = report.end == VBM_RUN_END::EXITED ? 0.1 : 61.25;
    output = report.end == VBM_RUN_END::EXITED ? "" : "0%...";
    // A stopped run looks like one ended by SIGTERM, 128 + 15 = 143, with part of its output. The
    // status must nevertheless come from report.end and not from this number.
    exit_status = report.end == VBM_RUN_END::EXITED ? 0 : 128 + SIGTERM;
    return 0;
  }
  std::vector<VBM_RUN_END> ends;
  std::vector<std::vector<std::string>> calls;
  std::vector<VBM_RUN_LIMITS> given;
};

VBM_COMMAND snapshot_take() { return VBM_COMMAND("snapshot ").quoted("vm").text(" take zivra_60"); }

TEST(VbmDeadline, ShortForQueriesAndRunTimeControlsLongForTheRest) {
  struct Case {
    VBM_COMMAND command;
    double deadline;
  };
  // The first word alone does not settle the deadline: controlvm is short for pause but long for
  // savestate, modifyvm short for --cableconnected1 but long for --memory, and bandwidthctl short
  // for set but long for add. A command not known to be quick gets the long one.
  const Case cases[] = {
      {VBM_COMMAND("--version "), VBM_SHORT_DEADLINE},
      {VBM_COMMAND("list hostinfo "), VBM_SHORT_DEADLINE},
      {showvminfo(), VBM_SHORT_DEADLINE},
      {VBM_COMMAND("showhdinfo ").quoted("/s/vm_image.vdi"), VBM_SHORT_DEADLINE},
      {VBM_COMMAND("controlvm ").quoted("vm").text(" pause"), VBM_SHORT_DEADLINE},
      {VBM_COMMAND("controlvm ").quoted("vm").text(" resume"), VBM_SHORT_DEADLINE},
      {VBM_COMMAND("controlvm ").quoted("vm").text(" cpuexecutioncap 50 "), VBM_SHORT_DEADLINE},
      {VBM_COMMAND("controlvm ").quoted("vm").text(" setlinkstate1 off "), VBM_SHORT_DEADLINE},
      {VBM_COMMAND("modifyvm ").quoted("vm").text(" --cableconnected1 on "), VBM_SHORT_DEADLINE},
      {VBM_COMMAND("bandwidthctl ").quoted("vm").text(" set ").quoted("vm_net")
           .text(" --limit 500K "), VBM_SHORT_DEADLINE},
      {VBM_COMMAND("debugvm ").quoted("vm").text(" statistics "), VBM_SHORT_DEADLINE},
      {VBM_COMMAND("controlvm ").quoted("vm").text(" savestate"), VBM_LONG_DEADLINE},
      {VBM_COMMAND("controlvm ").quoted("vm").text(" poweroff"), VBM_LONG_DEADLINE},
      {VBM_COMMAND("createvm --name ").quoted("vm"), VBM_LONG_DEADLINE},
      {VBM_COMMAND("modifyvm ").quoted("vm").text(" --memory 2048 "), VBM_LONG_DEADLINE},
      {VBM_COMMAND("bandwidthctl ").quoted("vm").text(" add ").quoted("vm_net"),
       VBM_LONG_DEADLINE},
      {VBM_COMMAND("startvm ").quoted("vm").text(" --type headless"), VBM_LONG_DEADLINE},
      {snapshot_take(), VBM_LONG_DEADLINE},
      {VBM_COMMAND("unregistervm ").quoted("vm").text(" --delete "), VBM_LONG_DEADLINE},
      // A VM named like a control does not make its command a control.
      {VBM_COMMAND("startvm ").quoted("pause"), VBM_LONG_DEADLINE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.shown());
    EXPECT_EQ(vbm_deadline_for(c.command), c.deadline);
  }
}

struct LimitsFixture : ::testing::Test {
  // The check reads the member at the moment it is called, not when it is set, so a test can
  // change the answer later. It holds a pointer to the fixture and must not be called after the
  // fixture is gone.
  LimitsFixture() { runner.set_give_up_check([this] { return client_wants_end; }); }
  int run(const VBM_COMMAND& command, bool retry_failures = true) {
    std::string output;
    return runner.popen(command, output, "test", true, retry_failures, true);
  }
  SCOPED_TEMP_CWD slot;
  LIMITED_PROCESS process;
  RECORDING_SLEEPER sleeper;
  VBM_RUNNER runner{process, sleeper};
  bool client_wants_end = false;
};

using CommandRunnerLimits = LimitsFixture;

// The give-up check is asked during short runs and, once VirtualBox did not
// answer, during every run, all of which then get the short deadline, until
// a run answers again.
TEST_F(CommandRunnerLimits, DeadlineAndGiveUpCheckFollowWhetherVirtualBoxAnswers) {
  // One end for each of the five runs below. A retry would use up an end meant for a later run and
  // shift all the rest, which the count of five further down would show.
  process.ends = {VBM_RUN_END::EXITED, VBM_RUN_END::EXITED, VBM_RUN_END::DEADLINE,
                  VBM_RUN_END::EXITED, VBM_RUN_END::EXITED};
  STDERR_CAPTURE log;
  EXPECT_EQ(run(showvminfo()), 0);
  EXPECT_EQ(run(snapshot_take()), 0);
  EXPECT_EQ(run(showvminfo()), VBM_STATUS_NO_ANSWER);
  EXPECT_TRUE(runner.virtualbox_not_answering());
  // A snapshot would normally get the long deadline. After the unanswered run it gets the short
  // one and the check; as it exits normally, it also clears the state, so the next snapshot is
  // back to the long deadline without a check.
  EXPECT_EQ(run(snapshot_take()), 0);
  EXPECT_FALSE(runner.virtualbox_not_answering());
  EXPECT_EQ(run(snapshot_take()), 0);
  log.text();
  struct Expected {
    double deadline;
    bool give_up;
  };
  const Expected expected[] = {{VBM_SHORT_DEADLINE, true}, {VBM_LONG_DEADLINE, false},
                               {VBM_SHORT_DEADLINE, true}, {VBM_SHORT_DEADLINE, true},
                               {VBM_LONG_DEADLINE, false}};
  ASSERT_EQ(process.given.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(process.given[i].deadline, expected[i].deadline);
    // An empty give_up means that nobody is to be asked; it must be tested this way before it is
    // called.
    EXPECT_EQ(static_cast<bool>(process.given[i].give_up), expected[i].give_up);
    if (expected[i].give_up) {
      EXPECT_EQ(process.given[i].patience, VBM_GIVE_UP_PATIENCE);
      client_wants_end = false;
      // The recorded limits are asked after their runs have ended, with both answers in turn, to
      // prove that they lead to the fixture's own check and not to an answer fixed earlier.
      EXPECT_FALSE(process.given[i].give_up());
      client_wants_end = true;
      EXPECT_TRUE(process.given[i].give_up());
    }
  }
}

TEST_F(CommandRunnerLimits, ARunThatDidNotAnswerFailsOnceWithOneClearLine) {
  struct Case {
    VBM_RUN_END end;
    const char* line;
  };
  const Case cases[] = {
      {VBM_RUN_END::DEADLINE,
       "ERROR: VirtualBox did not answer: VBoxManage was stopped after 61.2 seconds. "
       "(VBoxManage -q snapshot \"vm\" take zivra_60)"},
      {VBM_RUN_END::GAVE_UP,
       "NOTE: VirtualBox did not answer and the job is to end: VBoxManage was stopped after "
       "61.2 seconds. (VBoxManage -q snapshot \"vm\" take zivra_60)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    LIMITED_PROCESS fake;
    fake.ends = {c.end};
    // A runner of its own for each case, because an unanswered run leaves its runner in the state
    // where later runs are treated differently.
    VBM_RUNNER r(fake, sleeper);
    sleeper.waits.clear();
    std::string output;
    STDERR_CAPTURE log;
    // Retries are allowed here, and still one run and no wait are expected: another attempt on a
    // VirtualBox that does not answer would cost a further deadline.
    EXPECT_EQ(r.popen(snapshot_take(), output, "create new snapshot", true, true, true),
              VBM_STATUS_NO_ANSWER);
    const std::string logged = log.text();
    EXPECT_EQ(fake.calls.size(), 1u) << "a run that did not answer is not retried";
    EXPECT_TRUE(sleeper.waits.empty());
    EXPECT_EQ(count_of(logged, c.line), 1) << logged;
    EXPECT_EQ(count_of(logged, "Error in create new snapshot for VM: -182"), 1);
    // What the stopped run had written still reaches the caller, with no notes added.
    EXPECT_EQ(output, "0%...");
  }
}

TEST_F(CommandRunnerLimits, WithoutACheckNothingIsAsked) {
  // Uses the fixture's process but not its runner, which already has a check set.
  VBM_RUNNER plain(process, sleeper);
  std::string output;
  plain.popen(showvminfo(), output, "VM state", false, false, false);
  ASSERT_EQ(process.given.size(), 1u);
  EXPECT_FALSE(static_cast<bool>(process.given[0].give_up));
  EXPECT_EQ(process.given[0].deadline, VBM_SHORT_DEADLINE);
}

// --- The real process runner --------------------------------------------

// The tests of the read loop run both ways of waiting for the child's end:
// through the kernel's descriptor for it, and by asking for its state.
struct SpawnBothWays : ::testing::TestWithParam<bool> {
  // GetParam() has a value just while a parameterized test runs, so this must not be called from a
  // plain TEST.
  static VBM_PROCESS& process() {
    return GetParam() ? vbm_spawn_process() : vbm_spawn_process_asking_for_the_end();
  }
};
// These names become the last part of the test names, where GoogleTest allows letters, digits and
// underscores.
std::string way_of_waiting(const ::testing::TestParamInfo<bool>& watched) {
  return watched.param ? "EndWatch" : "AskingForTheEnd";
}
INSTANTIATE_TEST_SUITE_P(Waits, SpawnBothWays, ::testing::Bool(), way_of_waiting);

TEST_P(SpawnBothWays, JoinsBothStreamsAndReportsTheExitStatus) {
  std::string output;
  // -5 is no value a run can report, so a run that fails to set the exit status is noticed.
  int exit_status = -5;
  ASSERT_EQ(process().run({"sh", "-c", "echo out; echo err >&2; exit 3"}, output, exit_status),
            0);
  EXPECT_EQ(output, "out\nerr\n");
  EXPECT_EQ(exit_status, 3);
}

TEST_P(SpawnBothWays, ReadsOutputLargerThanAPipe) {
  std::string output;
  int exit_status = -5;
  // A Linux pipe holds 64 KiB by default, far less than these 300000 bytes. A runner that waited
  // for the child's end before reading would hang here, as the child would be blocked in its
  // write.
  ASSERT_EQ(process().run({"sh", "-c", "head -c 300000 /dev/zero | tr '\\0' x"}, output,
                          exit_status),
            0);
  EXPECT_EQ(output.size(), 300000u);
  EXPECT_EQ(exit_status, 0);
}

// The spawn's setup names the pipe by its number, and is kept from run to
// run: a run whose pipe gets other numbers (the wrapper has opened
// descriptors since, or closed them) still gets all its output.
TEST(SpawnProcess, OutputArrivesWhateverNumbersThePipeGets) {
  const auto run = [] {
    std::string output;
    int exit_status = -5;
    EXPECT_EQ(vbm_spawn_process().run({"sh", "-c", "echo out; echo err >&2"}, output,
                                      exit_status),
              0);
    return output;
  };
  EXPECT_EQ(run(), "out\nerr\n");
  std::vector<FD_OWNER> taken;
  // open() gives the lowest free number, so the three files take those the first run's pipe had
  // and push the next pipe to higher ones. O_CLOEXEC keeps them out of the child.
  for (int i = 0; i < 3; ++i) taken.emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(run(), "out\nerr\n") << "with the lowest descriptors taken";
  taken.clear();
  EXPECT_EQ(run(), "out\nerr\n") << "with them free again";
}

TEST(SpawnProcess, MissingProgramIsAStartError) {
  std::string output = "stale";
  int exit_status = 0;
  // A start error clears the output and sets the exit status to -1, so a caller cannot mistake old
  // values for results of this run.
  EXPECT_EQ(vbm_spawn_process().run({"kavlor-no-such-program"}, output, exit_status), -ENOENT);
  EXPECT_EQ(output, "");
  EXPECT_EQ(exit_status, -1);
}

TEST(SpawnProcess, ChildGetsNoOtherDescriptorAndNoInput) {
  int fd = open("/dev/null", O_RDONLY);  // deliberately inheritable
  ASSERT_GE(fd, 3);
  // The child looks for the descriptor's number among its own, then runs cat, which returns at
  // once without output just when standard input is at its end. Either fault would show as text
  // before "done" or as a hang.
  std::string script = "test -e /proc/self/fd/" + std::to_string(fd) +
                       " && echo leaked; cat; echo done";
  std::string output;
  int exit_status = 0;
  ASSERT_EQ(vbm_spawn_process().run({"sh", "-c", script}, output, exit_status), 0);
  close(fd);
  EXPECT_EQ(output, "done\n");
}

// The handler has to exist though it does nothing: an ignored signal would not interrupt a call,
// and the default action of SIGALRM would end the test program.
void count_alarm(int) {}

// The wrapper's 0.1 s SIGALRM timer interrupts blocking calls; the run must
// still read everything and reap the child.
TEST_P(SpawnBothWays, SurvivesAnIntervalTimer) {
  struct sigaction action {}, old {};
  action.sa_handler = count_alarm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: reads and waits get EINTR
  ASSERT_EQ(sigaction(SIGALRM, &action, &old), 0);
  struct itimerval timer {}, old_timer {};
  // Every 2 ms, so the child's pause of 0.2 s alone sees about a hundred interruptions. The child
  // itself is not hit, since a forked process does not inherit interval timers.
  timer.it_interval.tv_usec = 2000;
  timer.it_value.tv_usec = 2000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, &old_timer), 0);
  std::string output;
  int exit_status = -5;
  int r = process().run({"sh", "-c", "echo a; sleep 0.2; echo b; exit 4"}, output, exit_status);
  // The timer goes back before the handler. In the other order an alarm could arrive while the
  // default action is in force and end the program.
  setitimer(ITIMER_REAL, &old_timer, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(output, "a\nb\n");
  EXPECT_EQ(exit_status, 4);
}

// A VBoxManage found through PATH gets a hostile value as one argument.
TEST(SpawnProcess, HostileValuesReachVBoxManageLiterally) {
  SCOPED_TEMP_CWD slot;
  // Stands in for the real program and prints each argument in brackets. The value is passed to
  // printf as data and not as its format, so a percent sign or backslash would come out unchanged.
  ASSERT_TRUE(write_test_file(slot.path() + "/bin/VBoxManage",
                              "#!/bin/sh\nfor a; do printf '[%s]' \"$a\"; done\n"));
  ASSERT_EQ(chmod((slot.path() + "/bin/VBoxManage").c_str(), 0755), 0);
  // Stays in force to the end of the test, because the shell that runs the replay file also has to
  // find this script under the name VBoxManage.
  SCOPED_ENV path("PATH", vbox_testing::search_path_with_first(slot.path() + "/bin").c_str());
  VBM_RUNNER runner;
  for (const char* name : {"x\" ; touch pwned ; \"", "$(touch pwned)", "`touch pwned`"}) {
    SCOPED_TRACE(name);
    std::string output;
    // Tracing is on so that each pass adds its line to vbox_replay.txt, which is run as a script
    // below.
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

// --- The real process runner within limits ---------------------------------

VBM_RUN_LIMITS deadline_of(double seconds) {
  VBM_RUN_LIMITS limits;
  limits.deadline = seconds;
  return limits;
}

// One run of `sh -c script` within the limits.
struct LIMITED_RUN {
  int start_error = 0;
  std::string output;
  int exit_status = -5;
  VBM_RUN_REPORT report;
};

LIMITED_RUN run_shell(const std::string& script, const VBM_RUN_LIMITS& limits,
                      VBM_PROCESS& process = vbm_spawn_process()) {
  LIMITED_RUN run;
  run.start_error =
      process.run_limited({"sh", "-c", script}, limits, run.output, run.exit_status, run.report);
  return run;
}

using SpawnLimitsBothWays = SpawnBothWays;
// GoogleTest registers tests by the suite name as written, so the alias makes a second suite that
// needs its own instantiation, although the fixture is the same type.
INSTANTIATE_TEST_SUITE_P(Waits, SpawnLimitsBothWays, ::testing::Bool(), way_of_waiting);

// Signal 0 is not delivered, it just asks whether the process exists. The check for empty text
// matters, since atoi() would give 0 and kill(0, 0) succeeds for the caller's own group.
bool process_exists_with_pid(const std::string& pid_text) {
  return !pid_text.empty() && kill(static_cast<pid_t>(atoi(pid_text.c_str())), 0) == 0;
}

// A hung run is ended at its deadline with every process of its group, and
// what it wrote until then is kept.
TEST_P(SpawnLimitsBothWays, DeadlineEndsTheChildAndItsGroup) {
  SCOPED_TEMP_CWD dir;
  LIMITED_RUN run = run_shell("sleep 30 & echo $! > grandchild; echo started; sleep 30",
                              deadline_of(0.3), process());
  ASSERT_EQ(run.start_error, 0);
  EXPECT_EQ(run.report.end, VBM_RUN_END::DEADLINE);
  EXPECT_GE(run.report.seconds, 0.3);
  // Less than the grace period means that SIGTERM was enough and the wait before SIGKILL was not
  // used up.
  EXPECT_LT(run.report.seconds, VBM_TERMINATION_GRACE);
  EXPECT_EQ(run.output, "started\n");
  EXPECT_EQ(run.exit_status, 128 + SIGTERM);
  const std::string grandchild = read_test_file("grandchild");
  // The grandchild is not our own child, so it cannot be waited for. After its death it still
  // counts as existing until its new parent has collected it, hence the repeated question.
  EXPECT_TRUE(wait_until([&] { return !process_exists_with_pid(grandchild); }, 5))
      << "the grandchild in the child's group survived";
}

// CPU seconds this thread has used.
double thread_cpu_seconds() {
  struct rusage usage {};
  // RUSAGE_THREAD, which is Linux-specific, leaves out other threads and the children, so the
  // figure shows what the waiting itself costs. User and system time both count, as a loop around
  // poll() would spend much of its time in the kernel.
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Killed after the grace period, whether it keeps its output open or has
// closed it; the wait through the grace period sleeps, never spins.
TEST(SpawnProcessLimits, AChildThatIgnoresTermIsKilled) {
  // An ignored signal stays ignored in programs the shell starts, so the sleeps survive SIGTERM
  // too. The second script also closes its output: a pipe at its end is reported as ready at once,
  // again and again, and a loop that kept watching it would use the processor for the whole grace
  // period.
  for (const char* script :
       {"trap '' TERM; echo ignoring; while :; do sleep 0.05; done",
        "trap '' TERM; echo ignoring; exec >/dev/null 2>&1; while :; do sleep 0.05; done"}) {
    SCOPED_TRACE(script);
    const double cpu_before = thread_cpu_seconds();
    LIMITED_RUN run = run_shell(script, deadline_of(0.2));
    ASSERT_EQ(run.start_error, 0);
    EXPECT_EQ(run.report.end, VBM_RUN_END::DEADLINE);
    // The run takes at least the grace period, as SIGKILL comes that long after SIGTERM; the exit
    // status is then 128 + 9 = 137.
    EXPECT_GE(run.report.seconds, VBM_TERMINATION_GRACE);
    EXPECT_EQ(run.exit_status, 128 + SIGKILL);
    EXPECT_EQ(run.output, "ignoring\n");
    EXPECT_LT(thread_cpu_seconds() - cpu_before, VBM_TERMINATION_GRACE / 2)
        << "the wait for the end spun";
  }
}

// A child that has closed its output (the pipe is at its end) but goes on
// meets its deadline, and the give-up check, all the same.
TEST_P(SpawnLimitsBothWays, AChildWithItsOutputClosedStillMeetsTheLimits) {
  const char* const script = "echo closing; exec >/dev/null 2>&1; sleep 30";
  LIMITED_RUN run = run_shell(script, deadline_of(0.3), process());
  ASSERT_EQ(run.start_error, 0);
  EXPECT_EQ(run.report.end, VBM_RUN_END::DEADLINE);
  EXPECT_LT(run.report.seconds, VBM_TERMINATION_GRACE);
  EXPECT_EQ(run.output, "closing\n");
  EXPECT_EQ(run.exit_status, 128 + SIGTERM);
  // The deadline is far away now, so the give-up check, which says yes from its first call, has to
  // be what ends this run.
  VBM_RUN_LIMITS limits = deadline_of(20);
  limits.patience = 0.2;
  limits.give_up = [] { return true; };
  run = run_shell(script, limits, process());
  EXPECT_EQ(run.report.end, VBM_RUN_END::GAVE_UP);
  EXPECT_LT(run.report.seconds, VBM_TERMINATION_GRACE);
}

TEST_P(SpawnLimitsBothWays, GiveUpIsAskedOnlyAfterThePatience) {
  VBM_RUN_LIMITS limits = deadline_of(20);
  limits.patience = 0.3;
  int asked = 0;
  // Says no the first time and yes the second, so the run must ask again after a no. The count of
  // exactly 2 below also proves that it stops asking once it has its yes.
  limits.give_up = [&asked] { return ++asked >= 2; };
  LIMITED_RUN run = run_shell("sleep 20", limits, process());
  ASSERT_EQ(run.start_error, 0);
  EXPECT_EQ(run.report.end, VBM_RUN_END::GAVE_UP);
  EXPECT_GE(run.report.seconds, 0.3);
  EXPECT_LT(run.report.seconds, 5);
  EXPECT_EQ(asked, 2);
  // A run that ends before its patience is not asked at all.
  asked = 0;
  run = run_shell("echo quick", limits, process());
  EXPECT_EQ(run.report.end, VBM_RUN_END::EXITED);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(run.output, "quick\n");
}

// A process the child leaves behind with the pipe open (a service it
// started) does not keep the run going after the child has ended, whether
// it stays silent or goes on writing (now and then, or without a pause).
TEST_P(SpawnLimitsBothWays, AGrandchildHoldingThePipeDoesNotHoldTheRun) {
  struct Case {
    const char* name;
    const char* grandchild;
  };
  // The first two go on for at least 3 seconds, longer than the 2.5 allowed below, so a runner
  // that read until the pipe closed would fail. The flooding one never pauses, so a runner that
  // waited for a quiet moment would not come to an end.
  const Case cases[] = {
      {"silent", "sleep 3"},
      {"writing", "i=0; while [ $i -lt 60 ]; do echo tick; sleep 0.05; i=$((i+1)); done"},
      {"flooding", "yes tick"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string script = "(" + std::string(c.grandchild) + ") & echo done; exit 2";
    LIMITED_RUN run = run_shell(script, deadline_of(20), process());
    ASSERT_EQ(run.start_error, 0);
    EXPECT_EQ(run.report.end, VBM_RUN_END::EXITED);
    EXPECT_LT(run.report.seconds, 2.5);
    // Counted and not compared, because the grandchild's lines may stand before or after it. The
    // child's own last words must be there even when the pipe is full of other text.
    EXPECT_EQ(count_of(run.output, "done\n"), 1) << run.output;
    EXPECT_EQ(run.exit_status, 2);
  }
}

// VirtualBox 7 translates its labels by the locale: the child gets the C
// locale, whatever the wrapper's environment says.
TEST(SpawnProcess, ChildRunsInTheCLocale) {
  SCOPED_ENV all("LC_ALL", "ru_RU.UTF-8");
  SCOPED_ENV language("LANGUAGE", "ru:en");
  SCOPED_ENV lang("LANG", "ru_RU.UTF-8");
  std::string output;
  int exit_status = 0;
  // ${LANGUAGE-unset} prints the word when the variable is missing, but not when it is empty. The
  // count of 1 shows that the old LC_ALL entry was replaced and not merely joined by a second one.
  // LANG may stay as it is, since LC_ALL outranks it.
  ASSERT_EQ(vbm_spawn_process().run(
                {"sh", "-c", "echo \"$LC_ALL|${LANGUAGE-unset}|$LANG\"; env | grep -c '^LC_ALL='"},
                output, exit_status),
            0);
  EXPECT_EQ(output, "C|unset|ru_RU.UTF-8\n1\n");
}

// The child's environment is kept from run to run: a change the wrapper
// makes between two runs reaches the second child.
TEST(SpawnProcess, AnEnvironmentChangeReachesTheNextChild) {
  const auto run = [] {
    std::string output;
    int exit_status = -5;
    EXPECT_EQ(vbm_spawn_process().run(
                  {"sh", "-c", "echo \"${KAVLOR_TEST_VALUE-unset}|$LC_ALL\""}, output,
                  exit_status),
              0);
    return output;
  };
  // A null value stands for an unset variable, so the test starts from the same state whatever the
  // caller's environment holds.
  SCOPED_ENV none("KAVLOR_TEST_VALUE", nullptr);
  EXPECT_EQ(run(), "unset|C\n");
  {
    SCOPED_ENV one("KAVLOR_TEST_VALUE", "one");
    EXPECT_EQ(run(), "one|C\n") << "added";
    setenv("KAVLOR_TEST_VALUE", "two", 1);
    EXPECT_EQ(run(), "two|C\n") << "replaced";
    // putenv() puts the given array itself into the environment and does not copy it, so the array
    // has to be static to outlive its use there.
    static char three[] = "KAVLOR_TEST_VALUE=three";
    putenv(three);
    EXPECT_EQ(run(), "three|C\n") << "put";
    // Changes the wrapper's environment but not the child's locale: a renewed child environment
    // must again replace LC_ALL, not pass it on.
    SCOPED_ENV all("LC_ALL", "de_DE.UTF-8");
    EXPECT_EQ(run(), "three|C\n") << "the locale stays C";
  }
  EXPECT_EQ(run(), "unset|C\n") << "removed";
}

TEST(ChildEnvironment, DropsTheLanguageChoicesAndAddsTheCLocale) {
  // Names must match as a whole up to the equals sign: LC_ALLX and LANGUAGES merely begin like the
  // dropped ones and stay. LC_MESSAGES stays as well, since LC_ALL overrides it. The null pointer
  // marks the end of the list, as in environ.
  const char* const environment[] = {"PATH=/bin", "LC_ALL=de_DE", "LANGUAGE=de", "LC_ALLX=1",
                                     "LANGUAGES=x", "LC_MESSAGES=de_DE", nullptr};
  EXPECT_EQ(vbm_child_environment(environment),
            (std::vector<std::string>{"PATH=/bin", "LC_ALLX=1", "LANGUAGES=x",
                                      "LC_MESSAGES=de_DE", "LC_ALL=C"}));
  // Without any environment the child still gets the C locale.
  EXPECT_EQ(vbm_child_environment(nullptr), std::vector<std::string>{"LC_ALL=C"});
}

}  // namespace
