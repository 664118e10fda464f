#include "lib/diagnostics.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "lib/diagnostics_backtrace.h"
#include "lib/error_numbers.h"
#include "lib/file_util.h"

namespace {

std::atomic<bool> initialized{false};
std::atomic<int> diagnostics_flags{0};
// Read by the signal handler: lock-free, so safe there.
std::atomic<int> signal_exit_code{ZIVRA_SIGNAL_EXIT_CODE};
char stderr_path[ZIVRA_MAX_PATH];

const int FATAL_SIGNALS[] = {SIGILL, SIGABRT, SIGBUS, SIGSEGV, SIGSYS, SIGPIPE};

// Points descriptor 2 at "stderr.txt" in append mode. The file is opened
// before anything is replaced, so a failure leaves standard error as it was.
// Descriptor 2 stays inheritable: the programs the system starts write
// their own errors there.
int redirect_stderr() {
  snprintf(stderr_path, sizeof stderr_path, "%s.txt", "stderr");
  int fd = open(stderr_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return ERR_FOPEN;
  fflush(stderr);
  if (fd == STDERR_FILENO) {
    fcntl(fd, F_SETFD, 0);
  } else {
    int r = dup2(fd, STDERR_FILENO);
    close(fd);
    if (r < 0) return ERR_FOPEN;
  }
  setvbuf(stderr, nullptr, _IONBF, 0);
  return 0;
}

// Replaces only the handler of `signum`; an ignored signal stays ignored and
// the flags and mask of the current disposition stay.
void install_handler(int signum) {
  struct sigaction sa;
  if (sigaction(signum, nullptr, &sa) != 0) return;
  bool has_handler = sa.sa_flags & SA_SIGINFO;
  if (!has_handler && sa.sa_handler == SIG_IGN) return;
  sa.sa_flags &= ~SA_SIGINFO;
  sa.sa_handler = zivra_catch_signal;
  sigaction(signum, &sa, nullptr);
}

const char* signal_message(int signum) {
  switch (signum) {
    case SIGHUP: return "SIGHUP: terminal line hangup\n";
    case SIGINT: return "SIGINT: interrupt program\n";
    case SIGILL: return "SIGILL: illegal instruction\n";
    case SIGABRT: return "SIGABRT: abort called\n";
    case SIGBUS: return "SIGBUS: bus error\n";
    case SIGSEGV: return "SIGSEGV: segmentation violation\n";
    case SIGPIPE: return "SIGPIPE: write on a pipe with no reader\n";
    case SIGSYS: return "SIGSYS: system call given invalid argument\n";
    default: return nullptr;
  }
}

}  // namespace

int zivra_init_diagnostics(int flags) {
  if (initialized.exchange(true)) return ERR_INVALID_PARAM;
  diagnostics_flags = flags | ZIVRA_DIAG_APPLICATION;
  if (flags & ZIVRA_DIAG_REDIRECT_STDERR) {
    int retval = redirect_stderr();
    if (retval) return retval;
  }
  prepare_stack_trace();
  for (int signum : FATAL_SIGNALS) install_handler(signum);
  return 0;
}

int zivra_finish_diagnostics() {
  initialized = false;
  return 0;
}

bool diagnostics_initialized() { return initialized; }

void set_signal_exit_code(int code) { signal_exit_code = code; }

extern "C" void zivra_catch_signal(int signum) {
  int saved_errno = errno;
  const char* message = signal_message(signum);
  if (message) {
    safe_write_text(STDERR_FILENO, message);
  } else {
    safe_write_text(STDERR_FILENO, "unknown signal ");
    safe_write_number(STDERR_FILENO, signum);
    safe_write_text(STDERR_FILENO, "\n");
  }
  if (signum == SIGHUP || signum == SIGPIPE) {
    errno = saved_errno;
    return;
  }
  write_stack_trace(STDERR_FILENO);
  safe_write_text(STDERR_FILENO, "\nExiting...\n");
  _exit(signal_exit_code);
}
