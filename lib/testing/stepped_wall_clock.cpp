// The wall-clock functions of the C library, replaced for the program that
// links this file: its own definitions take precedence over the library's.
// The real clocks are read with the system call itself, so nothing here
// depends on finding the library's versions.
#include "lib/testing/stepped_wall_clock.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>

namespace {

// The step in nanoseconds; lock-free on both targets, so a signal handler
// or the runtime's timer thread may read the clock at any time.
std::atomic<int64_t> step_ns{0};

int real_clock_gettime(clockid_t id, struct timespec* ts) {
  // The 32-bit build has a 64-bit time_t, which the kernel fills through its
  // 64-bit call; the 64-bit build has only the one call.
#if defined(SYS_clock_gettime64)
  return static_cast<int>(syscall(SYS_clock_gettime64, id, ts));
#else
  return static_cast<int>(syscall(SYS_clock_gettime, id, ts));
#endif
}

bool is_wall_clock(clockid_t id) { return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE; }

void shift(struct timespec* ts, int64_t ns) {
  int64_t total = static_cast<int64_t>(ts->tv_sec) * 1000000000 + ts->tv_nsec + ns;
  int64_t sec = total / 1000000000;
  int64_t rest = total % 1000000000;
  if (rest < 0) {
    rest += 1000000000;
    sec -= 1;
  }
  ts->tv_sec = static_cast<time_t>(sec);
  ts->tv_nsec = static_cast<long>(rest);
}

int stepped_wall_clock(struct timespec* ts) {
  int r = real_clock_gettime(CLOCK_REALTIME, ts);
  if (r == 0) shift(ts, step_ns.load(std::memory_order_relaxed));
  return r;
}

}  // namespace

void step_wall_clock(double seconds) {
  step_ns.fetch_add(static_cast<int64_t>(std::llround(seconds * 1e9)), std::memory_order_relaxed);
}

double wall_clock_step() {
  return static_cast<double>(step_ns.load(std::memory_order_relaxed)) / 1e9;
}

extern "C" {

int clock_gettime(clockid_t id, struct timespec* ts) noexcept {
  return is_wall_clock(id) ? stepped_wall_clock(ts) : real_clock_gettime(id, ts);
}

int gettimeofday(struct timeval* tv, void* tz) noexcept {
  (void)tz;
  struct timespec ts;
  int r = stepped_wall_clock(&ts);
  if (r == 0) {
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
  }
  return r;
}

time_t time(time_t* out) noexcept {
  struct timespec ts;
  time_t now = stepped_wall_clock(&ts) == 0 ? ts.tv_sec : static_cast<time_t>(-1);
  if (out) *out = now;
  return now;
}

}  // extern "C"
