/*
 * Binds the clock interface to real time through one shared object, built on first use.
 */
#include "lib/clock.h"

#include "lib/time_util.h"

namespace {

class REAL_CLOCK : public CLOCK {
 public:
  double now() override { return monotonic_time(); }
  void sleep(double seconds) override { zivra_sleep(seconds); }
};

}  // namespace

CLOCK& real_clock() {
  static REAL_CLOCK clock;
  return clock;
}
