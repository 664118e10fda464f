#include "lib/time_util.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cmath>

double dtime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

namespace {

// One step of the sleep: whole seconds while a second or more remains, then
// the fraction. usleep refuses values of a million or more, hence the modulo.
void sleep_step(double remaining) {
  if (remaining >= 1) {
    sleep(static_cast<unsigned int>(remaining));
  } else {
    usleep(static_cast<useconds_t>(std::fmod(remaining * 1e6, 1e6)));
  }
}

}  // namespace

void zivra_sleep(double seconds) {
  // A negative or NaN duration would turn into an enormous unsigned sleep.
  if (!(seconds > 0)) seconds = 0;
  double end = dtime() + seconds - 0.01;
  double remaining = seconds;
  // sleep() and usleep() return early when a signal arrives; loop to the end.
  do {
    sleep_step(remaining);
    remaining = end - dtime();
  } while (remaining > 0);
}

const char* time_to_string(double t) {
  // One buffer per thread: the main thread and the runtime's timer thread both
  // stamp their messages.
  static thread_local char buf[64];
  if (t == 0) return "---";
  time_t x = static_cast<time_t>(t);
  struct tm tm;
  if (!localtime_r(&x, &tm)) return "---";
  strftime(buf, sizeof buf, "%d-%b-%Y %H:%M:%S", &tm);
  return buf;
}
