#include "lib/time_util.h"
#include "lib/wake_path.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>

// Dates after January 2038 (the job's deadlines, the stamps of its files)
// must not wrap on the 32-bit build.
static_assert(sizeof(time_t) >= 8, "time_t must be 64 bits: build with _TIME_BITS=64");

namespace {

// Longest sleep: what a signed 32-bit count of seconds holds, so that the
// deadline fits whatever the width of time_t.
constexpr double LONGEST_SLEEP = 2147483647.0;

// `base` moved on by `seconds` (0 <= seconds <= LONGEST_SLEEP).
struct timespec deadline_after(struct timespec base, double seconds) {
  double whole = std::floor(seconds);
  base.tv_sec += static_cast<time_t>(whole);
  base.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
  if (base.tv_nsec >= 1000000000L) {
    base.tv_sec += 1;
    base.tv_nsec -= 1000000000L;
  }
  return base;
}

// An absolute deadline: a signal that cuts the sleep short (EINTR) is
// followed by a sleep to the same point, never to one measured anew.
KAVLOR_WAKE_PATH void sleep_to(const struct timespec& deadline) {
  int err;
  do {
    err = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
  } while (err == EINTR);
}

}  // namespace

double dtime() {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  // Microseconds, as the stamps written from it have always carried.
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec / 1000) / 1e6;
}

double monotonic_time() {
  // The last good reading, for the caller of a clock that failed: a repeat
  // keeps every difference at 0 or more. Lock-free on both targets.
  static std::atomic<double> last{0};
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return last.load(std::memory_order_relaxed);
  double now = monotonic_seconds_of(ts);
  last.store(now, std::memory_order_relaxed);
  return now;
}

KAVLOR_WAKE_PATH void zivra_sleep(double seconds) {
  // A negative or NaN duration would turn into an enormous sleep.
  if (!(seconds > 0)) return;
  if (seconds > LONGEST_SLEEP) seconds = LONGEST_SLEEP;
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return;
  sleep_to(deadline_after(now, seconds));
}

struct timespec monotonic_point(double seconds) {
  const struct timespec zero = {0, 0};
  if (!(seconds > 0)) return zero;
  return deadline_after(zero, seconds > LONGEST_SLEEP ? LONGEST_SLEEP : seconds);
}

double monotonic_seconds_of(const struct timespec& point) {
  return static_cast<double>(point.tv_sec) + static_cast<double>(point.tv_nsec) / 1e9;
}

KAVLOR_WAKE_PATH void zivra_sleep_until(const struct timespec& deadline) { sleep_to(deadline); }

double next_on_schedule(double t, double origin, double period) {
  return origin + (std::floor((t - origin) / period) + 1) * period;
}

double nearest_on_schedule(double t, double origin, double period) {
  return origin + std::round((t - origin) / period) * period;
}

const char* time_to_string(double t) {
  // One buffer per thread: the main thread and the runtime's timer thread both
  // stamp their messages.
  static thread_local char buf[64];
  // Beyond a million millennia the conversion to time_t would overflow.
  if (t == 0 || !(std::fabs(t) < 1e15)) return "---";
  time_t x = static_cast<time_t>(t);
  struct tm tm;
  if (!localtime_r(&x, &tm)) return "---";
  if (strftime(buf, sizeof buf, "%d-%b-%Y %H:%M:%S", &tm) == 0) return "---";
  return buf;
}
