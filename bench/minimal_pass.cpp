// The benchmarks' minimal supervisor: a program that does only what one
// supervision pass requires, and nothing else, so that kavlor's own CPU per
// pass can be set against it in the same window, beside the same VM:
//   - an interval timer delivering SIGALRM every 0.1 s, whose handler samples
//     the process's CPU time (the runtime's worker timer);
//   - a second thread that wakes every 0.1 s and looks at the three channels
//     of the client's shared region that the runtime's timer thread reads
//     at each tick (control requests, heartbeat, trickle-down; it only
//     looks at their flags and takes nothing, so the client and kavlor
//     beside it see no difference);
//   - once a second: a check that the VM process exists, one run of
//     `VBoxManage -q showvminfo VM --machinereadable` started without a shell
//     and read to its end, the VM state found in it, a status message (CPU
//     time, checkpoint CPU time, fraction done) formatted when its values
//     changed and copied into a channel of a region of its own, the bytes
//     VBox.log gained
//     read and its new "Guest Log:" lines written to standard error, the
//     guest's completion file looked for and its progress file read, and on
//     every tenth pass the VM process's CPU time read and the trickle and
//     upload files looked for;
//   - then a sleep to the end of the second.
//
//   kavlor_bench_minimal <vm name> <VBox.log> <vm pid> <seconds>
// runs in the slot directory (its "shared" folder holds the guest's files,
// "zivra_mmap_file" the client's region) with VBoxManage found through PATH.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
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

// The client's region: eight channels of 1024 bytes, each starting with its
// flag byte; the timer thread reads control requests (channel 0), the
// heartbeat (4) and trickle-down messages (7).
const size_t REGION_SIZE = 8192;
const size_t WATCHED_CHANNELS[] = {0, 4, 7};

const unsigned char* map_client_region() {
  const int fd = open("zivra_mmap_file", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  void* p = mmap(nullptr, REGION_SIZE, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  return p == MAP_FAILED ? nullptr : static_cast<const unsigned char*>(p);
}

volatile unsigned messages_seen = 0;

void* ticking_thread(void* region) {
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
  const unsigned char* channels = static_cast<const unsigned char*>(region);
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    advance(next, 100000000);
    sleep_until(next);
    if (!channels) continue;
    for (size_t channel : WATCHED_CHANNELS) {
      if (__atomic_load_n(channels + channel * 1024, __ATOMIC_ACQUIRE)) messages_seen = messages_seen + 1;
    }
  }
  return nullptr;
}

void start_timers(const unsigned char* region) {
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
  pthread_create(&thread, &attributes, ticking_thread,
                 const_cast<void*>(static_cast<const void*>(region)));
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

// The pass's status message, as the client's app_status channel takes it:
// formatted again only when its values changed (the CPU time changes every
// tenth pass), copied into the channel of a region of this program's own.
struct STATUS_CHANNEL {
  unsigned char full;
  char text[1023];
};

void send_status(STATUS_CHANNEL* channel, double cpu, double checkpoint_cpu, double fraction) {
  static char text[512];
  static double last_cpu = -1;
  if (cpu != last_cpu) {
    snprintf(text, sizeof text,
             "<current_cpu_time>%e</current_cpu_time>\n"
             "<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n"
             "<fraction_done>%e</fraction_done>\n",
             cpu, checkpoint_cpu, fraction);
    last_cpu = cpu;
  }
  if (!channel) return;
  strncpy(channel->text, text, sizeof channel->text - 1);
  __atomic_store_n(&channel->full, 1, __ATOMIC_RELEASE);
  __atomic_store_n(&channel->full, 0, __ATOMIC_RELEASE);  // as if the client took it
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
  const unsigned char* region = map_client_region();
  if (!region) fprintf(stderr, "no client region: the ticks look at no channel\n");
  start_timers(region);
  void* own = mmap(nullptr, sizeof(STATUS_CHANNEL), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  STATUS_CHANNEL* status = own == MAP_FAILED ? nullptr : static_cast<STATUS_CHANNEL*>(own);
  std::string output, partial;
  off_t offset = 0;
  double cpu = 0;
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (int pass = 1; pass <= passes; ++pass) {
    if (kill(vm_pid, 0) != 0) fprintf(stderr, "the VM process is gone\n");
    if (!query_state(vm, output)) fprintf(stderr, "no state\n");
    send_status(status, cpu, 0, 0.001);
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
