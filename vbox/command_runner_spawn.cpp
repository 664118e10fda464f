// The real process runner below the command runner: VBoxManage is started
// with posix_spawnp, never through a shell, so every argument reaches it
// literally; a program that cannot be found is a start error, not output.
// The child leads a process group of its own, so that a run that never ends
// can be ended with everything it started in its group.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "lib/fd_owner.h"
#include "lib/time_util.h"
#include "vbox/command_runner.h"

extern char** environ;

namespace {

class SPAWN_ATTRIBUTES {
 public:
  SPAWN_ATTRIBUTES() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SPAWN_ATTRIBUTES() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SPAWN_ATTRIBUTES(const SPAWN_ATTRIBUTES&) = delete;
  SPAWN_ATTRIBUTES& operator=(const SPAWN_ATTRIBUTES&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

// Standard input from /dev/null, both output streams into the pipe, every
// other descriptor closed; signals as a fresh program expects them (the
// wrapper's SIGALRM timer and any ignored signal must not reach VBoxManage);
// a process group of its own.
int prepare(SPAWN_ATTRIBUTES& spawn, int pipe_write) {
  int r = posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
  if (r == 0) r = posix_spawn_file_actions_adddup2(&spawn.actions, pipe_write, 1);
  if (r == 0) r = posix_spawn_file_actions_adddup2(&spawn.actions, pipe_write, 2);
  if (r == 0) r = posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (r == 0) r = posix_spawnattr_setsigmask(&spawn.attributes, &none);
  if (r == 0) r = posix_spawnattr_setsigdefault(&spawn.attributes, &all);
  if (r == 0) r = posix_spawnattr_setpgroup(&spawn.attributes, 0);
  if (r == 0) {
    r = posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSIGMASK |
                                                        POSIX_SPAWN_SETSIGDEF |
                                                        POSIX_SPAWN_SETPGROUP);
  }
  return r;
}

double monotonic_seconds() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Reads what the pipe holds now, waiting at most timeout_ms for something.
// False once the pipe is at its end (every writer gone).
bool read_available(int fd, int timeout_ms, std::string& output) {
  struct pollfd p {};
  p.fd = fd;
  p.events = POLLIN;
  int ready = poll(&p, 1, timeout_ms);
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  char buffer[4096];
  ssize_t n = read(fd, buffer, sizeof(buffer));
  if (n > 0) output.append(buffer, static_cast<size_t>(n));
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  return n > 0;
}

// Reads what the pipe holds, without waiting for more.
void drain(int fd, std::string& output) {
  char buffer[4096];
  while (true) {
    struct pollfd p {};
    p.fd = fd;
    p.events = POLLIN;
    int ready = poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    output.append(buffer, static_cast<size_t>(n));
  }
}

// True once the child has ended; it stays a zombie (WNOWAIT), so that its
// process id, which names its group, cannot be given to another process
// before it is reaped.
bool has_ended(pid_t pid) {
  siginfo_t info {};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    if (errno != EINTR) return true;  // nothing left to wait for
  }
  return info.si_pid == pid;
}

int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// SIGTERM to the child's group, SIGKILL after the grace period or once the
// child has gone (for whatever of its group stayed). Called while the child
// is not yet reaped.
void end_group(pid_t pid, int read_fd, std::string& output) {
  kill(-pid, SIGTERM);
  const double kill_at = monotonic_seconds() + VBM_TERMINATION_GRACE;
  while (!has_ended(pid) && monotonic_seconds() < kill_at) read_available(read_fd, 50, output);
  kill(-pid, SIGKILL);
}

// Reads the child's output until the child has ended, or until a limit ends
// it. A grandchild that keeps the pipe open does not hold the run up: once
// the child has ended, only what is already in the pipe is read.
VBM_RUN_END read_until_ended(pid_t pid, int read_fd, const VBM_RUN_LIMITS& limits,
                             double started, std::string& output) {
  bool pipe_open = true;
  // After the end of its output a child ends within moments: the waits for
  // it start short and grow to 20 ms.
  long pause_ns = 100000;
  while (true) {
    const double now = monotonic_seconds();
    if (limits.deadline > 0 && now - started >= limits.deadline) return VBM_RUN_END::DEADLINE;
    if (limits.give_up && now - started >= limits.patience && limits.give_up()) {
      return VBM_RUN_END::GAVE_UP;
    }
    if (has_ended(pid)) break;
    if (pipe_open) {
      pipe_open = read_available(read_fd, 100, output);
    } else {
      struct timespec pause = {0, pause_ns};
      nanosleep(&pause, nullptr);
      if (pause_ns < 20000000) pause_ns *= 2;
    }
  }
  drain(read_fd, output);
  return VBM_RUN_END::EXITED;
}

// The wrapper's environment for the child, as the pointers execve wants.
class CHILD_ENVIRONMENT {
 public:
  CHILD_ENVIRONMENT() : entries_(vbm_child_environment(environ)) {
    for (std::string& entry : entries_) pointers_.push_back(&entry[0]);
    pointers_.push_back(nullptr);
  }
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

class SPAWN_PROCESS : public VBM_PROCESS {
 public:
  int run(const std::vector<std::string>& arguments, std::string& output,
          int& exit_status) override {
    VBM_RUN_REPORT report;
    return run_limited(arguments, VBM_RUN_LIMITS(), output, exit_status, report);
  }

  int run_limited(const std::vector<std::string>& arguments, const VBM_RUN_LIMITS& limits,
                  std::string& output, int& exit_status, VBM_RUN_REPORT& report) override {
    output.clear();
    exit_status = -1;
    report = VBM_RUN_REPORT();
    if (arguments.empty()) return -EINVAL;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -errno;
    FD_OWNER read_end(fds[0]);
    FD_OWNER write_end(fds[1]);
    SPAWN_ATTRIBUTES spawn;
    int r = prepare(spawn, write_end.get());
    if (r != 0) return -r;
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    CHILD_ENVIRONMENT environment;
    const double started = monotonic_seconds();
    pid_t pid = 0;
    r = posix_spawnp(&pid, argv[0], &spawn.actions, &spawn.attributes, argv.data(),
                     environment.get());
    if (r != 0) return -r;
    // Our copy of the write end must go, or the read never sees the end.
    write_end.reset();
    report.end = read_until_ended(pid, read_end.get(), limits, started, output);
    if (report.end != VBM_RUN_END::EXITED) end_group(pid, read_end.get(), output);
    exit_status = reap(pid);
    report.seconds = monotonic_seconds() - started;
    return 0;
  }
};

class REAL_SLEEPER : public VBM_SLEEPER {
 public:
  void sleep(double seconds) override { zivra_sleep(seconds); }
};

}  // namespace

VBM_PROCESS& vbm_spawn_process() {
  static SPAWN_PROCESS process;
  return process;
}

VBM_SLEEPER& vbm_real_sleeper() {
  static REAL_SLEEPER sleeper;
  return sleeper;
}
