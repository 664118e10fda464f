// The real process runner below the command runner: VBoxManage is started
// with posix_spawnp, never through a shell, so every argument reaches it
// literally; a program that cannot be found is a start error, not output.
// The child leads a process group of its own, so that a run that never ends
// can be ended with everything it started in its group.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "lib/fd_owner.h"
#include "lib/time_util.h"
#include "vbox/command_runner.h"

extern char** environ;

namespace {

// The file actions and attributes of a spawn. They are made once and kept
// while the pipe's write end has the same number, which it has run after run:
// making them costs system calls (every descriptor a file action names is
// checked against the descriptor limit).
class SPAWN_SETUP {
 public:
  SPAWN_SETUP() { init(); }
  ~SPAWN_SETUP() { destroy(); }
  SPAWN_SETUP(const SPAWN_SETUP&) = delete;
  SPAWN_SETUP& operator=(const SPAWN_SETUP&) = delete;

  // 0 once they send the child's output into pipe_write, else the error of
  // the posix_spawn call that refused.
  int prepare_for(int pipe_write) {
    if (pipe_write == prepared_for_) return 0;
    destroy();
    init();
    const int r = prepare(pipe_write);
    prepared_for_ = r == 0 ? pipe_write : -1;
    return r;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;

 private:
  void init() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  void destroy() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  // Standard input from /dev/null, both output streams into the pipe, every
  // other descriptor closed; signals as a fresh program expects them (the
  // wrapper's SIGALRM timer and any ignored signal must not reach
  // VBoxManage); a process group of its own.
  int prepare(int pipe_write) {
    int r = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (r == 0) r = posix_spawn_file_actions_adddup2(&actions, pipe_write, 1);
    if (r == 0) r = posix_spawn_file_actions_adddup2(&actions, pipe_write, 2);
    if (r == 0) r = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (r == 0) r = posix_spawnattr_setsigmask(&attributes, &none);
    if (r == 0) r = posix_spawnattr_setsigdefault(&attributes, &all);
    if (r == 0) r = posix_spawnattr_setpgroup(&attributes, 0);
    if (r == 0) {
      r = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                    POSIX_SPAWN_SETPGROUP);
    }
    return r;
  }

  int prepared_for_ = -1;
};

// One read of what the pipe holds. False once the pipe is at its end (every
// writer gone).
bool read_some(int fd, std::string& output) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof(buffer));
  if (n > 0) output.append(buffer, static_cast<size_t>(n));
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  return n > 0;
}

// Reads what the pipe holds now, waiting at most timeout_ms for something.
// False once the pipe is at its end.
bool read_available(int fd, int timeout_ms, std::string& output) {
  struct pollfd p {};
  p.fd = fd;
  p.events = POLLIN;
  int ready = poll(&p, 1, timeout_ms);
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  return read_some(fd, output);
}

