// The benchmarks' minimal supervisor: a program that does only what one
// supervision pass requires, and nothing else, so that kavlor's own CPU per
// pass can be set against it in the same window, beside the same VM:
//   - an interval timer delivering SIGALRM every 0.1 s, whose handler samples
//     the process's CPU time (the runtime's worker timer);
//   - a second thread that wakes every 0.1 s (the runtime's timer thread);
//   - once a second: a check that the VM process exists, one run of
//     `VBoxManage -q showvminfo VM --machinereadable` started without a shell
//     and read to its end, the VM state found in it, the bytes VBox.log gained
//     read and its new "Guest Log:" lines written to standard error, the
//     guest's completion file looked for and its progress file read, and on
//     every tenth pass the VM process's CPU time read and the trickle and
//     upload files looked for;
//   - then a sleep to the end of the second.
//
//   kavlor_bench_minimal <vm name> <VBox.log> <vm pid> <seconds>
// runs in the slot directory (its "shared" folder holds the guest's files)
// with VBoxManage found through PATH.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

volatile double sampled_cpu = 0;

void on_alarm(int) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  sampled_cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void sleep_until(const struct timespec& deadline) {
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

void advance(struct timespec& t, long nanoseconds) {
  t.tv_nsec += nanoseconds;
  while (t.tv_nsec >= 1000000000) {
    t.tv_nsec -= 1000000000;
    t.tv_sec += 1;
  }
}

void* ticking_thread(void*) {
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    advance(next, 100000000);
    sleep_until(next);
  }
  return nullptr;
}

void start_timers() {
  struct sigaction action = {};
  action.sa_handler = on_alarm;
  action.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &action, nullptr);
  struct itimerval every = {{0, 100000}, {0, 100000}};
  setitimer(ITIMER_REAL, &every, nullptr);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 32768);
  pthread_t thread;
  pthread_create(&thread, &attributes, ticking_thread, nullptr);
}

// The state query: spawned, its output read to the end, reaped.
bool query_state(const char* vm, std::string& output) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  char program[] = "VBoxManage", quiet[] = "-q", verb[] = "showvminfo",
       readable[] = "--machinereadable";
  char* argv[] = {program, quiet, verb, const_cast<char*>(vm), readable, nullptr};
  pid_t pid = 0;
  const int r = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  output.clear();
  char buf[4096];
  for (ssize_t n; r == 0 && ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR));) {
    if (n > 0) output.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (r != 0) return false;
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return output.find("VMState=\"") != std::string::npos;
}

// The bytes the log gained since the last pass, its new guest lines copied.
void read_new_log(const char* path, off_t& offset, std::string& partial) {
  struct stat st;
  if (stat(path, &st) != 0 || st.st_size == offset) return;
  // The first read, and one of a log that shrank, takes the tail only.
  if (offset == 0 || st.st_size < offset) {
    offset = st.st_size > 16384 ? st.st_size - 16384 : 0;
    partial.clear();
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[16384];
  const ssize_t n = pread(fd, buf, sizeof buf, offset);
  close(fd);
  if (n <= 0) return;
  offset += n;
  partial.append(buf, static_cast<size_t>(n));
  size_t start = 0;
  for (size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
    const size_t guest = partial.find("Guest Log:", start);
    if (guest < end) {
      if (write(2, partial.data() + guest, end + 1 - guest) < 0) return;
    }
  }
  partial.erase(0, start);
}

bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

void read_progress() {
  const int fd = open("shared/progress", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[64];
  if (read(fd, buf, sizeof buf) < 0) buf[0] = 0;
  close(fd);
}

double vm_cpu_time(int pid) {
  char path[64], buf[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = 0;
  const char* p = strrchr(buf, ')');
  unsigned long utime = 0, stime = 0;
  if (p) sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: kavlor_bench_minimal <vm name> <VBox.log> <vm pid> <seconds>\n");
    return 2;
  }
  const char* vm = argv[1];
  const char* log = argv[2];
  const int vm_pid = atoi(argv[3]);
  const int passes = atoi(argv[4]);
  start_timers();
  std::string output, partial;
  off_t offset = 0;
  double cpu = 0;
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (int pass = 1; pass <= passes; ++pass) {
    if (kill(vm_pid, 0) != 0) fprintf(stderr, "the VM process is gone\n");
    if (!query_state(vm, output)) fprintf(stderr, "no state\n");
    read_new_log(log, offset, partial);
    if (exists("shared/finished")) break;
    read_progress();
    if (pass % 10 == 0) {
      cpu = vm_cpu_time(vm_pid);
      exists("shared/trickle");
      exists("shared/partial_result.txt");
    }
    advance(next, 1000000000);
    sleep_until(next);
  }
  return cpu < 0 ? 1 : 0;
}
