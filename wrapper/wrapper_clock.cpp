/*
 * Implements the clock interface with the library's time and sleep functions, as one object shared
 * by the process.
 */
#include "wrapper/wrapper_clock.h"

#include "lib/time_util.h"

namespace {

class REAL_WRAPPER_CLOCK : public WRAPPER_CLOCK {
 public:
  double now() override { return dtime(); }
  void sleep(double seconds) override { zivra_sleep(seconds); }
};

}  // namespace

WRAPPER_CLOCK& real_wrapper_clock() {
  static REAL_WRAPPER_CLOCK clock;
  return clock;
}