// Reads what the pipe holds now and no more, so that a grandchild that
// goes on writing into it cannot keep the read going.
void drain(int fd, std::string& output) {
  int pending = 0;
  if (ioctl(fd, FIONREAD, &pending) != 0) return;
  char buffer[4096];
  while (pending > 0) {
    const size_t wanted = std::min(sizeof(buffer), static_cast<size_t>(pending));
    const ssize_t n = read(fd, buffer, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    output.append(buffer, static_cast<size_t>(n));
    pending -= static_cast<int>(n);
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

// A descriptor that becomes readable once the child has ended, without
// reaping it; -1 where the kernel (before Linux 5.3) or the C library has
// none. It is close-on-exec.
int open_end_watch(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = syscall(SYS_pidfd_open, static_cast<long>(pid), 0L);
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

// The waits for the child's end, through its end watch when there is one,
// else by asking for its state.
class CHILD_END {
 public:
  CHILD_END(pid_t pid, int watch) : pid_(pid), watch_(watch) {}

  // Waits at most timeout_ms for output in the pipe or the child's end.
  // Sets `output` when the pipe can be read (or is at its end); true once
  // the child has ended.
  bool wait_with_pipe(int read_fd, int timeout_ms, bool& output) {
    struct pollfd p[2] = {};
    p[0].fd = read_fd;
    p[0].events = POLLIN;
    p[1].fd = watch_;
    p[1].events = POLLIN;
    const int ready = poll(p, watch_ >= 0 ? 2 : 1, timeout_ms);
    output = ready > 0 && p[0].revents != 0;
    if (watch_ >= 0) return ready > 0 && p[1].revents != 0;
    return has_ended(pid_);
  }

  // After the end of its output a child ends within moments: true once it
  // has, after a wait of at most 100 ms (without an end watch, of sleeps
  // that start short and grow to 20 ms).
  bool ended_after_a_moment() {
    if (watch_ >= 0) {
      struct pollfd p {};
      p.fd = watch_;
      p.events = POLLIN;
      return poll(&p, 1, 100) > 0;
    }
    if (has_ended(pid_)) return true;
    struct timespec pause = {0, pause_ns_};
    nanosleep(&pause, nullptr);
    if (pause_ns_ < 20000000) pause_ns_ *= 2;
    return false;
  }

 private:
  pid_t pid_;
  int watch_;
  long pause_ns_ = 100000;
};

// SIGTERM to the child's group, SIGKILL after the grace period or once the
// child has gone (for whatever of its group stayed). Called while the child
// is not yet reaped.
void end_group(pid_t pid, int read_fd, std::string& output) {
  kill(-pid, SIGTERM);
  const double kill_at = monotonic_time() + VBM_TERMINATION_GRACE;
  bool pipe_open = true;
  while (!has_ended(pid) && monotonic_time() < kill_at) {
    if (pipe_open) {
      pipe_open = read_available(read_fd, 50, output);
    } else {
      // A pipe at its end is always ready: polling it would spin.
      struct timespec pause = {0, 50000000};
      nanosleep(&pause, nullptr);
    }
  }
  kill(-pid, SIGKILL);
}

// The limit that ends the run now, or EXITED while none does.
VBM_RUN_END limit_reached(const VBM_RUN_LIMITS& limits, double started) {
  const double now = monotonic_time();
  if (limits.deadline > 0 && now - started >= limits.deadline) return VBM_RUN_END::DEADLINE;
  if (limits.give_up && now - started >= limits.patience && limits.give_up()) {
    return VBM_RUN_END::GAVE_UP;
  }
  return VBM_RUN_END::EXITED;
}

// Reads the child's output until the child has ended, or until a limit ends
// it. A grandchild that keeps the pipe open does not hold the run up: once
// the child has ended, only what is already in the pipe is read.
VBM_RUN_END read_until_ended(CHILD_END& child, int read_fd, const VBM_RUN_LIMITS& limits,
                             double started, std::string& output) {
  bool pipe_open = true;
  while (true) {
    const VBM_RUN_END limit = limit_reached(limits, started);
    if (limit != VBM_RUN_END::EXITED) return limit;
    if (!pipe_open) {
      if (child.ended_after_a_moment()) return VBM_RUN_END::EXITED;
      continue;
    }
    bool readable = false;
    const bool ended = child.wait_with_pipe(read_fd, 100, readable);
    if (readable) pipe_open = read_some(read_fd, output);
    if (ended) {
      if (pipe_open) drain(read_fd, output);
      return VBM_RUN_END::EXITED;
    }
  }
}

// The child's environment (see vbm_child_environment), as the pointers
// execve wants. It is made again only when the wrapper's environment has
// changed since: setenv, putenv and unsetenv each put a new pointer into the
// environment's array or make a new array, so comparing the pointers tells.
class CHILD_ENVIRONMENT {
 public:
  char** current() {
    if (!made_ || !same_as_made_from()) make();
    return pointers_.data();
  }

 private:
  bool same_as_made_from() const {
    size_t i = 0;
    for (char** entry = environ; entry && *entry; ++entry, ++i) {
      if (i == made_from_.size() || made_from_[i] != *entry) return false;
    }
    return i == made_from_.size();
  }

  void make() {
    made_from_.clear();
    for (char** entry = environ; entry && *entry; ++entry) made_from_.push_back(*entry);
    entries_ = vbm_child_environment(environ);
    pointers_.clear();
    for (std::string& entry : entries_) pointers_.push_back(&entry[0]);
    pointers_.push_back(nullptr);
    made_ = true;
  }

  bool made_ = false;
  std::vector<const char*> made_from_;
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// Runs are made one at a time (by the wrapper's main thread), so what one
// run makes is kept for the next: the spawn's setup, the environment, the
// argument pointers.
class SPAWN_PROCESS : public VBM_PROCESS {
 public:
  explicit SPAWN_PROCESS(bool watch_the_end) : watch_the_end_(watch_the_end) {}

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
    int r = setup_.prepare_for(write_end.get());
    if (r != 0) return -r;
    argv_.clear();
    for (const std::string& a : arguments) argv_.push_back(const_cast<char*>(a.c_str()));
    argv_.push_back(nullptr);
    const double started = monotonic_time();
    pid_t pid = 0;
    r = posix_spawnp(&pid, argv_[0], &setup_.actions, &setup_.attributes, argv_.data(),
                     environment_.current());
    if (r != 0) return -r;
    // Our copy of the write end must go, or the read never sees the end.
    write_end.reset();
    FD_OWNER end_watch(watch_the_end_ ? open_end_watch(pid) : -1);
    CHILD_END child(pid, end_watch.get());
    report.end = read_until_ended(child, read_end.get(), limits, started, output);
    if (report.end != VBM_RUN_END::EXITED) end_group(pid, read_end.get(), output);
    exit_status = reap(pid);
    report.seconds = monotonic_time() - started;
    return 0;
  }

 private:
  const bool watch_the_end_;
  SPAWN_SETUP setup_;
  CHILD_ENVIRONMENT environment_;
  std::vector<char*> argv_;
};

class REAL_SLEEPER : public VBM_SLEEPER {
 public:
  void sleep(double seconds) override { zivra_sleep(seconds); }
};

}  // namespace

VBM_PROCESS& vbm_spawn_process() {
  static SPAWN_PROCESS process(true);
  return process;
}

VBM_PROCESS& vbm_spawn_process_asking_for_the_end() {
  static SPAWN_PROCESS process(false);
  return process;
}

VBM_SLEEPER& vbm_real_sleeper() {
  static REAL_SLEEPER sleeper;
  return sleeper;
}
