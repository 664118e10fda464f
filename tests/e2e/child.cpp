/*
 * Starts and ends the programs of a scenario with posix_spawn and waitpid. start() makes the child
 * the leader of its own process group, so that kill_group() reaches the processes it started in
 * that group too. reap() alone collects the exit status; wait(), running() and the destructor go
 * through it. Once reaped_ is set, the pid is neither waited for nor signalled again, as the
 * system may give it to another process.
 */
#include "tests/e2e/child.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace e2e {

namespace {

std::string env_name(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// posix_spawn file actions that own themselves.
struct FILE_ACTIONS {
  posix_spawn_file_actions_t actions;
  FILE_ACTIONS() { posix_spawn_file_actions_init(&actions); }
  ~FILE_ACTIONS() { posix_spawn_file_actions_destroy(&actions); }
};

struct SPAWN_ATTR {
  posix_spawnattr_t attr;
  SPAWN_ATTR() { posix_spawnattr_init(&attr); }
  ~SPAWN_ATTR() { posix_spawnattr_destroy(&attr); }
};

}  // namespace

double monotonic_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void pause_seconds(double seconds) {
  if (seconds <= 0) return;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  // nanosleep leaves the remaining time in ts, so an interrupted sleep goes on instead of starting
  // over.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

std::vector<std::string> environment_with(const std::vector<std::string>& overrides,
                                          const std::vector<std::string>& removed) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    std::string name = env_name(*e);
    bool drop = false;
    for (const std::string& o : overrides) drop = drop || env_name(o) == name;
    for (const std::string& r : removed) drop = drop || r == name;
    if (!drop) env.push_back(*e);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

CHILD::~CHILD() {
  if (pid_ > 0 && !reaped_) {
    // The kill comes first, or the blocking reap would wait for as long as the child cares to run.
    kill_group();
    reap(true);
  }
}

int CHILD::start(const LAUNCH& launch) {
  FILE_ACTIONS fa;
  int flags = O_WRONLY | O_CREAT | O_APPEND;
  posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa.actions, 1, launch.out_file.c_str(), flags, 0644);
  posix_spawn_file_actions_addopen(&fa.actions, 2, launch.err_file.c_str(), flags, 0644);
  // File actions run in the order they were added: with the change of directory last, relative
  // output paths are resolved against the caller's directory.
  posix_spawn_file_actions_addchdir_np(&fa.actions, launch.dir.c_str());
  SPAWN_ATTR sa;
  posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 stands for a new group numbered with the child's own pid, which kill_group() relies
  // on.
  posix_spawnattr_setpgroup(&sa.attr, 0);
  std::vector<char*> argv = {const_cast<char*>(launch.program.c_str())};
  for (const std::string& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : launch.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, launch.program.c_str(), &fa.actions, &sa.attr, argv.data(), envp.data());
  // posix_spawn returns the error number itself; pid_ stays as it was, so a child that never
  // started is not waited for.
  if (rc != 0) return rc;
  pid_ = pid;
  reaped_ = false;
  status_ = -1;
  return 0;
}

bool CHILD::reap(bool block) {
  if (pid_ <= 0) return false;
  if (reaped_) return true;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  reaped_ = true;
  // A child ended by SIGKILL, signal 9, reports 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

bool CHILD::wait(double limit) {
  return wait_for([&] { return reap(false); }, limit, 0.05);
}

// Asking also reaps a child that has ended, so exit_status() is valid after a false answer for a
// started child.
bool CHILD::running() { return pid_ > 0 && !reap(false); }

void CHILD::kill_group() {
  if (pid_ > 0 && !reaped_) {
    // A negative pid addresses the whole group.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
  }
}

}  // namespace e2e
