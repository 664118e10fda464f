// The real process runner below the command runner: VBoxManage is started
// with posix_spawnp, never through a shell, so every argument reaches it
// literally; a program that cannot be found is a start error, not output.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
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
// wrapper's SIGALRM timer and any ignored signal must not reach VBoxManage).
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
  if (r == 0) {
    r = posix_spawnattr_setflags(&spawn.attributes,
                                 POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  return r;
}

void read_to_end(int fd, std::string& output) {
  char buffer[4096];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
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

class SPAWN_PROCESS : public VBM_PROCESS {
 public:
  int run(const std::vector<std::string>& arguments, std::string& output,
          int& exit_status) override {
    output.clear();
    exit_status = -1;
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
    pid_t pid = 0;
    r = posix_spawnp(&pid, argv[0], &spawn.actions, &spawn.attributes, argv.data(), environ);
    if (r != 0) return -r;
    // Our copy of the write end must go, or the read never sees the end.
    write_end.reset();
    read_to_end(read_end.get(), output);
    exit_status = reap(pid);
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
