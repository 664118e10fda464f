/*
 * Runs one child program at a time: start() spawns it, poll() checks for its end without waiting,
 * kill_app() signals it. They share pid_, which is positive from a successful start() until poll()
 * reaps the child; otherwise poll() and kill_app() do nothing. Killing does not reap, so a poll()
 * or the destructor must follow.
 */
#include "tools/zivra-client/app_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/error_numbers.h"

extern char** environ;

namespace {

// The spawn's file actions and attributes, released at the end of scope.
struct SPAWN_SETUP {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SPAWN_SETUP() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SPAWN_SETUP() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SPAWN_SETUP(const SPAWN_SETUP&) = delete;
  SPAWN_SETUP& operator=(const SPAWN_SETUP&) = delete;
};

// The child carries out the file actions in the order added, so a relative output path is resolved
// inside dir. These calls return an error number instead of setting errno; the first failure skips
// the rest.
int prepare(SPAWN_SETUP& s, const std::string& dir, const std::string& output) {
  int r = posix_spawn_file_actions_addchdir_np(&s.actions, dir.c_str());
  if (!r) r = posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (!r && !output.empty()) {
    r = posix_spawn_file_actions_addopen(&s.actions, 1, output.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (!r) r = posix_spawn_file_actions_adddup2(&s.actions, 1, 2);
  }
  // An ignored signal stays ignored across exec, and a blocked one blocked, so both are reset for
  // the child.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
  if (!r) r = posix_spawnattr_setsigmask(&s.attr, &empty);
  if (!r) r = posix_spawnattr_setsigdefault(&s.attr, &defaults);
  // Group 0 means a new group numbered like the child's pid, which kill(-pid_) in kill_app()
  // relies on.
  if (!r) r = posix_spawnattr_setpgroup(&s.attr, 0);
  if (!r) {
    r = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                               POSIX_SPAWN_SETSIGDEF);
  }
  return r;
}

}  // namespace

std::string program_path(const std::string& program) {
  if (program.empty() || program[0] == '/' || program.find('/') == std::string::npos) {
    return program;
  }
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return program;
  return std::string(cwd) + "/" + program;
}

SPAWNED_APP::~SPAWNED_APP() {
  if (pid_ <= 0) return;
  // The kill comes before the blocking wait, which would otherwise last as long as the application
  // runs.
  kill_app(true);
  while (waitpid(pid_, nullptr, 0) == -1 && errno == EINTR) {
  }
}

int SPAWNED_APP::start(const std::vector<std::string>& argv, const std::string& dir,
                       const std::string& output) {
  if (argv.empty() || pid_ > 0) return ERR_EXEC;
  SPAWN_SETUP setup;
  int r = prepare(setup, dir, output);
  if (r) {
    fprintf(stderr, "zivra-client: can't set up the start of %s: %s\n", argv[0].c_str(),
            strerror(r));
    return ERR_EXEC;
  }
  std::vector<std::string> args = argv;
  args[0] = program_path(argv[0]);
  std::vector<char*> cargs;
  // The pointers lead into args, so args must stay unchanged until the spawn returns.
  for (std::string& a : args) cargs.push_back(&a[0]);
  cargs.push_back(nullptr);
  pid_t pid;
  r = posix_spawnp(&pid, cargs[0], &setup.actions, &setup.attr, cargs.data(), environ);
  if (r) {
    fprintf(stderr, "zivra-client: can't start %s: %s\n", argv[0].c_str(), strerror(r));
    return ERR_EXEC;
  }
  pid_ = pid;
  return 0;
}

bool SPAWNED_APP::poll(APP_EXIT& exit) {
  if (pid_ <= 0) return false;
  int status;
  pid_t r;
  while ((r = waitpid(pid_, &status, WNOHANG)) == -1 && errno == EINTR) {
  }
  if (r != pid_) return false;
  // Once the child is reaped the system may reuse its pid, so it must not be signaled or waited
  // for again.
  pid_ = -1;
  exit = APP_EXIT();
  if (WIFSIGNALED(status)) {
    exit.signaled = true;
    exit.signal = WTERMSIG(status);
  } else {
    exit.code = WEXITSTATUS(status);
  }
  return true;
}

void SPAWNED_APP::kill_app(bool whole_group) {
  if (pid_ <= 0) return;
  // If the group can't be signaled, the child alone still is.
  if (!whole_group || kill(-pid_, SIGKILL) != 0) kill(pid_, SIGKILL);
}
