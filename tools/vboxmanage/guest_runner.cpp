/*
 * Starts a program in a child process and controls it through its process group until it is
 * reaped. start takes the interpreter from the script's first line and hands over to
 * start_program, which makes two pipes, forks and keeps the read ends, while exec_guest sets up
 * the child and replaces its image. pid_ is above 0 only from a successful fork until ended or
 * kill_all reaps the child, and signals are sent only in that span. The read ends stay open after
 * the guest ends, so late lines can still be read until the destructor closes them.
 */
#include "tools/vboxmanage/guest_runner.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "lib/error_numbers.h"

extern char** environ;

namespace vboxsim {

bool is_guest_script(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) return false;
  char head[2] = {0, 0};
  size_t n = fread(head, 1, 2, f);
  fclose(f);
  return n == 2 && head[0] == '#' && head[1] == '!';
}

std::vector<std::string> shebang_command(const std::string& first_line) {
  std::vector<std::string> words;
  if (first_line.compare(0, 2, "#!") != 0) return words;
  std::string rest = first_line.substr(2);
  size_t p = rest.find_first_not_of(" \t");
  if (p == std::string::npos) return words;
  size_t e = rest.find_first_of(" \t\r\n", p);
  words.push_back(rest.substr(p, e == std::string::npos ? std::string::npos : e - p));
  if (e != std::string::npos) {
    size_t a = rest.find_first_not_of(" \t\r\n", e);
    // All that follows the program is one argument with its inner blanks kept: "#!/bin/sh -e x"
    // gives "/bin/sh" and "-e x".
    if (a != std::string::npos) {
      size_t ae = rest.find_last_not_of(" \t\r\n");
      words.push_back(rest.substr(a, ae - a + 1));  // the kernel passes one argument
    }
  }
  return words;
}

GUEST::~GUEST() {
  if (pid_ > 0) kill_all();
  if (log_fd_ >= 0) close(log_fd_);
  if (net_fd_ >= 0) close(net_fd_);
}

namespace {

std::string first_line_of(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) return "";
  char buf[512];
  std::string line = fgets(buf, sizeof buf, f) ? buf : "";
  fclose(f);
  return line;
}

// In the child: the channels on 3 and 4, output to the console file, a group
// of its own, and nothing else inherited.
[[noreturn]] void exec_guest(const std::vector<std::string>& cmd, const std::vector<std::string>& env, const std::string& dir,
                             const std::string& console, int log_w, int net_w) {
  setpgid(0, 0);
#ifdef __linux__
  prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  int in = open("/dev/null", O_RDONLY);
  int out = open(console.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (out < 0) out = open("/dev/null", O_WRONLY);
  dup2(in, 0);
  dup2(out, 1);
  dup2(out, 2);
  // Both pipe ends are first copied to 10 or above, because either may already be 3 or 4: the
  // first dup2 could overwrite the other end, and a dup2 onto itself would leave close-on-exec
  // set. The loop below closes the copies.
  int moved_log = fcntl(log_w, F_DUPFD, 10);
  int moved_net = fcntl(net_w, F_DUPFD, 10);
  dup2(moved_log, 3);
  dup2(moved_net, 4);
  for (int fd = 5; fd < 1024; fd++) close(fd);
  if (chdir(dir.c_str()) != 0) _exit(127);
  for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> argv;
  for (const std::string& c : cmd) argv.push_back(const_cast<char*>(c.c_str()));
  argv.push_back(nullptr);
  // An ignored signal stays ignored across execve, so the guest gets the default SIGPIPE action
  // back.
  signal(SIGPIPE, SIG_DFL);
  execve(argv[0], argv.data(), environ);
  _exit(127);
}

}  // namespace

int GUEST::start(const std::string& script, const std::vector<std::string>& env,
                 const std::string& dir, const std::string& console) {
  std::vector<std::string> cmd = shebang_command(first_line_of(script));
  if (cmd.empty()) return ERR_EXEC;
  cmd.push_back(script);
  return start_program(cmd, env, dir, console);
}

int GUEST::start_program(const std::vector<std::string>& cmd, const std::vector<std::string>& env,
                         const std::string& dir, const std::string& console) {
  int logp[2], netp[2];
  if (pipe2(logp, O_CLOEXEC) != 0) return ERR_FORK;
  if (pipe2(netp, O_CLOEXEC) != 0) {
    close(logp[0]);
    close(logp[1]);
    return ERR_FORK;
  }
  pid_t pid = fork();
  if (pid == 0) exec_guest(cmd, env, dir, console, logp[1], netp[1]);
  // The parent drops its write ends, or the read ends would never report end of file.
  close(logp[1]);
  close(netp[1]);
  if (pid < 0) {
    close(logp[0]);
    close(netp[0]);
    return ERR_FORK;
  }
  // Parent and child both call setpgid, so the group exists whichever of them runs first.
  setpgid(pid, pid);
  pid_ = pid;
  log_fd_ = logp[0];
  net_fd_ = netp[0];
  fcntl(log_fd_, F_SETFL, O_NONBLOCK);
  fcntl(net_fd_, F_SETFL, O_NONBLOCK);
  return 0;
}

void GUEST::signal_group(int sig) const {
  // With pid_ at -1 the negation would address process 1, hence the test.
  if (pid_ > 0) kill(-pid_, sig);
}

bool GUEST::ended() {
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  // A waitpid error other than EINTR also counts as ended. Clearing pid_ keeps later signals away
  // from a reused process number.
  pid_ = -1;
  return true;
}

void GUEST::kill_all() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  kill(-pid_, SIGCONT);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace vboxsim
