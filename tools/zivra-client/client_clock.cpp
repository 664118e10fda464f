/*
 * Joins whole seconds and nanoseconds into one double, so callers get fractions of a second;
 * sleeping goes to zivra_sleep.
 */
#include "tools/zivra-client/client_clock.h"

#include <time.h>

#include "lib/time_util.h"

double REAL_CLOCK::now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void REAL_CLOCK::sleep(double seconds) { zivra_sleep(seconds); }
