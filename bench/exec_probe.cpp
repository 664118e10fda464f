// The benchmarks' probe: it stands in a program's place (a copy of it named
// "VBoxManage" or "kavlor" first in PATH), appends one line about each run
// to the file named by KAVLOR_BENCH_PROBE_LOG, and runs the real program,
// whose path is in KAVLOR_BENCH_REAL_<name>.
//
// For "kavlor" the probe records the moment and execs the real program, so
// the client's child is kavlor itself:
//   exec <wall seconds> <pid> kavlor <args...>
// For every other program it runs the real one as its child, passes its
// exit status on, and records when it ran and the CPU it took (with the
// children it waited for), so that the cost of each VBoxManage command is
// known exactly without touching the process that starts it:
//   run <start wall seconds> <end wall seconds> <user s> <system s> <status> <pid> <name> <args...>
// A probe that cannot write its line still runs the program.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

double wall_now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double seconds(const struct timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

std::string base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The arguments after the program name, blank-separated, with line ends
// replaced so that each run stays one line.
std::string joined_arguments(char** argv) {
  std::string out;
  for (int i = 1; argv[i]; i++) {
    out += ' ';
    for (const char* c = argv[i]; *c; c++) out += (*c == '\n' || *c == '\r') ? ' ' : *c;
  }
  return out;
}

// One write with O_APPEND, so that lines of concurrent probes never mix.
void append_record(const std::string& line) {
  const char* path = getenv("KAVLOR_BENCH_PROBE_LOG");
  if (!path || !*path) return;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
}

std::string real_program(const std::string& name) {
  std::string var = "KAVLOR_BENCH_REAL_" + name;
  const char* real = getenv(var.c_str());
  return real ? real : "";
}

[[noreturn]] void exec_real(const std::string& real, char** argv) {
  argv[0] = const_cast<char*>(real.c_str());
  execv(real.c_str(), argv);
  fprintf(stderr, "exec_probe: cannot run %s: %s\n", real.c_str(), strerror(errno));
  _exit(127);
}

int wait_status(pid_t child, struct rusage& usage) {
  int status = 0;
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

int run_measured(const std::string& name, const std::string& real, char** argv) {
  double start = wall_now();
  pid_t child = fork();
  if (child < 0) exec_real(real, argv);  // no child to measure: run unmeasured
  if (child == 0) exec_real(real, argv);
  struct rusage usage;
  memset(&usage, 0, sizeof usage);
  int status = wait_status(child, usage);
  char head[256];
  snprintf(head, sizeof head, "run %.6f %.6f %.6f %.6f %d %d %s", start, wall_now(),
           seconds(usage.ru_utime), seconds(usage.ru_stime), status, static_cast<int>(getpid()),
           name.c_str());
  append_record(head + joined_arguments(argv) + "\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 1) return 127;
  std::string name = base_name(argv[0]);
  std::string real = real_program(name);
  if (real.empty()) {
    fprintf(stderr, "exec_probe: KAVLOR_BENCH_REAL_%s is not set\n", name.c_str());
    return 127;
  }
  if (name == "kavlor") {
    char head[128];
    snprintf(head, sizeof head, "exec %.6f %d kavlor", wall_now(), static_cast<int>(getpid()));
    append_record(head + joined_arguments(argv) + "\n");
    exec_real(real, argv);
  }
  return run_measured(name, real, argv);
}
