/*
 * Tests the diagnostics from outside the process they change: run_in_slot() forks a child that
 * sets them up and then crashes or returns, and the parent judges it by its wait status and by the
 * files left in the slot directory. A small number returned by a child tells which step failed,
 * while 100 and 101 mean that the child failed before its body began. Cases that start several
 * children in one slot delete stderr.txt after each, because the redirection appends and old text
 * would mix with new.
 */
#include "lib/diagnostics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/error_numbers.h"
#include "lib/file_util.h"
#include "lib/testing/crash_report.h"
#include "lib/testing/forked_child.h"
#include "lib/testing/temp_dir.h"

namespace {

// Each case runs in a child process working in a fresh slot directory, since
// diagnostics change the whole process: standard error and signal handlers.
class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(slot.ok()); }

  // Runs `body` in a child in the slot directory, with standard error first
  // pointed at "original.txt" there; returns the child's wait status.
  int run_in_slot(const std::function<int()>& body) {
    std::string dir = slot.path();
    FORKED_CHILD child([&] {
      if (chdir(dir.c_str()) != 0) return 100;
      int fd = open("original.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) return 101;
      close(fd);
      return body();
    });
    // If wait() stores nothing, this stays -1, which Linux does not count as a normal exit, so
    // exit_status() gives -1 and no expected status matches.
    int status = -1;
    EXPECT_TRUE(child.wait(status, 20));
    return status;
  }

  std::string slot_file(const char* name) const {
    std::string s;
    read_file_string(slot.file(name).c_str(), s);
    return s;
  }

  TEMP_DIR slot;
};

// A child killed by a signal gives -1, so it cannot be mistaken for one that the handler ended
// with an exit code.
int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Lines of `text`.
std::vector<std::string> lines_of(const std::string& text) {
  // getline() drops the newlines and adds no empty line after a final one: "a\n\nb\n" gives "a",
  // "" and "b".
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Checks the crash report that follows `message` at the end of `text`:
// "Stack trace (N frames):", N frame lines, an empty line and "Exiting...".
void expect_crash_report(const std::string& text, const std::string& message) {
  // Output before the message is left out, so that it does not disturb the line count below.
  size_t at = text.find(message + "\n");
  ASSERT_NE(at, std::string::npos) << text;
  std::vector<std::string> lines = lines_of(text.substr(at));
  // Even a report without frames has four lines; this also makes the access to lines[1] valid.
  ASSERT_GE(lines.size(), 4u) << text;
  int frames = 0;
  ASSERT_EQ(sscanf(lines[1].c_str(), "Stack trace (%d frames):", &frames), 1)
      << lines[1];
  EXPECT_GT(frames, 0);
  EXPECT_LE(frames, 64);
  // The message, the header, the empty line and "Exiting..." come on top of the frames, so 10
  // frames make 14 lines. Output after the report would break this count.
  ASSERT_EQ(lines.size(), static_cast<size_t>(frames) + 4) << text;
  EXPECT_EQ(lines[lines.size() - 2], "");
  EXPECT_EQ(lines.back(), "Exiting...");
  // Splitting into lines hides whether the last one ended in a newline, so the raw end is compared
  // as well; the expected text is 12 characters long.
  EXPECT_EQ(text.substr(text.size() - 12), "\nExiting...\n");
}

TEST_F(DiagnosticsTest, SegmentationFaultIsReportedWithStatus193) {
  int status = run_in_slot([] {
    if (zivra_init_diagnostics(ZIVRA_DIAG_DEFAULTS) != 0) return 1;
    fprintf(stderr, "working\n");
    // raise() returns only after the handler has, so a status of 2 would mean that the handler
    // came back instead of ending the process.
    raise(SIGSEGV);
    return 2;
  });
  EXPECT_EQ(exit_status(status), 193);
  std::string text = slot_file("stderr.txt");
  // A backward search from position 0 can match only at the start, so this tests a prefix: the
  // earlier output, then the signal message with nothing between them.
  EXPECT_EQ(text.rfind("working\nSIGSEGV: segmentation violation\n", 0), 0u) << text;
  expect_crash_report(text, "SIGSEGV: segmentation violation");
  EXPECT_EQ(slot_file("original.txt"), "") << "standard error was redirected";
}

// A crash a few calls deep in functions of this program, so that the report
// has frames to resolve. The undefined-behaviour sanitizer would stop the
// store before it faults, so it is told to let this one through.
__attribute__((noinline, no_sanitize("undefined"))) int crash_in_a_named_function(
    volatile int* where) {
  *where = 1;
  return *where;
}
__attribute__((noinline)) int call_the_crashing_function() {
  volatile int* nowhere = nullptr;
  // The addition leaves work to do after the call, so it is not a tail call and this function
  // keeps a frame of its own in the trace.
  return crash_in_a_named_function(nowhere) + 1;
}

TEST_F(DiagnosticsTest, CrashReportAddressesResolveToFunctionNames) {
  // readlink() adds no terminating zero; the cleared buffer and the byte held back from the size
  // provide it for strrchr().
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  int status = run_in_slot([] {
    if (zivra_init_diagnostics(ZIVRA_DIAG_DEFAULTS) != 0) return 1;
    return call_the_crashing_function();
  });
  EXPECT_EQ(exit_status(status), 193);
  const std::string text = slot_file("stderr.txt");
  expect_crash_report(text, "SIGSEGV: segmentation violation");
  std::string names;
  std::vector<std::string> addresses;
  read_program_frames(text, strrchr(self, '/') + 1, names, addresses);
  ASSERT_FALSE(addresses.empty()) << "frames of this program named by the report alone\n" << text;
  // Names found in the report and names looked up from addresses are searched together, so it does
  // not matter which of the two ways finds a function.
  names += addr2line_names(self, addresses);
  EXPECT_NE(names.find("crash_in_a_named_function"), std::string::npos) << text << names;
  EXPECT_NE(names.find("call_the_crashing_function"), std::string::npos) << text << names;
}

TEST_F(DiagnosticsTest, EveryFatalSignalIsReported) {
  struct Case {
    int signum;
    const char* message;
  } cases[] = {
      {SIGILL, "SIGILL: illegal instruction"},
      {SIGABRT, "SIGABRT: abort called"},
      {SIGBUS, "SIGBUS: bus error"},
      {SIGSEGV, "SIGSEGV: segmentation violation"},
      {SIGSYS, "SIGSYS: system call given invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    int signum = c.signum;
    // Each signal needs a new child, since the handler ends the process it reports on.
    int status = run_in_slot([signum] {
      if (zivra_init_diagnostics(ZIVRA_DIAG_DEFAULTS) != 0) return 1;
      raise(signum);
      return 2;
    });
    EXPECT_EQ(exit_status(status), 193);
    std::string text = slot_file("stderr.txt");
    expect_crash_report(text, c.message);
    ASSERT_EQ(unlink(slot.file("stderr.txt").c_str()), 0);
  }
}

// Calls the handler as a plain function, because set-up installs it for SIGPIPE but for none of
// the other signals here. The numbers in the "unknown signal" texts are those of SIGUSR1 and
// SIGTERM on common Linux platforms.
TEST_F(DiagnosticsTest, HandlerCalledForOtherSignals) {
  struct Case {
    int signum;
    const char* message;
    bool returns;
  } cases[] = {
      {SIGHUP, "SIGHUP: terminal line hangup", true},
      {SIGPIPE, "SIGPIPE: write on a pipe with no reader", true},
      {SIGINT, "SIGINT: interrupt program", false},
      {SIGUSR1, "unknown signal 10", false},
      {SIGTERM, "unknown signal 15", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    int signum = c.signum;
    int status = run_in_slot([signum] {
      if (zivra_init_diagnostics(ZIVRA_DIAG_DEFAULTS) != 0) return 1;
      zivra_catch_signal(signum);
      fprintf(stderr, "went on\n");
      return 0;
    });
    std::string text = slot_file("stderr.txt");
    if (c.returns) {
      EXPECT_EQ(exit_status(status), 0);
      // The exact comparison also shows that a signal the handler returns from gets no stack
      // trace.
      EXPECT_EQ(text, std::string(c.message) + "\nwent on\n");
    } else {
      EXPECT_EQ(exit_status(status), 193);
      expect_crash_report(text, c.message);
    }
    ASSERT_EQ(unlink(slot.file("stderr.txt").c_str()), 0);
  }
}

TEST_F(DiagnosticsTest, BrokenPipeIsReportedAndTheProcessGoesOn) {
  int status = run_in_slot([] {
    if (zivra_init_diagnostics(ZIVRA_DIAG_DEFAULTS) != 0) return 1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 2;
    // With the only read end closed, the write raises SIGPIPE; as the handler returns, write()
    // then fails with EPIPE and the process goes on. The message depends on the child not starting
    // with SIGPIPE ignored, since set-up leaves ignored signals alone.
    close(fds[0]);
    if (write(fds[1], "x", 1) != -1 || errno != EPIPE) return 3;
    fprintf(stderr, "still running\n");
    return 0;
  });
  EXPECT_EQ(exit_status(status), 0);
  EXPECT_EQ(slot_file("stderr.txt"),
            "SIGPIPE: write on a pipe with no reader\nstill running\n");
}

TEST_F(DiagnosticsTest, SignalExitCodeCanBeChanged) {
  int status = run_in_slot([] {
    if (zivra_init_diagnostics(ZIVRA_DIAG_DEFAULTS) != 0) return 1;
    // Changing the code after set-up is enough, because the handler reads it when the signal
    // arrives.
    set_signal_exit_code(7);
    raise(SIGABRT);
    return 2;
  });
  EXPECT_EQ(exit_status(status), 7);
}

TEST_F(DiagnosticsTest, NewLinesFollowEarlierRunsUnbuffered) {
  ASSERT_TRUE(write_test_file(slot.file("stderr.txt"), "line of an earlier run\n"));
  int status = run_in_slot([] {
    if (zivra_init_diagnostics(ZIVRA_DIAG_DEFAULTS) != 0) return 1;
    fprintf(stderr, "new line\nno newline");
    // _exit flushes nothing: the text is there only if stderr is unbuffered.
    _exit(0);
  });
  EXPECT_EQ(exit_status(status), 0);
  // The last piece has no newline, so a line-buffered stream would have lost it too, and the first
  // line shows that the file was not truncated.
  EXPECT_EQ(slot_file("stderr.txt"), "line of an earlier run\nnew line\nno newline");
}

TEST_F(DiagnosticsTest, SecondInitIsRefusedUntilFinished) {
  int status = run_in_slot([] {
    if (diagnostics_initialized()) return 1;
    if (zivra_init_diagnostics(ZIVRA_DIAG_DEFAULTS) != 0) return 2;
    if (!diagnostics_initialized()) return 3;
    // The name "stderr.txt" is relative, so a redirection made from here would open a different
    // file. That "first" still reaches the old one shows that the refused call changed nothing.
    if (mkdir("later", 0700) != 0 || chdir("later") != 0) return 4;
    if (zivra_init_diagnostics(ZIVRA_DIAG_DEFAULTS) != ERR_INVALID_PARAM) return 5;
    fprintf(stderr, "first\n");  // still to the first stderr.txt
    if (zivra_finish_diagnostics() != 0 || diagnostics_initialized()) return 6;
    // Finishing clears only the mark; it is this second set-up that moves standard error to
    // later/stderr.txt.
    if (zivra_init_diagnostics(ZIVRA_DIAG_DEFAULTS) != 0) return 7;
    fprintf(stderr, "second\n");
    return 0;
  });
  EXPECT_EQ(exit_status(status), 0);
  EXPECT_EQ(slot_file("stderr.txt"), "first\n");
  EXPECT_EQ(slot_file("later/stderr.txt"), "second\n");
}

TEST_F(DiagnosticsTest, WithoutTheRedirectBitStandardErrorStays) {
  int status = run_in_slot([] {
    // Without flags the handlers are still installed, so the crash is reported, but to
    // original.txt.
    if (zivra_init_diagnostics(0) != 0) return 1;
    fprintf(stderr, "to the original\n");
    raise(SIGSEGV);
    return 2;
  });
  EXPECT_EQ(exit_status(status), 193);
  EXPECT_FALSE(zivra_file_exists(slot.file("stderr.txt").c_str()));
  std::string text = slot_file("original.txt");
  EXPECT_EQ(text.rfind("to the original\n", 0), 0u);
  expect_crash_report(text, "SIGSEGV: segmentation violation");
}

TEST_F(DiagnosticsTest, FailedRedirectLeavesStandardErrorAsItWas) {
  // A directory in the way cannot be opened for writing, even by root.
  ASSERT_EQ(mkdir(slot.file("stderr.txt").c_str(), 0700), 0);
  int status = run_in_slot([] {
    // Set-up returns here before it installs any handler.
    if (zivra_init_diagnostics(ZIVRA_DIAG_DEFAULTS) != ERR_FOPEN) return 1;
    fprintf(stderr, "still here\n");
    return 0;
  });
  EXPECT_EQ(exit_status(status), 0);
  EXPECT_EQ(slot_file("original.txt"), "still here\n");
}

// Only its address matters, as a handler that set-up has to replace; no SIGBUS is raised.
void other_handler(int) {}

TEST_F(DiagnosticsTest, IgnoredSignalsStayIgnoredAndFlagsStay) {
  int status = run_in_slot([] {
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa = {};
    sa.sa_handler = other_handler;
    // These flags and SIGUSR2 in the mask are marks that must survive: set-up reads the current
    // disposition, changes the handler in it and writes it back.
    sa.sa_flags = SA_RESTART | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGUSR2);
    sigaction(SIGBUS, &sa, nullptr);
    if (zivra_init_diagnostics(ZIVRA_DIAG_DEFAULTS) != 0) return 1;
    struct sigaction now;
    sigaction(SIGPIPE, nullptr, &now);
    if (now.sa_handler != SIG_IGN) return 2;
    sigaction(SIGBUS, nullptr, &now);
    if (now.sa_handler != zivra_catch_signal) return 3;
    if ((now.sa_flags & (SA_RESTART | SA_NODEFER)) != (SA_RESTART | SA_NODEFER)) return 4;
    if (!sigismember(&now.sa_mask, SIGUSR2)) return 5;
    for (int signum : {SIGILL, SIGABRT, SIGSEGV, SIGSYS}) {
      sigaction(signum, nullptr, &now);
      if (now.sa_handler != zivra_catch_signal) return 6;
    }
    sigaction(SIGHUP, nullptr, &now);
    // The handler has a message for SIGHUP, but set-up does not install it for that signal.
    if (now.sa_handler == zivra_catch_signal) return 7;
    return 0;
  });
  EXPECT_EQ(exit_status(status), 0);
}

}  // namespace
